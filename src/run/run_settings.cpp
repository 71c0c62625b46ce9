#include "run/run_settings.h"

#include <charconv>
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

Status parse_kernel(const std::string& text, KernelChoice& kernel) {
    if (text == "auto") kernel = KernelChoice::automatic;
    else if (text == "portable") kernel = KernelChoice::portable;
    else if (text == "avx2") kernel = KernelChoice::avx2;
    else return option_failure("--kernel takes auto, portable or avx2, not \"" + text + "\"");
    return std::nullopt;
}

}  // namespace

Status parse_command_line(const std::vector<std::string>& arguments, RunSettings& settings) {
    std::vector<std::string> positionals;
    bool options_ended = false;
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        const std::string& argument = arguments[k];
        if (options_ended || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            positionals.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        std::string value;
        if (name != "--threads" && name != "--kernel")
            return option_failure("unknown option \"" + argument + "\"");
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (k + 1 < arguments.size()) {
            value = arguments[++k];
        } else {
            return option_failure(name + " needs a value");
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

}  // namespace orvandel
