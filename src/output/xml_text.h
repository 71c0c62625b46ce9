// Text inside an XML 1.0 document, kept exact. Escaping covers the markup
// characters and the white space that parsers would otherwise normalise,
// so a parser gives back the very bytes. What XML 1.0 cannot carry at all
// (bytes that are not UTF-8, control characters other than tab, newline
// and carriage return, U+FFFE and U+FFFF) is found up front instead of
// being dropped or replaced.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvandel {

struct XmlTextProblem {
    std::size_t offset = 0;  // of the first byte that cannot be written
    bool not_utf8 = false;   // else a character XML 1.0 does not allow
};

std::optional<XmlTextProblem> find_xml_text_problem(std::string_view text);

// Appends `text` escaped for element content and for attribute values in
// double quotes alike. Only for text without a problem.
void append_xml_escaped(std::string& out, std::string_view text);

}  // namespace orvandel
