// The result file on its way out: memory bounded in bytes whatever the
// lines hold, compressed results (gzip members, zstd frames) the same
// bytes for every thread count, and the least file for a run without a
// passing pair.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "output/byte_writer.h"
#include "output/gzip_member.h"
#include "test_support.h"

namespace orvandel {
namespace {

using testing::random_table_text;
using testing::read_file;
using testing::run_program;
using testing::shell;
using testing::ScratchDir;
using testing::write_file;

bool can_write(const std::string& result) {
    if (result.ends_with(".gz")) return ORVANDEL_HAVE_ISAL;
    if (result.ends_with(".zst")) return ORVANDEL_HAVE_ZSTD;
    return true;
}

// The command that prints a result's text.
std::string text_of(const std::string& path) {
    if (path.ends_with(".gz")) return "zcat " + path;
    if (path.ends_with(".zst")) return "zstd -dcq " + path;
    return "cat " + path;
}

// Small writes are buffered and large ones go straight out after them:
// the file holds every byte in the order given, whatever the sizes.
TEST(ResultOutput, BufferedAndDirectWritesKeepTheirOrder) {
    ScratchDir dir;
    const std::string path = dir.file("bytes");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ByteWriter writer(fd, true);
    std::string expected;
    std::mt19937_64 random(9);
    for (const std::size_t size : {std::size_t{10}, std::size_t{70000}, std::size_t{5}, std::size_t{300000},
                                   std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{200000},
                                   std::size_t{262143}, std::size_t{3}}) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>('a' + random() % 26);
        ASSERT_TRUE(writer.write(bytes));
        expected += bytes;
    }
    ASSERT_TRUE(writer.close());
    EXPECT_TRUE(read_file(path) == expected);
}

// One gene's label is 4 MiB, so at threshold 0 nearly every line with it
// is 4 MiB long and all of them fall in one block of the scan. A run held
// the block's whole text (116 MiB here, over 200 MiB of address space);
// the text now goes out in pieces of about a line, and the run stays
// within a small address space for plain, gzip, zstd and GraphML results.
TEST(ResultOutput, LongLabelsKeepMemoryBoundedInBytes) {
    if (testing::kSanitizerReservesAddressSpace) GTEST_SKIP() << "sanitizers reserve more address space than the limit";
    ScratchDir dir;
    std::mt19937_64 random(4);
    std::string table = "gene";
    for (int f = 0; f < 24; ++f) table += "\tf" + std::to_string(f);
    for (int g = 0; g < 30; ++g) {
        table += "\n" + (g == 3 ? std::string(std::size_t{4} << 20, 'x') : "g" + std::to_string(g));
        for (int f = 0; f < 24; ++f) table += random() % 2 ? "\t1" : "\t0";
    }
    write_file(dir.file("t.tsv"), table + "\n");
    for (const std::string name : {"r.tsv", "r.tsv.gz", "r.tsv.zst", "r.graphml"}) {
        if (!can_write(name)) continue;
        SCOPED_TRACE(name);
        const std::string result = dir.file(name), unlimited = dir.file("unlimited-" + name);
        const auto run = shell("ulimit -v 120000; exec " + std::string(ORVANDEL_BINARY) + " -t 4 " +
                               dir.file("t.tsv") + " " + result + " 0");
        EXPECT_EQ(run.exit_status, 0) << run.out;
        ASSERT_EQ(run_program(ORVANDEL_BINARY, {"-t", "4", dir.file("t.tsv"), unlimited, "0"}).exit_status, 0);
        EXPECT_EQ(shell("cmp -s " + result + " " + unlimited).exit_status, 0) << "the limited run wrote other bytes";
        std::remove(result.c_str());
        std::remove(unlimited.c_str());
    }
}

// Members and frames are cut where the text is, never where the threads
// are, and read back as the plain result.
TEST(ResultOutput, CompressedResultsAreTheSameBytesForEveryThreadCount) {
    ScratchDir dir;
    write_file(dir.file("t.tsv"), random_table_text(300, 80, 7));
    for (const char* threshold : {"-1", "0.05"}) {
        ASSERT_EQ(run_program(ORVANDEL_BINARY, {"-t", "1", dir.file("t.tsv"), dir.file("plain.tsv"), threshold}).exit_status, 0);
        const std::string plain = read_file(dir.file("plain.tsv"));
        for (const std::string name : {"r.tsv.gz", "r.tsv.zst"}) {
            if (!can_write(name)) continue;
            std::string first;
            for (const char* threads : {"1", "2", "7", "16"}) {
                SCOPED_TRACE(name + " threshold " + threshold + " threads " + threads);
                const auto run = run_program(ORVANDEL_BINARY, {"-t", threads, dir.file("t.tsv"), dir.file(name), threshold});
                ASSERT_EQ(run.exit_status, 0) << run.out;
                const std::string bytes = read_file(dir.file(name));
                if (first.empty()) first = bytes;
                EXPECT_TRUE(bytes == first) << "other bytes than one thread's";
                const auto text = shell(text_of(dir.file(name)));
                EXPECT_EQ(text.exit_status, 0) << text.err;
                EXPECT_TRUE(text.out == plain) << "other text than the plain result";
            }
        }
    }
}

// A plain result of 3,000 genes is scanned in blocks finer than the grid
// that compressed results keep; its text is still every thread count's and
// the compressed result's, for the whole table and for a shard.
TEST(ResultOutput, FinerBlocksOfAPlainResultWriteTheSameText) {
    ScratchDir dir;
    write_file(dir.file("t.tsv"), random_table_text(3000, 24, 11));
    for (const std::vector<std::string>& shard : {std::vector<std::string>{}, std::vector<std::string>{"--shard", "2/3"}}) {
        std::string first;
        for (const std::string name : {"r.tsv", "r.tsv.gz", "r.tsv.zst"}) {
            if (!can_write(name)) continue;
            for (const char* threads : {"1", "7"}) {
                if (name != "r.tsv" && threads[0] == '1') continue;
                SCOPED_TRACE(name + (shard.empty() ? "" : " " + shard[1]) + " threads " + threads);
                std::vector<std::string> arguments = shard;
                for (const std::string& argument : {std::string("-t"), std::string(threads), dir.file("t.tsv"), dir.file(name), std::string("0.15")})
                    arguments.push_back(argument);
                const auto run = run_program(ORVANDEL_BINARY, arguments);
                ASSERT_EQ(run.exit_status, 0) << run.out;
                const auto text = shell(text_of(dir.file(name)));
                ASSERT_EQ(text.exit_status, 0) << text.err;
                if (first.empty()) first = text.out;
                EXPECT_FALSE(text.out.empty());
                EXPECT_TRUE(text.out == first) << "other text than the first run's";
            }
        }
    }
}

// With no passing pair a compressed result is one empty member or frame:
// for gzip the least there is, 20 bytes, so that an empty shard adds just
// that to the joined file.
TEST(ResultOutput, NoPassingPairWritesTheLeastCompressedFile) {
    ScratchDir dir;
    write_file(dir.file("t.tsv"), testing::kExample);
    struct Case {
        const char* name;
        std::size_t size;
    };
    // zstd: a frame header with its content size, an empty last block and
    // the checksum.
    for (const Case c : {Case{"e.tsv.gz", 20}, Case{"e.tsv.zst", 13}, Case{"e.tsv", 0}}) {
        if (!can_write(c.name)) continue;
        SCOPED_TRACE(c.name);
        const auto run = run_program(ORVANDEL_BINARY, {dir.file("t.tsv"), dir.file(c.name), "inf"});
        ASSERT_EQ(run.exit_status, 0) << run.out;
        EXPECT_EQ(read_file(dir.file(c.name)).size(), c.size);
        const auto text = shell(text_of(dir.file(c.name)));
        EXPECT_EQ(text.exit_status, 0) << text.err;
        EXPECT_EQ(text.out, "");
    }
}

// A gzip member's bytes follow its text alone. ISA-L's level-1 body, begun
// without history, files the third byte under a slot drawn from the
// encoder's address, so the same text gave other members from other
// encoders now and then. Encoders alive at once lie at different
// addresses; texts whose first bytes recur between fresh letters make that
// slot matter (the flaw showed in about 1 of 200 encoder and text pairs).
// Around the 16 bytes the encoder leaves to ISA-L's finishing pass the
// lengths are taken one by one. The members, joined, give the texts back.
TEST(ResultOutput, GzipMembersAreTheSameBytesFromEveryEncoder) {
    if (!gzip_output_available()) GTEST_SKIP() << "built without ISA-L";
    std::mt19937_64 random(7);
    const auto letters = [&](std::size_t n) {
        std::string word;
        for (std::size_t i = 0; i < n; ++i) word += static_cast<char>('a' + random() % 26);
        return word;
    };
    std::vector<std::string> texts;
    for (std::size_t n = 1; n <= 24; ++n) texts.push_back(letters(n));
    for (int k = 0; k < 64; ++k) {
        const std::string lead = letters(12);
        std::string text = lead;
        for (int again = 0; again < 3; ++again) text += letters(12) + lead;
        texts.push_back(text);
    }
    texts.push_back(random_table_text(4000, 40, 11));  // several deflate blocks
    std::vector<std::unique_ptr<GzipMemberEncoder>> encoders;
    for (int e = 0; e < 40; ++e) encoders.push_back(std::make_unique<GzipMemberEncoder>());
    ScratchDir dir;
    std::string joined_members, joined_texts;
    int differing = 0;
    for (const std::string& text : texts) {
        std::string first;
        for (std::size_t e = 0; e < encoders.size(); ++e) {
            std::string member = text;
            ASSERT_TRUE(encoders[e]->encode(member));
            if (e == 0) first = member;
            differing += member != first;
        }
        joined_members += first;
        joined_texts += text;
    }
    EXPECT_EQ(differing, 0) << "encoder and text pairs whose member differs from the first encoder's";
    write_file(dir.file("m.gz"), joined_members);
    const auto back = shell("zcat " + dir.file("m.gz"));
    EXPECT_EQ(back.exit_status, 0) << back.err;
    EXPECT_TRUE(back.out == joined_texts);
}

TEST(ResultOutput, ZstdResultsNeedABuildWithLibzstd) {
    if (ORVANDEL_HAVE_ZSTD) GTEST_SKIP() << "this build writes zstd results";
    ScratchDir dir;
    write_file(dir.file("t.tsv"), testing::kExample);
    write_file(dir.file("r.tsv.zst"), testing::kEarlier);
    const auto run = run_program(ORVANDEL_BINARY, {dir.file("t.tsv"), dir.file("r.tsv.zst"), "0.3"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "\nOut file Error: this build of orvandel cannot write zstd results (built without libzstd); "
                       "give a result path without .zst\n");
    EXPECT_EQ(read_file(dir.file("r.tsv.zst")), testing::kEarlier);
}

}  // namespace
}  // namespace orvandel
