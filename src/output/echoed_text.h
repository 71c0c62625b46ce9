// Bytes from the input (a path, a label, an argument) as a console message
// shows them: nothing that a terminal would take for a command, and no
// label so long that the message drowns in it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvandel {

// Labels longer than this are shown cut, with their length.
inline constexpr std::size_t kEchoedLabelBytes = 100;

// `text` with every byte of a control character (C0, DEL, C1) and every
// byte that is no well-formed UTF-8 written as \xHH; any other character,
// non-ASCII ones included, as it is.
std::string echoed_text(std::string_view text);

// A label as echoed_text shows it; one longer than kEchoedLabelBytes is cut
// there (at the start of a character) and ends in "... (N bytes)".
std::string echoed_label(std::string_view label);

}  // namespace orvandel
