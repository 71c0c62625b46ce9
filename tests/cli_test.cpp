// Whole runs of the orvandel binary: exact console bytes, result bytes and
// exit status, and never a byte on standard error.
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <unistd.h>

#include "run/run_settings.h"
#include "test_support.h"

namespace orvandel {
namespace {

using testing::file_exists;
using testing::kAllPairs;
using testing::kEarlier;
using testing::kExample;
using testing::kUsage;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Expected console text for a refused threshold. The argument is quoted as it was given, white
// space included, so " 0.3x" keeps its leading space and an empty argument shows as "". The usage
// text follows the message.
std::string not_a_threshold(const std::string& text) {
    return "\nThreshold Error: \"" + text + "\" is not a number; write the threshold as 0.3, -1, 1e-3, inf or nan\n" +
           kUsage;
}

// Builds the full console text of a successful run, which GoldenRuns compares byte for byte. The
// threshold is passed as text because the console shows it in another form than the command line:
// 0.3 appears as 0.300000, 3e-1 also as 0.300000, and 1e999 as inf. The pair count is that of
// unordered pairs, so 4 vectors give 4 * 3 / 2 = 6, and in the cases here the below and above
// counts add up to it.
std::string report(const std::string& path, int vectors, int features, long pairs,
                   const std::string& threshold, long below, long above) {
    return "row is " + std::to_string(vectors) + "; col is " + std::to_string(features) +
           "\n\nArray complete, Calculation starts\n\n"
           "Weighted mutual infomation calculation for the ProfileMatrix: " + path +
           "\nNumber of gene vectors = " + std::to_string(vectors) +
           "\nNumber of profile features = " + std::to_string(features) +
           "\nNumber of pairs = " + std::to_string(pairs) +
           "\nNumber of pairs with WMI < " + threshold + " = " + std::to_string(below) +
           "\nNumber of pairs with WMI > " + threshold + " = " + std::to_string(above) + "\n";
}

// Takes the text by value, so the caller's string stays as it is. `from` must not be empty: an
// empty string is found at every position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, not at its start. Turning "\n" into "\r\n"
    // depends on this: the replacement holds the searched text, and rescanning it would add
    // carriage returns without end.
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

// What the result path must hold after the run. GoldenRuns plants an earlier result there before
// each run, so `earlier` means those bytes survived, and `written` means they gave way to the
// case's own result.
enum class ResultFile { absent, earlier, written };

// One run of the binary and everything it must leave behind. The cases fill the members by
// position, so the order of the fields matters; the last two have defaults so that most cases can
// leave them out.
struct GoldenRun {
    const char* name;
    std::string table;               // written to {T} unless empty and `no_table`
    std::vector<std::string> arguments;  // {T} table, {O} result, {D} scratch dir
    int exit_status;
    // {D} is filled in here as well, for messages that quote a path inside the scratch directory.
    // {O} is not, so a case whose console names the result has to spell it through {T} or {D}.
    std::string console;             // with {T} for the table path
    ResultFile result_file;
    // Compared for `written` cases alone. An empty string there still checks something: with
    // threshold inf no pair passes, and the earlier result must have been replaced by an empty
    // one.
    std::string result = {};         // when written
    // This flag alone decides whether the table is created. An empty `table` without it gives a
    // file of zero bytes, which is what the "empty table" case needs; with it the path in the
    // arguments leads to no table at all.
    bool no_table = false;
};

// Runs each case in a scratch directory of its own and checks exit status, both output streams,
// the result and the table. A new case needs only an entry in the list; paths are written as
// placeholders because the directory is not known until the loop creates it.
TEST(CommandLine, GoldenRuns) {
    // Handed to report() in place of the real path, so that the expected console carries the
    // placeholder until the loop fills it in.
    const std::string T = "{T}";
    // Successful runs come first, then the refusals. Some refusals also pin the order of the
    // checks: with threshold 0,3 and a table path that does not exist, the threshold message must
    // win. The last case fails late, so its console holds the start of the report followed by the
    // write error. At 0.3 the example splits 3 and 3: the pairs among g1, g2 and g3 pass, and the
    // other three of the six do not.
    const std::vector<GoldenRun> cases = {
        {"worked example", kExample, {"{T}", "{O}", "0.3"}, 0, report(T, 4, 5, 6, "0.300000", 3, 3),
         ResultFile::written,
         "g1\tg2\t0.4168321449\ng1\tg3\t0.9963165196\ng2\tg3\t0.4168321449\n"},
        {"threshold 0.25", kExample, {"{T}", "{O}", "0.25"}, 0, report(T, 4, 5, 6, "0.250000", 3, 3),
         ResultFile::written, "g1\tg2\t0.4168321449\ng1\tg3\t0.9963165196\ng2\tg3\t0.4168321449\n"},
        {"threshold with white space around it", kExample, {"{T}", "{O}", " \t0.3 \n"}, 0,
         report(T, 4, 5, 6, "0.300000", 3, 3), ResultFile::written,
         "g1\tg2\t0.4168321449\ng1\tg3\t0.9963165196\ng2\tg3\t0.4168321449\n"},
        {"threshold with an exponent", kExample, {"{T}", "{O}", "3e-1"}, 0,
         report(T, 4, 5, 6, "0.300000", 3, 3), ResultFile::written,
         "g1\tg2\t0.4168321449\ng1\tg3\t0.9963165196\ng2\tg3\t0.4168321449\n"},
        {"threshold beyond the doubles", kExample, {"{T}", "{O}", "1e999"}, 0, report(T, 4, 5, 6, "inf", 6, 0),
         ResultFile::written, ""},
        {"threshold equal to a score", kExample, {"{T}", "{O}", "0.9963165196"}, 0,
         report(T, 4, 5, 6, "0.996317", 6, 0), ResultFile::written, ""},
        {"threshold nan", kExample, {"{T}", "{O}", "nan"}, 0, report(T, 4, 5, 6, "nan", 0, 6),
         ResultFile::written, kAllPairs},
        {"threshold inf", kExample, {"{T}", "{O}", "inf"}, 0, report(T, 4, 5, 6, "inf", 6, 0),
         ResultFile::written, ""},
        {"threshold -inf", kExample, {"{T}", "{O}", "-inf"}, 0, report(T, 4, 5, 6, "-inf", 0, 6),
         ResultFile::written, kAllPairs},
        {"negative threshold", kExample, {"{T}", "{O}", "-1"}, 0, report(T, 4, 5, 6, "-1.000000", 0, 6),
         ResultFile::written, kAllPairs},
        {"hexadecimal threshold", kExample, {"{T}", "{O}", "0x1p-2"}, 0,
         report(T, 4, 5, 6, "0.250000", 3, 3), ResultFile::written,
         "g1\tg2\t0.4168321449\ng1\tg3\t0.9963165196\ng2\tg3\t0.4168321449\n"},
        {"options before positionals", kExample, {"--threads", "2", "{T}", "{O}", "-0.5"}, 0,
         report(T, 4, 5, 6, "-0.500000", 0, 6), ResultFile::written, kAllPairs},
        {"double dash ends options", kExample, {"--threads=3", "--", "{T}", "{O}", "0.3"}, 0,
         report(T, 4, 5, 6, "0.300000", 3, 3), ResultFile::written,
         "g1\tg2\t0.4168321449\ng1\tg3\t0.9963165196\ng2\tg3\t0.4168321449\n"},
        {"short thread option and a negative nan", kExample, {"-t", "2", "{T}", "{O}", "-nan"}, 0,
         report(T, 4, 5, 6, "-nan", 0, 6), ResultFile::written, kAllPairs},
        {"attached short thread option", kExample, {"{T}", "-t3", "{O}", "-.5"}, 0,
         report(T, 4, 5, 6, "-0.500000", 0, 6), ResultFile::written, kAllPairs},
        {"crlf table", replace_all(kExample, "\n", "\r\n"), {"{T}", "{O}", "0.3"}, 0,
         report(T, 4, 5, 6, "0.300000", 3, 3), ResultFile::written,
         "g1\tg2\t0.4168321449\ng1\tg3\t0.9963165196\ng2\tg3\t0.4168321449\n"},
        {"header only", "gene\tf1\tf2\n", {"{T}", "{O}", "0.3"}, 0, report(T, 0, 2, 0, "0.300000", 0, 0),
         ResultFile::written, ""},
        {"one gene vector", "gene\tf1\ng1\t1\n", {"{T}", "{O}", "0.3"}, 0,
         report(T, 1, 1, 0, "0.300000", 0, 0), ResultFile::written, ""},
        {"one gene vector and no present cell", "gene\tf1\ng1\t0\n", {"{T}", "{O}", "0.3"}, 0,
         report(T, 1, 1, 0, "0.300000", 0, 0), ResultFile::written, ""},

        {"no arguments", kExample, {}, 1, kUsage, ResultFile::earlier},
        {"two arguments", kExample, {"{T}", "{O}"}, 1, kUsage, ResultFile::earlier},
        {"four arguments", kExample, {"{T}", "{O}", "0.3", "x"}, 1, kUsage, ResultFile::earlier},
        {"unknown option", kExample, {"--frobnicate", "{T}", "{O}", "0.3"}, 1,
         "\nOption Error: unknown option \"--frobnicate\"\n" + kUsage, ResultFile::earlier},
        {"zero threads", kExample, {"--threads", "0", "{T}", "{O}", "0.3"}, 1,
         "\nOption Error: --threads needs a whole number from 1 to 4096, not \"0\"\n" + kUsage,
         ResultFile::earlier},
        {"threads that are no number", kExample, {"--threads", "abc", "{T}", "{O}", "0.3"}, 1,
         "\nOption Error: --threads needs a whole number from 1 to 4096, not \"abc\"\n" + kUsage,
         ResultFile::earlier},
        {"unknown short option", kExample, {"-x", "{T}", "{O}", "0.3"}, 1,
         "\nOption Error: unknown option \"-x\"\n" + kUsage, ResultFile::earlier},
        {"options do not change the usage rule", kExample, {"-t", "2", "{T}", "{O}"}, 1, kUsage,
         ResultFile::earlier},
        {"threads without a value", kExample, {"{T}", "{O}", "0.3", "--threads"}, 1,
         "\nOption Error: --threads needs a value\n" + kUsage, ResultFile::earlier},
        {"threshold that is no number", kExample, {"{T}", "{O}", "abc"}, 1, not_a_threshold("abc"),
         ResultFile::earlier},
        {"threshold with a decimal comma", kExample, {"{T}", "{O}", "0,3"}, 1, not_a_threshold("0,3"),
         ResultFile::earlier},
        {"threshold with a letter O", kExample, {"{T}", "{O}", "O.3"}, 1, not_a_threshold("O.3"),
         ResultFile::earlier},
        {"threshold with trailing text", kExample, {"{T}", "{O}", " 0.3x"}, 1, not_a_threshold(" 0.3x"),
         ResultFile::earlier},
        {"negative threshold with trailing text", kExample, {"{T}", "{O}", "-0.3x"}, 1,
         not_a_threshold("-0.3x"), ResultFile::earlier},
        {"empty threshold", kExample, {"{T}", "{O}", ""}, 1, not_a_threshold(""), ResultFile::earlier},
        {"threshold of white space", kExample, {"{T}", "{O}", " "}, 1, not_a_threshold(" "), ResultFile::earlier},
        {"threshold refused before a missing table", "", {"{D}/missing.tsv", "{O}", "0,3"}, 1,
         not_a_threshold("0,3"), ResultFile::earlier, "", true},
        {"missing table", "", {"{D}/missing.tsv", "{O}", "0.3"}, 1, "\nTable file Open Error",
         ResultFile::earlier, "", true},
        {"table is a directory", "", {"{D}", "{O}", "0.3"}, 1, "\nTable file Open Error",
         ResultFile::earlier, "", true},
        {"result in a missing directory", kExample, {"{T}", "{D}/no/such/out.tsv", "0.3"}, 1,
         "\nOut file open Error\n", ResultFile::earlier},
        {"result is the table", kExample, {"{T}", "{T}", "0.3"}, 1,
         "\nOut file Error: {T} is the table itself; it would be overwritten before it is read\n",
         ResultFile::earlier},
        {"result is the table by another name", kExample, {"{T}", "{D}/./table.tsv", "0.3"}, 1,
         "\nOut file Error: {D}/./table.tsv is the table itself; it would be overwritten before it is read\n",
         ResultFile::earlier},
        {"empty table", "", {"{T}", "{O}", "0.3"}, 1, "\nTable format Error: {T} is empty\n",
         ResultFile::earlier},
        {"ragged table", "gene\tf1\tf2\ng1\t1\t0\ng2\t1\n", {"{T}", "{O}", "0.3"}, 1,
         "\nTable format Error: line 3 of {T} has 1 value fields, the header has 2\n", ResultFile::earlier},
        {"no present cell", "gene\tf1\tf2\ng1\t0\t0\ng2\t0\tNA\n", {"{T}", "{O}", "0.3"}, 1,
         "\nTable content Error: no cell of {T} is exactly 1, so every profile feature weighs 0 and no "
         "WMI is defined\n",
         ResultFile::earlier},
        {"no features", "gene\ng1\ng2\n", {"{T}", "{O}", "0.3"}, 1,
         "\nTable content Error: no cell of {T} is exactly 1, so every profile feature weighs 0 and no "
         "WMI is defined\n",
         ResultFile::earlier},
        {"result on a full device", kExample, {"{T}", "/dev/full", "-1"}, 1,
         "row is 4; col is 5\n\nArray complete, Calculation starts\n\n\nOut file write Error: No space "
         "left on device\n",
         ResultFile::earlier},
    };
    for (const GoldenRun& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string table = dir.file("table.tsv");
        const std::string out = dir.file("out.tsv");
        if (!c.no_table) write_file(table, c.table);
        // Written for refusals and successes alike, so that a refused run can be shown to leave an
        // earlier result alone and a successful one to replace it.
        write_file(out, kEarlier);
        std::vector<std::string> arguments;
        // Placeholders may stand inside a longer argument: {D}/./table.tsv becomes a second
        // spelling of the table's own path, which the program must recognise as the same file.
        for (const std::string& a : c.arguments)
            arguments.push_back(replace_all(replace_all(replace_all(a, "{T}", table), "{O}", out), "{D}", dir.path()));
        const testing::ProcessResult run = testing::run_program(ORVANDEL_BINARY, arguments);
        // These checks do not stop the test, so one failing case still shows its console and
        // files, and the cases after it still run.
        EXPECT_EQ(run.exit_status, c.exit_status);
        EXPECT_EQ(run.out, replace_all(replace_all(c.console, "{T}", table), "{D}", dir.path()));
        EXPECT_EQ(run.err, "");
        if (c.result_file == ResultFile::written) {
            EXPECT_EQ(read_file(out), c.result);
        } else {
            EXPECT_EQ(read_file(out), kEarlier);
        }
        // Matters most for the cases that name the table as the result: there {O} is not among the
        // arguments, so the check on the earlier result could not notice an overwritten table.
        // Without a table there is nothing to read back.
        if (!c.no_table) {
            EXPECT_EQ(read_file(table), c.table) << "the table is never touched";
        }
    }
}

TEST(CommandLine, HelpAndVersion) {
    for (const char* flag : {"--help", "-h"}) {
        const auto run = testing::run_program(ORVANDEL_BINARY, {flag});
        EXPECT_EQ(run.exit_status, 0);
        // rfind with position 0 can match at the very start only, so this is a prefix test: text
        // before the usage line would make it fail.
        EXPECT_EQ(run.out.rfind(kUsage, 0), 0u) << "starts with the usage line";
        for (const char* section : {"Arguments:", "Input format:", "Result file:", "Console report:", "Exit status:"})
            EXPECT_NE(run.out.find(section), std::string::npos) << section;
    }
    for (const char* flag : {"--version", "-V"}) {
        // The extra argument shows that the version flag is answered before the positional
        // arguments are counted; one positional argument would otherwise be a usage error with
        // status 1.
        const auto run = testing::run_program(ORVANDEL_BINARY, {flag, "ignored"});
        EXPECT_EQ(run.exit_status, 0);
        // regex_match has to cover the whole output, so anything beyond the name, three dotted
        // numbers and one newline fails.
        EXPECT_TRUE(std::regex_match(run.out, std::regex("orvandel [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << run.out;
    }
}

// The options in their groups, each description in one column and within
// 79 columns, and every option of the table in a group of its own.
TEST(CommandLine, HelpGroupsTheOptionsInOneColumn) {
    // The test walks through the help text with byte offsets: it finds a heading, steps over its
    // options line by line, and expects a blank line where the list ends. An option added to a
    // group, or moved within it, must be changed in the list below too, since an unexpected line
    // stops the walk.
    const std::string help = testing::run_program(ORVANDEL_BINARY, {"--help"}).out;
    const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
        {"Options of the run:", {"-t, --threads N", "--kernel NAME", "-q, --quiet", "-h, --help", "-V, --version"}},
        {"Options that choose the pairs:",
         {"--only WHICH", "--min-prevalence X", "--max-prevalence X", "--genes FILE", "--top K", "--collapse",
          "--max-q Q"}},
        {"Options for the result's columns:",
         {"--details", "--header", "--pvalues", "--tree FILE", "--null-pairs N", "--seed S"}},
        {"Options for other outputs:",
         {"--nodes FILE", "--groups FILE", "--clusters FILE", "--report FILE", "--report-edges N", "--summary FILE",
          "--pack FILE"}},
        {"Options for scale-out:", {"--shard K/N"}},
    };
    EXPECT_EQ(help.find("Other options:"), std::string::npos) << "an option of the table is in no help group";
    // Measured from the start of the line. 0 means not measured yet: the first option sets it, and
    // the options of all groups are then held to the same value.
    std::size_t column = 0;
    // Where the search for the next heading begins, which makes the order of the groups part of
    // what is checked.
    std::size_t after = 0;
    for (const auto& [heading, options] : groups) {
        std::size_t at = help.find("\n" + heading + "\n", after);
        // This has to end the test, because the offsets below would mean nothing without a
        // heading.
        ASSERT_NE(at, std::string::npos) << heading;
        // Steps over the heading and the newline on either side of it, to the first option line.
        // "Options of the run:" has 19 characters, so `at` moves by 21.
        at += heading.size() + 2;
        for (const std::string& option : options) {
            SCOPED_TRACE(option);
            ASSERT_EQ(help.compare(at, 2 + option.size(), "  " + option), 0) << help.substr(at, 40);
            const std::size_t line_end = help.find('\n', at);
            // The first character after the option that is not a space. If the line ended right
            // after the option this would be its newline, and the check for two spaces would fail.
            const std::size_t text = help.find_first_not_of(' ', at + 2 + option.size());
            EXPECT_GE(text - (at + 2 + option.size()), 2u) << "two spaces at least before the description";
            if (column == 0) column = text - at;
            EXPECT_EQ(text - at, column);
            at = line_end + 1;
            // Continuation lines of the description, under its first.
            while (help.compare(at, column, std::string(column, ' ')) == 0) at = help.find('\n', at) + 1;
        }
        EXPECT_EQ(help[at], '\n') << heading << ": a blank line ends the group";
        // `at` is the newline of the blank line, and the same byte is the "\n" that the next
        // search expects before its heading. Starting one byte later would miss a heading that
        // follows directly.
        after = at;
    }
    // A separate pass over the whole text, headings and prose included. The length is counted in
    // bytes and leaves out the newline.
    std::size_t line_start = 0;
    for (std::size_t end; (end = help.find('\n', line_start)) != std::string::npos; line_start = end + 1)
        EXPECT_LE(end - line_start, 79u) << help.substr(line_start, end - line_start);
}

// No earlier result is planted here, unlike in GoldenRuns, because the point is that the result
// path does not come into being. The empty tail leaves two arguments, a usage error; the other
// adds a third that is no number.
TEST(CommandLine, UsageAndThresholdErrorsCreateNoFile) {
    ScratchDir dir;
    write_file(dir.file("t.tsv"), kExample);
    for (const std::vector<std::string>& tail : {std::vector<std::string>{}, std::vector<std::string>{"0,3"}}) {
        std::vector<std::string> arguments = {dir.file("t.tsv"), dir.file("new.tsv")};
        arguments.insert(arguments.end(), tail.begin(), tail.end());
        const auto run = testing::run_program(ORVANDEL_BINARY, arguments);
        EXPECT_EQ(run.exit_status, 1);
        // Lists the directory instead of testing for new.tsv, so a leftover under any other name
        // fails too.
        EXPECT_EQ(testing::names_in(dir.path()), std::vector<std::string>{"t.tsv"});
    }
}

// Both links have names of their own, so comparing path texts would not reveal them; the program
// has to recognise the file behind the name.
TEST(CommandLine, RefusesToOverwriteTheTableThroughLinks) {
    ScratchDir dir;
    write_file(dir.file("t.tsv"), kExample);
    // link and symlink return 0 on success. Without the links the runs below would test nothing,
    // so a failure here ends the test.
    ASSERT_EQ(link(dir.file("t.tsv").c_str(), dir.file("hard.tsv").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("t.tsv").c_str(), dir.file("soft.tsv").c_str()), 0);
    for (const char* name : {"hard.tsv", "soft.tsv"}) {
        const auto run = testing::run_program(ORVANDEL_BINARY, {dir.file("t.tsv"), dir.file(name), "0.3"});
        EXPECT_EQ(run.exit_status, 1) << name;
        EXPECT_NE(run.out.find("is the table itself"), std::string::npos) << name;
        // A hard link is the same file under a second name, so reading the table by its first name
        // shows a write through either link.
        EXPECT_EQ(read_file(dir.file("t.tsv")), kExample);
    }
}

// Writes to /dev/full fail for lack of space. The report cannot be delivered and standard error
// must stay empty, so the exit status is the one sign of failure the caller gets.
TEST(CommandLine, FailingStandardOutputIsAFailure) {
    ScratchDir dir;
    write_file(dir.file("t.tsv"), kExample);
    const auto run =
        testing::run_program(ORVANDEL_BINARY, {dir.file("t.tsv"), dir.file("o.tsv"), "0.3"}, "/dev/full");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "");
}

// Holds the example in the source tree to its stored result, byte for byte. A deliberate change to
// scores, number format or pair order needs that stored file renewed as well.
TEST(CommandLine, BundledExampleGivesItsExpectedResult) {
    ScratchDir dir;
    const std::string examples = std::string(ORVANDEL_SOURCE_DIR) + "/examples/";
    const auto run = testing::run_program(
        ORVANDEL_BINARY, {examples + "pangenome_small.tsv", dir.file("pairs.tsv"), "0.3"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(dir.file("pairs.tsv")), read_file(examples + "pangenome_small.pairs.tsv"));
}

// Every kernel of the table, by name: one this CPU runs gives the default
// run's bytes, one it cannot run is refused before any file is touched.
TEST(CommandLine, KernelOptionTakesEveryKernelOfTheTable) {
    ScratchDir dir;
    write_file(dir.file("t.tsv"), kExample);
    // The run without --kernel is the reference for both console and result.
    const auto plain = testing::run_program(ORVANDEL_BINARY, {dir.file("t.tsv"), dir.file("plain.tsv"), "0.3"});
    // auto is added by hand and must work on any CPU; the named kernels follow with what their own
    // availability test says. That test runs in this process, so the binary has to run on the same
    // machine.
    std::vector<std::pair<std::string, bool>> kernels = {{"auto", true}};
    for (const KernelEntry& entry : kernel_table()) kernels.emplace_back(entry.name, entry.available());
    for (const auto& [name, runs] : kernels) {
        SCOPED_TRACE(name);
        // Renewed for each kernel, since one that runs replaces the file and the check after a
        // refusal needs the earlier bytes back.
        write_file(dir.file("o.tsv"), kEarlier);
        const auto run = testing::run_program(ORVANDEL_BINARY, {"--kernel", name, dir.file("t.tsv"), dir.file("o.tsv"), "0.3"});
        EXPECT_EQ(run.err, "");
        if (runs) {
            EXPECT_EQ(run.exit_status, 0);
            // The two runs differ in the name of their result, so a mention of it is evened out
            // before the consoles are compared.
            EXPECT_EQ(run.out, replace_all(plain.out, "plain.tsv", "o.tsv"));
            EXPECT_EQ(read_file(dir.file("o.tsv")), read_file(dir.file("plain.tsv")));
        } else {
            EXPECT_EQ(run.exit_status, 1);
            EXPECT_EQ(run.out, "\nOption Error: --kernel " + name +
                                   ": this CPU cannot run that kernel; auto picks the fastest one it can\n" + kUsage);
            EXPECT_EQ(read_file(dir.file("o.tsv")), kEarlier);
        }
    }
}

// The names, the refusals and their messages come from the table alone.
TEST(CommandLine, KernelNamesComeFromTheTable) {
    // A small table passed to parse_kernel in place of the program's own, so the outcome does not
    // depend on the CPU. `plain` reports itself available and `wide` does not.
    const KernelEntry table[] = {
        {"plain", [] { return true; }, [] { return select_kernel({}); }, 0},
        {"wide", [] { return false; }, [] { return select_kernel({}); }, 8},
    };
    struct Case {
        const char* text;
        // Compared only when the text is accepted; null stands for auto, which forces no kernel.
        const KernelEntry* forced;
        std::string failure;  // empty: taken
    };
    // `wide` is known but cannot run, while avx2 is not in this table and gets the message for
    // unknown names, even on a CPU that has it. The names offered in that message must be auto and
    // the two entries above. The usage text is left out here and added in the comparison.
    const std::vector<Case> cases = {
        {"auto", nullptr, ""},
        {"plain", &table[0], ""},
        {"wide", nullptr, "\nOption Error: --kernel wide: this CPU cannot run that kernel; auto picks the fastest one it can\n"},
        {"avx2", nullptr, "\nOption Error: --kernel takes auto, plain or wide, not \"avx2\"\n"},
        {"", nullptr, "\nOption Error: --kernel takes auto, plain or wide, not \"\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts with `wide` forced, so that auto must really clear the choice and `plain` must
        // really change it. Starting from null, a parse_kernel that set nothing would pass the
        // auto case.
        KernelChoice choice{&table[1]};
        const Status status = parse_kernel(c.text, choice, table);
        if (c.failure.empty()) {
            // An empty Status means success; a filled one carries the message for the console.
            EXPECT_FALSE(status);
            EXPECT_EQ(choice.forced, c.forced);
        } else {
            // Must stop here when no failure came back, since the next line reads the message out
            // of the status.
            ASSERT_TRUE(status);
            EXPECT_EQ(status->message, c.failure + kUsage);
        }
    }
}

// The whole program against the straightforward one, on random tables with
// CRLF, runs of tabs, odd spellings and odd values, 0 to 100 gene vectors.
TEST(CommandLine, MatchesTheStraightforwardProgram) {
    // The fixed seed gives the same rounds on every run. One generator feeds both the shapes and
    // the tables, so an added, removed or reordered draw changes the tables that follow.
    std::mt19937_64 random(77);
    const std::vector<std::string> thresholds = {"0.3", "0", "-1", "nan", "inf", "-inf", " 0.2 ", "0.05", "1e-12"};
    int compared = 0;
    for (int round = 0; round < 60; ++round) {
        testing::RandomTableShape shape;
        // The first six rounds have 0 to 5 vectors, so the smallest tables, with no pair or just
        // one, are sure to occur; later rounds draw from 0 to 100.
        shape.vectors = round < 6 ? round : static_cast<int>(random() % 101);
        shape.features = 1 + static_cast<int>(random() % 90);
        shape.crlf = random() % 2;
        shape.ragged_tabs = random() % 2;
        shape.odd_tokens = random() % 2;
        shape.odd_row_rate = random() % 3 == 0 ? 0.2 : 0.0;
        ScratchDir dir;
        write_file(dir.file("t.tsv"), testing::random_table(shape, random));
        const std::string threshold = thresholds[random() % thresholds.size()];
        const auto literal = testing::run_program(ORVANDEL_LITERAL_BINARY,
                                                  {dir.file("t.tsv"), dir.file("literal.tsv"), threshold});
        ASSERT_EQ(literal.exit_status, 0);
        // The straightforward program still ends with status 0 on a table without a present cell
        // and writes nan scores, where the tested binary refuses with status 1. Such a round has
        // nothing to compare and is skipped.
        if (read_file(dir.file("literal.tsv")).find("nan") != std::string::npos) continue;  // no present cell
        // Both thread counts are held to the one reference result, so they must also agree with
        // each other, in the order of the lines too.
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE("round " + std::to_string(round) + " threshold " + threshold + " threads " + threads);
            const auto ours = testing::run_program(
                ORVANDEL_BINARY, {"--threads", threads, dir.file("t.tsv"), dir.file("ours.tsv"), threshold});
            EXPECT_EQ(ours.exit_status, 0);
            EXPECT_EQ(ours.out, literal.out);
            EXPECT_EQ(ours.err, "");
            EXPECT_EQ(read_file(dir.file("ours.tsv")), read_file(dir.file("literal.tsv")));
        }
        ++compared;
    }
    // Guards against a test that passes because it skipped its rounds: of the 60, at most nine may
    // be left out.
    EXPECT_GT(compared, 50);
}

}  // namespace
}  // namespace orvandel
