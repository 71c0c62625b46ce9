/*
 * Turns an errno value, a codec name or GraphML-unfit text into a Failure whose console text
 * begins and ends with a newline. Labels, gene names and annotations pass through shown first, so
 * their control bytes never reach the terminal raw; quoted builds on it for labels and limits
 * their length. Nothing here keeps state between calls, so the order of calls does not matter.
 */
#include "output/output_messages.h"

#include <cstring>
#include <string>

#include "output/echoed_text.h"

namespace orvandel {

namespace {
// The strerror text is copied into the new string at once, so a later strerror call cannot change
// the message.
Failure write_failure(const char* what, int error_number) {
    return {std::string("\n") + what + " write Error: " + std::strerror(error_number) + "\n"};
}

// Line of a gene vector in its table: the header is line 1, and the
// reader refuses empty lines, so row r is on line r + 2.
std::string table_line(std::int64_t row) { return "line " + std::to_string(row + 2) + " of the table"; }

// The label as the console can show it: bytes outside printable ASCII as
// \xHH.
std::string shown(std::string_view label) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : label) {
        // Plain char may be signed: without the cast, a byte such as 0xC3 could turn negative and
        // index digits out of bounds. As unsigned, its halves 12 and 3 give \xc3.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            text.push_back(c);
        } else {
            text += "\\x";
            text.push_back(digits[byte >> 4]);
            text.push_back(digits[byte & 15]);
        }
    }
    return text;
}

// The label in quotes; a long one cut, with its length after the quotes.
std::string quoted(std::string_view label) {
    std::string text(1, '"');
    // The limit counts the label's own bytes, before escaping, so the printed text can be up to
    // four times as long.
    if (label.size() <= kEchoedLabelBytes) {
        text += shown(label);
        text += '"';
        return text;
    }
    text += shown(label.substr(0, kEchoedLabelBytes));
    text += "...\" (";
    text += std::to_string(label.size());
    text += " bytes)";
    return text;
}

}  // namespace

Failure result_write_failure(int error_number) { return write_failure("Out file", error_number); }

Failure console_write_failure(int error_number) { return write_failure("Console", error_number); }

Failure compression_failure(const char* codec) {
    return {std::string("\nOut file write Error: ") + codec + " compression failed\n"};
}

Failure graphml_label_failure(std::string_view label, std::int64_t row, std::size_t offset, bool not_utf8) {
    const std::string why = not_utf8 ? "is not UTF-8, and GraphML is UTF-8 text"
                                     : "is a character that XML 1.0 cannot hold, not even escaped";
    return {"\nOut file Error: GraphML cannot hold the label " + quoted(label) + " (" + table_line(row) +
            "): its byte " + std::to_string(offset + 1) + " (" + shown(std::string_view(label).substr(offset, 1)) +
            ") " + why + ". Labels are never altered: rename the gene, or give a result name that does not end in "
            ".graphml\n"};
}

Failure graphml_duplicate_label_failure(std::string_view label, std::int64_t first_row, std::int64_t row) {
    return {"\nOut file Error: GraphML names each node by its label, and the label " + quoted(label) +
            " is on " + table_line(first_row) + " and on " + table_line(row) +
            "; rename one of them, or give a result name that does not end in .graphml\n"};
}

// Unlike a label in quoted, the annotation and the gene are printed at full length, and no table
// line is given.
Failure graphml_annotation_failure(std::string_view text, std::string_view gene, std::size_t offset, bool not_utf8) {
    const std::string what = gene.empty() ? "the annotation column name \"" + shown(text) + "\""
                                          : "the annotation \"" + shown(text) + "\" of the gene \"" + shown(gene) + "\"";
    const std::string why = not_utf8 ? "is not UTF-8, and GraphML is UTF-8 text"
                                     : "is a character that XML 1.0 cannot hold, not even escaped";
    return {"\nOut file Error: GraphML cannot hold " + what + ": its byte " + std::to_string(offset + 1) + " (" +
            shown(text.substr(offset, 1)) + ") " + why +
            ". Annotations are never altered: mend the annotation, or give a result name that does not end in "
            ".graphml\n"};
}

Failure side_file_open_failure(const char* what, int error_number) {
    return {std::string("\n") + what + " file open Error: " + std::strerror(error_number) + "\n"};
}

Failure side_file_write_failure(const char* what, int error_number) {
    // The joined string lives until write_failure has returned, and that copies the characters, so
    // the pointer stays valid long enough.
    return write_failure((std::string(what) + " file").c_str(), error_number);
}

}  // namespace orvandel
