// Faults from outside: full disks, failing standard output, I/O errors,
// address-space limits and threads that cannot start. Each ends with exit
// status 1 and a message on standard output, or with the right result, and
// never with a crash or a byte on standard error.
#include <gtest/gtest.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "output/gzip_member.h"
#include "test_support.h"

namespace orvandel {
namespace {

using testing::kEarlier;
using testing::random_table_text;
using testing::read_file;
using testing::run_program;
using testing::shell;
using testing::ScratchDir;
using testing::write_file;

// LeakSanitizer cannot run under ptrace; the other checks stay on.
const std::string kStrace = "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" strace";

TEST(Faults, FullDeviceMidRun) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    ScratchDir dir;
    const std::string mount_point = dir.file("small");
    ASSERT_EQ(shell("mkdir " + mount_point).exit_status, 0);
    if (mount("orvandel-test", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    write_file(dir.file("t.tsv"), random_table_text(200, 40, 1));
    write_file(mount_point + "/out.tsv", kEarlier);
    const auto run = run_program(ORVANDEL_BINARY, {dir.file("t.tsv"), mount_point + "/out.tsv", "-1"});
    const std::string result = read_file(mount_point + "/out.tsv");
    const std::vector<std::string> left = testing::names_in(mount_point);
    umount(mount_point.c_str());
    EXPECT_EQ(result, kEarlier);
    EXPECT_EQ(left, std::vector<std::string>{"out.tsv"}) << "no temporary left on the full disk";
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
        write_file(dir.file("o.tsv"), kEarlier);
        const auto run = run_program(ORVANDEL_BINARY, {dir.file("t.tsv"), dir.file("o.tsv"), "0.3"}, out);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, "");
        // Neither emptied nor replaced; and a closed standard output never
        // lets the report slip into the result, which would take its
        // descriptor.
        EXPECT_EQ(read_file(dir.file("o.tsv")), kEarlier);
        EXPECT_EQ(testing::temporaries_in(dir.path()), std::vector<std::string>{});
    }
}

TEST(Faults, ReadErrorsOnTheTable) {
    ScratchDir dir;
    const std::string table = dir.file("t.tsv");
    write_file(table, random_table_text(2000, 900, 3));  // several reads, and windows of several slices
    // On one thread the stream reads the table; on more, windows of it are
    // read with pread, and a pread that fails leaves the table to the
    // stream, from its start.
    const auto run_on = [&](const char* threads) {
        return std::string(ORVANDEL_BINARY) + " -t " + threads + " " + table + " " + dir.file("o.tsv") + " 0.3";
    };
    const auto count = shell(kStrace + " -o " + dir.file("trace") + " -e trace=read -P " + table + " " + run_on("1") +
                             " >/dev/null && grep -c '^read' " + dir.file("trace"));
    ASSERT_EQ(count.exit_status, 0) << "strace is needed for this test";
    const int reads = std::stoi(count.out);
    struct Case {
        std::string name;
        const char* threads;
        std::string inject;
    };
    // (strace counts the calls of each thread apart: the stream's reads
    // are the main thread's, the first of them the one that told the
    // encoding.)
    const std::vector<Case> cases = {
        {"the first read", "1", "-e inject=read:error=EIO:when=1"},
        {"a late read", "1", "-e inject=read:error=EIO:when=" + std::to_string(reads - 1)},
        {"the preads, then the stream's reads", "3",
         "-f -e inject=pread64:error=EIO -e inject=read:error=EIO:when=2+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.file("o.tsv"), kEarlier);
        const auto run = shell(kStrace + " -o /dev/null -P " + table + " -e trace=read,pread64 " + c.inject + " " +
                               run_on(c.threads) + " 2>" + dir.file("err"));
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, "\nTable file Read Error: " + table + ": Input/output error\n");
        EXPECT_EQ(read_file(dir.file("err")), "");
        EXPECT_EQ(read_file(dir.file("o.tsv")), kEarlier) << "a read error never truncates the result";
    }
    // A pread that fails once is read again by the stream: the run is the
    // run without the fault.
    const auto clean = shell(run_on("3"));
    const std::string expected = read_file(dir.file("o.tsv"));
    const auto retried = shell(kStrace + " -o /dev/null -f -P " + table +
                               " -e trace=pread64 -e inject=pread64:error=EIO:when=1 " + run_on("3"));
    EXPECT_EQ(retried.exit_status, 0);
    EXPECT_EQ(retried.out, clean.out);
    EXPECT_TRUE(read_file(dir.file("o.tsv")) == expected);
}

TEST(Faults, WriteErrorsOnTheResult) {
    ScratchDir dir;
    const std::string table = dir.file("t.tsv");
    write_file(table, random_table_text(300, 40, 4));
    write_file(dir.file("o.tsv"), kEarlier);
    const std::string run_it =
        std::string(ORVANDEL_BINARY) + " -t 1 " + table + " " + dir.file("o.tsv") + " -1";
    // The result goes to a temporary of a random name; with one thread the
    // writes come in one order, so the second write to it has a fixed
    // number among all writes.
    const auto numbered = shell(kStrace + " -f -y -o " + dir.file("trace") + " -e trace=write " + run_it +
                                " >/dev/null && grep ' write(' " + dir.file("trace") +
                                " | grep -n '[.]orvandel-' | sed -n 2p | cut -d: -f1");
    ASSERT_EQ(numbered.exit_status, 0) << "strace is needed for this test";
    ASSERT_FALSE(numbered.out.empty());
    write_file(dir.file("o.tsv"), kEarlier);
    const auto run = shell(kStrace + " -o /dev/null -f -e trace=write -e inject=write:error=EIO:when=" +
                           std::to_string(std::stoi(numbered.out)) + " " + run_it + " 2>" + dir.file("err"));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.out.find("\nOut file write Error: Input/output error\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Number of pairs"), std::string::npos) << "no summary after a lost write";
    EXPECT_EQ(read_file(dir.file("err")), "");
    EXPECT_TRUE(read_file(dir.file("o.tsv")) == kEarlier) << "the earlier result stays";
    EXPECT_EQ(testing::temporaries_in(dir.path()), std::vector<std::string>{});
}

// --pack writes nothing before its packed file is complete, so the first
// write of the run is to the packed file's temporary: an error there, or a
// signal, leaves the earlier file and no temporary.
TEST(Faults, PackInterruptedOrFailingLeavesTheEarlierFile) {
    if (testing::kUnderThreadSanitizer) GTEST_SKIP() << "the sanitizer's own first write would take the injection";
#if defined(__SANITIZE_ADDRESS__)
    // Its runtime probes memory by writes to a pipe of its own as threads start.
    GTEST_SKIP() << "AddressSanitizer's own writes would take the injection";
#endif
    ScratchDir dir;
    const std::string table = dir.file("t.tsv");
    write_file(table, random_table_text(300, 40, 5));
    const std::string packed = dir.file("t.orvpack");
    const std::string pack_it = std::string(ORVANDEL_BINARY) + " --pack " + packed + " " + table;
    struct Case {
        const char* injected;
        int exit_status;
        std::string console;
    };
    const std::vector<Case> cases = {
        {"error=EIO", 1, "\nPack file write Error: " + packed + ": Input/output error\n"},
        {"signal=SIGTERM", 128 + SIGTERM, ""},
        {"signal=SIGINT", 128 + SIGINT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.injected);
        write_file(packed, kEarlier);
        const auto run = shell(kStrace + " -o /dev/null -e trace=write -e inject=write:" + c.injected + ":when=1 " +
                               pack_it + " 2>" + dir.file("err"));
        ASSERT_NE(run.exit_status, 127) << "strace is needed for this test";
        EXPECT_EQ(run.exit_status, c.exit_status);
        EXPECT_EQ(run.out, c.console);
        // (The shell reports a run that a signal ended; the run itself says nothing.)
        if (c.exit_status == 1) {
            EXPECT_EQ(read_file(dir.file("err")), "");
        }
        EXPECT_EQ(read_file(packed), kEarlier);
        EXPECT_EQ(testing::names_in(dir.path()), (std::vector<std::string>{"err", "t.orvpack", "t.tsv"}))
            << "no temporary left";
    }
}

// A signal at any of the renames that put a run's four files in place
// ends the run only after the last: every file is the new one, or (for a
// signal before the first) every file the earlier one.
TEST(Faults, SignalAtARenameReplacesEveryOutputOrNone) {
    ScratchDir dir;
    const std::string table = dir.file("t.tsv");
    write_file(table, random_table_text(60, 30, 11));
    const std::vector<std::string> outputs = {"o.tsv", "n.tsv", "g.tsv", "s.json"};
    const auto run_line = [&](const std::string& folder) {
        return std::string(ORVANDEL_BINARY) + " --nodes " + folder + "/n.tsv --groups " + folder +
               "/g.tsv --summary " + folder + "/s.json " + table + " " + folder + "/o.tsv 0.1 > /dev/null";
    };
    ASSERT_EQ(shell("mkdir " + dir.file("expected") + " && " + run_line(dir.file("expected"))).exit_status, 0);
    ASSERT_EQ(shell("mkdir " + dir.file("run")).exit_status, 0);
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        for (int rename = 1; rename <= 4; ++rename) {
            SCOPED_TRACE(std::string(strsignal(signal_number)) + " at rename " + std::to_string(rename));
            for (const std::string& name : outputs) write_file(dir.file("run/" + name), kEarlier);
            const auto run = shell(kStrace + " -f -o /dev/null -e trace=rename -e inject=rename:signal=" +
                                   std::to_string(signal_number) + ":when=" + std::to_string(rename) + " " +
                                   run_line(dir.file("run")));
            ASSERT_NE(run.exit_status, 127) << "strace is needed for this test";
            EXPECT_EQ(run.exit_status, 128 + signal_number);
            for (const char* name : {"o.tsv", "n.tsv", "g.tsv"})
                EXPECT_EQ(read_file(dir.file(std::string("run/") + name)), read_file(dir.file(std::string("expected/") + name))) << name;
            EXPECT_EQ(read_file(dir.file("run/s.json")).rfind("{", 0), 0u) << "the new summary";
            EXPECT_EQ(testing::temporaries_in(dir.file("run")), std::vector<std::string>{});
        }
    }
}

// A run of the binary whose standard output the test reads as it comes.
// The pipe holds one page, so a run the test does not read from soon waits
// at its next progress line.
class LiveRun {
public:
    explicit LiveRun(const std::vector<std::string>& arguments) {
        int ends[2];
        if (pipe(ends) != 0) std::abort();
        fcntl(ends[1], F_SETPIPE_SZ, 4096);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(ends[1], 1);
            close(ends[0]);
            close(ends[1]);
            std::vector<char*> argv{const_cast<char*>(ORVANDEL_BINARY)};
            for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(ORVANDEL_BINARY, argv.data());
            _exit(127);
        }
        close(ends[1]);
        out_fd_ = ends[0];
    }
    ~LiveRun() {
        if (out_fd_ >= 0) close(out_fd_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Reads standard output until `marker` appears; false at its end.
    bool read_until(const std::string& marker) {
        char chunk[4096];
        while (out_.find(marker) == std::string::npos) {
            const ssize_t got = read(out_fd_, chunk, sizeof chunk);
            if (got <= 0) return false;
            out_.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }

    // The wait status, once the process ended; a run that outlives half a
    // minute is killed and reported as such.
    int wait_status() {
        close(out_fd_);
        out_fd_ = -1;
        int status = 0;
        for (int tick = 0; tick < 3000; ++tick) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            usleep(10000);
        }
        ADD_FAILURE() << "the run did not end";
        return -1;
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string out_;
};

// A pangenome-shaped table whose scan at 0.3 takes a good part of a second
// on one thread: a signal after the first progress line meets it mid-scan.
std::string write_slow_table(const ScratchDir& dir, int genes = 20000) {
    const std::string table = dir.file("big.tsv");
    EXPECT_EQ(shell(std::string(ORVANDEL_GENERATE_BINARY) + " " + std::to_string(genes) + " 200 7 > " + table).exit_status, 0);
    return table;
}

TEST(Faults, InterruptedRunLeavesTheEarlierResult) {
    ScratchDir dir;
    const std::string table = write_slow_table(dir);
    struct Case {
        int signal_number;
        const char* result;
    };
    for (const Case c : {Case{SIGINT, "o.tsv"}, Case{SIGTERM, "o.tsv"}, Case{SIGHUP, "o.tsv"},
                         Case{SIGTERM, "o.tsv.gz"}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal_number)) + " " + c.result);
        if (std::string(c.result).ends_with(".gz") && !ORVANDEL_HAVE_ISAL) continue;
        write_file(dir.file(c.result), kEarlier);
        LiveRun run({"-t", "2", table, dir.file(c.result), "0.3"});
        ASSERT_TRUE(run.read_until("10 / 20000 complete"));
        EXPECT_EQ(testing::temporaries_in(dir.path()).size(), 1u) << "the result's temporary, mid-scan";
        kill(run.pid(), c.signal_number);
        const int status = run.wait_status();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << "status " << status;
        EXPECT_EQ(read_file(dir.file(c.result)), kEarlier);
        EXPECT_EQ(testing::temporaries_in(dir.path()), std::vector<std::string>{});
    }
}

// orvandel ... | head -c1: the console pipe closes while the scan runs.
TEST(Faults, ConsolePipeClosedMidRun) {
    ScratchDir dir;
    const std::string table = write_slow_table(dir);
    write_file(dir.file("o.tsv"), kEarlier);
    const auto run = shell("{ " + std::string(ORVANDEL_BINARY) + " -t 2 " + table + " " + dir.file("o.tsv") +
                           " 0.3; echo $? > " + dir.file("status") + "; } | head -c1");
    EXPECT_EQ(run.out, "r");
    EXPECT_EQ(read_file(dir.file("status")), "1\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(dir.file("o.tsv")), kEarlier);
    EXPECT_EQ(testing::temporaries_in(dir.path()), std::vector<std::string>{});
}

// Two runs into one result at different thresholds, the second started
// and finished while the first waits half-way through its scan (on its
// console): both succeed, and the result is always one whole run's, the
// one that ended last. The pipe, not the table's size, holds the first
// run: the 400 progress lines after its half-way one overfill the page.
TEST(Faults, TwoRunsIntoOneResult) {
    ScratchDir dir;
    const std::string table = write_slow_table(dir, 8000);
    for (const char* threshold : {"0.3", "0.5"}) {
        const auto single =
            run_program(ORVANDEL_BINARY, {"-t", "2", table, dir.file(std::string("single") + threshold), threshold});
        ASSERT_EQ(single.exit_status, 0);
    }
    write_file(dir.file("shared.tsv"), kEarlier);
    LiveRun first({"-t", "2", table, dir.file("shared.tsv"), "0.3"});
    ASSERT_TRUE(first.read_until("4000 / 8000 complete"));
    const auto second = run_program(ORVANDEL_BINARY, {"-t", "2", table, dir.file("shared.tsv"), "0.5"});
    EXPECT_EQ(second.exit_status, 0);
    EXPECT_TRUE(read_file(dir.file("shared.tsv")) == read_file(dir.file("single0.5"))) << "the second run's result";
    ASSERT_TRUE(first.read_until("Number of pairs with WMI >"));
    const int status = first.wait_status();  // the result is renamed after the summary
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(read_file(dir.file("shared.tsv")) == read_file(dir.file("single0.3"))) << "the first run's result";
    EXPECT_EQ(testing::temporaries_in(dir.path()), std::vector<std::string>{});
}

// Three genes and two million features, with no line break at its end.
std::string three_genes_two_million_features() {
    std::string table = "c";
    for (int k = 0; k < 2000000; ++k) table += "\tf";
    for (const char* gene : {"\ng1", "\ng2", "\ng3"})
        for (int k = 0; k < 2000000; ++k) table += k == 0 ? std::string(gene) + "\t1" : "\t0";
    return table;
}

TEST(Faults, AddressSpaceTooSmallForTheTable) {
    if (testing::kSanitizerReservesAddressSpace) GTEST_SKIP() << "sanitizers reserve more address space than the limit";
    ScratchDir dir;
    // The per-feature arrays alone need far more than the limit.
    const std::string table = three_genes_two_million_features();
    write_file(dir.file("t.tsv"), table + "\n");
    write_file(dir.file("o.tsv"), kEarlier);
    const auto run = shell("ulimit -v 24000; exec " + std::string(ORVANDEL_BINARY) + " " + dir.file("t.tsv") + " " +
                           dir.file("o.tsv") + " 0.3");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.out.find("\nMemory Error: not enough memory"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(dir.file("o.tsv")), kEarlier);
}

// A table's fault is told before a lack of memory for its matrix, though
// reading it in one pass would run out of memory on an earlier line:
// wherever the faultless table reads far enough to want the matrix's
// memory, the faulty one reports its fault.
TEST(Faults, TableFaultsComeBeforeTheMatrixMemory) {
    if (testing::kSanitizerReservesAddressSpace) GTEST_SKIP() << "sanitizers reserve more address space than the limit";
    ScratchDir dir;
    const std::string table = three_genes_two_million_features();
    write_file(dir.file("whole.tsv"), table + "\n");
    write_file(dir.file("ragged.tsv"), table + "\ng4\t1\n");
    const auto limited = [&](long kib, const std::string& name) {
        return shell("ulimit -v " + std::to_string(kib) + "; exec " + std::string(ORVANDEL_BINARY) + " " +
                     dir.file(name) + " " + dir.file("o.tsv") + " 0.3");
    };
    const std::string matrix_memory = "\nMemory Error: not enough memory for a table of 3 gene vectors";
    int matrix_refused = 0;
    for (long kib = 20000; kib <= 120000; kib += 4000) {
        SCOPED_TRACE("ulimit -v " + std::to_string(kib));
        if (limited(kib, "whole.tsv").out.find(matrix_memory) == std::string::npos) continue;
        ++matrix_refused;
        const auto run = limited(kib, "ragged.tsv");
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, "\nTable format Error: line 5 of " + dir.file("ragged.tsv") +
                               " has 1 value fields, the header has 2000000\n");
    }
    EXPECT_GT(matrix_refused, 0) << "no limit let the table be read but not its matrix";
}

// Address-space limits in small steps across the range where runs begin to
// fail: from the least in which the program starts at all (below it the
// dynamic loader gives up, before any of our code) to a little past the
// least in which the run completes. Every run either completes with the
// unlimited run's bytes or reports the memory failure with status 1; none
// ends by a signal.
TEST(Faults, AddressSpaceSweepEndsInResultOrMemoryError) {
    if (testing::kSanitizerReservesAddressSpace) GTEST_SKIP() << "sanitizers reserve more address space than the limit";
    ScratchDir dir;
    write_file(dir.file("t.tsv"), random_table_text(300, 200, 9));
    const auto limited = [&](long kib, const std::vector<std::string>& arguments) {
        std::string command = "ulimit -v " + std::to_string(kib) + "; exec " + ORVANDEL_BINARY;
        for (const std::string& argument : arguments) command += " " + argument;
        return shell(command);
    };
    const auto loader_failed = [](const testing::ProcessResult& run) { return run.exit_status == 127; };
    // The least limit in [low, high] at which `holds` is true of a run, by
    // bisection to within 16 KiB.
    const auto least = [](long low, long high, const auto& holds) {
        while (high - low > 16) {
            const long middle = (low + high) / 2;
            (holds(middle) ? high : low) = middle;
        }
        return high;
    };
    const long starts = least(1000, 1 << 22, [&](long kib) { return !loader_failed(limited(kib, {"--version"})); });
    std::vector<std::string> results = {"r.tsv"};
    if (gzip_output_available()) results.push_back("r.tsv.gz");
    for (const std::string& threads : {std::string("1"), std::string("2"), std::string("16")}) {
        for (const std::string& name : results) {
            const std::vector<std::string> arguments = {"-t", threads, dir.file("t.tsv"), dir.file(name), "0.1"};
            const auto unlimited = run_program(ORVANDEL_BINARY, arguments);
            ASSERT_EQ(unlimited.exit_status, 0);
            const std::string expected = read_file(dir.file(name));
            ASSERT_FALSE(expected.empty());
            const long completes = least(starts, 1 << 22, [&](long kib) { return limited(kib, arguments).exit_status == 0; });
            int completed = 0, refused = 0;
            for (long kib = starts; kib <= completes + 256; kib += 32) {
                SCOPED_TRACE(name + " threads " + threads + ", ulimit -v " + std::to_string(kib));
                std::remove(dir.file(name).c_str());
                const auto run = limited(kib, arguments);
                if (loader_failed(run)) continue;
                ASSERT_NE(run.exit_status, -1) << "ended by a signal: " << run.err;
                if (run.exit_status == 0) {
                    ++completed;
                    EXPECT_EQ(run.out, unlimited.out);
                    EXPECT_TRUE(read_file(dir.file(name)) == expected) << "a complete run with other bytes";
                } else {
                    ++refused;
                    EXPECT_EQ(run.exit_status, 1);
                    const std::size_t at = run.out.rfind("\nMemory Error: not enough memory for ");
                    EXPECT_TRUE(at != std::string::npos && run.out.back() == '\n' &&
                                run.out.find('\n', at + 1) == run.out.size() - 1)
                        << "the last line is not the memory failure: " << run.out;
                }
            }
            EXPECT_GT(completed, 0);
            EXPECT_GT(refused, 0);
        }
    }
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
