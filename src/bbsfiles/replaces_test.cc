// Replaces patterns on their own: which are names, and what they match.
#include "bbsfiles/replaces.h"

#include <gtest/gtest.h>

namespace {

using bbsfiles::pattern_kind;

// One row per rule of the 8.3 form, with the limits taken from both sides: NODELIST* has eight
// letters before its star and stands, NODELISTX* has nine and falls, and NODEDIFF.A123 falls for a
// fourth extension character. Bytes above 0x7F count as name characters, so the last row is plain.
TEST(ReplacesPattern, Kinds) {
    const struct {
        const char* pattern;
        pattern_kind kind;
    } cases[] = {
        {"NODEDIFF.A12", pattern_kind::plain},
        {"readme", pattern_kind::plain},
        {"NODEDIFF.A??", pattern_kind::wildcard},
        {"NODEDIFF.*", pattern_kind::wildcard},
        {"NODELIST*", pattern_kind::wildcard},  // eight letters, then the rest
        {"N*.*", pattern_kind::wildcard},
        {"*", pattern_kind::wildcard},  // a name, if too broad to honour
        {"NODE*ST.A12", pattern_kind::invalid},
        {"NODEDIFF.A*2", pattern_kind::invalid},
        {"**", pattern_kind::invalid},
        {"NODELISTX*", pattern_kind::invalid},  // nine letters
        {"NODEDIFF.A123", pattern_kind::invalid},
        {"A.B.C", pattern_kind::invalid},
        {"A..B", pattern_kind::invalid},
        {".A12", pattern_kind::invalid},
        {"A:B.C", pattern_kind::invalid},
        {"A\\B", pattern_kind::invalid},
        {"A/B", pattern_kind::invalid},
        {"A B", pattern_kind::invalid},
        {"A\x01", pattern_kind::invalid},
        {"AUX.*", pattern_kind::invalid},
        {"LPT9", pattern_kind::invalid},
        {"LPT?", pattern_kind::wildcard},  // no device has that name
        {"X.TIC", pattern_kind::invalid},
        {"x.tic", pattern_kind::invalid},
        {"X.TI?", pattern_kind::wildcard},
        {"", pattern_kind::invalid},
        {"\x80\xff.ZIP", pattern_kind::plain},
    };
    // EXPECT lets the loop go on after a failing row, and the streamed pattern says which one it
    // was.
    for (const auto& c : cases)
        EXPECT_EQ(bbsfiles::classify_pattern(c.pattern), c.kind) << c.pattern;
}

// Name part and extension are matched apart, so a star does not reach across the dot: NODE* takes
// NODEDIFF but not NODEDIFF.A12. A star may stand for nothing, as in NODE*.A12 against NODE.A12,
// while the literal A of NODEDIFF.A* still has to be there.
TEST(ReplacesPattern, Matches) {
    const struct {
        const char *pattern, *name;
        bool matches;
    } cases[] = {
        {"NODEDIFF.A12", "nodediff.a12", true},
        {"NODEDIFF.A1?", "NODEDIFF.A12", true},
        {"NODEDIFF.A1?", "NODEDIFF.A1", false},  // "?" is one character, never none
        {"NODEDIFF.A*", "NODEDIFF.A", true},
        {"NODEDIFF.A*", "NODEDIFF", false},
        {"NODEDIFF.*", "NODEDIFF", true},  // the rest of an empty extension
        {"NODEDIFF", "NODEDIFF.A12", false},
        {"NODE*", "NODEDIFF", true},
        {"NODE*", "NODEDIFF.A12", false},
        {"NODE*.A12", "NODE.A12", true},
        {"N?DE", "NODE", true},
        {"N?DE", "NDE", false},
        {"\x80.ZIP", "\x80.zip", true},
        {"\xe0.ZIP", "\xc0.ZIP", false},  // only ASCII letters fold
    };
    // Both strings are printed, since several rows share a pattern and differ only in the name.
    for (const auto& c : cases)
        EXPECT_EQ(bbsfiles::pattern_matches(c.pattern, c.name), c.matches)
            << c.pattern << " " << c.name;
}

}  // namespace
