#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <random>

#include "output/number_format.h"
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

TEST(ProgressLine, ProjectsThePassRate) {
    // 25 vectors: after row 10, 195 of 300 pairs are done; 13 passed.
    EXPECT_EQ(progress_line(10, 25, expected_total_answer(195, 300, 13)),
              "10 / 25 complete\texpected_total_answer=20\n");
}

}  // namespace
}  // namespace orvandel
