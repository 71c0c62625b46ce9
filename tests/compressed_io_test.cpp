// Compressed tables, tables that are no regular file, and compressed
// results: the same bytes as the plain run, and clear failures for damaged
// files. A build without a codec must say so instead.
#include <gtest/gtest.h>
#include <optional>
#include <random>

#include "test_support.h"

namespace orvandel {
namespace {

using testing::read_file;
using testing::run_program;
using testing::shell;
using testing::ScratchDir;
using testing::write_file;

// Packs randomly generated tables with command-line tools in a scratch directory, runs the real
// binary on them, and compares exit status, output and result bytes with a run on the unpacked
// table. This enum selects the expectation: where the build lacks a case's codec, the tests of
// packed input files expect the exact refusal text, while the pipe test skips the case. The output
// test turns the comparison round, unpacking a .gz result with zcat. Failure cases also check that
// a result file already there keeps its content.
enum class Codec { gzip, zstd };

// Both macros are used as values, so the build has to define each of them, as 0 where the library
// is absent; leaving one undefined does not compile.
bool built_with(Codec codec) { return codec == Codec::gzip ? ORVANDEL_HAVE_ISAL : ORVANDEL_HAVE_ZSTD; }

// Compared with the whole of standard output, so the leading and closing newlines count, and
// `path` must be spelled exactly as it was given on the command line.
std::string cannot_read(const std::string& path, Codec codec) {
    return "\nTable file Read Error: " + path + ": this build of orvandel cannot read " +
           (codec == Codec::gzip ? "gzip tables (built without ISA-L)" : "zstd tables (built without libzstd)") +
           "\n";
}

// The same seed and `crlf` give the same table, so a failing case can be run again on identical
// input.
std::string make_table(std::uint64_t seed, bool crlf) {
    std::mt19937_64 random(seed);
    testing::RandomTableShape shape;
    shape.vectors = 80;
    shape.features = 70;
    shape.crlf = crlf;
    return testing::random_table(shape, random);
}

// The console report without the table's path, which the summary echoes.
std::string without_echoed_path(std::string report) {
    // Removes from the marker up to, not including, the line's newline: "ProfileMatrix:
    // fifo\nrest" becomes "\nrest". A report without the marker, such as an error message, comes
    // back unchanged and still shows up in a comparison.
    const std::size_t start = report.find("ProfileMatrix: ");
    if (start != std::string::npos) report.erase(start, report.find('\n', start) - start);
    return report;
}

struct InputCase {
    const char* name;
    Codec codec;
    const char* make;  // shell command turning table.tsv into packed; run in the scratch dir
};

TEST(CompressedInput, ReadsLikeThePlainTable) {
    // In the split cases `head -c 1000` gives bytes 1 to 1000 and `tail -c +1001` the rest, so the
    // two compressed pieces together hold the table exactly once. A reader that stopped after the
    // first piece would lose rows.
    const std::vector<InputCase> cases = {
        {"gzip", Codec::gzip, "gzip -c table.tsv > packed"},
        {"gzip, best compression", Codec::gzip, "gzip -9 -c table.tsv > packed"},
        {"multi-member gzip", Codec::gzip,
         "head -c 1000 table.tsv | gzip -c > packed && tail -c +1001 table.tsv | gzip -c >> packed"},
        {"gzip with an empty member", Codec::gzip, "gzip -c table.tsv > packed && printf '' | gzip -c >> packed"},
        {"BGZF", Codec::gzip, "bgzip -c table.tsv > packed"},
        {"zstd", Codec::zstd, "zstd -q -c table.tsv > packed"},
        {"multi-frame zstd", Codec::zstd,
         "head -c 1000 table.tsv | zstd -q -c > packed && tail -c +1001 table.tsv | zstd -q -c >> packed"},
        // From a pipe zstd cannot shrink the window to the input: the frame
        // asks for the largest the format has.
        {"zstd --long=31", Codec::zstd, "cat table.tsv | zstd -q --long=31 -c > packed"},
    };
    for (const bool crlf : {false, true}) {
        for (const InputCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (crlf ? " crlf" : ""));
            // A new directory for each case: the check below that packed.out does not exist would
            // mean nothing if an earlier case could have left one.
            ScratchDir dir;
            write_file(dir.file("table.tsv"), make_table(crlf ? 2 : 1, crlf));
            // The `&&` after `cd` keeps the commands from writing elsewhere if it fails. A failed
            // ASSERT leaves the whole test, so the remaining cases do not run either.
            ASSERT_EQ(shell("cd " + dir.path() + " && " + c.make).exit_status, 0);
            const auto plain = run_program(ORVANDEL_BINARY, {dir.file("table.tsv"), dir.file("plain.out"), "0.1"});
            const auto packed = run_program(ORVANDEL_BINARY, {dir.file("packed"), dir.file("packed.out"), "0.1"});
            // Checked before the branch because it holds for both outcomes: a refusal is reported
            // on standard output too.
            EXPECT_EQ(packed.err, "");
            if (!built_with(c.codec)) {
                EXPECT_EQ(packed.exit_status, 1);
                EXPECT_EQ(packed.out, cannot_read(dir.file("packed"), c.codec));
                EXPECT_FALSE(testing::file_exists(dir.file("packed.out")));
                continue;
            }
            EXPECT_EQ(packed.exit_status, 0);
            // The summary echoes the path as given, so only that line differs.
            std::string expected = plain.out;
            // Needs the path to be in the plain report: if that run failed without echoing it,
            // `find` returns npos and `replace` throws std::out_of_range, which fails the test.
            expected.replace(expected.find(dir.file("table.tsv")), dir.file("table.tsv").size(), dir.file("packed"));
            EXPECT_EQ(packed.out, expected);
            EXPECT_EQ(read_file(dir.file("packed.out")), read_file(dir.file("plain.out")));
        }
    }
}

TEST(CompressedInput, DamagedFilesFailClearly) {
    // A gzip member ends in 8 bytes, a CRC-32 and then the length. Dropping 4 leaves half of that
    // trailer; the checksum case keeps n - 8 bytes, adds 4 false ones and restores the last 4, so
    // only the CRC is wrong. In BGZF, the two bytes at offset 16 hold the block's size minus one,
    // hence the + 1. The eight extra copies of the rows make the table outgrow one block, and the
    // closing `test` proves that data was cut, not just the 28-byte end block.
    const std::vector<std::pair<InputCase, std::string>> cases = {
        {{"truncated gzip", Codec::gzip, "gzip -c table.tsv | head -c 300 > packed"},
         "the gzip data ends early: the file is truncated"},
        {{"gzip without its trailer", Codec::gzip,
          "gzip -c table.tsv > full && head -c $(( $(wc -c < full) - 4 )) full > packed"},
         "the gzip data ends early: the file is truncated"},
        {{"gzip with a wrong checksum", Codec::gzip,
          "gzip -c table.tsv > full && n=$(wc -c < full) && head -c $((n - 8)) full > packed && "
          "printf '\\001\\002\\003\\004' >> packed && tail -c 4 full >> packed"},
         "gzip checksum mismatch: the data is corrupt"},
        {{"junk after gzip", Codec::gzip, "gzip -c table.tsv > packed && printf 'junk' >> packed"},
         "data after the end of the gzip stream is not gzip"},
        // Cut after its first block, a BGZF file is a valid gzip stream of
        // a shorter table; only the missing end-of-file block tells.
        {{"BGZF cut at a block boundary", Codec::gzip,
          "for k in 1 2 3 4 5 6 7 8; do tail -n +2 table.tsv; done > rows && cat table.tsv rows | bgzip -c > full && "
          "head -c $(( $(od -An -tu2 -j16 -N2 full) + 1 )) full > packed && test $(wc -c < packed) -lt $(( $(wc -c < full) - 28 ))"},
         "the BGZF data lacks its end-of-file block: the file is truncated"},
        {{"BGZF without its end-of-file block", Codec::gzip, "bgzip -c table.tsv | head -c -28 > packed"},
         "the BGZF data lacks its end-of-file block: the file is truncated"},
        {{"truncated zstd", Codec::zstd, "zstd -q -c table.tsv | head -c 200 > packed"},
         "the zstd data ends early: the file is truncated"},
    };
    for (const auto& [c, why] : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.file("table.tsv"), make_table(3, false));
        // An existing result, so that the last check can tell an untouched file from one that was
        // truncated or rewritten before the damage was found.
        write_file(dir.file("out.tsv"), "earlier\n");
        ASSERT_EQ(shell("cd " + dir.path() + " && " + c.make).exit_status, 0);
        const auto run = run_program(ORVANDEL_BINARY, {dir.file("packed"), dir.file("out.tsv"), "0.1"});
        EXPECT_EQ(run.exit_status, 1);
        // Without the codec the damage cannot be noticed, so the refusal is expected in place of
        // the specific reason.
        EXPECT_EQ(run.out, built_with(c.codec) ? "\nTable file Read Error: " + dir.file("packed") + ": " + why + "\n"
                                               : cannot_read(dir.file("packed"), c.codec));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(dir.file("out.tsv")), "earlier\n");
    }
}

// A pipe, a process substitution or /dev/stdin cannot be opened twice; it
// is read once into a copy that the second read takes, and the run is the
// run of the regular file. The copy leaves nothing behind in TMPDIR.
TEST(PipedInput, ReadsLikeTheRegularFile) {
    struct PipedCase {
        const char* name;
        // Empty where the run needs no codec at all.
        std::optional<Codec> codec;
        const char* make;  // the run, in bash, in the scratch dir
    };
    // A FIFO's writer runs in the background because opening either end blocks until the other is
    // opened. `timeout` turns a run that waits forever on a pipe into a nonzero exit status
    // instead of a hung suite.
    const std::vector<PipedCase> cases = {
        {"named FIFO", std::nullopt, "mkfifo fifo && (cat table.tsv > fifo &) && exec timeout 60 \"$BIN\" fifo out 0.1"},
        {"process substitution", std::nullopt, "exec timeout 60 \"$BIN\" <(cat table.tsv) out 0.1"},
        {"process substitution of zcat", Codec::gzip, "gzip -c table.tsv > t.gz && exec timeout 60 \"$BIN\" <(zcat t.gz) out 0.1"},
        {"gzip through a pipe", Codec::gzip, "gzip -c table.tsv | timeout 60 \"$BIN\" /dev/stdin out 0.1"},
        {"zstd through a FIFO", Codec::zstd, "mkfifo fifo && (zstd -q -c table.tsv > fifo &) && exec timeout 60 \"$BIN\" fifo out 0.1"},
    };
    for (const PipedCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.codec && !built_with(*c.codec)) continue;
        ScratchDir dir;
        write_file(dir.file("table.tsv"), make_table(5, false));
        // Has to exist before the run, and starts empty, so anything `ls -A` lists afterwards, dot
        // files included, was left by the program.
        ASSERT_EQ(shell("mkdir " + dir.file("tmp")).exit_status, 0);
        const auto plain = run_program(ORVANDEL_BINARY, {dir.file("table.tsv"), dir.file("plain.out"), "0.1"});
        // Bash is named outright because `<( )` is not plain sh syntax. TMPDIR is exported to
        // reach the program, and as a relative path it counts from the scratch directory entered
        // just before; BIN is only expanded by bash itself.
        const auto piped = run_program("/bin/bash", {"-c", std::string("cd ") + dir.path() + " && BIN=" +
                                                              ORVANDEL_BINARY + " TMPDIR=tmp && export TMPDIR && " + c.make});
        EXPECT_EQ(piped.exit_status, 0) << piped.out;
        EXPECT_EQ(piped.err, "");
        EXPECT_EQ(without_echoed_path(piped.out), without_echoed_path(plain.out));
        EXPECT_EQ(read_file(dir.file("out")), read_file(dir.file("plain.out")));
        EXPECT_EQ(shell("ls -A " + dir.file("tmp")).out, "");
    }

    // Faults are still named by line, and a copy that cannot be made is a
    // read error that says why.
    ScratchDir dir;
    write_file(dir.file("table.tsv"), "gene\ta\tb\ng1\t1\t0\ng2\t1\n");
    write_file(dir.file("out"), "earlier\n");
    // Bash picks the descriptor number, so sed replaces the path with T to make the message
    // predictable. The pipeline's status is then sed's, which is why no exit status is checked
    // here.
    auto run = run_program("/bin/bash", {"-c", std::string(ORVANDEL_BINARY) + " <(cat " + dir.file("table.tsv") +
                                                   ") " + dir.file("out") + " 0.1 | sed 's|/dev/fd/[0-9]*|T|'"});
    EXPECT_EQ(run.out, "\nTable format Error: line 3 of T has 1 value fields, the header has 2\n");
    // This directory is never created, so making the copy fails, and the system's own error text
    // must end the message.
    run = run_program("/bin/bash", {"-c", "TMPDIR=" + dir.file("missing") + " " + ORVANDEL_BINARY + " /dev/stdin " +
                                               dir.file("out") + " 0.1 < <(cat " + dir.file("table.tsv") + ")"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "\nTable file Read Error: /dev/stdin: cannot keep a copy of it for the second read: No such "
                       "file or directory\n");
    EXPECT_EQ(read_file(dir.file("out")), "earlier\n");
}

TEST(CompressedOutput, DecompressesToThePlainResult) {
    // The plain run is repeated for each of the six combinations, so a packed result is compared
    // with one made at the same threshold and thread count.
    for (const char* threshold : {"-1", "0.2", "inf"}) {
        for (const char* threads : {"1", "5"}) {
            SCOPED_TRACE(std::string(threshold) + " threads " + threads);
            ScratchDir dir;
            write_file(dir.file("table.tsv"), make_table(4, false));
            const auto plain = run_program(ORVANDEL_BINARY, {"-t", threads, dir.file("table.tsv"), dir.file("plain.tsv"), threshold});
            // A successful run must replace this content; a refused one must leave it alone.
            write_file(dir.file("r.tsv.gz"), "earlier\n");
            const auto packed = run_program(ORVANDEL_BINARY, {"-t", threads, dir.file("table.tsv"), dir.file("r.tsv.gz"), threshold});
            if (!built_with(Codec::gzip)) {
                EXPECT_EQ(packed.exit_status, 1);
                EXPECT_EQ(packed.out, "\nOut file Error: this build of orvandel cannot write gzip results (built "
                                      "without ISA-L); give a result path without .gz\n");
                EXPECT_EQ(read_file(dir.file("r.tsv.gz")), "earlier\n");
                continue;
            }
            EXPECT_EQ(packed.exit_status, 0);
            // Equal without any path being replaced: both runs read the same table, and the report
            // must not depend on the result's name.
            EXPECT_EQ(packed.out, plain.out);
            // zcat also verifies the checksum and length, so its exit status shows that the stream
            // is complete. The unpacked bytes are what is compared, which leaves the compressed
            // form free to change.
            const auto unpacked = shell("zcat " + dir.file("r.tsv.gz"));
            EXPECT_EQ(unpacked.exit_status, 0) << unpacked.err;
            EXPECT_EQ(unpacked.out, read_file(dir.file("plain.tsv")));
        }
    }
}

}  // namespace
}  // namespace orvandel
