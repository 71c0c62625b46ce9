#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <unistd.h>

#include "output/number_format.h"
#include "output/result_lines.h"
#include "run/progress_report.h"

namespace orvandel {
namespace {

std::string with_printf(double value) {
    char text[400];
    std::snprintf(text, sizeof text, "%.10f", value);
    return text;
}

std::string with_ours(double value) {
    std::string text;
    append_fixed10(text, value);
    return text;
}

TEST(Fixed10, PrintsWhatPrintfPrints) {
    std::vector<double> values = {0.0, -0.0, 1e-17, -1e-17, 5e-11, -5e-11, 1.0, 0.99999999995,
                                  0.4168321449, 123456789.123456789, 1e300, -1e300,
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN()};
    // Exact ties at the tenth decimal: odd multiples of 2^-k for k >= 11
    // end in a 5 just past it, and must round half to even.
    for (int k = 11; k <= 40; ++k)
        for (std::int64_t q = 1; q < 4000; q += 2) values.push_back(std::ldexp(static_cast<double>(q), -k));
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(-1.5, 1.5);
    for (int k = 0; k < 200000; ++k) values.push_back(unit(random));
    for (int k = 0; k < 20000; ++k) values.push_back(std::ldexp(unit(random), -static_cast<int>(random() % 60)));
    // Twice: the second pass reads many texts back from the memory of
    // recent values.
    for (int pass = 0; pass < 2; ++pass)
        for (const double value : values) ASSERT_EQ(with_ours(value), with_printf(value)) << value;
}

// The in-place line writer against one append_result_line a pair: labels
// around the 16 bytes it copies at once, the last label of the text (no
// 16 bytes after it), empty and long labels, and scores its digits do not
// take (non-finite, a billion and more) between ordinary ones.
TEST(PlainResultLines, AreTheLinesOneByOne) {
    ProfileMatrix matrix;
    const std::vector<std::string> labels = {"", "a", std::string(15, 'b'), std::string(16, 'c'),
                                             std::string(17, 'd'), std::string(300, 'e'), "gene_7", "z"};
    matrix.label_offsets.push_back(0);
    for (const std::string& label : labels) {
        matrix.label_text += label;
        matrix.label_offsets.push_back(matrix.label_text.size());
    }
    matrix.vector_count = static_cast<std::int64_t>(labels.size());
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::vector<double> scores = {0.0019581046, -0.0, 1.0, 0.99999999995, nan, 12.5, -inf, 2e9, -3.25e-11,
                                        123456789.5, 1e300};
    std::vector<PairRecord> records;
    std::mt19937_64 random(3);
    for (int k = 0; k < 400; ++k) {
        PairRecord record;
        record.row_a = static_cast<std::int64_t>(random() % labels.size());
        record.row_b = static_cast<std::int64_t>(random() % labels.size());
        record.wmi = scores[random() % scores.size()];
        records.push_back(record);
    }
    // Every batch size, from an output that already holds text.
    for (std::size_t batch : {std::size_t{1}, std::size_t{3}, std::size_t{64}, records.size()}) {
        std::string expected = "earlier\n", ours = "earlier\n";
        for (std::size_t from = 0; from < records.size(); from += batch) {
            const std::span<const PairRecord> part =
                std::span<const PairRecord>(records).subspan(from, std::min(batch, records.size() - from));
            for (const PairRecord& r : part) append_result_line(expected, matrix.label(r.row_a), matrix.label(r.row_b), r.wmi);
            append_plain_result_lines(matrix, part, ours);
        }
        ASSERT_EQ(ours, expected) << "batches of " << batch;
    }
}

TEST(ProgressLine, ProjectsThePassRate) {
    // 25 vectors: after row 10, 195 of 300 pairs are done; 13 passed.
    EXPECT_EQ(progress_line(10, 25, expected_total_answer(195, 300, 13)),
              "10 / 25 complete\texpected_total_answer=20\n");
}

// The console is written at the first line and at the end of the scan,
// whatever the pace, with every line in order; nothing is lost between.
TEST(ConsoleProgress, WritesTheFirstLineAtOnceAndEveryLineAtTheEnd) {
    for (const std::int64_t genes : {100, 105, 109}) {
        SCOPED_TRACE("genes " + std::to_string(genes));
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        const auto on_disk = [&] {
            std::string text(1 << 16, '\0');
            const ssize_t got = ::pread(fileno(file), text.data(), text.size(), 0);
            text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            return text;
        };
        ByteWriter console(fileno(file), false);
        ConsoleProgress progress(console, genes * (genes - 1) / 2);
        std::string expected;
        for (std::int64_t rows = 10; rows <= genes; rows += 10) {
            ASSERT_FALSE(progress.report({rows, genes, 0, 0}));
            expected += progress_line(rows, genes, 0);
            if (rows == 10) {
                EXPECT_EQ(on_disk(), expected);
            }
        }
        ASSERT_FALSE(progress.finish());
        EXPECT_EQ(on_disk(), expected);
        std::fclose(file);
    }
}

}  // namespace
}  // namespace orvandel
