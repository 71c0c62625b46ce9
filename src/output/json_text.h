// JSON text for bytes that may be any bytes: labels and paths come from
// the user's files and command line, not necessarily UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace orvandel {

// Appends `bytes` as a JSON string, quotes included. Well-formed UTF-8 is
// copied as it is, except for the quote, the backslash and the control
// characters U+0000 to U+001F, which are escaped (\", \\, \n, \t, \r, \b,
// \f, else \u00XX). Every byte that is not part of a well-formed UTF-8
// sequence (a stray continuation byte, a truncated, overlong or surrogate
// sequence, a code point above U+10FFFF, 0xC0, 0xC1, 0xF5 to 0xFF) becomes
// \u00XX with XX its value, so the text is always valid JSON and valid
// UTF-8. A reader then sees the byte 0xE9 as U+00E9 ("é"): the text is
// exact for UTF-8 input and readable, not reversible, for other bytes.
void append_json_string(std::string& out, std::string_view bytes);

}  // namespace orvandel
