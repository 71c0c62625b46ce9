// The pieces of the run summary: JSON strings from any bytes, and the
// histogram whose upper counts must agree with what a threshold keeps.
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

#include "output/json_text.h"
#include "output/score_histogram.h"

namespace orvandel {
namespace {

// Appending to an empty string leaves just the quoted text, so each expected value below includes
// its own pair of quotes.
std::string json(std::string_view bytes) {
    std::string out;
    append_json_string(out, bytes);
    return out;
}

TEST(JsonString, EscapesWhatJsonNeedsAndEveryByteThatIsNoUtf8) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    // The case with a zero byte passes its length, 22, because a string built from the bare
    // literal would stop at that byte. In the same case 0x7f stays as it is, since JSON demands
    // escapes only for control bytes below 0x20.
    const std::vector<Case> cases = {
        {"", "\"\""},
        {"plain text/with spaces & <marks>", "\"plain text/with spaces & <marks>\""},
        {"quote \" backslash \\", "\"quote \\\" backslash \\\\\""},
        {"\n\t\r\b\f", "\"\\n\\t\\r\\b\\f\""},
        {std::string("nul \0 one \x01 us \x1f del \x7f", 22), "\"nul \\u0000 one \\u0001 us \\u001f del \x7f\""},
        // Well-formed UTF-8 of two, three and four bytes is kept.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa7\xac \xef\xbf\xbf \xf4\x8f\xbf\xbf",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa7\xac \xef\xbf\xbf \xf4\x8f\xbf\xbf\""},
        // Anything else, byte by byte.
        {"latin-1 caf\xe9", "\"latin-1 caf\\u00e9\""},
        {"\x80 lone continuation", "\"\\u0080 lone continuation\""},
        {"cut \xc3", "\"cut \\u00c3\""},
        {"cut \xe2\x82", "\"cut \\u00e2\\u0082\""},
        {"overlong \xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf",
         "\"overlong \\u00c0\\u00af \\u00e0\\u0080\\u00af \\u00f0\\u0080\\u0080\\u00af\""},
        {"surrogate \xed\xa0\x80", "\"surrogate \\u00ed\\u00a0\\u0080\""},
        {"too high \xf4\x90\x80\x80 \xf5\x80\x80\x80", "\"too high \\u00f4\\u0090\\u0080\\u0080 \\u00f5\\u0080\\u0080\\u0080\""},
        {"\xff\xfe", "\"\\u00ff\\u00fe\""},
        // A bad lead does not swallow the good sequence after it.
        {"\xe2\xc3\xa9", "\"\\u00e2\xc3\xa9\""},
    };
    for (const Case& c : cases) EXPECT_EQ(json(c.bytes), c.expected) << c.bytes;
}

TEST(ScoreHistogram, CountsFromBinKUpAreWhatThresholdKOver100Keeps) {
    // The neighbour just under 0.3 must land in bin 29 and 0.3 itself in bin 30, or a threshold of
    // 0.30 would disagree with the bins. 2.0 is the largest score, so it alone decides how many
    // bins there are: 0 to 200.
    std::vector<double> scores = {0.0, -0.0, 0.3, std::nextafter(0.3, 0.0), 0.29, 0.01, 0.99, 1.0, 1.0,
                                  std::nextafter(1.0, 0.0), 1.5, 2.0};
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> unit(0.0, 1.2);
    for (int k = 0; k < 20000; ++k) scores.push_back(unit(random));
    // Scores right at and beside every edge.
    for (int k = 0; k <= 120; ++k) {
        // The edge goes through decimal text, as the thresholds below do, so both sides compare
        // the same double.
        const double edge = std::strtod(std::to_string(k / 100.0).c_str(), nullptr);
        scores.push_back(edge);
        // For k = 0 this is the tiny negative number next to zero, the one score that negative()
        // has to report.
        scores.push_back(std::nextafter(edge, -1.0));
        scores.push_back(std::nextafter(edge, 2.0));
    }
    ScoreHistogram histogram;
    for (const double score : scores) histogram.add(score);
    const std::vector<std::int64_t>& counts = histogram.counts();
    ASSERT_EQ(counts.size(), 201u) << "bins up to the one holding 2.0";
    for (std::size_t k = 0; k < counts.size(); ++k) {
        char threshold_text[48];
        // Bin 5 gives "0.05" and bin 123 gives "1.23"; without the zero padding bin 5 would read
        // as 0.5.
        std::snprintf(threshold_text, sizeof threshold_text, "%zu.%02zu", k / 100, k % 100);
        const double threshold = std::strtod(threshold_text, nullptr);
        std::int64_t kept = 0, from_bins = 0;
        for (const double score : scores) kept += score >= threshold;
        // A suffix sum: the bins from k up must hold exactly the scores at or above k / 100, so
        // one score in a wrong bin shows at the edge it crossed.
        for (std::size_t b = k; b < counts.size(); ++b) from_bins += counts[b];
        ASSERT_EQ(from_bins, kept) << "threshold " << threshold_text;
    }
    EXPECT_EQ(histogram.negative(), 1) << "the score just below 0";
    EXPECT_EQ(histogram.total(), static_cast<std::int64_t>(scores.size()));
}

TEST(ScoreHistogram, KeepsNegativeAndNanApartAndMerges) {
    ScoreHistogram a, b;
    for (const double score : {-1e-17, -0.5, std::numeric_limits<double>::quiet_NaN(), -0.0, 0.005})
        a.add(score);
    b.add(1.234);
    b.add(0.0);
    // Only bin 0 is in use here, yet there are 100 bins: the histogram does not shrink to its
    // highest score. Bin 0 holds -0.0 and 0.005, while -1e-17 counts as negative however close to
    // zero it is.
    EXPECT_EQ(a.counts().size(), 100u);
    EXPECT_EQ(a.counts()[0], 2);
    EXPECT_EQ(a.negative(), 2);
    EXPECT_EQ(a.not_a_number(), 1);
    a.merge(b);
    // 1.234 falls in bin 123, so merging has to lengthen a to 124 bins. The total of 7 is a's five
    // scores, negatives and NaN included, plus b's two.
    EXPECT_EQ(a.counts().size(), 124u);
    EXPECT_EQ(a.counts()[0], 3);
    EXPECT_EQ(a.counts()[123], 1);
    EXPECT_EQ(a.total(), 7);
}

}  // namespace
}  // namespace orvandel
