// Tables that other programs got wrong: each run ends with status 0 and the
// specified result, or status 1 and a clear message, and a failed
// run never touches an earlier result.
#include <gtest/gtest.h>
#include <random>
#include <thread>

#include "output/gzip_member.h"
#include "test_support.h"

namespace orvandel {
namespace {

using testing::kEarlier;
using testing::read_file;
using testing::run_program;
using testing::ScratchDir;
using testing::write_file;

const std::string kByteOrderMark = "\xef\xbb\xbf";

struct Outcome {
    testing::ProcessResult run;
    std::string result;
};

Outcome run_on(const std::string& table, const char* threshold = "0.3") {
    ScratchDir dir;
    write_file(dir.file("t.tsv"), table);
    write_file(dir.file("o.tsv"), kEarlier);
    Outcome outcome{run_program(ORVANDEL_BINARY, {dir.file("t.tsv"), dir.file("o.tsv"), threshold}), ""};
    outcome.result = read_file(dir.file("o.tsv"));
    // Messages name the file; make them comparable.
    for (std::size_t pos; (pos = outcome.run.out.find(dir.file("t.tsv"))) != std::string::npos;)
        outcome.run.out.replace(pos, dir.file("t.tsv").size(), "T");
    return outcome;
}

// Either a complete run, or a failure with a message that left the earlier
// result alone.
void expect_clean_ending(const Outcome& o) {
    EXPECT_EQ(o.run.err, "");
    ASSERT_TRUE(o.run.exit_status == 0 || o.run.exit_status == 1) << o.run.exit_status;
    if (o.run.exit_status == 0) {
        EXPECT_NE(o.run.out.find("Number of pairs with WMI > "), std::string::npos);
    } else {
        EXPECT_EQ(o.run.out.rfind("\n", 0), 0u) << "failure messages start on a new line: " << o.run.out;
        EXPECT_EQ(o.run.out.find("Array complete"), std::string::npos) << o.run.out;
        EXPECT_EQ(o.result, kEarlier);
    }
}

TEST(BadTables, RandomBytesEndCleanly) {
    std::mt19937_64 random(99);
    int refused = 0;
    for (int round = 0; round < 40; ++round) {
        std::string bytes(static_cast<std::size_t>(random() % 3000), '\0');
        // Mostly table-like bytes, so that some inputs get far.
        const char alphabet[] = "01\t\n\r .-e9x\xef\xbb\xbf\xff";
        for (char& byte : bytes)
            byte = random() % 4 ? alphabet[random() % (sizeof alphabet - 1)] : static_cast<char>(random());
        SCOPED_TRACE("round " + std::to_string(round));
        const Outcome o = run_on(bytes);
        expect_clean_ending(o);
        refused += o.run.exit_status == 1;
    }
    EXPECT_GT(refused, 0);
}

TEST(BadTables, KnownDamage) {
    const std::string good = "gene\ta\tb\tc\ng1\t1\t0\t1\ng2\t0\t1\t1\ng3\t1\t1\t0\n";
    struct Case {
        const char* name;
        std::string table;
        int exit_status;
        std::string message;  // for status 1
    };
    const std::vector<Case> cases = {
        {"NUL bytes", std::string("gene\ta\tb\ng1\t1\0\t0\n", 18), 1, "\nTable format Error: line 2 of T holds a NUL byte; is it a text table?\n"},
        {"invalid UTF-8 in labels", "gene\ta\tb\ng\xff\xfe\t1\t0\ng\xc3\x28\t0\t1\n", 0, ""},
        {"byte-order mark", kByteOrderMark + good, 0, ""},
        {"CR-only line endings", "gene\ta\rg1\t1\rg2\t0\r", 1,
         "\nTable format Error: T is one line with carriage returns inside it; it seems to use CR-only line "
         "endings (convert them with: tr '\\r' '\\n')\n"},
        {"spreadsheet quotes", "\"gene\"\t\"a\"\t\"b\"\n\"g1\"\t\"1\"\t\"0\"\n\"g2\"\t\"0\"\t\"1\"\n", 1,
         "\nTable content Error: no cell of T is exactly 1, so every profile feature weighs 0 and no WMI is defined\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run_on(c.table);
        expect_clean_ending(o);
        EXPECT_EQ(o.run.exit_status, c.exit_status);
        if (c.exit_status == 1) {
            EXPECT_EQ(o.run.out, c.message);
        }
    }
    // The mark only sits in the corner cell, which nothing reads.
    EXPECT_EQ(run_on(kByteOrderMark + good, "-1").result, run_on(good, "-1").result);
}

TEST(BadTables, HugeLinesLabelsAndFieldCounts) {
    // A 100 MB data line against a small header: refused at once.
    std::string line(100u << 20, '1');
    for (std::size_t k = 1; k < line.size(); k += 2) line[k] = '\t';
    Outcome o = run_on("gene\ta\tb\ng1\t" + line + "\n");
    expect_clean_ending(o);
    EXPECT_EQ(o.run.out, "\nTable format Error: line 2 of T has " + std::to_string(line.size() / 2) +
                             " value fields, the header has 2\n");

    // A 10 MB label is read whole and written whole.
    const std::string label(10u << 20, 'L');
    o = run_on("gene\ta\tb\n" + label + "\t1\t0\nshort\t0\t1\n", "-1");
    expect_clean_ending(o);
    ASSERT_EQ(o.run.exit_status, 0);
    EXPECT_EQ(o.result.size(), label.size() + std::string("\tshort\t1.0000000000\n").size());
    EXPECT_EQ(o.result.compare(0, label.size(), label), 0);

    // A million fields in every line.
    std::string header = "gene", row_a = "a", row_b = "b";
    for (int k = 0; k < 1000000; ++k) {
        header += "\tf";
        row_a += k % 2 ? "\t1" : "\t0";
        row_b += k % 2 ? "\t0" : "\t1";
    }
    o = run_on(header + "\n" + row_a + "\n" + row_b + "\n", "-1");
    expect_clean_ending(o);
    ASSERT_EQ(o.run.exit_status, 0);
    EXPECT_EQ(o.result, "a\tb\t1.0000000000\n");
}

TEST(BadTables, RaggedRowDeepInALargeFile) {
    std::mt19937_64 random(5);
    testing::RandomTableShape shape;
    shape.vectors = 60000;
    shape.features = 30;
    std::string table = testing::random_table(shape, random);
    // Cut one value from line 50,001.
    std::size_t pos = 0;
    for (int line = 0; line < 50000; ++line) pos = table.find('\n', pos) + 1;
    const std::size_t end = table.find('\n', pos);
    table.erase(table.rfind('\t', end), end - table.rfind('\t', end));
    const Outcome o = run_on(table);
    expect_clean_ending(o);
    EXPECT_EQ(o.run.out, "\nTable format Error: line 50001 of T has 29 value fields, the header has 30\n");
}

// NUL bytes are refused as they are read, so an endless source of them ends
// the run at once and within a small address space, and the whole lines
// before them are still checked and counted.
TEST(BadTables, EndlessNulBytesAreRefusedAsTheyAreRead) {
    ScratchDir dir;
    write_file(dir.file("t.tsv"), "gene\ta\tb\ng1\t1\t0\ng2\t0\t1\n");
    const std::string bounded = "timeout 60 " + std::string(ORVANDEL_BINARY) + " ";
    const std::string out = " " + dir.file("o.tsv") + " 0.3";
    struct Case {
        const char* name;
        std::string command;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"/dev/zero", bounded + "/dev/zero" + out,
         "\nTable format Error: line 1 of /dev/zero holds a NUL byte; is it a text table?\n"},
        {"a table, then zeros through a pipe", "(cat " + dir.file("t.tsv") + "; cat /dev/zero) | " + bounded + "/dev/stdin" + out,
         "\nTable format Error: line 4 of /dev/stdin holds a NUL byte; is it a text table?\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sanitizers reserve more address space than the bound allows.
        const testing::ProcessResult run =
            testing::shell((testing::kSanitizerReservesAddressSpace ? "" : "ulimit -v 1000000; ") + c.command);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, c.message);
        EXPECT_FALSE(testing::file_exists(dir.file("o.tsv")));
    }
}

// Gzip results too: their blocks, and so their members, are cut the same
// way at every thread count, and each member is compressed the same way.
TEST(Determinism, SameBytesForEveryThreadCountAndRun) {
    std::mt19937_64 random(12);
    testing::RandomTableShape shape;
    shape.vectors = 400;
    shape.features = 150;
    shape.odd_row_rate = 0.05;
    ScratchDir dir;
    write_file(dir.file("t.tsv"), testing::random_table(shape, random));
    const std::string cpus = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::string> results = {"r.tsv"};
    if (gzip_output_available()) results.push_back("r.tsv.gz");
    if (ORVANDEL_HAVE_ZSTD) results.push_back("r.tsv.zst");
    for (const std::string& result : results) {
        for (const char* threshold : {"0.2", "-1"}) {
            const auto first = run_program(ORVANDEL_BINARY, {"-t", "1", dir.file("t.tsv"), dir.file("first-" + result), threshold});
            ASSERT_EQ(first.exit_status, 0);
            for (const std::string& threads : {std::string("1"), std::string("2"), std::string("7"), cpus}) {
                for (int repeat = 0; repeat < 3; ++repeat) {
                    SCOPED_TRACE(result + " " + threshold + " threads " + threads);
                    const auto run = run_program(ORVANDEL_BINARY, {"-t", threads, dir.file("t.tsv"), dir.file(result), threshold});
                    EXPECT_EQ(run.out, first.out);
                    EXPECT_TRUE(read_file(dir.file(result)) == read_file(dir.file("first-" + result)));
                }
            }
        }
    }
}

}  // namespace
}  // namespace orvandel
