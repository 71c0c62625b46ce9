/*
 * Builds the Failure texts for opening, reading and checking a table. The functions keep no state
 * and decide nothing: the caller has found the fault and passes in the path, line number, counts
 * or errno value to report. Paths go through echoed_text before they enter a message.
 */
#include "matrix/table_messages.h"

#include <cstring>

#include "output/echoed_text.h"

namespace orvandel {

namespace {
std::string line_of(const std::string& path, std::int64_t line_number) {
    return "line " + std::to_string(line_number) + " of " + echoed_text(path);
}
}  // namespace

Failure table_open_failure() { return {"\nTable file Open Error"}; }

// load_profile_table gives this when the stream cannot be rewound, or its header line cannot be
// read again for the feature names.
Failure table_reopen_failure() { return {"\nphyloprofile file Open Error"}; }

// The error number is a parameter because errno itself may have changed since the failing call;
// TableDecoder saves it at once.
Failure read_failure(const std::string& path, int error_number) {
    return {"\nTable file Read Error: " + echoed_text(path) + ": " + std::strerror(error_number) + "\n"};
}

Failure copy_failure(const std::string& path, int error_number) {
    return {"\nTable file Read Error: " + echoed_text(path) + ": cannot keep a copy of it for the second read: " +
            std::strerror(error_number) + "\n"};
}

Failure corrupt_data_failure(const std::string& path, const std::string& why) {
    return {"\nTable file Read Error: " + echoed_text(path) + ": " + why + "\n"};
}

Failure empty_file_failure(const std::string& path) {
    return {"\nTable format Error: " + echoed_text(path) + " is empty\n"};
}

Failure cr_line_endings_failure(const std::string& path) {
    // The doubled backslashes print as single ones, so the tr command can be pasted into a shell
    // as shown.
    return {"\nTable format Error: " + echoed_text(path) +
            " is one line with carriage returns inside it; it seems to use CR-only line endings "
            "(convert them with: tr '\\r' '\\n')\n"};
}

Failure header_without_fields_failure(const std::string& path) {
    return {"\nTable format Error: the header line of " + echoed_text(path) + " has no field\n"};
}

Failure nul_byte_failure(const std::string& path, std::int64_t line_number) {
    return {"\nTable format Error: " + line_of(path, line_number) +
            " holds a NUL byte; is it a text table?\n"};
}

Failure empty_line_failure(const std::string& path, std::int64_t line_number) {
    return {"\nTable format Error: " + line_of(path, line_number) + " is empty\n"};
}

// Both counts leave out the first column: a line of 5 fields under a header of 4 is reported as 4
// value fields against 3.
Failure field_count_failure(const std::string& path, std::int64_t line_number,
                            std::int64_t value_fields, std::int64_t feature_count,
                            bool corner_missing) {
    std::string text = "\nTable format Error: " + line_of(path, line_number) + " has " +
                       std::to_string(value_fields) + " value fields, the header has " +
                       std::to_string(feature_count);
    // Without a corner cell the header is one field short, which would make every row seem too
    // long, so the hint points at the header instead.
    if (corner_missing) text += "; the header seems to lack its corner cell";
    return {text + "\n"};
}

Failure changed_between_reads_failure(const std::string& path) {
    return {"\nTable read Error: " + echoed_text(path) + " changed between its two reads\n"};
}

Failure out_of_memory_failure(std::int64_t vector_count, std::int64_t feature_count) {
    return {"\nMemory Error: not enough memory for a table of " + std::to_string(vector_count) +
            " gene vectors and " + std::to_string(feature_count) + " profile features\n"};
}

}  // namespace orvandel
