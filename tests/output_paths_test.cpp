// Where a run's outputs land against its console report: -q silences the
// report, an output that is the file the report goes to is refused unless
// the report is silenced, and the default run is as it was.
#include <gtest/gtest.h>

#include "test_support.h"

namespace orvandel {
namespace {

using testing::file_exists;
using testing::kExample;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

const std::string kPassing = "g1\tg2\t0.4168321449\ng1\tg3\t0.9963165196\ng2\tg3\t0.4168321449\n";

std::string console_clash(const std::string& what, const std::string& path) {
    return "\nOut file Error: " + what + " and the console report name the same file, " + path +
           "; -q silences the report\n";
}

std::string expand(std::string text, const ScratchDir& dir) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{T}", dir.file("t.tsv")},
                                   {"{O}", dir.file("o.tsv")}, {"{C}", dir.file("console")}}) {
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
    }
    return text;
}

// Standard output goes to the file {C}.
struct ConsoleCase {
    const char* name;
    std::vector<std::string> arguments;  // {T} table, {O} result, {C} the console's file
    int exit_status;
    std::string console;  // what {C} holds after the run, with {C} expanded
    bool result_written;  // {O} holds the passing pairs; else it never came to be
};

TEST(ConsoleReport, AnOutputThatIsTheConsoleIsRefusedUnlessQuiet) {
    const std::vector<ConsoleCase> cases = {
        {"result on the console", {"{T}", "/dev/stdout", "0.3"}, 1, console_clash("the result", "/dev/stdout"),
         false},
        {"result on the console, quiet", {"-q", "{T}", "/dev/stdout", "0.3"}, 0, kPassing, false},
        {"result on the console, --quiet", {"--quiet", "{T}", "/dev/stdout", "0.3"}, 0, kPassing, false},
        {"result on the console through its own name", {"{T}", "{C}", "0.3"}, 1,
         console_clash("the result", "{C}"), false},
        {"result through the descriptor's link", {"{T}", "/proc/self/fd/1", "0.3"}, 1,
         console_clash("the result", "/proc/self/fd/1"), false},
        {"summary on the console", {"--summary", "/dev/stdout", "{T}", "{O}", "0.3"}, 1,
         console_clash("--summary", "/dev/stdout"), false},
        {"node table on the console", {"--nodes", "/dev/stdout", "{T}", "{O}", "0.3"}, 1,
         console_clash("--nodes", "/dev/stdout"), false},
        {"group table on the console", {"--groups=/dev/stdout", "{T}", "{O}", "0.3"}, 1,
         console_clash("--groups", "/dev/stdout"), false},
        {"packed table on the console", {"--pack", "/dev/stdout", "{T}"}, 1,
         console_clash("--pack", "/dev/stdout"), false},
        {"quiet run", {"-q", "{T}", "{O}", "0.3"}, 0, "", true},
        {"quiet, failing", {"-q", "{T}", "{O}", "0,3"}, 1,
         "\nThreshold Error: \"0,3\" is not a number; write the threshold as 0.3, -1, 1e-3, inf or nan\n" +
             testing::kUsage,
         false},
        {"quiet, no table", {"-q", "{O}.missing", "{O}", "0.3"}, 1, "\nTable file Open Error", false},
    };
    for (const ConsoleCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.file("t.tsv"), kExample);
        std::vector<std::string> arguments;
        for (const std::string& argument : c.arguments) arguments.push_back(expand(argument, dir));
        const auto run = testing::run_program(ORVANDEL_BINARY, arguments, dir.file("console"));
        EXPECT_EQ(run.exit_status, c.exit_status);
        EXPECT_EQ(read_file(dir.file("console")), expand(c.console, dir));
        EXPECT_EQ(run.err, "");
        if (c.result_written) {
            EXPECT_EQ(read_file(dir.file("o.tsv")), kPassing);
        } else {
            EXPECT_FALSE(file_exists(dir.file("o.tsv")));
        }
        EXPECT_EQ(read_file(dir.file("t.tsv")), kExample);
    }
}

TEST(ConsoleReport, QuietPipesAndPacksWhatTheDefaultRunWrites) {
    ScratchDir dir;
    write_file(dir.file("t.tsv"), kExample);
    const std::string binary = ORVANDEL_BINARY;
    // The result through a pipe: refused while the report shares it.
    const auto piped = testing::shell(binary + " -q " + dir.file("t.tsv") + " /dev/stdout 0.3 | cat");
    EXPECT_EQ(piped.out, kPassing);
    const auto spliced = testing::shell(binary + " " + dir.file("t.tsv") + " /dev/stdout 0.3 | cat");
    EXPECT_EQ(spliced.out, console_clash("the result", "/dev/stdout"));

    // A packed table on the console reads back as its text does.
    const auto packed = testing::run_program(binary, {"-q", "--pack", "/dev/stdout", dir.file("t.tsv")},
                                             dir.file("t.packed"));
    EXPECT_EQ(packed.exit_status, 0);
    const auto from_packed = testing::run_program(binary, {"-q", dir.file("t.packed"), dir.file("o.tsv"), "0.3"});
    EXPECT_EQ(from_packed.exit_status, 0);
    EXPECT_EQ(from_packed.out, "");
    EXPECT_EQ(read_file(dir.file("o.tsv")), kPassing);

    // A device that keeps nothing is no clash: the default run there is as
    // it was.
    const auto discarded = testing::run_program(binary, {dir.file("t.tsv"), "/dev/stdout", "0.3"}, "/dev/null");
    EXPECT_EQ(discarded.exit_status, 0);
}

}  // namespace
}  // namespace orvandel
