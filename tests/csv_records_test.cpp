// The vector CSV record reader against what the records hold, and the
// whole roary-csv reader with it against the same reader parsing every
// field one by one (its oracle), on random tables full of what makes CSV
// hard: quotes, doubled quotes, commas and line breaks inside quotes, CR
// LF, empty cells quoted and not, and broken records.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "matrix/csv_records.h"
#include "matrix/csv_table_reader.h"
#include "matrix/profile_matrix.h"
#include "matrix/table_stream.h"
#include "test_support.h"

namespace orvandel {
namespace {

// The sanitizer builds run all of this many times slower, a read's stream
// buffers most of all: there fewer records and tables, at a coarser
// choice of lengths.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRecords = 40, kTables = 1, kMostLengthStep = 48;
#else
constexpr int kRecords = 120, kTables = 5, kMostLengthStep = 6;
#endif

// One record of Gene, Annotation, "No. isolates" and the genomes, with the
// presence of each genome's cell and where the label's field starts.
struct Record {
    std::string text;
    std::vector<bool> present;
    std::size_t gene_field = 0, annotation_field = 0;
};

// A quoted field, with line breaks in it unless `one_line`.
std::string random_quoted(std::mt19937_64& random, bool may_be_empty, bool one_line = false) {
    static const char* const pieces[] = {"a", "b", ",", "\"\"", "locus_1", "\n", "\r\n", "\r"};
    std::string text = "\"";
    const int count = static_cast<int>(random() % 5) + (may_be_empty ? 0 : 1);
    for (int k = 0; k < count; ++k) text += pieces[random() % (one_line ? 5 : 8)];
    return text + "\"";
}

// A cell with something in it, or without. Most keep to one line, so
// that whole blocks of them go the reader's short way.
std::string random_cell(std::mt19937_64& random, bool present) {
    if (!present) return random() % 4 == 0 ? "" : "\"\"";
    switch (random() % 16) {
        case 0: return "x";
        case 1: return "G1_0\r";  // a CR that ends no line is text
        case 2: return random_quoted(random, false);
        default: return random_quoted(random, false, true);
    }
}

Record random_record(std::mt19937_64& random, int genomes) {
    Record record;
    record.text = random() % 3 == 0 ? "g" + std::to_string(random() % 100) : "\"g\"\"" + std::to_string(random() % 100) + "\"";
    if (random() % 64 == 0) record.text = "\"g\n\"";  // a label no node table can hold
    record.annotation_field = record.text.size() + 1;
    // The annotation kept on one line (one that breaks lines is refused),
    // the metadata column after it not.
    record.text += "," + random_quoted(random, true, true) + "," + (random() % 2 ? random_quoted(random, true) : "");
    for (int g = 0; g < genomes; ++g) {
        const bool present = random() % 2 == 0;
        record.present.push_back(present);
        record.text += "," + random_cell(random, present);
    }
    record.text += random() % 3 == 0 ? "\r\n" : "\n";
    return record;
}

TEST(CsvRecords, TheVectorReaderReadsWhatTheRecordHolds) {
    const CsvRecordReader reader = csv_record_reader();
    if (reader == nullptr) GTEST_SKIP() << "this build or CPU has no vector record reader";
    std::mt19937_64 random(4180);
    for (int round = 0; round < kRecords; ++round) {
        const int genomes = 1 + static_cast<int>(random() % 140);
        const Record record = random_record(random, genomes);
        CsvRecordShape shape;
        shape.columns = 3 + genomes;
        shape.first_genome = 3;
        shape.gene_column = 0;
        shape.annotation_column = 1;
        std::vector<std::uint64_t> expected(static_cast<std::size_t>(words_for_features(genomes)), 0);
        for (int g = 0; g < genomes; ++g)
            if (record.present[static_cast<std::size_t>(g)]) expected[static_cast<std::size_t>(g / 64)] |= std::uint64_t{1} << (g % 64);
        const std::string after = "\"next\",\"record\"" + std::string(70, ',') + "\n";
        // At every offset from a 64-byte boundary, and with the text
        // ending at every byte from the record's end on: the reader may
        // refuse a record too near the end, never misread one.
        for (std::size_t offset = 0; offset < 64; ++offset) {
            const std::string full = std::string(offset, '\n') + record.text + after;
            for (std::size_t size = offset + record.text.size(); size <= full.size(); ++size) {
                // Exactly `size` bytes, so that a read past them is caught
                // by the sanitizer builds.
                std::vector<char> text(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
                std::vector<std::uint64_t> words(expected.size() + 1, ~std::uint64_t{0});
                CsvRecordFound found;
                const bool taken = reader(text.data() + offset, text.data() + text.size(), shape, words.data(), found);
                if (size == full.size()) {
                    ASSERT_TRUE(taken) << record.text;
                }
                if (!taken) continue;
                words.pop_back();  // the reader's to write anything into
                ASSERT_EQ(words, expected) << record.text;
                ASSERT_EQ(found.next - text.data(), static_cast<std::ptrdiff_t>(offset + record.text.size())) << record.text;
                ASSERT_EQ(found.gene_field - text.data(), static_cast<std::ptrdiff_t>(offset)) << record.text;
                ASSERT_EQ(found.annotation_field - text.data(), static_cast<std::ptrdiff_t>(offset + record.annotation_field));
                ASSERT_EQ(found.newlines, std::count(record.text.begin(), record.text.end(), '\n')) << record.text;
            }
        }
    }
}

// A record that the field-by-field parse refuses, or reads otherwise than
// as a well-formed record, the vector reader does not take.
TEST(CsvRecords, TheVectorReaderLeavesBrokenRecords) {
    const CsvRecordReader reader = csv_record_reader();
    if (reader == nullptr) GTEST_SKIP() << "this build or CPU has no vector record reader";
    // Gene, a long metadata column, then three genomes: the faults come
    // after whole blocks of good text.
    CsvRecordShape shape;
    shape.columns = 5;
    shape.first_genome = 2;
    shape.gene_column = 0;
    const std::string start = "g,\"" + std::string(80, 'p') + "\",";
    const std::string cases[] = {
        "a\"b,c,d\n",       // a quote inside an unquoted cell
        "a\"\",c,d\n",      // two, as if a quoted cell followed text
        "\"ab\"c,c,d\n",    // text after a closing quote
        "\"ab\"\rc,c,d\n",  // a CR after a closing quote that ends no line
        "\"ab\" ,c,d\n",    // a space after one
        "c,d\n",            // a field short
        "c,d,e,f\n",        // a field over
        "\"open,c,d\n",     // a quote still open at the end
        std::string("a\0b,c,d\n", 8),      // a NUL byte, which a file's reader must find
        std::string("\"a\0b\",c,d\n", 10),  // the same inside quotes
    };
    const std::string good = start + "a,\"b\",\"\"\n";
    for (const std::string& bad : cases) {
        const std::string text = start + bad + good + good;
        std::vector<std::uint64_t> words(2);
        CsvRecordFound found;
        EXPECT_FALSE(reader(text.data(), text.data() + text.size(), shape, words.data(), found)) << bad;
    }
    const std::string empty_line = "\n" + good + good;
    std::vector<std::uint64_t> words(2);
    CsvRecordFound found;
    EXPECT_FALSE(reader(empty_line.data(), empty_line.data() + empty_line.size(), shape, words.data(), found));
    // The same faults amid whole blocks of plain genome cells, at every
    // byte of a block, across its end too.
    CsvRecordShape plain;
    plain.columns = 42;
    plain.first_genome = 2;
    plain.gene_column = 0;
    for (const std::string& fault : {std::string("a\"\""), std::string("\"ab\"c"), std::string("\"\"c"),
                                    std::string("\"a\"\"b\"c"), std::string("\"a\0b\"", 5)}) {
        for (std::size_t shift = 0; shift < 70; ++shift) {
            std::string record = "g,\"" + std::string(shift, 'p') + "\"";
            for (int cell = 0; cell < 40; ++cell) record += cell == 20 ? "," + fault : std::string(",\"xy\"");
            const std::string text = record + "\n" + record + "\n";
            std::vector<std::uint64_t> cells(2);
            EXPECT_FALSE(reader(text.data(), text.data() + text.size(), plain, cells.data(), found)) << fault << " " << shift;
        }
    }
    // The good record itself is taken.
    const std::string goods = good + good;
    ASSERT_TRUE(reader(goods.data(), goods.data() + goods.size(), shape, words.data(), found));
    EXPECT_EQ(words[0], 0b011u);
}


struct Read {
    std::string status;
    ProfileMatrix matrix;
    GeneAnnotations annotations;
};

Read read_csv(const std::string& text, int threads, std::size_t chunk, bool vector_records) {
    Read read;
    TableStream stream;
    stream.open_memory(text.data(), text.size());
    const Status status = read_roary_csv(stream, "t.csv", threads, read.matrix, &read.annotations, nullptr, chunk,
                                         vector_records);
    if (status) read.status = status->message;
    return read;
}

// Random tables, and every way of breaking them off: read with the vector
// reader, on one thread or on several, in runs of any size, each gives the
// field-by-field reader's matrix and annotations, or its very message.
TEST(CsvRecords, TheReaderWithVectorRecordsReadsAsTheFieldByFieldOne) {
    std::mt19937_64 random(16);
    for (int round = 0; round < kTables; ++round) {
        const int genomes = 1 + static_cast<int>(random() % 80);
        std::string text = "Gene,Annotation,No. isolates";
        for (int g = 0; g < genomes; ++g) text += ",\"genome " + std::to_string(g) + "\"";
        text += random() % 2 ? "\r\n" : "\n";
        for (int r = 0; r < 8; ++r) {
            std::string record = random_record(random, genomes).text;
            static const char* const faults[] = {"\"", "\"\"", ",", "\n", "\r"};
            if (random() % 6 == 0) record.insert(random() % record.size(), faults[random() % 5]);
            text += record;
        }
        for (std::size_t size = 0; size <= text.size(); size += 1 + random() % kMostLengthStep) {
            const std::string part = text.substr(0, size);
            const Read oracle = read_csv(part, 1, std::size_t{1} << 20, false);
            // In runs of 97 bytes at every fourth length or so, on threads
            // at a few (whose start is slow under the sanitizers).
            const int way = static_cast<int>(random() % 64);
            const Read fast = way == 0  ? read_csv(part, 3, 97, true)
                              : way < 16 ? read_csv(part, 1, 97, true)
                                         : read_csv(part, 1, std::size_t{1} << 20, true);
            ASSERT_EQ(fast.status, oracle.status) << part;
            ASSERT_EQ(fast.matrix.label_text, oracle.matrix.label_text) << part;
            ASSERT_EQ(fast.matrix.present_bits, oracle.matrix.present_bits) << part;
            ASSERT_EQ(fast.matrix.feature_ones, oracle.matrix.feature_ones) << part;
            ASSERT_EQ(fast.annotations.values, oracle.annotations.values) << part;
        }
    }
}

// A table file is read in windows by pread; in windows as small as a few
// bytes, on one thread or on several, broken off anywhere, with a NUL
// byte somewhere (which leaves it to the stream), it reads as the stream
// reads it, field by field.
TEST(CsvRecords, AFileReadInWindowsReadsAsTheStream) {
    std::mt19937_64 random(1617);
    testing::ScratchDir dir;
    const std::string path = dir.file("t.csv");
    const auto read_file = [&](const std::string& text, int threads, std::size_t window, bool vector_records) {
        testing::write_file(path, text);
        Read read;
        TableStream stream;
        EXPECT_TRUE(stream.open(path));
        const Status status = read_roary_csv(stream, "t.csv", threads, read.matrix, &read.annotations, nullptr, window,
                                             vector_records);
        if (status) read.status = status->message;
        return read;
    };
    for (int round = 0; round < 3 * kTables; ++round) {
        const int genomes = 1 + static_cast<int>(random() % 80);
        std::string text = "\"Gene\",\"Annotation\",\"No. isolates\"";
        for (int g = 0; g < genomes; ++g) text += ",g" + std::to_string(g);
        text += "\n";
        // Whole and sound, with a NUL byte somewhere, or with faults and
        // broken off anywhere.
        const int kind = round % 3;
        for (int r = 0; r < 20; ++r) {
            std::string record = random_record(random, genomes).text;
            if (kind == 2 && random() % 12 == 0) record.insert(random() % record.size(), 1, "\",\n"[random() % 3]);
            text += record;
        }
        if (kind == 1) text.insert(random() % text.size(), 1, '\0');
        const std::string part = kind == 2 ? text.substr(0, random() % text.size()) : text;
        const Read oracle = read_csv(part, 1, std::size_t{1} << 20, false);  // from memory: the stream
        for (const auto& [threads, window] : {std::pair{3, std::size_t{1}}, std::pair{3, std::size_t{61}},
                                              std::pair{1, std::size_t{61}}, std::pair{1, std::size_t{4096}},
                                              std::pair{3, std::size_t{0}}}) {
            const Read windows = read_file(part, threads, window, true);
            ASSERT_EQ(windows.status, oracle.status) << part;
            ASSERT_EQ(windows.matrix.label_text, oracle.matrix.label_text) << part;
            ASSERT_EQ(windows.matrix.present_bits, oracle.matrix.present_bits) << part;
            ASSERT_EQ(windows.matrix.feature_ones, oracle.matrix.feature_ones) << part;
            ASSERT_EQ(windows.annotations.values, oracle.annotations.values) << part;
        }
    }
}

}  // namespace
}  // namespace orvandel
