#include "significance/fisher_null.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <new>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "matrix/identical_profiles.h"
#include "matrix/bit_square.h"
#include "matrix/parallel_pieces.h"
#include "scoring/pair_details.h"
#include "significance/shared_ones.h"

namespace orvandel {

FisherNull::FisherNull(const ProfileMatrix& matrix, KernelChoice kernel)
    : logs_(matrix.feature_count), kernel_(kernel) {}

namespace {

std::int64_t row_ones(const ProfileMatrix& matrix, std::int64_t row) {
    std::int64_t ones = 0;
    const std::uint64_t* present = matrix.present_row(row);
    for (std::int64_t w = 0; w < matrix.words_per_row; ++w) ones += std::popcount(present[w]);
    return ones;
}

struct KeyHash {
    std::size_t operator()(const FisherKey& key) const {
        std::uint64_t h = static_cast<std::uint64_t>(key.total) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<std::uint64_t>(key.first_ones) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
        h ^= static_cast<std::uint64_t>(key.second_ones) + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
        h ^= static_cast<std::uint64_t>(key.both) + 0xBF58476D1CE4E5B9ull + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

struct KeyEqual {
    bool operator()(const FisherKey& x, const FisherKey& y) const {
        return x.total == y.total && x.first_ones == y.first_ones && x.second_ones == y.second_ones &&
               x.both == y.both;
    }
};

using KeyCounts = std::unordered_map<FisherKey, std::uint64_t, KeyHash, KeyEqual>;

// Adds each piece's counts to the store once the piece is done.
class CountCollector {
public:
    CountCollector(const LogFactorials& logs, PValueStore& store) : logs_(logs), store_(store) {}

    void add(const KeyCounts& keys) {
        thread_local std::vector<PValueCount> piece;
        piece.clear();
        for (const auto& [key, pairs] : keys) piece.push_back({fisher_two_sided_p(key, logs_), pairs});
        add(piece);
    }
    void add(const std::vector<PValueCount>& piece) { store_.append(piece); }
    void add(const PValueCount* counts, std::size_t count) { store_.append(counts, count); }

private:
    const LogFactorials& logs_;
    PValueStore& store_;
};

// The distinct profiles of the pure rows that take part, by their number
// of ones, each with how many of those rows have it: two rows of one
// profile are a pair with every 1 shared, and each pair of profiles
// stands for the product of their counts. The classes run from the
// fewest 1s or 0s (whichever is fewer) to the most, so that a pair is
// counted at the row with fewer of them: that row's few features are
// looked up in the partners' columns.
struct MarginClasses {
    std::vector<std::int64_t> ones;    // per class
    std::vector<std::int64_t> begin;   // per class, into rows; one more at the end
    std::vector<std::int64_t> rows;    // the first row of each profile, by class, then by row
    std::vector<std::uint64_t> copies;  // per entry of rows: the rows taking part with its profile
    // The present bits of those rows in the same order, words_per_row
    // words each, so that a run of partners is one run of memory; and
    // 0, 1, 2, ... to name them to the kernel. Left unset by new, so that
    // its pages are first touched by the threads that copy the rows.
    std::unique_ptr<std::uint64_t[]> bits;
    std::vector<std::int64_t> positions;
};

// copies: per row, the rows that take part with its profile when it is
// the first of them, else 0.
MarginClasses pure_rows_by_margin(const ProfileMatrix& matrix, const std::vector<std::uint64_t>& copies, int threads) {
    const std::int64_t n = matrix.vector_count;
    // Rows in blocks for the threads: the ones counted, then the bits
    // copied, each block on its own.
    const int blocks = static_cast<int>(std::min<std::int64_t>(std::max(threads, 1) * 4, std::max<std::int64_t>(n, 1)));
    const auto block_begin = [&](std::int64_t b, std::int64_t size) { return size * b / blocks; };
    std::vector<std::int64_t> ones_of(static_cast<std::size_t>(n), -1);
    run_pieces(blocks, threads, [&](int b) {
        for (std::int64_t r = block_begin(b, n); r < block_begin(b + 1, n); ++r)
            if (copies[r] > 0 && matrix.row_is_pure[r]) ones_of[r] = row_ones(matrix, r);
    });
    std::vector<std::pair<std::int64_t, std::int64_t>> by_ones;
    for (std::int64_t r = 0; r < n; ++r)
        if (ones_of[r] >= 0) by_ones.push_back({ones_of[r], r});
    const std::int64_t features = matrix.feature_count;
    const auto fewer = [features](std::int64_t ones) { return std::min(ones, features - ones); };
    std::sort(by_ones.begin(), by_ones.end(), [&](const auto& x, const auto& y) {
        return std::tuple(fewer(x.first), x.first, x.second) < std::tuple(fewer(y.first), y.first, y.second);
    });
    MarginClasses classes;
    classes.rows.reserve(by_ones.size());
    classes.copies.reserve(by_ones.size());
    for (std::size_t k = 0; k < by_ones.size(); ++k) {
        if (k == 0 || by_ones[k].first != by_ones[k - 1].first) {
            classes.ones.push_back(by_ones[k].first);
            classes.begin.push_back(static_cast<std::int64_t>(k));
        }
        classes.rows.push_back(by_ones[k].second);
        classes.copies.push_back(copies[by_ones[k].second]);
    }
    classes.begin.push_back(static_cast<std::int64_t>(by_ones.size()));
    const std::size_t words = static_cast<std::size_t>(matrix.words_per_row);
    classes.bits.reset(new std::uint64_t[std::max<std::size_t>(by_ones.size() * words, 1)]);
    classes.positions.resize(by_ones.size());
    const std::int64_t rows = static_cast<std::int64_t>(by_ones.size());
    run_pieces(blocks, threads, [&](int b) {
        for (std::int64_t k = block_begin(b, rows); k < block_begin(b + 1, rows); ++k) {
            std::copy_n(matrix.present_row(by_ones[k].second), words, classes.bits.get() + k * words);
            classes.positions[k] = k;
        }
    });
    return classes;
}

// The present bits of the rows of `classes` turned by feature: column f
// holds bit f of every row, row k (its place in classes.rows) at bit
// k % 64 of word k / 64, `stride` words a feature, a whole number of
// 512-bit windows.
struct FeatureColumns {
    std::int64_t stride = 0;
    std::unique_ptr<std::uint64_t[]> words;
};

FeatureColumns feature_columns(const ProfileMatrix& matrix, const MarginClasses& classes, int threads) {
    const std::int64_t rows = static_cast<std::int64_t>(classes.rows.size());
    const std::int64_t words = matrix.words_per_row;
    const std::int64_t features = matrix.feature_count;
    FeatureColumns columns;
    columns.stride = (rows + 511) / 512 * 8;
    columns.words.reset(new std::uint64_t[static_cast<std::size_t>(std::max<std::int64_t>(features * columns.stride, 1))]);
    const std::uint64_t* const bits = classes.bits.get();
    // Each word of the rows on its own: its 64 columns, which lie one
    // after another. (By blocks of rows instead, every thread wrote into
    // every page of the columns at once, and their first writes queued
    // in the kernel.)
    run_pieces(static_cast<int>(words), threads, [&](int word) {
        const std::int64_t w = word;
        std::uint64_t turned[64];
        for (std::int64_t block = 0; block < columns.stride; ++block) {
            for (std::int64_t r = 0; r < 64; ++r) {
                const std::int64_t k = block * 64 + r;
                turned[r] = k < rows ? bits[k * words + w] : 0;
            }
            transpose_bit_square(turned);
            for (std::int64_t c = 0; c < 64 && w * 64 + c < features; ++c)
                columns.words[static_cast<std::size_t>((w * 64 + c) * columns.stride + block)] = turned[c];
        }
    });
    return columns;
}

// One piece of the pure pairs: rows [row_begin, row_end) of class `first`
// (positions in classes.rows) against the classes [partner_begin,
// partner_end), which start at `first` or after it. Within `first`
// itself only the later rows are partners.
struct PurePiece {
    std::int64_t first = 0;
    std::int64_t row_begin = 0, row_end = 0;
    std::int64_t partner_begin = 0, partner_end = 0;
};

// The dense counts of one piece: per partner class c, the 1/1 counts
// lowest(c) .. highest(c) that its margins allow, one slot each.
struct DenseLayout {
    std::vector<std::int64_t> offset;  // per partner class, then the total
    std::vector<std::int64_t> lowest;
};

std::int64_t lowest_both(std::int64_t a, std::int64_t b, std::int64_t n) { return std::max<std::int64_t>(0, a + b - n); }
std::int64_t width_of(std::int64_t a, std::int64_t b, std::int64_t n) {
    return std::min(a, b) - lowest_both(a, b, n) + 1;
}

// Partner class c of a run that starts at `run_begin` is the mirror of the
// class before it, with b 1s where that one has n - b < b: a row's pair
// with it, s 1s shared, is its pair with the class before with a - s
// shared once the partner's states are flipped, which keeps the p-value.
// It counts in that class's slots, so their law is made once for both.
bool mirrors_the_class_before(const MarginClasses& classes, std::int64_t c, std::int64_t run_begin, std::int64_t n) {
    return c > run_begin && classes.ones[c - 1] + classes.ones[c] == n && classes.ones[c - 1] < classes.ones[c];
}

// Cuts the pure pairs into pieces of about `pairs_per_piece` pairs whose
// dense counts take at most `slots` slots.
std::vector<PurePiece> cut_pure_pieces(const MarginClasses& classes, std::int64_t features,
                                       std::int64_t pairs_per_piece, std::int64_t slots) {
    std::vector<PurePiece> pieces;
    const std::int64_t class_count = static_cast<std::int64_t>(classes.ones.size());
    const auto size_of = [&](std::int64_t c) { return classes.begin[c + 1] - classes.begin[c]; };
    for (std::int64_t a = 0; a < class_count; ++a) {
        // Partner classes in runs whose slots fit.
        std::int64_t run_begin = a;
        while (run_begin < class_count) {
            std::int64_t run_end = run_begin, used = 0, partners = 0;
            while (run_end < class_count) {
                const std::int64_t width = mirrors_the_class_before(classes, run_end, run_begin, features)
                                               ? 0
                                               : width_of(classes.ones[a], classes.ones[run_end], features);
                if (run_end > run_begin && used + width > slots) break;
                used += width;
                partners += size_of(run_end);
                ++run_end;
            }
            // Rows of class a in blocks of about pairs_per_piece pairs.
            const std::int64_t rows_per_block =
                std::max<std::int64_t>(1, pairs_per_piece / std::max<std::int64_t>(1, partners));
            for (std::int64_t r = classes.begin[a]; r < classes.begin[a + 1]; r += rows_per_block)
                pieces.push_back({a, r, std::min(r + rows_per_block, classes.begin[a + 1]), run_begin, run_end});
            run_begin = run_end;
        }
    }
    return pieces;
}

// The shared 1s of two rows with a run of partners next to each other.
using SharedOnesOfTwo = void (*)(const std::uint64_t*, const std::uint64_t*, const std::uint64_t*, std::int64_t,
                                 std::int64_t, std::int64_t*, std::int64_t*);

// The shared 1s of the rows of a piece whose class has at most
// kMostColumnsCounted 1s, or as few 0s, with every partner, from the
// partners' columns.
using ColumnCounts = void (*)(const std::uint64_t*, std::int64_t, const std::int32_t*, std::int64_t, std::int64_t,
                              std::int32_t*);

// The counting loops a kernel has beside its own; null where it has none.
struct CountingLoops {
    SharedOnesOfTwo two_rows = nullptr;
    ColumnCounts by_columns = nullptr;
};

// The VPOPCNTDQ loops go with the VPOPCNTDQ kernel, by its name: chosen,
// that kernel has found the CPU able to run them.
CountingLoops counting_loops(const WeightKernel& kernel) {
    CountingLoops loops;
#if ORVANDEL_HAVE_AVX2_AVX512_KERNELS
    if (std::string_view(kernel.name) == "avx512vpopcnt") loops = {shared_ones_of_two_vpopcnt, column_counts_avx512};
#else
    (void)kernel;
#endif
    return loops;
}

// Adds a row's pairs with a batch of partners to the dense counts:
// partner k's at slot[k] + shared[k], or slot[k] - shared[k] where
// direction[k] is -1. Partners of one class that share about as many 1s
// with the row hit a few slots one after another, and each addition
// waits for the one before at that slot: the four quarters of the batch,
// mostly other classes, are added side by side.
template <typename Count>
void add_to_dense(std::uint64_t* dense, std::uint64_t copies, const std::int64_t* slot, const std::int64_t* direction,
                  const Count* shared, const std::uint64_t* partner_copies, std::int64_t batch) {
    const auto add = [&](std::int64_t k) {
        const std::int64_t ones = shared[k];
        dense[static_cast<std::size_t>(slot[k] + ((ones ^ direction[k]) - direction[k]))] += copies * partner_copies[k];
    };
    const std::int64_t quarter = batch / 4;
    for (std::int64_t k = 0; k < quarter; ++k) {
        add(k);
        add(k + quarter);
        add(k + 2 * quarter);
        add(k + 3 * quarter);
    }
    for (std::int64_t k = 4 * quarter; k < batch; ++k) add(k);
}

// A row's features that hold a 1 or, with `zeros`, a 0; at most
// kMostColumnsCounted of them.
void list_features(const std::uint64_t* row, std::int64_t words, std::int64_t features, bool zeros,
                   std::vector<std::int32_t>& list) {
    list.clear();
    for (std::int64_t w = 0; w < words; ++w) {
        std::uint64_t word = zeros ? ~row[w] : row[w];
        if (zeros && w == words - 1 && features % 64 != 0) word &= (std::uint64_t{1} << (features % 64)) - 1;
        for (; word != 0; word &= word - 1)
            list.push_back(static_cast<std::int32_t>(w * 64 + std::countr_zero(word)));
    }
}

void count_pure_piece(const ProfileMatrix& matrix, const MarginClasses& classes, const PurePiece& piece,
                      const WeightKernel& kernel, SharedOnesOfTwo two_rows, const FeatureColumns* columns,
                      ColumnCounts by_columns, const LogFactorials& logs, CountCollector& collector) {
    const std::int64_t n = matrix.feature_count;
    const std::int64_t a = classes.ones[piece.first];
    // The threads share one malloc arena: what a piece needs is kept by
    // its thread from piece to piece.
    thread_local DenseLayout layout;
    layout.offset.clear();
    layout.lowest.clear();
    std::int64_t slots = 0;
    for (std::int64_t c = piece.partner_begin; c < piece.partner_end; ++c) {
        layout.offset.push_back(slots);
        layout.lowest.push_back(lowest_both(a, classes.ones[c], n));
        if (!mirrors_the_class_before(classes, c, piece.partner_begin, n)) slots += width_of(a, classes.ones[c], n);
    }
    layout.offset.push_back(slots);
    // One buffer a thread for all its pieces, left all zero by each: a
    // fresh one a piece cost more in page faults than the counting.
    thread_local std::vector<std::uint64_t> buffer;
    if (buffer.size() < static_cast<std::size_t>(slots)) buffer.assign(static_cast<std::size_t>(slots), 0);
    std::uint64_t* const dense = buffer.data();

    // Partners in class order, each with the slot of a 1/1 count of 0
    // and the direction of its slots: a pair with s shared 1s counts at
    // base + s, or at base - s with a mirror class (flip of -1, as
    // (s ^ flip) - flip).
    const std::int64_t partners_begin = classes.begin[piece.partner_begin];
    const std::int64_t partners_end = classes.begin[piece.partner_end];
    thread_local std::vector<std::int64_t> base, flip;
    base.resize(static_cast<std::size_t>(partners_end - partners_begin));
    flip.resize(base.size());
    for (std::int64_t c = piece.partner_begin; c < piece.partner_end; ++c) {
        const std::int64_t k = c - piece.partner_begin;
        const bool mirror = mirrors_the_class_before(classes, c, piece.partner_begin, n);
        const std::int64_t slot = mirror ? layout.offset[k - 1] - layout.lowest[k - 1] + a : layout.offset[k] - layout.lowest[k];
        for (std::int64_t p = classes.begin[c]; p < classes.begin[c + 1]; ++p) {
            base[p - partners_begin] = slot;
            flip[p - partners_begin] = mirror ? -1 : 0;
        }
    }
    constexpr std::int64_t kBatch = 256;
    std::int64_t shared[kBatch], shared_second[kBatch];
    const std::int64_t* partner_rows = classes.positions.data();
    const std::int64_t words = matrix.words_per_row;
    const bool own_class = piece.partner_begin == piece.first;
    // The copies of one profile among themselves share all a ones.
    if (own_class)
        for (std::int64_t position = piece.row_begin; position < piece.row_end; ++position) {
            const std::uint64_t copies = classes.copies[position];
            dense[static_cast<std::size_t>(base[position - partners_begin] + a)] += copies * (copies - 1) / 2;
        }
    const std::uint64_t* const bits = classes.bits.get();
    // Adds one row's pairs with partners p, p + 1, ... given their shared 1s.
    const auto add_pairs = [&](std::int64_t position, std::int64_t p, std::int64_t batch, const std::int64_t* ones) {
        const std::uint64_t copies = classes.copies[position];
        const std::int64_t* slot = base.data() + (p - partners_begin);
        const std::int64_t* direction = flip.data() + (p - partners_begin);
        add_to_dense(dense, copies, slot, direction, ones, classes.copies.data() + p, batch);
    };
    const auto count_row = [&](std::int64_t position, std::int64_t p, std::int64_t stop) {
        if (p >= stop) return;
        kernel.weighted_and_counts(bits + position * words, 1, bits, words, partner_rows + p, stop - p, shared);
        add_pairs(position, p, stop - p, shared);
    };
    // Within its own class a row meets only the rows after it.
    const auto first_partner = [&](std::int64_t position, std::int64_t start) {
        return own_class ? std::max(start, position + 1) : start;
    };
    // A batch of partners against every row of the piece in turn, so that
    // the partners' bits stay in cache for all the rows; two rows at a
    // time where the kernel can, from the earlier row's first partner on.
    // A row with few 1s (or few 0s) counts from the partners' columns,
    // 512 partners at a time: a count a listed feature instead of a
    // word of every partner. A window of partners against every row of
    // the piece in turn, so that its columns stay in cache.
    const bool zeros = 2 * a > n;
    const bool from_columns = by_columns != nullptr && columns != nullptr && std::min(a, n - a) <= kMostColumnsCounted;
    if (from_columns) {
        thread_local std::vector<std::int32_t> listed;
        thread_local std::vector<std::int64_t> listed_begin;
        listed.clear();
        listed_begin.assign(1, 0);
        thread_local std::vector<std::int32_t> one_row;
        for (std::int64_t position = piece.row_begin; position < piece.row_end; ++position) {
            list_features(bits + position * words, words, n, zeros, one_row);
            listed.insert(listed.end(), one_row.begin(), one_row.end());
            listed_begin.push_back(static_cast<std::int64_t>(listed.size()));
        }
        // With the row's 0s listed, the count is of the partner's 1s
        // that the row lacks: the shared 1s are the partner's 1s less it.
        // Either way a count lands at start + count or, with a flip of
        // -1, start - count.
        thread_local std::vector<std::int64_t> start, count_flip;
        start.resize(base.size());
        count_flip.resize(base.size());
        for (std::int64_t c = piece.partner_begin; c < piece.partner_end; ++c)
            for (std::int64_t p = classes.begin[c] - partners_begin; p < classes.begin[c + 1] - partners_begin; ++p) {
                const std::int64_t sign = flip[p] == 0 ? 1 : -1;
                start[p] = zeros ? base[p] + sign * classes.ones[c] : base[p];
                count_flip[p] = (zeros ? -sign : sign) < 0 ? -1 : 0;
            }
        alignas(64) std::int32_t counts[512];
        const std::int64_t first_window = partners_begin / 512 * 512;
        for (std::int64_t window = first_window; window < partners_end; window += 512) {
            for (std::int64_t position = piece.row_begin; position < piece.row_end; ++position) {
                const std::int64_t from = first_partner(position, std::max(window, partners_begin));
                const std::int64_t to = std::min(window + 512, partners_end);
                if (from >= to) continue;
                const std::int64_t row = position - piece.row_begin;
                by_columns(columns->words.get(), columns->stride, listed.data() + listed_begin[row],
                           listed_begin[row + 1] - listed_begin[row], window / 64, counts);
                const std::uint64_t copies = classes.copies[position];
                const std::uint64_t* partner_copies = classes.copies.data() + from;
                const std::int32_t* count = counts + (from - window);
                const std::int64_t batch = to - from;
                const std::int64_t* slot = start.data() + (from - partners_begin);
                const std::int64_t* direction = count_flip.data() + (from - partners_begin);
                add_to_dense(dense, copies, slot, direction, count, partner_copies, batch);
            }
        }
    }
    for (std::int64_t start = partners_begin; !from_columns && start < partners_end; start += kBatch) {
        const std::int64_t stop = std::min(start + kBatch, partners_end);
        std::int64_t position = piece.row_begin;
        if (two_rows != nullptr)
            for (; position + 1 < piece.row_end; position += 2) {
                // The later row's partners start at most one after the
                // earlier row's (the earlier row itself, which it skips).
                const std::int64_t p = first_partner(position, start);
                if (p >= stop) continue;
                const std::int64_t skip = first_partner(position + 1, start) - p;
                two_rows(bits + position * words, bits + (position + 1) * words, bits + p * words, words, stop - p,
                         shared, shared_second);
                add_pairs(position, p, stop - p, shared);
                add_pairs(position + 1, p + skip, stop - p - skip, shared_second + skip);
            }
        for (; position < piece.row_end; ++position) count_row(position, first_partner(position, start), stop);
    }

    // The first slot from s on that counts a pair, or end: most slots
    // count none, and eight of them are looked at together.
    const auto next_occupied = [dense](std::int64_t s, std::int64_t end) {
        for (; s + 8 <= end; s += 8) {
            const std::uint64_t* eight = dense + s;
            if ((eight[0] | eight[1] | eight[2] | eight[3] | eight[4] | eight[5] | eight[6] | eight[7]) != 0) break;
        }
        while (s < end && dense[static_cast<std::size_t>(s)] == 0) ++s;
        return s;
    };
    // Each pair of margins once; the flips that bring a table to its key
    // keep its margins, so one law serves every count of the pair.
    thread_local MarginPValues law;
    // Added to the store in batches, not all at once: a piece may hold
    // 2^16 of them.
    constexpr std::size_t kBatchOfCounts = 1024;
    PValueCount batch_of_counts[kBatchOfCounts];
    std::size_t counted = 0;
    std::uint64_t pairs_at_one = 0;
    thread_local std::vector<std::pair<std::int64_t, FisherKey>> occupied_slots;
    for (std::int64_t c = piece.partner_begin; c < piece.partner_end; ++c) {
        const std::int64_t b = classes.ones[c];
        const std::int64_t offset = layout.offset[c - piece.partner_begin];
        const std::int64_t end = layout.offset[c - piece.partner_begin + 1];
        const std::int64_t lowest = layout.lowest[c - piece.partner_begin];
        const auto key_of = [&](std::int64_t both) {
            return fisher_key(CountTable{both, a - both, b - both, n - a - b + both});
        };
        // The keys that occur, by slot, and their 1/1 counts for the law
        // to cover: the slots are looked through once.
        occupied_slots.clear();
        std::int64_t least_both = 0, most_both = 0;
        for (std::int64_t s = next_occupied(offset, end); s < end; s = next_occupied(s + 1, end)) {
            const FisherKey key = key_of(lowest + (s - offset));
            least_both = occupied_slots.empty() ? key.both : std::min(least_both, key.both);
            most_both = occupied_slots.empty() ? key.both : std::max(most_both, key.both);
            occupied_slots.push_back({s, key});
        }
        const std::size_t occupied = occupied_slots.size();
        if (occupied == 0) continue;
        const FisherKey margins = key_of(lowest);
        // A law costs about as much as a few searches of its own length.
        const bool by_law = occupied > 8;
        if (by_law) law.assign(margins.total, margins.first_ones, margins.second_ones, least_both, most_both, logs);
        std::int64_t far_side = -2;  // none yet
        for (const auto& [s, key] : occupied_slots) {
            const std::uint64_t pairs = dense[static_cast<std::size_t>(s)];
            dense[static_cast<std::size_t>(s)] = 0;
            const double p = by_law ? law.p_value(key.both, far_side) : fisher_two_sided_p(key, logs);
            // The tables around each law's mode have p-values of 1: one
            // entry for all of a piece's.
            if (p == 1.0) {
                pairs_at_one += pairs;
                continue;
            }
            batch_of_counts[counted++] = {p, pairs};
            if (counted == kBatchOfCounts) {
                collector.add(batch_of_counts, counted);
                counted = 0;
            }
        }
    }
    if (pairs_at_one > 0) batch_of_counts[counted++] = {1.0, pairs_at_one};
    collector.add(batch_of_counts, counted);
}

}  // namespace

Status FisherNull::count_p_values(const ScanInput& input, const ScanRequest& request, int threads,
                                  std::vector<PValueCount>& counts) const {
    PValueStore store;
    if (Status bad = collect_p_values(input, request, threads, store)) return bad;
    counts.resize(store.size());
    for (std::size_t k = 0; k < store.size(); ++k) counts[k] = store[k];
    return std::nullopt;
}

Status FisherNull::collect_p_values(const ScanInput& input, const ScanRequest& request, int threads,
                                    PValueStore& store) const {
    const ProfileMatrix& matrix = input.matrix;
    const std::int64_t n = matrix.vector_count;
    const WeightKernel kernel = select_kernel(kernel_, matrix.words_per_row);
    CountCollector collector(logs_, store);
    {
        // Without a list, rows of one profile are counted once, standing
        // for their copies: each pair of two profiles for the product of
        // their copies, the copies of one profile among themselves at the
        // profile's pair with itself.
        const bool listing = !request.listed.empty();
        std::vector<std::uint64_t> copies(static_cast<std::size_t>(n), 0);
        const std::vector<std::int64_t> representative =
            listing ? std::vector<std::int64_t>{} : find_identical_profiles(matrix);
        for (std::int64_t r = 0; r < n; ++r)
            if (request_takes_part(request, r)) ++copies[listing ? r : representative[r]];
        // Rows counted pair by pair: with a list, the listed rows against
        // every row; otherwise the rows with other values against every row.
        const auto single = [&](std::int64_t r) {
            return listing ? request.listed[r] != 0 : matrix.row_is_pure[r] == 0;
        };
        std::vector<std::int64_t> single_rows;
        for (std::int64_t r = 0; r < n; ++r)
            if (copies[r] > 0 && single(r)) single_rows.push_back(r);
        const auto key_of = [&](std::int64_t i, std::int64_t j) {
            const PairCellCounts cells = count_pair_cells(matrix, std::min(i, j), std::max(i, j));
            return fisher_key({cells.both, cells.only_first, cells.only_second, cells.neither});
        };
        run_pieces(static_cast<int>(single_rows.size()), threads, [&](int piece) {
            const std::int64_t i = single_rows[static_cast<std::size_t>(piece)];
            KeyCounts keys;
            // A pair of two such rows is counted at the later one.
            for (std::int64_t j = 0; j < n; ++j)
                if (j != i && copies[j] > 0 && (!single(j) || j < i)) keys[key_of(i, j)] += copies[i] * copies[j];
            if (copies[i] > 1) keys[key_of(i, i)] += copies[i] * (copies[i] - 1) / 2;
            collector.add(keys);
        });
        if (listing) return std::nullopt;

        const MarginClasses classes = pure_rows_by_margin(matrix, copies, threads);
        // Dense counts of at most 512 KiB a piece, which stay in a core's
        // cache while they are counted; pieces of about 2^22 pairs.
        const std::vector<PurePiece> pieces =
            cut_pure_pieces(classes, matrix.feature_count, std::int64_t{1} << 22, std::int64_t{1} << 16);
        const CountingLoops loops = counting_loops(kernel);
        const SharedOnesOfTwo two_rows = loops.two_rows;
        // The columns only where some class will count from them.
        const ColumnCounts by_columns = loops.by_columns;
        const bool few_features = std::any_of(classes.ones.begin(), classes.ones.end(), [&](std::int64_t ones) {
            return std::min(ones, matrix.feature_count - ones) <= kMostColumnsCounted;
        });
        const FeatureColumns columns =
            by_columns != nullptr && few_features ? feature_columns(matrix, classes, threads) : FeatureColumns{};
        run_pieces(static_cast<int>(pieces.size()), threads, [&](int piece) {
            count_pure_piece(matrix, classes, pieces[static_cast<std::size_t>(piece)], kernel, two_rows,
                             columns.words ? &columns : nullptr, by_columns, logs_, collector);
        });
        return std::nullopt;
    }
}

}  // namespace orvandel
