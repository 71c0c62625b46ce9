// The straightforward program: the table as rows of doubles, one thread, a
// walk through both rows for every pair, printf for every line. It is the
// speed baseline of the benchmarks and an independent oracle for the tests.
// Tables must be well formed (every line with the header's field count).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Empty fields are dropped, so "a\t\tb" gives two fields, not three. A trailing carriage return
// stays in the last field, where strtod still reads "1\r" as 1.
std::vector<std::string> split_fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string current;
    for (const char ch : line) {
        if (ch == '\t') {
            if (!current.empty()) fields.push_back(current);
            current.clear();
        } else {
            current.push_back(ch);
        }
    }
    if (!current.empty()) fields.push_back(current);
    return fields;
}

// Gives p * log2(p), which is zero or negative for p in (0, 1], so callers negate the sum; p =
// 0.25 gives -0.5. Callers must keep p = 0 out, because log(0) is minus infinity and its product
// with 0 is NaN.
double entropy_term(double p) { return std::log(p) * p / std::log(2.0); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::printf("Usage: orvandel [ProfileMatrix][output_file][WMI threshold]\n");
        return 1;
    }
    const double threshold = std::strtod(argv[3], nullptr);
    std::ifstream table(argv[1]);
    if (!table) {
        std::printf("\nTable file Open Error");
        return 1;
    }
    std::string line;
    std::int64_t lines = 0, header_fields = 0;
    // The first pass only counts, because the arrays below are sized once, before any cell is
    // stored.
    while (std::getline(table, line)) {
        if (lines == 0) header_fields = static_cast<std::int64_t>(split_fields(line).size());
        ++lines;
    }
    table.close();
    const std::int64_t n = lines - 1, features = header_fields - 1;
    std::ifstream again(argv[1]);
    FILE* out = std::fopen(argv[2], "w");
    if (!out) {
        std::printf("\nOut file open Error\n");
        return 1;
    }
    std::vector<std::string> labels(n);
    // Row-major cells: row r, feature c lies at r * features + c. A cell that a line does not
    // supply stays 0.
    std::vector<double> values(n * features, 0.0);
    std::vector<std::int64_t> ones(features, 0);
    std::int64_t total_ones = 0, q = 0;
    while (std::getline(again, line)) {
        if (q > 0) {
            const std::vector<std::string> fields = split_fields(line);
            labels[q - 1] = fields[0];
            // Field 0 is the label, so feature k - 1 comes from field k. The bound on features
            // keeps a longer line from spilling into the next row's cells.
            for (std::int64_t k = 1; k < static_cast<std::int64_t>(fields.size()) && k <= features; ++k) {
                const double v = std::strtod(fields[k].c_str(), nullptr);
                values[(q - 1) * features + k - 1] = v;
                if (v == 1) {
                    ++ones[k - 1];
                    ++total_ones;
                }
            }
        }
        ++q;
    }
    std::printf("row is %lld; col is %lld\n\n", (long long)n, (long long)features);
    std::printf("Array complete, Calculation starts\n\n");
    const std::int64_t pairs_total = (n - 1) * n / 2;
    std::vector<std::int64_t> weight(features, 0);
    std::uint64_t total_weight = 0;
    for (std::int64_t c = 0; c < features; ++c) {
        // Integer division, so the remainder is lost: 10 ones in the table and 3 in the column
        // give weight 3. Rarer features weigh more, and a column without ones gets 0 instead of a
        // division by zero.
        weight[c] = ones[c] == 0 ? 0 : total_ones / ones[c];
        total_weight += weight[c];
    }
    const double W = static_cast<double>(total_weight);
    std::vector<double> entropy(n, 0.0);
    for (std::int64_t r = 0; r < n; ++r) {
        std::int64_t s0 = 0, s1 = 0;
        for (std::int64_t c = 0; c < features; ++c) {
            // Any value other than 1 counts as absent here, while the pair loop below skips values
            // that are neither 0 nor 1. With such cells, a pair's four sums come to less than W.
            if (values[r * features + c] == 1) s1 += weight[c];
            else s0 += weight[c];
        }
        const double p0 = s0 / W, p1 = s1 / W;
        // A row whose weight lies wholly on one side keeps entropy 0, which also avoids log(0).
        if (p0 != 0 && p1 != 0) entropy[r] = -(entropy_term(p0) + entropy_term(p1));
    }
    std::int64_t done = 0, below = 0, above = 0;
    for (std::int64_t i = 0; i < n - 1; ++i) {
        for (std::int64_t j = i + 1; j < n; ++j) {
            ++done;
            std::int64_t s00 = 0, s01 = 0, s10 = 0, s11 = 0;
            const double* a = &values[i * features];
            const double* b = &values[j * features];
            for (std::int64_t c = 0; c < features; ++c) {
                if (a[c] == 0 && b[c] == 0) s00 += weight[c];
                if (a[c] == 0 && b[c] == 1) s01 += weight[c];
                if (a[c] == 1 && b[c] == 0) s10 += weight[c];
                if (a[c] == 1 && b[c] == 1) s11 += weight[c];
            }
            const auto term = [W](std::int64_t s) {
                const double p = s / W;
                return p > 0 ? entropy_term(p) : 0.0;
            };
            // The brackets fix the order of rounding. Another grouping can change the last bits,
            // and so move a pair across the threshold.
            const double joint = -(((term(s00) + term(s01)) + term(s10)) + term(s11));
            // Mutual information as H(j) + H(i) - H(i, j): two identical rows that split the
            // weight in half give 1 + 1 - 1 = 1 bit.
            const double wmi = (entropy[j] + entropy[i]) - joint;
            // A pair exactly at the threshold is written and counted as above.
            if (wmi < threshold) {
                ++below;
            } else {
                ++above;
                std::fprintf(out, "%s\t%s\t%.10f\n", labels[i].c_str(), labels[j].c_str(), wmi);
            }
        }
        if ((i + 1) % 10 == 0) {
            // Scales the hits so far to all pairs: 50 hits in 1000 of 4000 pairs predict 200.
            const double fraction = (double)done / (double)pairs_total;
            std::printf("%lld / %lld complete\texpected_total_answer=%.0f\n", (long long)(i + 1),
                        (long long)n, (1.0 / fraction) * (double)above);
        }
    }
    std::printf("Weighted mutual infomation calculation for the ProfileMatrix: %s\n", argv[1]);
    std::printf("Number of gene vectors = %lld\nNumber of profile features = %lld\n", (long long)n,
                (long long)features);
    std::printf("Number of pairs = %lld\n", (long long)pairs_total);
    std::printf("Number of pairs with WMI < %.6f = %lld\n", threshold, (long long)below);
    std::printf("Number of pairs with WMI > %.6f = %lld\n", threshold, (long long)above);
    // Buffered lines may reach the disk only at fclose, so its result decides the exit status.
    return std::fclose(out) == 0 ? 0 : 1;
}
