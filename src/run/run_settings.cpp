#include "run/run_settings.h"

#include <charconv>
#include <cstdlib>
#include <sched.h>

#include "matrix/number_text.h"

namespace orvandel {

namespace {

Failure option_failure(const std::string& text) {
    return {"\nOption Error: " + text + "\n" + kUsageLine};
}

Status parse_thread_count(const std::string& text, int& threads) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 1 || value > 4096)
        return option_failure("--threads needs a whole number from 1 to 4096, not \"" + text + "\"");
    threads = value;
    return std::nullopt;
}

// "auto, portable, avx2 or avx512"
std::string kernel_names(std::span<const KernelEntry> table) {
    std::string names = "auto";
    for (std::size_t k = 0; k < table.size(); ++k)
        names += std::string(k + 1 == table.size() ? " or " : ", ") + table[k].name;
    return names;
}

// Thresholds such as -1, -0.5, -inf and -nan begin with a dash but are
// numbers: anything the number reader takes a number from is positional.
bool reads_as_number(const std::string& argument) {
    char* end = nullptr;
    std::strtod(argument.c_str(), &end);
    return end != argument.c_str();
}

bool is_option(const std::string& argument) {
    return argument.size() >= 2 && argument[0] == '-' && !reads_as_number(argument);
}

}  // namespace

Status parse_kernel(const std::string& text, KernelChoice& kernel, std::span<const KernelEntry> table) {
    if (text == "auto") {
        kernel = {};
        return std::nullopt;
    }
    for (const KernelEntry& entry : table) {
        if (text != entry.name) continue;
        if (!entry.available())
            return option_failure("--kernel " + text + ": this CPU cannot run that kernel; auto picks the fastest one it can");
        kernel.forced = &entry;
        return std::nullopt;
    }
    return option_failure("--kernel takes " + kernel_names(table) + ", not \"" + text + "\"");
}

Status parse_command_line(const std::vector<std::string>& arguments, RunSettings& settings) {
    std::vector<std::string> positionals;
    bool options_ended = false;
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        const std::string& argument = arguments[k];
        if (options_ended || !is_option(argument)) {
            positionals.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            settings.action = CommandAction::help;
            return std::nullopt;
        }
        if (argument == "--version" || argument == "-V") {
            settings.action = CommandAction::version;
            return std::nullopt;
        }
        // Options with a value: --name VALUE, --name=VALUE, -t VALUE, -tVALUE.
        std::string name, value;
        bool has_value = false;
        if (argument.compare(0, 2, "--") == 0) {
            const std::size_t equals = argument.find('=');
            name = argument.substr(0, equals);
            if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
                has_value = true;
            }
        } else if (argument.compare(0, 2, "-t") == 0) {
            name = "--threads";
            if (argument.size() > 2) {
                value = argument.substr(2);
                has_value = true;
            }
        } else {
            return option_failure("unknown option \"" + argument + "\"");
        }
        if (name != "--threads" && name != "--kernel")
            return option_failure("unknown option \"" + argument + "\"");
        if (!has_value) {
            if (k + 1 >= arguments.size()) return option_failure(name + " needs a value");
            value = arguments[++k];
        }
        Status bad = name == "--threads" ? parse_thread_count(value, settings.threads)
                                         : parse_kernel(value, settings.kernel);
        if (bad) return bad;
    }
    if (positionals.size() != 3) return Failure{kUsageLine};
    settings.matrix_path = positionals[0];
    settings.output_path = positionals[1];
    settings.wmi_threshold = parse_leading_double(positionals[2].c_str());
    return std::nullopt;
}

int available_cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    return 1;
}

std::string version_text() { return std::string("orvandel ") + ORVANDEL_VERSION + "\n"; }

std::string help_text() {
    return std::string(kUsageLine) + R"(
Scores every pair of genes in a presence/absence table by weighted mutual
information (WMI, in bits) and writes each pair whose WMI is not below the
threshold to the result file.

Arguments:
  ProfileMatrix    the table: tab-separated text, plain, gzip or zstd
  output_file      the result file, created or truncated; a name ending in
                   .gz gets gzip output
  WMI threshold    a number as C's strtod reads it: 0.3, -1, 1e-3, inf,
                   -inf, nan; text that is no number counts as 0

Options:
  -t, --threads N  worker threads (default: the CPUs this process may use)
  -h, --help       show this help and exit
  -V, --version    show the version and exit
  --kernel NAME    force a scan kernel: )" + kernel_names(kernel_table()) + R"(
  --               end of options; a threshold such as -1 needs none

Input format:
  The first line is the header: a corner cell, then one label per profile
  feature. Each further line is one gene vector: its label, then one value
  per feature. Runs of tabs separate fields; a value counts as present when
  it is exactly 1 and absent when it is exactly 0; any other value is kept
  out of a pair's table. CRLF line endings are read as they are. Every line
  must have as many values as the header has features.

Result file:
  One line per passing pair, no header: label, tab, label, tab, WMI with ten
  decimals; the earlier gene first, lines in table order.

Console report:
  The table's shape, a start line, a progress line after every tenth gene
  vector with the projected number of passing pairs, and a summary with the
  number of pairs below and at or above the threshold.

Exit status:
  0 after a complete run with every byte written, 1 after any failure, with
  a message on standard output.
)";
}

}  // namespace orvandel
