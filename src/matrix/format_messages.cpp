/*
 * Builds the texts of failures met in table layouts and annotation files, and returns each as a
 * Failure without printing it. Each function puts together one sentence, which table_error or
 * annotations_error then wraps in a heading and newlines. Paths pass through echoed_text and
 * quoted labels through echoed_label, while line, field and column numbers appear just as the
 * caller gives them. Nothing here tests the input: the caller finds the problem and picks the
 * function.
 */
#include "matrix/format_messages.h"

#include "output/echoed_text.h"

namespace orvandel {

namespace {
std::string line_of(const std::string& path, std::int64_t line) {
    return "line " + std::to_string(line) + " of " + echoed_text(path);
}
// Both newlines are added here, so the sentences passed in carry none of their own.
std::string table_error(const std::string& text) { return "\nTable format Error: " + text + "\n"; }
std::string annotations_error(const std::string& text) { return "\nAnnotations Error: " + text + "\n"; }
}  // namespace

// Each byte is judged by itself, so a character of several UTF-8 bytes becomes several escapes:
// bytes C3 A9 come out as \xc3\xa9. A backslash is printable and stays single.
std::string shown_text(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        // char may be signed: without the cast, byte 0xE9 would be negative and its shifted value
        // would index before the start of digits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(c);
        } else {
            out += "\\x";
            // The high half goes first: for 0x1f, the shift gives 1 and the mask gives 15, so "1f"
            // follows the \x.
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 15]);
        }
    }
    return out;
}

// load_table_in_format returns this before any layout's reader runs. The message repeats the
// --format value in use, so the user sees exactly what to leave out.
Failure packed_with_format_failure(const std::string& path, TableFormat format) {
    return {table_error(echoed_text(path) + " is a packed table, which is read as it is; drop --format " +
                        table_format_name(format))};
}

// Too few and too many fields share this wording: 16 fields under a header of 15 read "has 16
// fields, the header has 15".
Failure csv_field_count_failure(const std::string& path, std::int64_t line, std::int64_t fields,
                                std::int64_t header_fields) {
    return {table_error(line_of(path, line) + " has " + std::to_string(fields) + " fields, the header has " +
                        std::to_string(header_fields))};
}

Failure csv_unterminated_quote_failure(const std::string& path, std::int64_t line) {
    return {table_error(line_of(path, line) + " opens a quoted field that no quote closes")};
}

// Fits a field such as ab"c, where the quote follows unquoted text; by the rule in the message it
// would be written "ab""c".
Failure csv_stray_quote_failure(const std::string& path, std::int64_t line, std::int64_t column) {
    return {table_error(line_of(path, line) + ", column " + std::to_string(column) +
                        ": a quote inside a field that does not begin with one; CSV quotes the whole field "
                        "and doubles the quotes inside it")};
}

// Fits a field such as "ab"c: once the quote has closed, only a comma or the end of the record may
// follow.
Failure csv_text_after_quote_failure(const std::string& path, std::int64_t line, std::int64_t column) {
    return {table_error(line_of(path, line) + ", column " + std::to_string(column) +
                        ": text after the quote that closes the field")};
}

Failure csv_no_gene_column_failure(const std::string& path) {
    return {table_error("the header of " + echoed_text(path) +
                        " has no column named Gene; --format roary-csv reads the gene_presence_absence.csv of "
                        "Roary and Panaroo")};
}

// Both positions are given because the shared name alone would not tell the two columns apart.
Failure duplicate_column_failure(const std::string& path, std::string_view name, std::int64_t first_column,
                                 std::int64_t column) {
    return {table_error("the header of " + echoed_text(path) + " names the column \"" + echoed_label(name) +
                        "\" twice, as column " + std::to_string(first_column) + " and column " +
                        std::to_string(column))};
}

// There is no label to quote, so the line number alone has to lead the user to the row.
Failure empty_label_failure(const std::string& path, std::int64_t line) {
    return {table_error(line_of(path, line) + " has an empty gene label")};
}

Failure label_breaks_lines_failure(const std::string& path, std::int64_t line, std::string_view label) {
    return {table_error(line_of(path, line) + ": the gene label \"" + echoed_label(label) +
                        "\" holds a tab or a line break, which a result line cannot hold")};
}

// Gives the column's name but not the value, so the text with the tab or line break never enters
// the message.
Failure annotation_breaks_lines_failure(const std::string& path, std::int64_t line, std::string_view column) {
    return {table_error(line_of(path, line) + ": its " + std::string(column) +
                        " holds a tab or a line break, which the node table cannot hold")};
}

// The cell is quoted beside the rule it breaks, so a value such as 2.5 explains itself.
Failure count_cell_failure(const std::string& path, std::int64_t line, std::int64_t column, std::string_view field) {
    return {table_error(line_of(path, line) + ", column " + std::to_string(column) + ": \"" + echoed_label(field) +
                        "\" is not a count; --format counts takes whole numbers (0, 1, 2, ...)")};
}

Failure pair_line_failure(const std::string& path, std::int64_t line, std::int64_t fields) {
    return {table_error(line_of(path, line) + " has " + std::to_string(fields) +
                        (fields == 1 ? " field" : " fields") +
                        "; --format pairs takes one gene, a tab and one genome a line")};
}

Failure annotations_open_failure(const std::string& path) {
    return {annotations_error("cannot open " + echoed_text(path))};
}

// The reason is added as it is and the closing newline follows it, so it should hold no line
// break.
Failure annotations_read_failure(const std::string& path, const std::string& why) {
    return {annotations_error("cannot read " + echoed_text(path) + ": " + why)};
}

Failure annotations_empty_failure(const std::string& path) {
    return {annotations_error(echoed_text(path) + " is empty; it needs a header line, then one line per gene")};
}

// "its header" means the annotation file's own first line, not the header of the table it is
// joined to.
Failure annotations_field_count_failure(const std::string& path, std::int64_t line, std::int64_t fields,
                                        std::int64_t header_fields) {
    return {annotations_error(line_of(path, line) + " has " + std::to_string(fields) + " fields, its header has " +
                              std::to_string(header_fields))};
}

Failure annotations_empty_label_failure(const std::string& path, std::int64_t line) {
    return {annotations_error(line_of(path, line) + " has an empty gene label")};
}

Failure annotations_duplicate_label_failure(const std::string& path, std::string_view label, std::int64_t first_line,
                                            std::int64_t line) {
    return {annotations_error("the label \"" + echoed_label(label) + "\" is given twice in " + echoed_text(path) +
                              ", on line " + std::to_string(first_line) + " and on line " + std::to_string(line))};
}

// The reason completes the sentence after the path, so it has to start with a verb, and it must
// not be null because it is appended to a string.
Failure annotations_column_name_failure(const std::string& path, std::string_view name, const char* why) {
    return {annotations_error("the column \"" + echoed_label(name) + "\" of " + echoed_text(path) + " " + why)};
}

}  // namespace orvandel
