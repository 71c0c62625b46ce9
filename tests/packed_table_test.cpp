// The packed table file: the same matrix, results and report as the text it
// came from, one checksum for both, and every kind of damage refused.
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "matrix/content_hash.h"
#include "matrix/packed_table.h"
#include "matrix/table_stream.h"
#include "test_support.h"

namespace orvandel {
namespace {

using testing::file_exists;
using testing::read_file;
using testing::run_program;
using testing::ScratchDir;
using testing::write_file;

// Compares field by field with EXPECT, so one call reports each field that differs. The counts,
// `feature_ones` and `total_ones`, are compared as well as the bits, so a reader that restores the
// cells but not the totals still fails.
void expect_same_matrix(const ProfileMatrix& a, const ProfileMatrix& b) {
    EXPECT_EQ(a.vector_count, b.vector_count);
    EXPECT_EQ(a.feature_count, b.feature_count);
    EXPECT_EQ(a.words_per_row, b.words_per_row);
    EXPECT_EQ(a.present_bits, b.present_bits);
    EXPECT_EQ(a.absent_bits, b.absent_bits);
    EXPECT_EQ(a.absent_slot, b.absent_slot);
    EXPECT_EQ(a.row_is_pure, b.row_is_pure);
    EXPECT_EQ(a.label_text, b.label_text);
    EXPECT_EQ(a.label_offsets, b.label_offsets);
    EXPECT_EQ(a.feature_ones, b.feature_ones);
    EXPECT_EQ(a.total_ones, b.total_ones);
}

// The packed form, written to `path` by plain means.
void write_packed_file(const ProfileMatrix& matrix, const std::string& path) {
    std::string bytes;
    // The callback returns true to say that its piece was taken. ASSERT only leaves this helper,
    // not the test that called it, which is why callers whose next steps need the file wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(write_packed_table(matrix, [&](std::string_view piece) {
        bytes.append(piece);
        return true;
    }));
    write_file(path, bytes);
}

// Opens the file, checks that it was recognised as packed, then reads it; an empty Status means
// success. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
// "P" stands where a run has the table's path, so a refusal reads "Table file Read Error: P: ..."
// whichever scratch folder the file is in.
Status load_packed(const std::string& path, ProfileMatrix& matrix, int threads = 1) {
    TableStream stream;
    EXPECT_TRUE(stream.open(path));
    EXPECT_EQ(stream.encoding(), TableEncoding::packed);
    return read_packed_table(stream, "P", matrix, threads);
}

// The report of a run without the line that echoes the table's path.
std::string without_echoed_path(std::string report) {
    // The erase stops before the newline, so an empty line stays where the path was and both
    // reports keep the same number of lines. A report without the marker comes back unchanged.
    const std::size_t start = report.find("ProfileMatrix: ");
    if (start != std::string::npos) report.erase(start, report.find('\n', start) - start);
    return report;
}

// Takes the `xxhsum` program as the reference, so it must be on the path of the shell, or the
// first size already stops the test. Each size is hashed once in a single call and once in random
// pieces.
TEST(ContentHash, IsXxh64InAnySplit) {
    std::mt19937_64 random(3);
    ScratchDir dir;
    // The sizes sit on and beside 4, 8 and 32 bytes, where XXH64 changes between single bytes,
    // words and full 32-byte stripes; 0 checks the digest of no input.
    for (const std::size_t size : {0, 1, 3, 4, 7, 8, 31, 32, 33, 63, 64, 100, 1000, 100003}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        write_file(dir.file("bytes"), bytes);
        const testing::ProcessResult reference = testing::shell("xxhsum -H1 " + dir.file("bytes"));
        ASSERT_EQ(reference.exit_status, 0) << reference.err;
        ContentHash whole, pieces;
        whole.add(bytes.data(), bytes.size());
        for (std::size_t at = 0; at < size;) {
            // Pieces are 0 to 39 bytes long. A piece of 0 checks that an empty add changes
            // nothing, and one above 32 can finish a partly filled stripe and start another in a
            // single call.
            const std::size_t piece = std::min<std::size_t>(size - at, random() % 40);
            pieces.add(bytes.data() + at, piece);
            at += piece;
        }
        char hex[17];
        // The digest is printed as 16 hex digits with leading zeros, plus the closing NUL, hence
        // 17 characters. `xxhsum` prints the digest first and the file name after it, so its first
        // 16 characters are the ones to compare.
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(whole.digest()));
        EXPECT_EQ(std::string(hex), reference.out.substr(0, 16));
        EXPECT_EQ(pieces.digest(), whole.digest());
    }
}

TEST(PackedTable, ReadsBackTheMatrixOfItsText) {
    std::mt19937_64 random(17);
    struct Case {
        const char* name;
        std::string text;
    };
    std::vector<Case> cases = {
        {"header only", "gene\ta\tb\n"},
        {"no features", "gene\ng1\ng2\n"},
        {"odd values and labels with spaces", "gene\ta\tb\tc\ng 1\t1\tnan\t0\ng 2\t0.5\t1\t1\r\n"},
    };
    // Feature counts around the 64-bit word: 63 and 64 fill one word a row, 65 needs a second with
    // a single bit in use, and 200 needs four, the last with 8 bits in use (200 - 192).
    for (const int features : {1, 63, 64, 65, 200}) {
        testing::RandomTableShape shape;
        shape.vectors = 120;
        shape.features = features;
        shape.odd_row_rate = 0.1;
        shape.odd_tokens = true;
        cases.push_back({"random", testing::random_table(shape, random)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.text.substr(0, c.text.find('\n')).substr(0, 40));
        ScratchDir dir;
        write_file(dir.file("t.tsv"), c.text);
        const ProfileMatrix text = testing::load_table(dir.file("t.tsv"));
        ASSERT_NO_FATAL_FAILURE(write_packed_file(text, dir.file("t.orvpack")));
        ProfileMatrix packed;
        const Status bad = load_packed(dir.file("t.orvpack"), packed);
        ASSERT_FALSE(bad) << bad->message;
        expect_same_matrix(packed, text);
        EXPECT_EQ(table_checksum(packed), table_checksum(text));
        EXPECT_EQ(table_checksum(text).size(), 16u);
        // Packing what was read from a packed table gives the same file.
        ASSERT_NO_FATAL_FAILURE(write_packed_file(packed, dir.file("again.orvpack")));
        EXPECT_EQ(read_file(dir.file("again.orvpack")), read_file(dir.file("t.orvpack")));
        // The three entries are t.tsv, t.orvpack and again.orvpack.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3) << "no temporary left";
    }
    // The checksum tells tables apart that differ in one cell or one label.
    ScratchDir dir;
    // Each call overwrites the same t.tsv, so the path is the same for all the tables compared and
    // only their content can make the checksums differ.
    const auto checksum_of = [&](const std::string& text) {
        write_file(dir.file("t.tsv"), text);
        return table_checksum(testing::load_table(dir.file("t.tsv")));
    };
    const std::string base = checksum_of("gene\ta\tb\ng1\t1\t0\ng2\t0\t1\n");
    EXPECT_NE(checksum_of("gene\ta\tb\ng1\t1\t1\ng2\t0\t1\n"), base);
    EXPECT_NE(checksum_of("gene\ta\tb\ng1\t1\t0\ng3\t0\t1\n"), base);
    // The corner cell, the feature names and the line endings differ here while the cells and row
    // labels agree, so the checksum must not depend on them. A change of a cell or a row label, as
    // in the two cases above, must show.
    EXPECT_EQ(checksum_of("corner\tx\ty\r\ng1\t1\t0\r\ng2\t0\t1\r\n"), checksum_of("c\ta\tb\ng1\t1\t0\ng2\t0\t1\n"));
}

// The bundled example and the real tables, through the command line: the
// packed table gives the text's result bytes and report, at several
// thresholds and thread counts, and --pack reports the matrix's checksum.
// (The real tables' thresholds keep their results to a few MB.)
TEST(PackedTable, RunsLikeItsText) {
    struct Table {
        std::string path;
        std::vector<const char*> thresholds;
        std::vector<const char*> thread_counts;
    };
    std::vector<Table> tables = {
        {std::string(ORVANDEL_SOURCE_DIR) + "/examples/pangenome_small.tsv", {"0.3", "-1"}, {"1", "4"}}};
    const std::string shared = std::string(ORVANDEL_SHARED_DATA) + "/";
    // The real tables are optional: where the shared folder lacks one, its runs are left out and
    // the test goes on with the bundled example alone.
    if (file_exists(shared + "roary_27_genomes.Rtab"))
        tables.push_back({shared + "roary_27_genomes.Rtab", {"0.3"}, {"4"}});
    if (file_exists(shared + "orthofinder_26_genomes.GeneCount.tsv"))
        tables.push_back({shared + "orthofinder_26_genomes.GeneCount.tsv", {"0.8"}, {"4"}});
    for (const auto& [table, thresholds, thread_counts] : tables) {
        SCOPED_TRACE(table);
        ScratchDir dir;
        const auto pack = run_program(ORVANDEL_BINARY, {"--pack", dir.file("t.orvpack"), table});
        ASSERT_EQ(pack.exit_status, 0) << pack.out;
        EXPECT_EQ(pack.err, "");
        // The expected checksum is computed in this process from the text table, so the match
        // shows that the program packed the matrix the loader gives, not merely that it printed
        // some checksum.
        const std::string checksum = table_checksum(testing::load_table(table));
        EXPECT_NE(pack.out.find("checksum " + checksum + "\n"), std::string::npos) << pack.out;
        for (const char* threshold : thresholds) {
            for (const char* threads : thread_counts) {
                SCOPED_TRACE(std::string(threshold) + " threads " + threads);
                const auto text = run_program(ORVANDEL_BINARY, {"-t", threads, table, dir.file("text.out"), threshold});
                const auto packed =
                    run_program(ORVANDEL_BINARY, {"-t", threads, dir.file("t.orvpack"), dir.file("packed.out"), threshold});
                ASSERT_EQ(text.exit_status, 0);
                EXPECT_EQ(packed.exit_status, 0);
                EXPECT_EQ(without_echoed_path(packed.out), without_echoed_path(text.out));
                // The comparison above drops the path line from both reports, so this checks
                // separately that the packed run names the packed file it was given.
                EXPECT_NE(packed.out.find("ProfileMatrix: " + dir.file("t.orvpack") + "\n"), std::string::npos);
                EXPECT_EQ(read_file(dir.file("packed.out")), read_file(dir.file("text.out")));
            }
        }
    }
}

TEST(PackedTable, PackRefusesWhatARunRefuses) {
    ScratchDir dir;
    write_file(dir.file("ragged.tsv"), "gene\ta\tb\ng1\t1\t0\ng2\t1\n");
    write_file(dir.file("old.orvpack"), "an earlier file\n");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string console;
    };
    // Each refusal must leave old.orvpack as it was. The ragged table's third line has one value
    // under a two-feature header. With a folder that does not exist as well, the table's error is
    // still the one reported, so the table is read before the destination is opened. In the last
    // case the message names `--shard` but not `--threads`, which may go with `--pack`.
    const std::vector<Case> cases = {
        {"missing table", {"--pack", dir.file("old.orvpack"), dir.file("missing.tsv")}, "\nTable file Open Error"},
        {"ragged table", {"--pack", dir.file("old.orvpack"), dir.file("ragged.tsv")},
         "\nTable format Error: line 3 of " + dir.file("ragged.tsv") + " has 1 value fields, the header has 2\n"},
        {"folder that does not exist", {"--pack", dir.file("no/such.orvpack"), dir.file("ragged.tsv")},
         "\nTable format Error: line 3 of " + dir.file("ragged.tsv") + " has 1 value fields, the header has 2\n"},
        {"result arguments too", {"--pack", dir.file("old.orvpack"), dir.file("ragged.tsv"), "out", "0.3"},
         "\nOption Error: --pack FILE takes the table alone: orvandel --pack FILE TABLE\n"
         "Usage: orvandel [ProfileMatrix][output_file][WMI threshold]\n"},
        {"an option of the scan", {"--threads", "2", "--pack", dir.file("old.orvpack"), "--shard", "1/2", dir.file("ragged.tsv")},
         "\nOption Error: --pack FILE takes the table alone, without --shard: orvandel --pack FILE TABLE\n"
         "Usage: orvandel [ProfileMatrix][output_file][WMI threshold]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = run_program(ORVANDEL_BINARY, c.arguments);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, c.console);
        EXPECT_EQ(read_file(dir.file("old.orvpack")), "an earlier file\n");
    }
    write_file(dir.file("good.tsv"), "gene\ta\tb\ng1\t1\t0\ng2\t0\t1\n");
    // With a table that reads well, the missing folder is at last what stops the run. The three
    // files left are ragged.tsv, old.orvpack and good.tsv.
    const auto run = run_program(ORVANDEL_BINARY, {"--pack", dir.file("no/such.orvpack"), dir.file("good.tsv")});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "\nPack file open Error: " + dir.file("no/such.orvpack") + ": No such file or directory\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3) << "no temporary left";
}

// A packed file is created as any new file is, 0666 less the umask, also
// where it replaces a file of another mode.
TEST(PackedTable, PackGivesTheModeOfANewFile) {
    ScratchDir dir;
    write_file(dir.file("t.tsv"), "gene\ta\tb\ng1\t1\t0\ng2\t0\t1\n");
    struct Case {
        const char* umask;
        mode_t mode;
    };
    // The modes follow from 0666 with the umask's bits cleared: 022 gives 0644, 027 gives 0640,
    // 077 gives 0600 and 002 gives 0664.
    for (const Case c : {Case{"022", 0644}, Case{"027", 0640}, Case{"077", 0600}, Case{"002", 0664}}) {
        for (const bool replaces : {false, true}) {
            SCOPED_TRACE(std::string("umask ") + c.umask + (replaces ? ", over a file of mode 0700" : ""));
            const std::string packed = dir.file("t.orvpack");
            // The file of the previous round must go first, or the round meant to create a new
            // file would replace one instead. Removing a file that is not there is no error, which
            // covers the first round.
            std::filesystem::remove(packed);
            if (replaces) {
                write_file(packed, "an earlier file\n");
                ASSERT_EQ(chmod(packed.c_str(), 0700), 0);
            }
            // The umask is set in the shell that then becomes the program, so the test process and
            // the files it writes itself keep their own.
            const auto run = testing::shell(std::string("umask ") + c.umask + " && exec " + ORVANDEL_BINARY +
                                            " --pack " + packed + " " + dir.file("t.tsv"));
            ASSERT_EQ(run.exit_status, 0) << run.out;
            struct stat info;
            ASSERT_EQ(stat(packed.c_str(), &info), 0);
            // The mask drops the file type but keeps the set-id and sticky bits, so a stray one of
            // those would fail too. The earlier file's 0700 must not carry over: with umask 022
            // the result is 0644 in both rounds.
            EXPECT_EQ(info.st_mode & 07777, c.mode);
            EXPECT_EQ(testing::temporaries_in(dir.path()), std::vector<std::string>{});
        }
    }
}

// Offsets into a packed file of the table below: the header, then the
// sections, each 8-aligned.
constexpr std::size_t kVersionAt = 8, kByteOrderAt = 12, kFeaturesAt = 24, kWordsAt = 32, kSectionsAt = 96;

TEST(PackedTable, RefusesDamage) {
    ScratchDir dir;
    write_file(dir.file("t.tsv"), "gene\ta\tb\tc\ng1\t1\t0\t1\ng2\t0\tnan\t1\ng3\t1\t1\t0\n");
    ASSERT_EQ(run_program(ORVANDEL_BINARY, {"--pack", dir.file("good"), dir.file("t.tsv")}).exit_status, 0);
    const std::string good = read_file(dir.file("good"));
    const std::size_t size = good.size();
    // Overwrites bytes in place, so the file keeps its length and a refusal comes from the changed
    // field, not from truncation. Values with NUL bytes are passed as strings of explicit length,
    // as a plain literal would end at the first NUL.
    const auto with = [&](std::size_t at, const std::string& bytes) {
        std::string damaged = good;
        damaged.replace(at, bytes.size(), bytes);
        return damaged;
    };
    const auto flipped = [&](std::size_t at) {
        std::string damaged = good;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
        return damaged;
    };
    const std::string corrupt = "the packed table is corrupt: ";
    // A label with a NUL byte, under a checksum that matches it.
    ProfileMatrix nul_label = testing::load_table(dir.file("t.tsv"));
    // The labels are stored one after another as "g1g2g3", so index 1 is the "1" of the first
    // label. Writing the altered matrix computes a checksum that fits it, so the refusal has to
    // come from the check on the labels.
    nul_label.label_text[1] = '\0';
    std::string nul_label_bytes;
    write_packed_table(nul_label, [&](std::string_view piece) {
        nul_label_bytes.append(piece);
        return true;
    });
    struct Case {
        const char* name;
        std::string bytes;
        std::string why;
    };
    // The foreign magic keeps its first four bytes, so the file is still taken for a packed one.
    // Three features need one word a row, so a word count of 5 contradicts the header. The huge
    // feature count is 2^63 - 3, where adding 63 to round up to whole words overflows. The six
    // label bytes are padded to eight, so `size - 8` is the first label byte and `size - 1` is
    // padding.
    const std::vector<Case> cases = {
        {"cut to one byte", good.substr(0, 1), "the packed table is truncated"},
        {"cut to two bytes", good.substr(0, 2), "the packed table is truncated"},
        {"cut to three bytes", good.substr(0, 3), "the packed table is truncated"},
        {"cut in the magic", good.substr(0, 6), "the packed table is truncated"},
        {"cut in the header", good.substr(0, 50), "the packed table is truncated"},
        {"cut after the header", good.substr(0, kSectionsAt), "the packed table is truncated"},
        {"last byte missing", good.substr(0, size - 1), "the packed table is truncated"},
        {"a byte too many", good + '\0', "the packed table has bytes after its end"},
        {"foreign magic", with(4, "JUNK"), "the file starts like a packed table, but its magic number is not orvandel's"},
        {"foreign version", with(kVersionAt, std::string("\x02\0\0\0", 4)),
         "the packed table has format version 2; this orvandel reads version 1"},
        {"other byte order", with(kByteOrderAt, "\x0a\x0b\x0c\x0d"),
         "the packed table was written on a machine of the other byte order"},
        {"header that describes no table", with(kWordsAt, std::string("\x05", 1)),
         corrupt + "its header does not describe a table"},
        {"feature count whose word count wraps", with(kFeaturesAt, std::string("\xfd\xff\xff\xff\xff\xff\xff\x7f", 8)),
         corrupt + "its header does not describe a table"},
        {"a present bit flipped", flipped(kSectionsAt), corrupt + "its checksum does not match its content"},
        {"a label byte flipped", flipped(size - 8), corrupt + "its checksum does not match its content"},
        {"padding not zero", with(size - 1, "x"), corrupt + "its padding is not zero"},
        {"a label holding a NUL byte", nul_label_bytes, corrupt + "a label holds a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.file("damaged"), c.bytes);
        // An earlier result is put in place for each case, to show that a refused table leaves the
        // output file untouched.
        write_file(dir.file("out.tsv"), "earlier\n");
        const auto run = run_program(ORVANDEL_BINARY, {dir.file("damaged"), dir.file("out.tsv"), "0.1"});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, "\nTable file Read Error: " + dir.file("damaged") + ": " + c.why + "\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(dir.file("out.tsv")), "earlier\n");
    }
    // Cut short through a pipe, where no file size tells in advance.
    const auto piped = run_program("/bin/bash", {"-c", std::string(ORVANDEL_BINARY) + " <(head -c " +
                                                           std::to_string(size - 20) + " " + dir.file("good") + ") " +
                                                           dir.file("out.tsv") + " 0.1 | sed 's|/dev/fd/[0-9]*|T|'"});
    EXPECT_EQ(piped.out, "\nTable file Read Error: T: the packed table is truncated\n");
}

// Through a pipe, sections of a few MiB are read in growing pieces into
// the very matrix a file gives.
TEST(PackedTable, ReadsFromAPipeAsFromAFile) {
    ScratchDir dir;
    std::string text = "gene\tonly\tother\n";
    // Every third row holds 0.5, which is neither present nor absent, so 50000 of the 150000 rows
    // also need absent bits. With one word a row, the present bits alone take 1.2 MB, far more
    // than a pipe holds at once.
    for (int k = 0; k < 150000; ++k) text += "g" + std::to_string(k) + (k % 3 == 0 ? "\t1\t0\n" : k % 3 == 1 ? "\t0\t0.5\n" : "\t1\t1\n");
    write_file(dir.file("t.tsv"), text);
    const ProfileMatrix from_text = testing::load_table(dir.file("t.tsv"));
    write_packed_file(from_text, dir.file("t.orvpack"));
    const std::string packed = read_file(dir.file("t.orvpack"));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The writer needs its own thread, since a write to a full pipe blocks until someone reads. A
    // write may take fewer bytes than offered, so the position moves on by what was taken, and
    // closing the write end gives the reader its end of file.
    std::thread writer([&] {
        for (std::size_t at = 0; at < packed.size();) {
            const ssize_t put = write(ends[1], packed.data() + at, std::min<std::size_t>(packed.size() - at, 65536));
            if (put <= 0) break;
            at += static_cast<std::size_t>(put);
        }
        close(ends[1]);
    });
    ProfileMatrix from_pipe;
    const Status status = load_packed("/dev/fd/" + std::to_string(ends[0]), from_pipe);
    // The join comes before any ASSERT, because returning with the thread still joinable would end
    // the whole process. The read end closes only after it, so the writer never writes to a pipe
    // without a reader, which would raise SIGPIPE.
    writer.join();
    close(ends[0]);
    ASSERT_FALSE(status.has_value()) << status->message;
    expect_same_matrix(from_pipe, from_text);
}

// A random matrix whose packed form passes 8 MiB, the size from which a
// read on several threads takes its pages and its checksum in parallel.
// Every 50th row is impure, with its first cell unknown.
ProfileMatrix large_random_matrix() {
    std::mt19937_64 random(29);
    ProfileMatrix m;
    m.vector_count = 12000;
    m.feature_count = 6397;
    // 6397 features are 99 full words and 61 bits, so 100 words a row; 12000 rows of 800 bytes
    // give 9.6 MB of present bits, past 8 MiB before the other sections count.
    m.words_per_row = words_for_features(m.feature_count);
    const std::size_t rows = static_cast<std::size_t>(m.vector_count);
    const std::size_t words = static_cast<std::size_t>(m.words_per_row);
    m.present_bits.resize(rows * words);
    m.feature_ones.assign(static_cast<std::size_t>(m.feature_count), 0);
    m.label_offsets.push_back(0);
    for (std::size_t r = 0; r < rows; ++r) {
        const bool pure = r % 50 != 7;
        m.row_is_pure.push_back(pure ? 1 : 0);
        // The slot is the row's index among the impure rows, so it must be taken before this row's
        // absent words are appended: row 7 gets 0, row 57 gets 1. Pure rows store no absent words
        // and get -1.
        m.absent_slot.push_back(pure ? -1 : static_cast<std::int64_t>(m.absent_bits.size() / words));
        for (std::size_t w = 0; w < words; ++w) {
            // Clears the bits past the last feature in the row's last word. Without it, the count
            // below would index `feature_ones` beyond its 6397 entries.
            const std::uint64_t valid = w + 1 == words ? tail_mask(m.feature_count) : ~0ull;
            std::uint64_t present = random() & valid;
            if (!pure && w == 0) present &= ~1ull;
            m.present_bits[r * words + w] = present;
            // In an impure row, bit 0 of the first word is cleared in both the present and the
            // absent bits, which is how an unknown cell is held. Every other valid bit is set in
            // exactly one of the two.
            if (!pure) m.absent_bits.push_back(~present & valid & (w == 0 ? ~1ull : ~0ull));
            for (int b = 0; b < 64; ++b)
                if (present >> b & 1) ++m.feature_ones[w * 64 + static_cast<std::size_t>(b)];
        }
        m.label_text += "gene_" + std::to_string(r);
        // There is one offset more than there are rows: label r lies between offsets r and r + 1,
        // so "gene_0" runs from 0 to 6.
        m.label_offsets.push_back(m.label_text.size());
    }
    for (const std::int64_t ones : m.feature_ones) m.total_ones += ones;
    return m;
}

// A table large enough to be read on several threads gives the same
// matrix, and every damage the same message, as on one.
TEST(PackedTable, LargeTableReadsAlikeOnAnyThreadCount) {
    ScratchDir dir;
    const ProfileMatrix original = large_random_matrix();
    ASSERT_NO_FATAL_FAILURE(write_packed_file(original, dir.file("good")));
    const std::string good = read_file(dir.file("good"));
    // Guards the premise of the test: a smaller file would be read without the parallel path and
    // the thread counts would prove nothing.
    ASSERT_GT(good.size(), std::size_t{8} << 20);
    const std::size_t bits_end = kSectionsAt + original.present_bits.size() * 8;
    const auto flipped = [&](std::size_t at) {
        std::string damaged = good;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x04);
        return damaged;
    };
    const std::string mismatch = "the packed table is corrupt: its checksum does not match its content";
    struct Case {
        const char* name;
        std::string bytes;
        std::string why;  // empty: read whole
    };
    // The damage is spread so that different parts of a divided read meet it: the first byte of
    // the bits, one 5 MiB in, the last one, and the sections after them. The cut at 3 MiB + 5
    // falls inside a word. Padding is at most 7 bytes, so the ninth byte from the end is a label
    // byte.
    const std::vector<Case> cases = {
        {"whole", good, ""},
        {"first bit flipped", flipped(kSectionsAt), mismatch},
        {"a bit flipped mid-way", flipped(kSectionsAt + (std::size_t{5} << 20) + 3), mismatch},
        {"last bit byte flipped", flipped(bits_end - 1), mismatch},
        {"an absent bit flipped", flipped(bits_end + 5), mismatch},
        {"a label byte flipped", flipped(good.size() - 9), mismatch},
        {"cut in the bits", good.substr(0, kSectionsAt + (std::size_t{3} << 20) + 5), "the packed table is truncated"},
        {"cut at the end of the bits", good.substr(0, bits_end), "the packed table is truncated"},
        {"last byte missing", good.substr(0, good.size() - 1), "the packed table is truncated"},
        {"a byte too many", good + '\0', "the packed table has bytes after its end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.file("t.orvpack"), c.bytes);
        for (const int threads : {1, 2, 7}) {
            SCOPED_TRACE(threads);
            ProfileMatrix read;
            const Status status = load_packed(dir.file("t.orvpack"), read, threads);
            if (c.why.empty()) {
                ASSERT_FALSE(status) << status->message;
                expect_same_matrix(read, original);
                EXPECT_EQ(table_checksum(read), table_checksum(original));
            } else {
                ASSERT_TRUE(status);
                EXPECT_EQ(status->message, "\nTable file Read Error: P: " + c.why + "\n");
                // A caller must not find a half-filled matrix after a refusal, even when the
                // damage shows only once the bits have been read.
                EXPECT_EQ(read.vector_count, 0) << "nothing kept of a refused table";
            }
        }
    }
}

// Appends the lowest `size` bytes of the value, lowest first, whatever the machine's own order:
// 0x0A0B0C0D with size 4 becomes 0D 0C 0B 0A.
void put_le(std::string& bytes, std::uint64_t value, int size) {
    for (int k = 0; k < size; ++k) bytes += static_cast<char>(value >> (8 * k));
}

// A header alone, through a pipe, that claims 2^28 genes (6 GiB of
// sections): memory is taken only as bytes come, so the run reports the
// cut well within an address space of 1 GB.
TEST(PackedTable, HeaderFromAPipeTakesNoMemoryBeforeItsBytes) {
    if (testing::kSanitizerReservesAddressSpace) GTEST_SKIP() << "sanitizers reserve more address space than the limit";
    const std::uint64_t genes = std::uint64_t{1} << 28;
    const auto padded = [](std::uint64_t size) { return (size + 7) & ~std::uint64_t{7}; };
    // Per gene the sections take 8 bytes of present bits, 8 of absent slot, 1 of purity, 8 of
    // label offset and 1 of label, 26 in all, or 6.5 GiB for 2^28 genes. The size must agree with
    // the other header fields, so that the header is accepted and reading gets as far as the
    // sections.
    const std::uint64_t file_size = 96 + padded(genes * 8) + padded(genes * 8) + padded(genes) + padded(8) +
                                    padded((genes + 1) * 8) + padded(genes);
    std::string header(reinterpret_cast<const char*>(kPackedTableMagic), 8);
    put_le(header, 1, 4);                // version
    put_le(header, 0x0A0B0C0D, 4);       // byte order
    put_le(header, genes, 8);            // vector_count
    put_le(header, 1, 8);                // feature_count
    put_le(header, 1, 8);                // words_per_row
    put_le(header, 0, 8);                // impure rows
    put_le(header, 0, 8);                // total ones
    put_le(header, genes, 8);            // label text size
    put_le(header, file_size, 8);
    // Zero will do as the checksum, since the missing sections are reported before there is any
    // content to compare it with.
    put_le(header, 0, 8);                // checksum
    header.append(16, '\0');
    ASSERT_EQ(header.size(), 96u);
    ScratchDir dir;
    write_file(dir.file("header"), header);
    // `ulimit -v` counts in KiB, so this is about 1 GB, and reserving the claimed sections up
    // front would fail. The program is last in the pipeline, so the exit status is its own.
    const auto run = testing::shell("ulimit -v 1000000; cat " + dir.file("header") + " | " + ORVANDEL_BINARY +
                                    " /dev/stdin " + dir.file("o.tsv") + " 0.3");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "\nTable file Read Error: /dev/stdin: the packed table is truncated\n");
    EXPECT_FALSE(file_exists(dir.file("o.tsv")));
}

}  // namespace
}  // namespace orvandel
