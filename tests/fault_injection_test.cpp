// Faults from outside: full disks, failing standard output, I/O errors,
// address-space limits and threads that cannot start. Each ends with exit
// status 1 and a message on standard output, or with the right result, and
// never with a crash or a byte on standard error.
#include <gtest/gtest.h>
#include <random>
#include <sys/mount.h>
#include <unistd.h>

#include "test_support.h"

namespace orvandel {
namespace {

using testing::read_file;
using testing::run_program;
using testing::shell;
using testing::ScratchDir;
using testing::write_file;

// LeakSanitizer cannot run under ptrace; the other checks stay on.
const std::string kStrace = "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" strace";

// Address-space limits do not mix with AddressSanitizer's shadow memory.
bool under_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

std::string random_table_text(int vectors, int features, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    testing::RandomTableShape shape;
    shape.vectors = vectors;
    shape.features = features;
    return testing::random_table(shape, random);
}

TEST(Faults, FullDeviceMidRun) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    ScratchDir dir;
    const std::string mount_point = dir.file("small");
    ASSERT_EQ(shell("mkdir " + mount_point).exit_status, 0);
    if (mount("orvandel-test", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    write_file(dir.file("t.tsv"), random_table_text(200, 40, 1));
    const auto run = run_program(ORVANDEL_BINARY, {dir.file("t.tsv"), mount_point + "/out.tsv", "-1"});
    umount(mount_point.c_str());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.out.find("\nOut file write Error: No space left on device\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Number of pairs"), std::string::npos) << "no summary after a lost write";
    EXPECT_EQ(run.err, "");
}

TEST(Faults, StandardOutputThatFails) {
    ScratchDir dir;
    write_file(dir.file("t.tsv"), random_table_text(30, 20, 2));
    for (const std::string& out : {std::string("/dev/full"), testing::kClosedStdout, testing::kBrokenPipeStdout}) {
        SCOPED_TRACE(out);
        const auto run = run_program(ORVANDEL_BINARY, {dir.file("t.tsv"), dir.file("o.tsv"), "0.3"}, out);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, "");
        // A closed standard output must not let the report slip into the
        // result file, which would take its descriptor.
        if (testing::file_exists(dir.file("o.tsv"))) {
            EXPECT_EQ(read_file(dir.file("o.tsv")).find("row is"), std::string::npos);
        }
    }
}

TEST(Faults, ReadErrorsOnTheTable) {
    ScratchDir dir;
    const std::string table = dir.file("t.tsv");
    write_file(table, random_table_text(400, 800, 3));  // several reads per pass
    const std::string run_it = std::string(ORVANDEL_BINARY) + " " + table + " " + dir.file("o.tsv") + " 0.3";
    const auto count = shell(kStrace + " -o " + dir.file("trace") + " -e trace=read -P " + table + " " + run_it +
                             " >/dev/null && grep -c '^read' " + dir.file("trace"));
    ASSERT_EQ(count.exit_status, 0) << "strace is needed for this test";
    const int reads = std::stoi(count.out);
    // The first read, and one late in the second pass.
    for (const int when : {1, reads - 1}) {
        SCOPED_TRACE("read " + std::to_string(when) + " of " + std::to_string(reads));
        write_file(dir.file("o.tsv"), "earlier\n");
        const auto run = shell(kStrace + " -o /dev/null -P " + table + " -e trace=read -e inject=read:error=EIO:when=" +
                               std::to_string(when) + " " + run_it + " 2>" + dir.file("err"));
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, "\nTable file Read Error: " + table + ": Input/output error\n");
        EXPECT_EQ(read_file(dir.file("err")), "");
        EXPECT_EQ(read_file(dir.file("o.tsv")), "earlier\n") << "a read error never truncates the result";
    }
}

TEST(Faults, WriteErrorsOnTheResult) {
    ScratchDir dir;
    const std::string table = dir.file("t.tsv");
    write_file(table, random_table_text(300, 40, 4));
    const auto run = shell(kStrace + " -o /dev/null -f -P " + dir.file("o.tsv") +
                           " -e trace=write -e inject=write:error=EIO:when=2 " + ORVANDEL_BINARY + " " + table + " " +
                           dir.file("o.tsv") + " -1 2>" + dir.file("err"));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.out.find("\nOut file write Error: Input/output error\n"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(dir.file("err")), "");
}

TEST(Faults, AddressSpaceTooSmallForTheTable) {
    if (under_address_sanitizer()) GTEST_SKIP() << "sanitizers reserve more address space than the limit";
    ScratchDir dir;
    // Three genes and two million features: the per-feature arrays alone
    // need far more than the limit.
    std::string table = "c";
    for (int k = 0; k < 2000000; ++k) table += "\tf";
    for (const char* gene : {"\ng1", "\ng2", "\ng3"})
        for (int k = 0; k < 2000000; ++k) table += k == 0 ? std::string(gene) + "\t1" : "\t0";
    write_file(dir.file("t.tsv"), table + "\n");
    write_file(dir.file("o.tsv"), "earlier\n");
    const auto run = shell("ulimit -v 24000; exec " + std::string(ORVANDEL_BINARY) + " " + dir.file("t.tsv") + " " +
                           dir.file("o.tsv") + " 0.3");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.out.find("\nMemory Error: not enough memory"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(dir.file("o.tsv")), "earlier\n");
}

TEST(Faults, ThreadsThatCannotStartFallBackToFewer) {
    ScratchDir dir;
    write_file(dir.file("t.tsv"), random_table_text(150, 60, 5));
    const auto expected = run_program(ORVANDEL_BINARY, {"-t", "1", dir.file("t.tsv"), dir.file("one.tsv"), "0.1"});
    // No thread at all, then only the first two.
    for (const char* when : {"1+", "3+"}) {
        SCOPED_TRACE(when);
        const auto run = shell(kStrace + std::string(" -o /dev/null -f -e trace=clone,clone3 -e inject=clone3:error=EAGAIN:when=") +
                               when + " -e inject=clone:error=EAGAIN:when=" + when + " " + ORVANDEL_BINARY + " -t 8 " +
                               dir.file("t.tsv") + " " + dir.file("few.tsv") + " 0.1 2>" + dir.file("err"));
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.out, expected.out);
        EXPECT_EQ(read_file(dir.file("few.tsv")), read_file(dir.file("one.tsv")));
        EXPECT_EQ(read_file(dir.file("err")), "");
    }
}

}  // namespace
}  // namespace orvandel
