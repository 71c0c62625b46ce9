// Compressed tables and results: the same bytes as the plain run, and clear
// failures for damaged files. A build without a codec must say so instead.
#include <gtest/gtest.h>
#include <random>

#include "test_support.h"

namespace orvandel {
namespace {

using testing::read_file;
using testing::run_program;
using testing::shell;
using testing::ScratchDir;
using testing::write_file;

enum class Codec { gzip, zstd };

bool built_with(Codec codec) { return codec == Codec::gzip ? ORVANDEL_HAVE_ISAL : ORVANDEL_HAVE_ZSTD; }

std::string cannot_read(const std::string& path, Codec codec) {
    return "\nTable file Read Error: " + path + ": this build of orvandel cannot read " +
           (codec == Codec::gzip ? "gzip tables (built without ISA-L)" : "zstd tables (built without libzstd)") +
           "\n";
}

std::string make_table(std::uint64_t seed, bool crlf) {
    std::mt19937_64 random(seed);
    testing::RandomTableShape shape;
    shape.vectors = 80;
    shape.features = 70;
    shape.crlf = crlf;
    return testing::random_table(shape, random);
}

struct InputCase {
    const char* name;
    Codec codec;
    const char* make;  // shell command turning table.tsv into packed; run in the scratch dir
};

TEST(CompressedInput, ReadsLikeThePlainTable) {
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
    };
    for (const bool crlf : {false, true}) {
        for (const InputCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (crlf ? " crlf" : ""));
            ScratchDir dir;
            write_file(dir.file("table.tsv"), make_table(crlf ? 2 : 1, crlf));
            ASSERT_EQ(shell("cd " + dir.path() + " && " + c.make).exit_status, 0);
            const auto plain = run_program(ORVANDEL_BINARY, {dir.file("table.tsv"), dir.file("plain.out"), "0.1"});
            const auto packed = run_program(ORVANDEL_BINARY, {dir.file("packed"), dir.file("packed.out"), "0.1"});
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
            expected.replace(expected.find(dir.file("table.tsv")), dir.file("table.tsv").size(), dir.file("packed"));
            EXPECT_EQ(packed.out, expected);
            EXPECT_EQ(read_file(dir.file("packed.out")), read_file(dir.file("plain.out")));
        }
    }
}

TEST(CompressedInput, DamagedFilesFailClearly) {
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
        {{"truncated zstd", Codec::zstd, "zstd -q -c table.tsv | head -c 200 > packed"},
         "the zstd data ends early: the file is truncated"},
    };
    for (const auto& [c, why] : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.file("table.tsv"), make_table(3, false));
        write_file(dir.file("out.tsv"), "earlier\n");
        ASSERT_EQ(shell("cd " + dir.path() + " && " + c.make).exit_status, 0);
        const auto run = run_program(ORVANDEL_BINARY, {dir.file("packed"), dir.file("out.tsv"), "0.1"});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, built_with(c.codec) ? "\nTable file Read Error: " + dir.file("packed") + ": " + why + "\n"
                                               : cannot_read(dir.file("packed"), c.codec));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(dir.file("out.tsv")), "earlier\n");
    }
}

TEST(CompressedOutput, DecompressesToThePlainResult) {
    for (const char* threshold : {"-1", "0.2", "inf"}) {
        for (const char* threads : {"1", "5"}) {
            SCOPED_TRACE(std::string(threshold) + " threads " + threads);
            ScratchDir dir;
            write_file(dir.file("table.tsv"), make_table(4, false));
            const auto plain = run_program(ORVANDEL_BINARY, {"-t", threads, dir.file("table.tsv"), dir.file("plain.tsv"), threshold});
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
            EXPECT_EQ(packed.out, plain.out);
            const auto unpacked = shell("zcat " + dir.file("r.tsv.gz"));
            EXPECT_EQ(unpacked.exit_status, 0) << unpacked.err;
            EXPECT_EQ(unpacked.out, read_file(dir.file("plain.tsv")));
        }
    }
}

}  // namespace
}  // namespace orvandel
