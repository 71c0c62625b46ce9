/*
 * Makes input bytes fit to show on a console by copying well-formed characters and spelling out
 * the rest byte by byte. A long label is cut first and escaped after, so the limit counts input
 * bytes and the shown text can be longer.
 */
#include "output/echoed_text.h"

#include "output/utf8_text.h"

namespace orvandel {

namespace {

void append_escaped(std::string& text, unsigned char byte) {
    static const char digits[] = "0123456789abcdef";
    text += "\\x";
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
}

bool is_control(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

}  // namespace

std::string echoed_text(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const std::size_t length = utf8_sequence(text, at, code);
        if (length == 0) {
            // Only one byte is given up, so a good character right after a stray byte is still
            // recognised.
            append_escaped(shown, static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        if (is_control(code)) {
            // U+0085 is the two bytes C2 85 and comes out as \xc2\x85.
            for (std::size_t k = 0; k < length; ++k) append_escaped(shown, static_cast<unsigned char>(text[at + k]));
        } else {
            shown.append(text, at, length);
        }
        at += length;
    }
    return shown;
}

std::string echoed_label(std::string_view label) {
    if (label.size() <= kEchoedLabelBytes) return echoed_text(label);
    // label[cut] is the first byte left out, in range because the label is longer than the cut. A
    // three-byte character starting at byte 99 moves the cut to 99; in a run of stray continuation
    // bytes the walk stops at 97.
    std::size_t cut = kEchoedLabelBytes;
    // Back to the start of a character, when the cut falls inside one.
    while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80 && kEchoedLabelBytes - cut < 3) --cut;
    return echoed_text(label.substr(0, cut)) + "... (" + std::to_string(label.size()) + " bytes)";
}

}  // namespace orvandel
