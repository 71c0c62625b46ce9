// UTF-8 as the text formats check it: one decoder for every writer that
// must tell well-formed UTF-8 from other bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvandel {

// Length of the well-formed UTF-8 sequence at `at` in `text`, its code
// point in `code`; 0 when the bytes there are not one (a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate,
// a value above U+10FFFF, 0xC0, 0xC1, 0xF5 to 0xFF).
std::size_t utf8_sequence(std::string_view text, std::size_t at, char32_t& code);

}  // namespace orvandel
