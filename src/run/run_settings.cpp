/*
 * Turns the command line into RunSettings, and writes the help and the canonical text of the
 * result options from the same table, kOptions. parse_command_line walks the arguments once and
 * passes each option's value to its row's handler, which checks it and stores it. Rules that span
 * several options, and the count of positional arguments, wait until that walk is over, because
 * options may come in any order. Success is an empty Status; after a failure the settings may
 * already hold the values read before it.
 */
#include "run/run_settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <sched.h>
#include <string_view>

#include "matrix/number_text.h"
#include "run/significance_setup.h"

namespace orvandel {

namespace {

Status parse_thread_count(const std::string& text, RunSettings& settings) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars skips no space and takes no plus sign, and the test of end refuses trailing text,
    // so " 8", "+8" and "8x" all fail. A minus is read, which leaves "-2" to the lower bound. A
    // number too large for int sets error.
    if (error != std::errc{} || end != text.data() + text.size() || value < 1 || value > 4096)
        return option_failure("--threads needs a whole number from 1 to 4096, not \"" + text + "\"");
    settings.threads = value;
    return std::nullopt;
}

// A whole number of decimal digits only: no sign, no space.
bool parse_whole(std::string_view text, std::int64_t& value) {
    // from_chars would accept a minus for a signed type, so the first character has to be a digit.
    // The test for empty text comes first because front() needs a character.
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text after the digits leaves end short of the last character, and a number beyond 64 bits
    // sets error; both make the result false.
    return error == std::errc{} && end == text.data() + text.size();
}

Status set_path(const char* option, const std::string& value, std::string& path) {
    // An empty value arrives from "--summary=" or from an empty argument. It has to be refused
    // because an empty path in the settings stands for an option that was not given.
    if (value.empty()) return option_failure(std::string(option) + " needs a file name");
    path = value;
    return std::nullopt;
}

// A share from 0 to 1, written as a plain number: the whole text is read.
Status parse_share(const char* option, const std::string& text, std::optional<double>& share) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The range is written as a negated "inside" test so that nan, which from_chars reads as a
    // number, is refused too: both of its comparisons are false.
    if (error != std::errc{} || end != text.data() + text.size() || !(value >= 0 && value <= 1))
        return option_failure(std::string(option) + " needs a number from 0 to 1, not \"" + text + "\"");
    share = value;
    return std::nullopt;
}

Status parse_top(const std::string& text, RunSettings& settings) {
    std::int64_t value = 0;
    // 0 is refused because settings.top uses it for "not given": result_options_text and
    // leaves_pairs_out both test for a value above 0.
    if (!parse_whole(text, value) || value < 1 || value > 1000000000)
        return option_failure("--top needs a whole number from 1 to 1000000000, not \"" + text + "\"");
    settings.top = value;
    return std::nullopt;
}

Status parse_format(const std::string& text, RunSettings& settings) {
    // An unknown name gives no format, and the message then lists the names from
    // table_format_names, the same list the help shows.
    const std::optional<TableFormat> format = table_format_named(text);
    if (!format) return option_failure("--format takes " + table_format_names() + ", not \"" + text + "\"");
    settings.table_format = *format;
    return std::nullopt;
}

Status parse_min_count(const std::string& text, RunSettings& settings) {
    std::int64_t value = 0;
    if (!parse_whole(text, value) || value < 1)
        return option_failure("--min-count needs a whole number of at least 1, not \"" + text + "\"");
    // Even the default value 1, when given, leaves the setting set, and parse_command_line relies
    // on that to refuse the option without --format counts.
    settings.min_count = value;
    return std::nullopt;
}

Status parse_null_pairs(const std::string& text, RunSettings& settings) {
    std::int64_t value = 0;
    // As with --top, the lower bound of 1 keeps 0 free to mean that the option was not given.
    if (!parse_whole(text, value) || value < 1 || value > 1000000000000)
        return option_failure("--null-pairs needs a whole number from 1 to 1000000000000, not \"" + text + "\"");
    settings.null_pairs = value;
    return std::nullopt;
}

Status parse_seed(const std::string& text, RunSettings& settings) {
    // Seeds use the full unsigned 64-bit range, up to 18446744073709551615, which the signed
    // parse_whole cannot hold; the same digits-only rule is therefore applied here by hand.
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.front() < '0' || text.front() > '9' || error != std::errc{} ||
        end != text.data() + text.size())
        return option_failure("--seed needs a whole number from 0 to 18446744073709551615, not \"" + text + "\"");
    settings.seed = value;
    return std::nullopt;
}

Status parse_report_edges(const std::string& text, RunSettings& settings) {
    std::int64_t value = 0;
    // 0 is a valid number of edges here. No lower bound is tested because parse_whole has already
    // refused a minus sign.
    if (!parse_whole(text, value) || value > 1000000)
        return option_failure("--report-edges needs a whole number from 0 to 1000000, not \"" + text + "\"");
    settings.report_edges = value;
    return std::nullopt;
}

Status parse_only(const std::string& text, RunSettings& settings) {
    if (text == "associated") {
        settings.only = DirectionFilter::associated;
    } else if (text == "dissociated") {
        settings.only = DirectionFilter::dissociated;
    } else {
        return option_failure("--only takes associated or dissociated, not \"" + text + "\"");
    }
    return std::nullopt;
}

// An option that takes no value and sets a flag.
template <bool RunSettings::*flag>
Status set_flag(const std::string&, RunSettings& settings) {
    // The member is a template argument, not a captured value, so each instance is a plain
    // function that fits OptionRow::handle. The value argument goes unused.
    settings.*flag = true;
    return std::nullopt;
}

// The canonical texts of the options that change the result lines.
template <bool RunSettings::*flag>
std::string flag_text(const RunSettings& settings, const char* name) {
    return settings.*flag ? name : "";
}

// The shortest text that reads back to the same double.
std::string share_text(const char* name, const std::optional<double>& share) {
    if (!share) return "";
    // 32 characters are ample: the shortest exact form of a double takes at most 24.
    char digits[32];
    // Different spellings of one share come out alike: 0.10 and 1e-1 are both written as 0.1, so
    // the canonical text does not depend on how the user typed it. to_chars adds no terminating
    // zero, hence the string is built from the two ends.
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, *share);
    return std::string(name) + " " + std::string(digits, error == std::errc{} ? end : digits);
}

// "auto, portable, avx2 or avx512"
std::string kernel_names(std::span<const KernelEntry> table) {
    std::string names = "auto";
    // The last name is joined with " or " and those before it with a comma. A table of one kernel
    // gives "auto or NAME", an empty one just "auto".
    for (std::size_t k = 0; k < table.size(); ++k)
        names += std::string(k + 1 == table.size() ? " or " : ", ") + table[k].name;
    return names;
}

// One row per option: --name VALUE and --name=VALUE; with a short letter
// also -x VALUE and -xVALUE. An option without a value stands alone. The
// help lists the rows by kHelpGroups; the canonical text of the result
// options follows this table's order, which must therefore stay put.
struct OptionRow {
    const char* name;        // with its two dashes
    char letter;             // 0 for none
    const char* value_name;  // in the help text; null when the option takes no value
    // A function and not a string, because some texts are put together from kernel_table() or
    // table_format_names(). They are built when the help is asked for, not before main.
    std::string (*help)();
    // A plain function pointer, so a lambda in the table must not capture anything. For an option
    // without a value the handler receives an empty string.
    Status (*handle)(const std::string& value, RunSettings& settings);
    // For an option that changes the result lines: its canonical text when
    // given ("--name value"), empty when not. Null for the others.
    std::string (*result_text)(const RunSettings& settings) = nullptr;
};

// Help and version end the reading of the command line.
const OptionRow kOptions[] = {
    {"--threads", 't', "N", [] { return std::string("worker threads (default: the CPUs this process may use)"); },
     parse_thread_count},
    {"--help", 'h', nullptr, [] { return std::string("show this help and exit"); },
     [](const std::string&, RunSettings& settings) -> Status {
         settings.action = CommandAction::help;
         return std::nullopt;
     }},
    {"--version", 'V', nullptr, [] { return std::string("show the version and exit"); },
     [](const std::string&, RunSettings& settings) -> Status {
         settings.action = CommandAction::version;
         return std::nullopt;
     }},
    {"--quiet", 'q', nullptr,
     [] { return std::string("print nothing unless the run fails"); },
     set_flag<&RunSettings::quiet>},
    {"--shard", 0, "K/N", [] { return std::string("score only slice K of N of the pairs, N slices of about equal size"); },
     parse_shard},
    {"--summary", 0, "FILE", [] { return std::string("write a JSON summary of the run to FILE"); },
     [](const std::string& value, RunSettings& settings) { return set_path("--summary", value, settings.summary_path); }},
    {"--kernel", 0, "NAME", [] { return "force a scan kernel: " + kernel_names(kernel_table()); },
     [](const std::string& value, RunSettings& settings) { return parse_kernel(value, settings.kernel); }},
    {"--pack", 0, "FILE", [] { return std::string("pack the table into FILE and stop; takes only the table"); },
     [](const std::string& value, RunSettings& settings) { return set_path("--pack", value, settings.pack_path); }},
    {"--format", 0, "NAME",
     [] { return "how the table is laid out: " + table_format_names() + " (default tsv; see Table formats)"; },
     parse_format},
    {"--min-count", 0, "K", [] { return std::string("with --format counts: a count of K or more is present (default 1)"); },
     parse_min_count},
    {"--annotations", 0, "FILE",
     [] { return std::string("a TSV of gene label, then named columns, joined onto --nodes and GraphML nodes"); },
     [](const std::string& value, RunSettings& settings) {
         return set_path("--annotations", value, settings.annotations_path);
     }},
    {"--groups", 0, "FILE",
     [] { return std::string("write each gene with its representative, the first gene of its profile"); },
     [](const std::string& value, RunSettings& settings) { return set_path("--groups", value, settings.groups_path); }},
    {"--nodes", 0, "FILE",
     [] { return std::string("write the node table: each gene's ones, prevalence, entropy and degree"); },
     [](const std::string& value, RunSettings& settings) { return set_path("--nodes", value, settings.nodes_path); }},
    {"--clusters", 0, "FILE",
     [] { return std::string("write each gene's connected component and Leiden community in the network"); },
     [](const std::string& value, RunSettings& settings) { return set_path("--clusters", value, settings.clusters_path); }},
    {"--report", 0, "FILE",
     [] { return std::string("write an HTML report of the run: scores, degrees, top pairs, communities, network"); },
     [](const std::string& value, RunSettings& settings) { return set_path("--report", value, settings.report_path); }},
    {"--report-edges", 0, "N", [] { return std::string("strongest pairs the report's network draws (default 2000)"); },
     parse_report_edges},
    {"--details", 0, nullptr,
     [] { return std::string("five more columns: direction (+, - or 0), both, only_first, only_second, neither"); },
     set_flag<&RunSettings::details>,
     [](const RunSettings& settings) { return flag_text<&RunSettings::details>(settings, "--details"); }},
    {"--header", 0, nullptr, [] { return std::string("a first result line naming the columns"); },
     set_flag<&RunSettings::header>,
     [](const RunSettings& settings) { return flag_text<&RunSettings::header>(settings, "--header"); }},
    {"--only", 0, "WHICH", [] { return std::string("write only associated (+) or dissociated (-) pairs"); },
     parse_only,
     [](const RunSettings& settings) -> std::string {
         // The default adds nothing to the canonical text, so a run without --only has the same
         // text as before the option is considered.
         if (settings.only == DirectionFilter::any) return "";
         return settings.only == DirectionFilter::associated ? "--only associated" : "--only dissociated";
     }},
    {"--min-prevalence", 0, "X",
     [] { return std::string("genes with a 1 in less than this share of features take no part"); },
     [](const std::string& value, RunSettings& settings) {
         return parse_share("--min-prevalence", value, settings.min_prevalence);
     },
     [](const RunSettings& settings) { return share_text("--min-prevalence", settings.min_prevalence); }},
    {"--max-prevalence", 0, "X",
     [] { return std::string("genes with a 1 in more than this share of features take no part"); },
     [](const std::string& value, RunSettings& settings) {
         return parse_share("--max-prevalence", value, settings.max_prevalence);
     },
     [](const RunSettings& settings) { return share_text("--max-prevalence", settings.max_prevalence); }},
    {"--genes", 0, "FILE",
     [] { return std::string("one label a line: only pairs with at least one of these genes"); },
     [](const std::string& value, RunSettings& settings) { return set_path("--genes", value, settings.genes_path); },
     [](const RunSettings& settings) { return settings.genes_path.empty() ? "" : "--genes " + settings.genes_path; }},
    {"--top", 0, "K", [] { return std::string("each gene's K best partners (ties at the K-th kept)"); }, parse_top,
     [](const RunSettings& settings) { return settings.top > 0 ? "--top " + std::to_string(settings.top) : ""; }},
    {"--collapse", 0, nullptr,
     [] { return std::string("genes with identical profiles once, under the first one's label"); },
     set_flag<&RunSettings::collapse>,
     [](const RunSettings& settings) { return flag_text<&RunSettings::collapse>(settings, "--collapse"); }},
    {"--pvalues", 0, nullptr,
     [] { return std::string("two more columns: Fisher's exact p_value and its Benjamini-Hochberg q_value"); },
     set_flag<&RunSettings::pvalues>,
     [](const RunSettings& settings) { return flag_text<&RunSettings::pvalues>(settings, "--pvalues"); }},
    {"--max-q", 0, "Q", [] { return std::string("with --pvalues, write only pairs with q_value <= Q (0 < Q <= 1)"); },
     parse_max_q, [](const RunSettings& settings) { return share_text("--max-q", settings.max_q); }},
    {"--tree", 0, "FILE",
     [] { return std::string("with --pvalues, p-values from a null drawn along this Newick tree of the features; "
                             "profiles: a neighbour-joining tree of the table"); },
     [](const std::string& value, RunSettings& settings) { return set_path("--tree", value, settings.tree_path); },
     [](const RunSettings& settings) { return settings.tree_path.empty() ? "" : "--tree " + settings.tree_path; }},
    {"--null-pairs", 0, "N", [] { return std::string("null pairs of --tree (default 1000000000)"); },
     parse_null_pairs,
     [](const RunSettings& settings) {
         return settings.null_pairs > 0 ? "--null-pairs " + std::to_string(settings.null_pairs) : "";
     }},
    {"--seed", 0, "S", [] { return std::string("seed of random draws: the null of --tree, the communities of --clusters (default 1)"); },
     parse_seed,
     [](const RunSettings& settings) { return settings.seed ? "--seed " + std::to_string(*settings.seed) : ""; }},
};

// Bounds that no share meets are a mistake, not an empty result.
Status check_prevalence_bounds(const RunSettings& settings) {
    // One bound alone cannot contradict anything. Equal bounds pass as well: with 0.5 and 0.5 a
    // gene with a 1 in exactly half of the features takes part.
    if (!settings.min_prevalence || !settings.max_prevalence || *settings.min_prevalence <= *settings.max_prevalence)
        return std::nullopt;
    return option_failure("--min-prevalence is above --max-prevalence, so no gene would take part");
}

const OptionRow* find_long(const std::string& name) {
    // Names must match in full; an abbreviation such as "--thread" finds no row. The pointer
    // returned leads into the constant table, so it stays valid for the whole program.
    for (const OptionRow& row : kOptions)
        if (name == row.name) return &row;
    return nullptr;
}

const OptionRow* find_short(char letter) {
    // Rows without a short letter hold 0, and skipping them keeps a zero character from matching
    // one of them.
    for (const OptionRow& row : kOptions)
        if (row.letter != 0 && letter == row.letter) return &row;
    return nullptr;
}

// Thresholds such as -1, -0.5, -inf and -nan begin with a dash but are
// numbers: anything the number reader takes a number from is positional.
bool reads_as_number(const std::string& argument) {
    // strtod takes the longest numeric start, so "-1x" and "-0,3" also count as positional. They
    // then reach the threshold check, whose message explains how to write the number, instead of
    // being called unknown options.
    char* end = nullptr;
    std::strtod(argument.c_str(), &end);
    return end != argument.c_str();
}

bool is_option(const std::string& argument) {
    // A lone "-" is too short to be an option and becomes a positional argument. "--" does pass
    // this test and is dealt with by parse_command_line.
    return argument.size() >= 2 && argument[0] == '-' && !reads_as_number(argument);
}

// The option `argument` names, with its value when the argument holds one.
const OptionRow* split_option(const std::string& argument, std::string& value, bool& has_value) {
    if (argument.compare(0, 2, "--") == 0) {
        // The first equals sign ends the name, so a value may contain more of them: "--genes=a=b"
        // gives the file name "a=b". Without one, substr takes the whole argument as the name.
        const std::size_t equals = argument.find('=');
        has_value = equals != std::string::npos;
        if (has_value) value = argument.substr(equals + 1);
        return find_long(argument.substr(0, equals));
    }
    // is_option has made sure of at least two characters, so argument[1] exists. "-t8" gives the
    // letter t and the value "8". Letters cannot be bundled: "-qh" reads as -q with the value "h",
    // which parse_command_line refuses.
    const OptionRow* row = find_short(argument[1]);
    has_value = argument.size() > 2;
    if (has_value) value = argument.substr(2);
    return row;
}

}  // namespace

Status parse_shard(const std::string& text, RunSettings& settings) {
    // The text is cut at the first slash. In "1/2/3" the second part is then "2/3", which is not
    // all digits, and the whole is refused.
    const std::size_t slash = text.find('/');
    std::int64_t index = 0, count = 0;
    if (slash == std::string::npos || !parse_whole(std::string_view(text).substr(0, slash), index) ||
        !parse_whole(std::string_view(text).substr(slash + 1), count) || index < 1 || index > count)
        return option_failure("--shard needs K/N, whole numbers with 1 <= K <= N (such as 3/8), not \"" + text + "\"");
    // K counts from 1, and K <= N with K >= 1 also rules out N = 0. Both fields are stored
    // together after all checks, so a refused text changes neither.
    settings.shard_index = index;
    settings.shard_count = count;
    return std::nullopt;
}

Status parse_kernel(const std::string& text, KernelChoice& kernel, std::span<const KernelEntry> table) {
    if (text == "auto") {
        // auto puts the choice back to its default value, which undoes a kernel named earlier on
        // the same command line.
        kernel = {};
        return std::nullopt;
    }
    for (const KernelEntry& entry : table) {
        if (text != entry.name) continue;
        // A known kernel that this CPU cannot run gets its own message and is refused now, before
        // any table is read.
        if (!entry.available())
            return option_failure("--kernel " + text + ": this CPU cannot run that kernel; auto picks the fastest one it can");
        // The choice keeps a pointer into the table, not a copy of the entry, so a table passed in
        // by a caller has to outlive the settings.
        kernel.forced = &entry;
        return std::nullopt;
    }
    return option_failure("--kernel takes " + kernel_names(table) + ", not \"" + text + "\"");
}

// Works on the settings as they come in, so the caller passes them with their defaults. The
// handlers assign, which means that a repeated option counts as it was given last: "--top 3 --top
// 5" gives 5.
Status parse_command_line(const std::vector<std::string>& arguments, RunSettings& settings) {
    std::vector<std::string> positionals;
    bool options_ended = false;
    // The first option given that has no meaning when the table is only packed.
    const char* scan_option = nullptr;
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        const std::string& argument = arguments[k];
        // After "--" nothing is looked at as an option any more, which lets a file name begin with
        // dashes.
        if (options_ended || !is_option(argument)) {
            positionals.push_back(argument);
            continue;
        }
        // This has to come before split_option, which would look up "--" as a long name and find
        // none.
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        std::string value;
        bool has_value = false;
        const OptionRow* row = split_option(argument, value, has_value);
        // A value attached to an option that takes none, such as "--quiet=1", is refused in the
        // same way as an unknown name, not silently dropped.
        if (row == nullptr || (has_value && row->value_name == nullptr))
            return option_failure("unknown option \"" + argument + "\"");
        if (row->value_name != nullptr && !has_value) {
            // The following argument is taken as the value whatever it looks like: in "--threads
            // -1" the handler gets "-1" and refuses it. Raising k here keeps the loop from reading
            // the value a second time.
            if (k + 1 >= arguments.size()) return option_failure(std::string(row->name) + " needs a value");
            value = arguments[++k];
        }
        if (Status bad = row->handle(value, settings)) return bad;
        // Help and version succeed at once, before the rules and the count of positionals below,
        // so "--help" works without a table. Arguments after it are not examined, while a mistake
        // before it is still reported.
        if (settings.action != CommandAction::run) return std::nullopt;
        const std::string_view name = row->name;
        // The names listed here are the options that may stand beside --pack; any other is
        // remembered, the first one for the message. An option added to kOptions counts as one of
        // the scan unless its name is put here. The names are compared as string_view, by content
        // and not by address.
        if (scan_option == nullptr && name != "--pack" && name != "--threads" && name != "--kernel" &&
            name != "--quiet" && name != "--format" && name != "--min-count")
            scan_option = row->name;
    }
    // Tested ahead of the --pack branch, so the rule holds for packing as well as for a scan.
    if (settings.min_count && settings.table_format != TableFormat::counts)
        return option_failure("--min-count is for --format counts");
    if (!settings.pack_path.empty()) {
        // The table is the one positional argument here; a result path or a threshold beside it
        // makes the count wrong.
        if (positionals.size() != 1) return option_failure("--pack FILE takes the table alone: orvandel --pack FILE TABLE");
        // Packing scores nothing, so an option of the scan would be dropped
        // without a word.
        if (scan_option != nullptr)
            return option_failure(std::string("--pack FILE takes the table alone, without ") + scan_option +
                                  ": orvandel --pack FILE TABLE");
        // Packing returns here with output_path and wmi_threshold as they came in, so code that
        // handles a pack run must not rely on them.
        settings.matrix_path = positionals[0];
        return std::nullopt;
    }
    if (Status bad = check_prevalence_bounds(settings)) return bad;
    if (Status bad = check_significance_options(settings)) return bad;
    // The count comes after the option rules, so a contradiction between options is named even
    // when positionals are missing too.
    if (positionals.size() != 3) return usage_failure();
    settings.matrix_path = positionals[0];
    settings.output_path = positionals[1];
    // A mistyped threshold (0,3 for 0.3) must not quietly become 0 and
    // write every pair.
    if (!parse_whole_double(positionals[2].c_str(), settings.wmi_threshold))
        return threshold_failure(positionals[2]);
    // Shard results are joined end to end; GraphML documents are not.
    if (settings.shard_count > 1 && names_graphml(settings.output_path))
        return option_failure("--shard gives slices of result lines to join; a GraphML result (" +
                              settings.output_path + ") cannot be joined from slices");
    // The clusters of a slice's pairs are not those of the network.
    if (settings.shard_count > 1 && !settings.clusters_path.empty())
        return option_failure("--clusters needs the whole network; a slice of it (--shard) has other clusters");
    // The test is for more than one slice, not for --shard being given: 1/1 is the whole network
    // and passes.
    if (settings.shard_count > 1 && !settings.report_path.empty())
        return option_failure("--report needs the whole network; a slice of it (--shard) has other clusters");
    return std::nullopt;
}

bool names_graphml(const std::string& output_path) {
    const auto ends_with = [&](std::string_view end) {
        // The comparison is strict, so a path that is nothing but ".graphml" does not count;
        // something must stand before the ending. Upper and lower case are told apart.
        return output_path.size() > end.size() &&
               output_path.compare(output_path.size() - end.size(), end.size(), end) == 0;
    };
    // The compressed forms are listed in full because the name then ends in .gz or .zst, and a
    // test for ".graphml" alone would miss them.
    return ends_with(".graphml") || ends_with(".graphml.gz") || ends_with(".graphml.zst");
}

bool leaves_pairs_out(const RunSettings& settings) {
    // The threshold, --shard and --pvalues by itself do not count here. --max-q does, as it drops
    // pairs by their q-value. Bounds count as soon as they are given, even 0 and 1, which keep all
    // genes.
    return settings.only != DirectionFilter::any || settings.min_prevalence || settings.max_prevalence ||
           !settings.genes_path.empty() || settings.gene_labels || settings.top > 0 || settings.collapse ||
           settings.max_q;
}

std::string result_options_text(const RunSettings& settings) {
    std::string text;
    // The order comes from kOptions and not from the command line: "--collapse --top 5 --details"
    // gives "--details --top 5 --collapse". Equal settings therefore give equal texts, and moving
    // a row would change them.
    for (const OptionRow& row : kOptions) {
        // Rows without a result_text leave the result lines as they are, so they are passed over;
        // an empty part means that the option was not given.
        if (row.result_text == nullptr) continue;
        const std::string part = row.result_text(settings);
        if (part.empty()) continue;
        if (!text.empty()) text += ' ';
        text += part;
    }
    return text;
}

int available_cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask holds the CPUs this process may run on, which can be fewer than the
    // machine has, for instance under taskset. A failed call or an empty count falls through to 1,
    // so a caller gets at least one thread.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    return 1;
}

std::string version_text() { return "orvandel " + version_number() + "\n"; }

std::string version_number() { return ORVANDEL_VERSION; }

namespace {

// The help's groups of options, each under its heading, in this order.
// An option of the table that no group names is listed last, under
// "Other options", so that none is ever missing from the help.
struct HelpGroup {
    const char* heading;
    // A view into one of the constant arrays below. They live as long as the program, so the view
    // stays valid.
    std::span<const std::string_view> names;
};

// Constant arrays: nothing here may allocate before main.
constexpr std::string_view kRunOptions[] = {"--threads", "--kernel", "--quiet", "--help", "--version"};
constexpr std::string_view kTableOptions[] = {"--format", "--min-count", "--annotations"};
constexpr std::string_view kPairOptions[] = {"--only",  "--min-prevalence", "--max-prevalence",
                                             "--genes", "--top",            "--collapse", "--max-q"};
constexpr std::string_view kColumnOptions[] = {"--details", "--header", "--pvalues", "--tree", "--null-pairs", "--seed"};
constexpr std::string_view kOutputOptions[] = {"--nodes",  "--groups",       "--clusters", "--report",
                                               "--report-edges", "--summary", "--pack"};
constexpr std::string_view kScaleOutOptions[] = {"--shard"};

// The names must be spelled exactly as in kOptions, dashes included. A name that matches no row
// prints nothing, and its option turns up under "Other options" instead.
constexpr HelpGroup kHelpGroups[] = {
    {"Options of the run", kRunOptions},
    {"Options for the table", kTableOptions},
    {"Options that choose the pairs", kPairOptions},
    {"Options for the result's columns", kColumnOptions},
    {"Options for other outputs", kOutputOptions},
    {"Options for scale-out", kScaleOutOptions},
};

constexpr std::size_t kHelpWidth = 79;

std::string option_left_text(const OptionRow& row) {
    // Gives "-t, --threads N" for a row with a short letter and "--shard K/N" for one without.
    std::string left = row.letter != 0 ? std::string("-") + row.letter + ", " + row.name : row.name;
    if (row.value_name != nullptr) left += std::string(" ") + row.value_name;
    return left;
}

// "  LEFT  help", the help wrapped at word breaks to kHelpWidth columns,
// its further lines under its first.
std::string help_entry(const std::string& left, const std::string& help, std::size_t column) {
    std::string text = "  " + left;
    // resize pads with spaces but would also cut a longer text, so column must be at least the
    // length of left plus 2. options_help picks a column that leaves a gap as well.
    text.resize(column, ' ');
    std::size_t line_start = 0;
    std::size_t at = 0;
    while (at < help.size()) {
        std::size_t word_end = help.find(' ', at);
        if (word_end == std::string::npos) word_end = help.size();
        // line_start marks where the current output line begins in text, so the difference is the
        // length of that line, not of the whole entry.
        const std::size_t line_length = text.size() - line_start;
        // A line that holds just its left part and padding is exactly column long; the word put
        // there needs no space before it.
        const bool first_word = line_length == column;
        // The 1 is the space before the word. On a line of 70 columns a word of 8 letters still
        // fits, since 70 + 1 + 8 = 79, and one of 9 moves to the next line. A word too long for a
        // line stands there whole, because the first word is not tested.
        if (!first_word && line_length + 1 + (word_end - at) > kHelpWidth) {
            text += "\n";
            line_start = text.size();
            text.append(column, ' ');
        } else if (!first_word) {
            text += ' ';
        }
        text.append(help, at, word_end - at);
        // Steps over the space. After the last word this is one past the end of help, which ends
        // the loop.
        at = word_end + 1;
    }
    return text + "\n";
}

std::string options_help() {
    // One column for every description, two spaces past the widest option.
    std::size_t column = std::string_view("  --").size() + 2;
    // Two columns of indent, the option text and a gap of two. The widest texts, such as
    // "--min-prevalence X", have 18 characters, which puts the descriptions at column 22 and
    // leaves them 57 of the 79.
    for (const OptionRow& row : kOptions) column = std::max(column, 2 + option_left_text(row).size() + 2);
    // Looks a row up in the groups by its name, so that the loop over others can catch a row that
    // no group lists.
    const auto grouped = [](const OptionRow& row) {
        for (const HelpGroup& group : kHelpGroups)
            if (std::find(group.names.begin(), group.names.end(), row.name) != group.names.end()) return true;
        return false;
    };
    std::string text;
    for (const HelpGroup& group : kHelpGroups) {
        text += std::string(group.heading) + ":\n";
        // The names are the outer loop, so a group is printed in its own order, which may differ
        // from the order of kOptions that the canonical text depends on.
        for (std::string_view name : group.names)
            for (const OptionRow& row : kOptions)
                if (name == row.name) text += help_entry(option_left_text(row), row.help(), column);
        text += "\n";
    }
    std::string others;
    for (const OptionRow& row : kOptions)
        if (!grouped(row)) others += help_entry(option_left_text(row), row.help(), column);
    // All present rows belong to a group, so this heading shows up once a row is added to kOptions
    // without being named in a group.
    if (!others.empty()) text += "Other options:\n" + others + "\n";
    // "--" is no row of kOptions, as parse_command_line handles it itself, so its entry is added
    // by hand.
    return text + help_entry("--", "end of options; a threshold such as -1 needs none", column);
}

}  // namespace

std::string help_text() {
    // The option lists in the middle come from the table, while the text around them is written by
    // hand. A change to a format, a default or the report has to be carried over here, as with the
    // default of 1 for --min-count, which is also named in that option's row.
    return std::string(kUsageLine) + R"(
Scores every pair of genes in a presence/absence table by weighted mutual
information (WMI, in bits) and writes each pair whose WMI is not below the
threshold to the result file.

Arguments:
  ProfileMatrix    the table: tab-separated text, plain, gzip or zstd, or a
                   packed table written by --pack
  output_file      the result file, replaced only once the run is complete;
                   a name ending in .gz gets gzip output, .zst zstd, one
                   ending in .graphml (or .graphml.gz, .graphml.zst) a
                   GraphML network instead of lines
  WMI threshold    a number as C's strtod reads it: 0.3, -1, 1e-3, inf,
                   -inf, nan; anything else (0,3 or 0.3x) is refused

)" + options_help() + R"(
Input format:
  The first line is the header: a corner cell, then one label per profile
  feature. Each further line is one gene vector: its label, then one value
  per feature. Runs of tabs separate fields; a value counts as present when
  it is exactly 1 and absent when it is exactly 0; any other value is kept
  out of a pair's table. CRLF line endings are read as they are. Every line
  must have as many values as the header has features.

Table formats (--format):
  tsv        the table above (the default)
  roary-csv  Roary's or Panaroo's gene_presence_absence.csv (RFC 4180 CSV):
             the Gene column gives the labels, Roary's 14 metadata columns
             are skipped by name, every other column is a genome, and a
             cell is present when it is not empty; the Annotation column
             becomes each gene's annotation
  counts     gene counts per genome, such as OrthoFinder's
             Orthogroups.GeneCount.tsv: a whole number of at least
             --min-count (default 1) is present, 0 absent, anything else an
             error; a last column named Total is dropped
  pairs      one gene, a tab and one genome a line; genes and genomes in
             the order they first appear
  Read as tsv, a count table scores its Total column as a genome and keeps
  every count above 1 out of the pairs: give --format counts. A CSV whose
  header holds commas and no tab is pointed to --format roary-csv.

Annotations (--annotations FILE):
  Tab-separated, with a header line: the gene label first, then named
  columns (annotation, cog, product, ...). They are joined by label onto
  the --nodes table and the GraphML nodes; labels that match no gene are
  counted in a last report line. With roary-csv and no --annotations, the
  table's Annotation column is used.

Result file:
  One line per passing pair: label, tab, label, tab, WMI with ten decimals;
  the earlier gene first, lines in table order. --header puts a line of
  column names first: gene_a, gene_b, wmi, and with --details direction,
  both, only_first, only_second, neither. The direction is + when the
  pair's weighted table has s11*s00 > s10*s01 (the genes occur together
  more than chance), - when less, 0 when equal; the four counts are the
  features whose two cells are 1/1, 1/0, 0/1 and 0/0, cells exactly 1 or
  exactly 0 only. As GraphML: one node per gene (id = its label) with the
  node table's columns, one undirected edge per pair with its wmi. A label
  that XML cannot hold exactly (not UTF-8, a control character) or a label
  two genes share is an error before the scan.

Node and group tables:
  --nodes: gene, present (cells of 1), prevalence (present / features),
  entropy (bits, the gene's own weighted entropy), degree (result lines that
  name it), representative. --groups: representative, gene, for every gene.
  A gene's representative is the first gene in the table with the very same
  cells. Both have a header line.

Selecting pairs:
  Feature weights and entropies always come from the whole table, so a
  pair has the same score with any of these options as without them.
  --min-prevalence and --max-prevalence keep a gene when the share of
  features where its cell is exactly 1 lies within the bounds (both
  included). --genes keeps the pairs with at least one listed gene; a label
  that matches no gene is an error, one that matches several genes lists
  them all. --collapse scores genes whose cells are identical (1, 0 and any
  other value alike) once, under the label of the first in table order,
  and writes pairs between these representatives only; with --genes a
  representative counts as listed when any gene of its profile is. --only
  and --top choose among the pairs at or above the threshold that the
  other options leave: --top K writes a pair when it is among the K best
  of either gene (every tie at the K-th score kept).

Significance:
  --pvalues adds p_value, the two-sided Fisher exact test of the pair's
  four cell counts (the --details counts), and q_value, its
  Benjamini-Hochberg q-value over every pair the run scores, written or not
  (m: after --genes, the prevalence bounds and --collapse; the threshold,
  --only, --top and --max-q leave it; a shard's m is the whole run's).
  Both print as %.6e. The report adds "Pairs in the q-values (m) = N".

Console report:
  The table's shape, a start line, a progress line after every tenth gene
  vector with the projected number of passing pairs, and a summary with the
  number of pairs below and at or above the threshold. With a filter
  (--only, --min-prevalence, --max-prevalence, --genes), --top or
  --collapse, "Number of pairs" counts the pairs the run scores (both genes
  take part, one of them listed with --genes, representatives only with
  --collapse), the two WMI lines split those at the threshold, and a last
  line "Pairs written = N" counts the pairs in the result, after --only and
  --top.

Exit status:
  0 after a complete run with every byte written, 1 after any failure, with
  a message on standard output.
)";
}

}  // namespace orvandel
