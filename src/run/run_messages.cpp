/*
 * Builds the texts of a run's failures as Failure values and prints nothing itself. File names,
 * labels and arguments from the user pass through echoed_text or echoed_label before they enter a
 * message. Apart from the bare usage line, the texts open with a newline, which sets them off from
 * report lines already printed, and they all end with one.
 */
#include "run/run_messages.h"

#include <cstring>

#include "output/echoed_text.h"

namespace orvandel {

Failure usage_failure() { return {kUsageLine}; }

// The text echoes an argument.
Failure option_failure(const std::string& text) {
    return {"\nOption Error: " + echoed_text(text) + "\n" + kUsageLine};
}

Failure threshold_failure(const std::string& text) {
    // The usage line is repeated here because a bad threshold is a mistake in the command line, as
    // in option_failure; the file failures below leave it out.
    return {"\nThreshold Error: \"" + echoed_text(text) +
            "\" is not a number; write the threshold as 0.3, -1, 1e-3, inf or nan\n" +
            kUsageLine};
}

Failure result_is_table_failure(const std::string& output_path) {
    return {"\nOut file Error: " + echoed_text(output_path) +
            " is the table itself; it would be overwritten before it is read\n"};
}

Failure side_file_is_table_failure(const char* option, const std::string& path) {
    return {std::string("\nOut file Error: ") + option + " " + echoed_text(path) +
            " is the table itself; it would be overwritten before it is read\n"};
}

Failure pack_is_table_failure(const std::string& path) {
    return {"\nOut file Error: --pack " + echoed_text(path) +
            " is the table itself; its text would be replaced by the packed form\n"};
}

Failure outputs_clash_failure(const char* first, const char* second, const std::string& path) {
    return {std::string("\nOut file Error: ") + first + " and " + second + " name the same file, " +
            echoed_text(path) + "\n"};
}

Failure output_is_console_failure(const char* what, const std::string& path) {
    return {std::string("\nOut file Error: ") + what + " and the console report name the same file, " +
            echoed_text(path) + "; -q silences the report\n"};
}

Failure no_weight_failure(const std::string& matrix_path) {
    // This stops a run whose total weight is 0, which score_table does not accept.
    return {"\nTable content Error: no cell of " + echoed_text(matrix_path) +
            " is exactly 1, so every profile feature weighs 0 and no WMI is defined\n"};
}

Failure gzip_unavailable_failure() {
    return {"\nOut file Error: this build of orvandel cannot write gzip results (built without ISA-L); give a "
            "result path without .gz\n"};
}

Failure zstd_unavailable_failure() {
    return {"\nOut file Error: this build of orvandel cannot write zstd results (built without libzstd); give a "
            "result path without .zst\n"};
}

Failure result_open_failure() { return {"\nOut file open Error\n"}; }

Failure pack_file_failure(const char* what, const std::string& path, int error_number) {
    // The errno value comes in as an argument, so a caller can save it before another call
    // overwrites errno.
    return {std::string("\nPack file ") + what + " Error: " + echoed_text(path) + ": " + std::strerror(error_number) +
            "\n"};
}

Failure pack_unsupported_failure() {
    return {"\nPack file write Error: packed tables are written on little-endian machines only\n"};
}

Failure memory_failure() { return {kMemoryFailureText}; }

Failure gene_list_open_failure(const std::string& path) {
    return {"\nGene list Error: cannot open " + echoed_text(path) + "\n"};
}

Failure gene_list_read_failure(const std::string& path) {
    return {"\nGene list Error: cannot read " + echoed_text(path) + "\n"};
}

Failure gene_list_empty_failure(const std::string& path) {
    return {"\nGene list Error: " + echoed_text(path) + " lists no gene\n"};
}

Failure gene_list_unmatched_failure(const std::string& path, const std::vector<std::string>& first,
                                    std::int64_t count) {
    // Singular or plural follows the full count, not the number of labels shown: "1 label of F
    // matches", "12 labels of F match".
    std::string text = "\nGene list Error: " + std::to_string(count) + (count == 1 ? " label of " : " labels of ") +
                       echoed_text(path) + (count == 1 ? " matches" : " match") + " no gene of the table:";
    // The first label follows the colon after a space, the later ones after a comma.
    for (std::size_t k = 0; k < first.size(); ++k) text += (k == 0 ? " " : ", ") + echoed_label(first[k]);
    // With count 13 and ten labels listed this adds " and 3 more"; with nothing left over it adds
    // nothing. The cast keeps the comparison between signed numbers.
    if (count > static_cast<std::int64_t>(first.size()))
        text += " and " + std::to_string(count - static_cast<std::int64_t>(first.size())) + " more";
    return {text + "\n"};
}

}  // namespace orvandel
