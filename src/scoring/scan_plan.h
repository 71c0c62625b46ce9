// What the fast scan works out once per table before scoring any pair:
// each row's sums, the rows each row can pair with, and the bounds that
// rule pairs out before their exact score (see wmi_from_sums for where
// they hold).
#pragma once

#include <cstdint>
#include <vector>

#include "matrix/profile_matrix.h"
#include "scoring/entropy_table.h"
#include "scoring/pair_scan.h"
#include "scoring/scoring.h"
#include "scoring/weight_kernel.h"

namespace orvandel {

// A computed WMI differs from the exact mutual information of its weighted
// table by far less than this (a few units in the last place of numbers
// below 1), so a pair whose exact bound is below threshold - margin is
// below the threshold as computed too.
inline constexpr double kRoundingMargin = 1e-9;

// W * s11 and s1_i * s1_j need more than 64 bits once weights are large.
__extension__ typedef __int128 WideInt;

struct ProfilePairs;

struct ScanPlan {
    const ProfileMatrix& matrix;
    const ScanRequest& request;
    const std::vector<double>& entropy;
    double threshold;
    std::int64_t n;
    std::int64_t words;
    std::int64_t total_weight;
    const WeightPlanes& weight_planes;
    const std::vector<std::int64_t>& present_weight;  // s1 of each row
    std::vector<std::int64_t> absent_weight;   // weight of the cells exactly 0
    std::vector<double> margin_product;        // s1 (W - s1) of each row
    // Second rows, rising: a row pairs with those after it in one of
    // these. Only rows the request lets take part are in them.
    struct PartnerLists {
        std::vector<std::int64_t> partner_rows;  // rows not ruled out by their own entropy
        std::vector<std::int64_t> impure_rows;
        std::vector<std::int64_t> all_rows;      // from the first impure row on
    };
    PartnerLists any_rows;
    PartnerLists listed_rows;  // with a list of rows: the listed ones only
    bool narrow_products = false;  // W * s11 fits in 64 bits for every s11 tried
    bool phi_bound_usable = false;
    double phi_limit = 0;  // a pure pair with phi^2 below this cannot pass
    int coarse_planes = 0;  // light planes skipped by the first look, 0 for none
    EntropyTermTable terms;
    WeightKernel kernel;
    // When set, pairs are looked up here instead of scored.
    const ProfilePairs* profile_pairs = nullptr;

    ScanPlan(const ScanInput& input, const ScanRequest& scan_request, WeightKernel k);

    // A pure row's mutual information with any pure partner is at most its
    // own entropy. NaN thresholds rule nothing out.
    bool ruled_out_alone(std::int64_t r) const {
        return matrix.row_is_pure[r] && entropy[r] + kRoundingMargin < threshold;
    }

    // The rows that row i meets, rising; those after i are its partners.
    // Only for a row that takes part.
    const std::vector<std::int64_t>& partners_of(std::int64_t i) const {
        // A listed row meets every row, any other row the listed ones.
        const PartnerLists& lists = request_lists(request, i) ? any_rows : listed_rows;
        // The entropy bounds hold between pure rows only: an impure row
        // meets every later row.
        return !matrix.row_is_pure[i] ? lists.all_rows : ruled_out_alone(i) ? lists.impure_rows : lists.partner_rows;
    }

    // True when the pure pair (i, j) with this s11 cannot reach the
    // threshold: its mutual information is at most log2(1 + phi^2).
    bool phi_rules_out(std::int64_t i, std::int64_t j, std::int64_t s11) const {
        const std::int64_t s1i = present_weight[i];
        const std::int64_t s1j = present_weight[j];
        // W * s11 - s1_i * s1_j, exact in 64 bits while W < 2^30.
        const double d = narrow_products
            ? static_cast<double>(total_weight * s11 - s1i * s1j)
            : static_cast<double>(static_cast<WideInt>(total_weight) * s11 - static_cast<WideInt>(s1i) * s1j);
        return d * d < phi_limit * margin_product[i] * margin_product[j];
    }
};

}  // namespace orvandel
