#include "output/xml_text.h"

#include "output/utf8_text.h"

namespace orvandel {

namespace {

// XML 1.0's Char production.
bool xml_allows(char32_t code) {
    if (code < 0x20) return code == 0x09 || code == 0x0A || code == 0x0D;
    return code != 0xFFFE && code != 0xFFFF;
}

}  // namespace

std::optional<XmlTextProblem> find_xml_text_problem(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const std::size_t length = utf8_sequence(text, at, code);
        if (length == 0) return XmlTextProblem{at, true};
        if (!xml_allows(code)) return XmlTextProblem{at, false};
        at += length;
    }
    return std::nullopt;
}

void append_xml_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            // Parsers turn raw tabs and line ends in attribute values into
            // spaces, and a carriage return anywhere into a newline.
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out.push_back(c);
        }
    }
}

}  // namespace orvandel
