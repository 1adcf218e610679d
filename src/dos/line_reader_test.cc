/*
 * Runs the line reader over small real files and the text helpers over plain strings. The table
 * tests hand their bytes to lines_of, which writes them to a file, reads until read() returns
 * false and gives back the lines for comparison. The rewind test drives a reader itself, because
 * it needs a position noted between two reads.
 */
#include "dos/line_reader.h"

#include <gtest/gtest.h>

#include "dos/text.h"
#include "fixture.h"

namespace {

using last_line = dos::line_reader::last_line;

std::vector<std::string> lines_of(const std::string& bytes, last_line last = last_line::needs_end) {
    fixture::tree t;
    fixture::write_file(t.root + "/f.txt", bytes);
    dos::file f = dos::open_read(t.root + "/f.txt");
    // The reader keeps a reference to `f`, so `f` has to be declared before it and outlive it.
    dos::line_reader in(f, last);
    std::vector<std::string> out;
    std::string line;
    while (in.read(line)) out.push_back(line);
    return out;
}

struct reader_case {
    const char* what;
    // A std::string, so that a case can hold a NUL byte; such a case must pass its length, since a
    // bare literal would stop at the NUL.
    std::string bytes;
    std::vector<std::string> lines;
};

TEST(LineReader, ReadsAsDosTextMode) {
    // Exactly max_line characters: read() stops on the size before it asks for the next byte, so
    // an LF or the end of the file is met by the following read.
    const std::string x1023(1023, 'x');
    // Literals are split after \x1a where a hex digit follows, as the escape would otherwise
    // swallow the A or C.
    const reader_case cases[] = {
        {"CR LF is a line end", "A\r\nB\r\n", {"A\n", "B\n"}},
        {"a lone CR vanishes, joining the text", "A\rB\n", {"AB\n"}},
        {"CRs do not count as characters", "\r\r\n", {"\n"}},
        {"Ctrl-Z in mid-line ends the file before the line",
         "A\nB\x1a"
         "C\n",
         {"A\n"}},
        {"Ctrl-Z at the start: nothing",
         "\x1a"
         "A\n",
         {}},
        {"a last line without LF is not used", "A\nB", {"A\n"}},
        {"a last line with LF is used", "A\nB\n", {"A\n", "B\n"}},
        {"1023 characters then LF: the LF comes as its own read", x1023 + "\n", {x1023, "\n"}},
        {"1024 characters: the rest is a line of its own", x1023 + "y\n", {x1023, "y\n"}},
        {"1023 characters and the end: the read did not run into it", x1023, {x1023}},
        {"a NUL ends the line's text", std::string("A\0B\nC\n", 6), {"A", "C\n"}},
        {"bytes above 0x7F pass unchanged", "\x80\xFF\n", {"\x80\xFF\n"}},
        {"empty file", "", {}},
    };
    for (const reader_case& c : cases) EXPECT_EQ(lines_of(c.bytes), c.lines) << c.what;
}

// The settings' reading: what an editor saved without a last line end.
TEST(LineReader, AnUnendedLastLineCountsWhenAsked) {
    const std::string x1023(1023, 'x');
    const reader_case cases[] = {
        {"the last line without LF", "A\r\nB", {"A\n", "B"}},
        {"a last line with LF reads as ever", "A\r\nB\r\n", {"A\n", "B\n"}},
        {"a CR at the end is no line end, and vanishes", "A\nB\r", {"A\n", "B"}},
        {"Ctrl-Z ends the line's text", "A\nB\x1a\r\nC\n", {"A\n", "B"}},
        {"a NUL still cuts it", std::string("A\nB\0C", 5), {"A\n", "B"}},
        {"past 1023 characters the rest is a line too", x1023 + "yz", {x1023, "yz"}},
        {"empty file", "", {}},
    };
    for (const reader_case& c : cases)
        EXPECT_EQ(lines_of(c.bytes, last_line::counts_unended), c.lines) << c.what;
}

TEST(LineReader, RewindsToANotedPosition) {
    fixture::tree t;
    fixture::write_file(t.root + "/f.txt", "one\r\ntwo\r\nthree\r\n");
    dos::file f = dos::open_read(t.root + "/f.txt");
    dos::line_reader in(f);
    std::string line;
    ASSERT_TRUE(in.read(line));
    // 5 here: the position counts bytes of the file, including the CR that the line itself
    // dropped.
    uint64_t mark = in.tell();
    while (in.read(line)) {
    }
    // The loop has run into the end, so this also checks that rewinding clears that state;
    // otherwise the next read would return false at once.
    ASSERT_TRUE(in.rewind_to(mark));
    ASSERT_TRUE(in.read(line));
    EXPECT_EQ(line, "two\n");
}

TEST(Trim, SkipsLeadingBlanksAndCutsAtTheLineEnd) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"  \tabc  \n", "abc  "},  // trailing blanks stay
        {"abc\rdef\n", "abc"},     // the first CR cuts too
        {"a\nb\rc", "a"},         {"", ""}, {" \t ", ""},
        {"\fx", "\fx"},  // only blanks and tabs are skipped
    };
    for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.out) << c.in;
}

TEST(Text, CaseFoldingTouchesOnlyAsciiLetters) {
    EXPECT_TRUE(text::equal_nocase("NodeDiff", "NODEDIFF"));
    // These two differ by 0x20, just as ASCII cases do, so folding by that bit alone would wrongly
    // match them.
    EXPECT_FALSE(text::equal_nocase("\xe4", "\xc4"));  // DOS code page letters are not folded
    // '{' directly follows 'z' in ASCII and so tests the upper bound of the folded range.
    EXPECT_EQ(text::to_upper("a{z}\x80\xff"), "A{Z}\x80\xff");
    EXPECT_EQ(text::printable("ok\x1b[2J\x7f\x80"), "ok?[2J?\x80");
}

}  // namespace

// A byte-order mark is skipped at the very start only, and a file that is
// nothing but the mark holds no line.
TEST(LineReader, ByteOrderMarkAtTheStart) {
    // The two-byte case yields nothing because its line has no LF, not because a partial mark is
    // skipped; with an LF the same bytes come back as text.
    const struct {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"\xEF\xBB\xBF", {}},
        {"\xEF\xBB\xBF\n", {"\n"}},
        {"\xEF\xBB\xBF"
         "A\r\nB\r\n",
         {"A\n", "B\n"}},
        {"\xEF\xBB", {}},
        {"\xEF\xBB\n", {"\xEF\xBB\n"}},
        {"A\n\xEF\xBB\xBF"
         "B\n",
         {"A\n",
          "\xEF\xBB\xBF"
          "B\n"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got = lines_of(c.bytes);
        EXPECT_EQ(got, c.lines);
    }
}
