// The file that is written whole or not at all: where its temporary goes,
// what it replaces, what stays when it is abandoned, fails or is
// interrupted, and which paths it writes directly.
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "output/removal_on_signal.h"
#include "output/replacing_file.h"
#include "test_support.h"

namespace orvandel {
namespace {

using testing::file_exists;
using testing::names_in;
using testing::read_file;
using testing::ScratchDir;
using testing::temporaries_in;
using testing::write_file;

const std::string kOld = "the earlier result\n";
const std::string kNew = "the new result\n";

ino_t inode_of(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_ino;
}

// Runs `body` in a child process and gives its wait status.
template <typename Body>
int in_child(Body body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

TEST(ReplacingFile, CommitReplacesAndAbandonLeavesTheOldFile) {
    for (const bool old_exists : {false, true}) {
        for (const bool commit : {false, true}) {
            SCOPED_TRACE(std::string(old_exists ? "over a file" : "new file") + (commit ? ", committed" : ", abandoned"));
            ScratchDir dir;
            const std::string path = dir.file("out.tsv");
            if (old_exists) write_file(path, kOld);
            {
                ReplacingFile file;
                ASSERT_TRUE(file.open(path));
                EXPECT_TRUE(file.replaces());
                ASSERT_TRUE(file.writer().write(kNew));
                ASSERT_TRUE(file.writer().flush());
                // Written out, and still nothing at the path has changed.
                EXPECT_EQ(temporaries_in(dir.path()).size(), 1u);
                EXPECT_EQ(file_exists(path), old_exists);
                if (old_exists) {
                    EXPECT_EQ(read_file(path), kOld);
                }
                if (commit) {
                    EXPECT_TRUE(file.commit());
                }
            }  // an uncommitted file is abandoned here
            EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
            if (commit) {
                EXPECT_EQ(read_file(path), kNew);
            } else {
                EXPECT_EQ(file_exists(path), old_exists);
                if (old_exists) {
                    EXPECT_EQ(read_file(path), kOld);
                }
            }
        }
    }
}

TEST(ReplacingFile, NewFileGetsTheModeOfAnyNewFile) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        ScratchDir dir;
        write_file(dir.file("old.tsv"), kOld);
        chmod(dir.file("old.tsv").c_str(), 0640);
        const mode_t before = umask(mask);
        ReplacingFile fresh, over_old;
        const bool opened = fresh.open(dir.file("new.tsv")) && over_old.open(dir.file("old.tsv"));
        const bool committed = opened && fresh.commit() && over_old.commit();
        umask(before);
        ASSERT_TRUE(committed);
        struct stat info {};
        for (const char* name : {"new.tsv", "old.tsv"}) {
            stat(dir.file(name).c_str(), &info);
            EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << name;
        }
    }
}

TEST(ReplacingFile, FollowsSymbolicLinksToTheirTarget) {
    ScratchDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("a")));
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("b")));
    write_file(dir.file("b/target.tsv"), kOld);
    // A relative link to a relative link in another directory.
    ASSERT_EQ(symlink("../b/target.tsv", dir.file("a/hop.tsv").c_str()), 0);
    ASSERT_EQ(symlink("a/hop.tsv", dir.file("link.tsv").c_str()), 0);
    ASSERT_EQ(symlink("b/missing.tsv", dir.file("dangling.tsv").c_str()), 0);
    for (const char* name : {"link.tsv", "dangling.tsv"}) {
        SCOPED_TRACE(name);
        ReplacingFile file;
        ASSERT_TRUE(file.open(dir.file(name)));
        EXPECT_EQ(temporaries_in(dir.file("b")).size(), 1u) << "the temporary sits beside the target";
        ASSERT_TRUE(file.writer().write(kNew));
        ASSERT_TRUE(file.commit());
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file(name)));
    }
    EXPECT_EQ(read_file(dir.file("b/target.tsv")), kNew);
    EXPECT_EQ(read_file(dir.file("b/missing.tsv")), kNew);
    for (const char* sub : {"", "a", "b"}) EXPECT_EQ(temporaries_in(dir.file(sub)), std::vector<std::string>{});
}

TEST(ReplacingFile, WritesStreamsAndDevicesDirectly) {
    ScratchDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = read_file(fifo); });
    {
        ReplacingFile file;
        ASSERT_TRUE(file.open(fifo));
        EXPECT_FALSE(file.replaces());
        ASSERT_TRUE(file.writer().write(kNew));
        EXPECT_TRUE(file.commit());
    }
    reader.join();
    EXPECT_EQ(received, kNew);

    // /dev/stdout leads through a descriptor's link in /proc, here to a
    // regular file: that file is written as the descriptor's file, in place.
    write_file(dir.file("stdout.txt"), kOld);
    const int status = in_child([&] {
        if (!freopen(dir.file("stdout.txt").c_str(), "r+", stdout)) return 2;
        ReplacingFile file;
        if (!file.open("/dev/stdout") || file.replaces()) return 3;
        return file.writer().write(kNew) && file.commit() ? 0 : 4;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(dir.file("stdout.txt")), kNew);

    ReplacingFile null_device;
    ASSERT_TRUE(null_device.open("/dev/null"));
    EXPECT_FALSE(null_device.replaces());
    EXPECT_TRUE(null_device.commit());
    EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
}

TEST(ReplacingFile, PathsThatCannotBeWritten) {
    ScratchDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("sub")));
    ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
    for (const std::string& path : {dir.file("no/such/out.tsv"), dir.file("sub"), dir.file("sub/"), dir.file("loop")}) {
        SCOPED_TRACE(path);
        ReplacingFile file;
        EXPECT_FALSE(file.open(path));
        EXPECT_NE(file.error_number(), 0);
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"loop", "sub"}));
}

// Permissions as an ordinary user meets them: a file it may not write
// stays an error even in a directory it may write; a file it may write in
// a directory that takes no new file is written in place.
TEST(ReplacingFile, PermissionsAsAPlainOpenHasThem) {
    ScratchDir dir;
    const uid_t nobody = 65534;
    const bool root = geteuid() == 0;
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("open")));
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("closed")));
    write_file(dir.file("open/read-only.tsv"), kOld);
    write_file(dir.file("closed/writable.tsv"), kOld);
    chmod(dir.file("open").c_str(), 0777);
    chmod(dir.file("open/read-only.tsv").c_str(), 0444);
    if (root) {
        ASSERT_EQ(chown(dir.file("closed/writable.tsv").c_str(), nobody, nobody), 0);
        chmod(dir.path().c_str(), 0755);
    } else {
        chmod(dir.file("closed").c_str(), 0555);
    }
    const ino_t writable_inode = inode_of(dir.file("closed/writable.tsv"));
    const int status = in_child([&] {
        if (root && (setgid(nobody) != 0 || setuid(nobody) != 0)) return 2;
        ReplacingFile read_only;
        if (read_only.open(dir.file("open/read-only.tsv")) || read_only.error_number() != EACCES) return 3;
        ReplacingFile writable;
        if (!writable.open(dir.file("closed/writable.tsv")) || writable.replaces()) return 4;
        return writable.writer().write(kNew) && writable.commit() ? 0 : 5;
    });
    chmod(dir.file("closed").c_str(), 0755);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(dir.file("open/read-only.tsv")), kOld);
    EXPECT_EQ(read_file(dir.file("closed/writable.tsv")), kNew);
    EXPECT_EQ(inode_of(dir.file("closed/writable.tsv")), writable_inode);
    EXPECT_EQ(temporaries_in(dir.file("open")), std::vector<std::string>{});
}

// A write that fails (a file size limit stands in for a full disk) fails
// the commit, removes the temporary and leaves the old file.
TEST(ReplacingFile, FailedWriteLeavesTheOldFile) {
    ScratchDir dir;
    const std::string path = dir.file("out.tsv");
    write_file(path, kOld);
    const int status = in_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        ReplacingFile file;
        if (!file.open(path)) return 3;
        file.writer().write(std::string(1 << 20, 'x'));
        if (file.commit()) return 4;
        return file.error_number() == EFBIG ? 0 : 5;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(path), kOld);
    EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
}

std::uint64_t allocated_bytes(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return static_cast<std::uint64_t>(info.st_blocks) * 512;
}

// Disk space is taken ahead of the writes and what is left over is given
// back on commit: the file takes the space of its bytes, no more.
TEST(ReplacingFile, SpaceTakenAheadIsGivenBack) {
    ScratchDir dir;
    const std::string path = dir.file("out.tsv");
    write_file(path, kOld);
    std::string expected;
    {
        ReplacingFile file;
        ASSERT_TRUE(file.open(path));
        const std::string piece(300000, 'x');
        for (int k = 0; k < 70; ++k) {
            ASSERT_TRUE(file.writer().write(piece));
            expected += piece;
        }
        ASSERT_TRUE(file.writer().write(kNew));
        expected += kNew;
        ASSERT_TRUE(file.writer().flush());
        const std::vector<std::string> temporaries = temporaries_in(dir.path());
        ASSERT_EQ(temporaries.size(), 1u);
        const std::uint64_t taken = allocated_bytes(dir.file(temporaries[0]));
        // Where the file system takes space ahead, the temporary holds more
        // than its bytes until the commit.
        if (taken > expected.size()) std::cout << "space taken ahead: " << taken - expected.size() << " bytes\n";
        ASSERT_TRUE(file.commit());
    }
    EXPECT_EQ(read_file(path), expected);
    EXPECT_LE(allocated_bytes(path), expected.size() + (std::uint64_t{256} << 10));
    EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
}

// Interrupted while the temporary exists, the process removes it and ends
// by the signal itself; a signal ignored from the start stays ignored.
TEST(ReplacingFile, SignalsRemoveTheTemporary) {
    struct Case {
        int signal_number;
        bool ignored_at_start;
        bool on_another_thread;  // the thread that opened the file blocks it
    };
    for (const Case c : {Case{SIGINT, false, false}, Case{SIGTERM, false, true}, Case{SIGHUP, false, false},
                         Case{SIGHUP, true, false}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal_number)) + (c.ignored_at_start ? ", ignored" : "") +
                     (c.on_another_thread ? ", another thread" : ""));
        ScratchDir dir;
        const std::string path = dir.file("out.tsv");
        write_file(path, kOld);
        const int status = in_child([&] {
            if (c.ignored_at_start) signal(c.signal_number, SIG_IGN);
            remove_temporaries_on_signals();
            ReplacingFile file;
            if (!file.open(path) || !file.writer().write(kNew) || !file.writer().flush()) return 2;
            if (c.on_another_thread) {
                std::thread([] {
                    for (;;) usleep(10000);
                }).detach();
                sigset_t blocked;
                sigemptyset(&blocked);
                sigaddset(&blocked, c.signal_number);
                pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
            }
            kill(getpid(), c.signal_number);
            if (c.ignored_at_start) return file.commit() ? 0 : 3;
            // Delivery may lag (sanitizers defer it); the process ends
            // while this waits.
            for (int tick = 0; tick < 1000; ++tick) usleep(10000);
            return 4;
        });
        EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
        if (c.ignored_at_start) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(read_file(path), kNew);
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << status;
            EXPECT_EQ(read_file(path), kOld);
        }
    }
}

TEST(ReplacingFile, ManyFilesAtOnceEachHaveTheirOwnTemporary) {
    ScratchDir dir;
    std::vector<std::unique_ptr<ReplacingFile>> files;
    for (int k = 0; k < 8; ++k) {
        files.push_back(std::make_unique<ReplacingFile>());
        ASSERT_TRUE(files.back()->open(dir.file("shared.tsv")));
        ASSERT_TRUE(files.back()->writer().write("writer " + std::to_string(k) + "\n"));
    }
    EXPECT_EQ(temporaries_in(dir.path()).size(), 8u);
    for (auto& file : files) ASSERT_TRUE(file->commit());
    EXPECT_EQ(read_file(dir.file("shared.tsv")), "writer 7\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shared.tsv"});
}

}  // namespace
}  // namespace orvandel
