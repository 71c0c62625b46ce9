/*
 * Builds a JSON string in one pass over the bytes, taking whole UTF-8 sequences at a time above
 * 0x7F and single bytes below it.
 */
#include "output/json_text.h"

#include <cstdint>

#include "output/utf8_text.h"

namespace orvandel {

namespace {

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
            char32_t code = 0;
            const std::size_t length = utf8_sequence(bytes, k, code);
            // Skip just the one bad byte, so that a valid character right after it is still found
            // and copied whole.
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
                // The byte is unsigned and below 0x80 here, so this catches just the control
                // characters without a short escape; 0x7F is copied as it is.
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
