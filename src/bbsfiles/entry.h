// What a filing writes for a file: its listing entry, with the name in the
// BBS's aligned form, and its extended description from the ticket's LDesc
// lines, as the BBS's own upload would have written them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bbsfiles/records.h"
#include "ticket/ticket.h"

namespace bbsfiles {

// Set in an entry's `mask` when the file has an extended description.
constexpr uint16_t mask_extended = 0x0800;

// The name part cut or padded with blanks to 8, ".", the extension padded to
// 3, a-z turned into A-Z: "A.ZIP" is "A       .ZIP", "README" "README  .   ".
// The BBS compares listed names position by position in this form.
std::string aligned_name(std::string_view filename);
// The other form a listing may hold: the name upper-cased as it stands.
std::string plain_name(std::string_view filename);

// The ticket's extended description: its LDesc lines with a tab made a blank,
// other control characters dropped and trailing blanks gone, the first
// max_ldesc lines cut to 78 characters each, empty lines at the end dropped,
// joined with CR LF. Nothing when no line is left.
std::optional<std::string> extended_description(const ticket::Ticket& t);

// The entry a filing would write, all bytes zero but those it sets; its
// uploader is config::uploader.
uploadsrec make_entry(const ticket::Ticket& t, uint32_t length, uint32_t when,
                      std::string_view date);

// The listing's length field is 32 bits wide; a larger file is entered
// with the largest length it can hold rather than a wrapped-around one.
uint32_t listing_length(uint64_t n);

}  // namespace bbsfiles
