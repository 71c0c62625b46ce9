// Where a run's outputs land: each in a file of its own, however links
// name them (dangling ones included), never the table, and never the file
// the console report goes to unless -q silences the report.
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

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
                                   {"{O}", dir.file("o.tsv")}, {"{C}", dir.file("console")}, {"{D}", dir.path()}}) {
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

struct LinkCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // a symbolic link in {D} and what it holds
    std::vector<std::string> arguments;
    std::string console;  // the refusal
};

// Outputs compared through every link to the file each would write, before
// anything is read or written: a link that dangles still leads somewhere.
TEST(OutputPaths, LinksThatLeadToOneFileAreRefused) {
    const auto clash = [](const std::string& first, const std::string& second, const std::string& path) {
        return "\nOut file Error: " + first + " and " + second + " name the same file, " + path + "\n";
    };
    const std::vector<LinkCase> cases = {
        {"node table through a dangling link to the result", {{"rl", "o.tsv"}},
         {"--nodes", "{D}/rl", "{T}", "{O}", "0.3"}, clash("--nodes", "the result", "{D}/rl")},
        {"group table through a dangling link to the result", {{"rl", "o.tsv"}},
         {"--groups", "{D}/rl", "{T}", "{O}", "0.3"}, clash("--groups", "the result", "{D}/rl")},
        {"summary through a dangling link to the result", {{"rl", "o.tsv"}},
         {"--summary", "{D}/rl", "{T}", "{O}", "0.3"}, clash("--summary", "the result", "{D}/rl")},
        {"the result through a dangling link to the node table", {{"rl", "n.tsv"}},
         {"--nodes", "{D}/n.tsv", "{T}", "{D}/rl", "0.3"}, clash("--nodes", "the result", "{D}/n.tsv")},
        {"a chain of dangling links", {{"rl", "o.tsv"}, {"rl2", "rl"}},
         {"--nodes", "{D}/rl2", "{T}", "{O}", "0.3"}, clash("--nodes", "the result", "{D}/rl2")},
        {"a relative link in another folder", {{"sub/rl", "../o.tsv"}},
         {"--nodes", "{D}/sub/rl", "{T}", "{O}", "0.3"}, clash("--nodes", "the result", "{D}/sub/rl")},
        {"two side files, one through a dangling link", {{"gl", "{D}/n.tsv"}},
         {"--nodes", "{D}/n.tsv", "--groups", "{D}/gl", "{T}", "{O}", "0.3"},
         clash("--nodes", "--groups", "{D}/gl")},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.file("t.tsv"), kExample);
        std::filesystem::create_directory(dir.file("sub"));
        for (const auto& [link, target] : c.links)
            ASSERT_EQ(symlink(expand(target, dir).c_str(), dir.file(link).c_str()), 0);
        std::vector<std::string> arguments;
        for (const std::string& argument : c.arguments) arguments.push_back(expand(argument, dir));
        const auto run = testing::run_program(ORVANDEL_BINARY, arguments);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, expand(c.console, dir));
        EXPECT_FALSE(file_exists(dir.file("o.tsv")));
        EXPECT_FALSE(file_exists(dir.file("n.tsv")));
        EXPECT_EQ(testing::temporaries_in(dir.path()), std::vector<std::string>{});
    }
    // A dangling link to a file of its own is written through, as before.
    ScratchDir dir;
    write_file(dir.file("t.tsv"), kExample);
    ASSERT_EQ(symlink("n.tsv", dir.file("nl").c_str()), 0);
    const auto run = testing::run_program(ORVANDEL_BINARY, {"--nodes", dir.file("nl"), dir.file("t.tsv"), dir.file("o.tsv"), "0.3"});
    EXPECT_EQ(run.exit_status, 0) << run.out;
    EXPECT_EQ(read_file(dir.file("o.tsv")), kPassing);
    EXPECT_TRUE(file_exists(dir.file("n.tsv")));
}

// --pack onto the table it packs, by any name, would replace the text
// (its labels, and every value other than 0 and 1) with the packed form.
TEST(OutputPaths, PackOntoItsOwnTableIsRefused) {
    ScratchDir dir;
    const std::string table = dir.file("t.tsv");
    const std::string odd_table = "gene\tf1\tf2\ng one\t1\t0.5\ng two\t0\t1\n";
    write_file(table, odd_table);
    ASSERT_EQ(link(table.c_str(), dir.file("hard.tsv").c_str()), 0);
    ASSERT_EQ(symlink(table.c_str(), dir.file("soft.tsv").c_str()), 0);
    for (const char* name : {"t.tsv", "hard.tsv", "soft.tsv"}) {
        SCOPED_TRACE(name);
        const auto run = testing::run_program(ORVANDEL_BINARY, {"--pack", dir.file(name), table});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, "\nOut file Error: --pack " + dir.file(name) +
                               " is the table itself; its text would be replaced by the packed form\n");
        EXPECT_EQ(read_file(table), odd_table);
    }
    // Packing a packed table onto itself is refused alike.
    ASSERT_EQ(testing::run_program(ORVANDEL_BINARY, {"--pack", dir.file("p"), table}).exit_status, 0);
    const std::string packed = read_file(dir.file("p"));
    const auto again = testing::run_program(ORVANDEL_BINARY, {"--pack", dir.file("p"), dir.file("p")});
    EXPECT_EQ(again.exit_status, 1);
    EXPECT_EQ(read_file(dir.file("p")), packed);
}

}  // namespace
}  // namespace orvandel
