#include "output/json_text.h"

#include <cstdint>

namespace orvandel {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `bytes` that
// encodes a character from U+0080 up, or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view bytes) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    std::uint8_t second_low = 0x80, second_high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
        if (lead == 0xED) second_high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;   // no overlong forms
        if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (bytes.size() < length || byte(1) < second_low || byte(1) > second_high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
    return length;
}

void append_unicode_escape(std::string& out, std::uint8_t value) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out.push_back(kHex[value >> 4]);
    out.push_back(kHex[value & 15]);
}

}  // namespace

void append_json_string(std::string& out, std::string_view bytes) {
    out.push_back('"');
    std::size_t k = 0;
    while (k < bytes.size()) {
        const auto c = static_cast<std::uint8_t>(bytes[k]);
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence_length(bytes.substr(k));
            if (length == 0) {
                append_unicode_escape(out, c);
                ++k;
            } else {
                out.append(bytes.substr(k, length));
                k += length;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    append_unicode_escape(out, c);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++k;
    }
    out.push_back('"');
}

}  // namespace orvandel
