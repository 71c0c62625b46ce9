// Microbenchmarks of the weighted AND-count kernels: one row's bit planes
// against batches of partner rows, as the pair scan calls them (a run of
// consecutive partners), and the machine's floor for the same work. The
// figure to compare is ns_per_pair_word: nanoseconds per pair and 64-bit
// word at the given plane count.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "scoring/weight_kernel.h"

namespace orvandel_bench {
std::int64_t floor_loop(int planes_count, const std::uint64_t* lanes, const std::uint64_t* planes, std::int64_t words,
                        std::int64_t groups);
}

namespace {

constexpr std::int64_t kPartners = 256;  // one call of the kernel, as the scan makes

void count_pair_words(benchmark::State& state, std::int64_t words) {
    const double pair_words = static_cast<double>(state.iterations()) * kPartners * static_cast<double>(words);
    state.counters["ns_per_pair_word"] =
        benchmark::Counter(pair_words, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns_per_pair"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPartners,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * kPartners);
}

void run_kernel(benchmark::State& state, const orvandel::KernelEntry* entry) {
    const std::int64_t features = state.range(0);
    const int planes = static_cast<int>(state.range(1));
    if (!entry->available()) {
        state.SkipWithError("the CPU lacks this instruction set");
        return;
    }
    const orvandel::WeightKernel kernel = entry->make();
    const std::int64_t words = (features + 63) / 64;
    const std::int64_t rows = 4096;
    std::mt19937_64 random(1);
    std::vector<std::uint64_t> row_planes(static_cast<std::size_t>(planes * words));
    std::vector<std::uint64_t> table(static_cast<std::size_t>(rows * words));
    for (auto& w : row_planes) w = random();
    for (auto& w : table) w = random();
    std::vector<std::int64_t> out(kPartners);
    // Runs of consecutive partners, each call at another place of the table.
    std::vector<std::vector<std::int64_t>> batches(16);
    for (auto& batch : batches) {
        const auto start = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(rows - kPartners));
        for (std::int64_t k = 0; k < kPartners; ++k) batch.push_back(start + k);
    }
    std::size_t next = 0;
    for (auto _ : state) {
        const std::vector<std::int64_t>& batch = batches[next++ % batches.size()];
        kernel.weighted_and_counts(row_planes.data(), planes, table.data(), words, batch.data(), kPartners, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    count_pair_words(state, words);
}

void run_floor(benchmark::State& state) {
    const std::int64_t words = (state.range(0) + 63) / 64;
    const int planes = static_cast<int>(state.range(1));
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512vpopcntdq")) {
        state.SkipWithError("the CPU lacks AVX-512 VPOPCNTDQ");
        return;
    }
    std::mt19937_64 random(1);
    std::vector<std::uint64_t> lanes(static_cast<std::size_t>(8 * words)), row_planes(static_cast<std::size_t>(planes * words));
    for (auto& w : lanes) w = random();
    for (auto& w : row_planes) w = random();
    for (auto _ : state)
        benchmark::DoNotOptimize(orvandel_bench::floor_loop(planes, lanes.data(), row_planes.data(), words, kPartners / 8));
    count_pair_words(state, words);
}

// Table shapes: features (64-bit words) and weight planes, as measured on
// pangenome tables: 500 (8 words, 10 planes), 1000 (16, 11), 2000 (32, 12),
// 10000 (157, 14), and one and two words and heavy weights for the
// extremes.
const std::vector<std::pair<int, int>> kShapes = {{64, 11}, {128, 11}, {500, 10}, {1000, 11}, {2000, 12},
                                                  {10000, 14}, {2000, 20}};

}  // namespace

// One benchmark per kernel of the table, named after it, and the floor.
int main(int argc, char** argv) {
    benchmark::internal::Benchmark* floor = benchmark::RegisterBenchmark("floor", run_floor);
    for (const auto& [features, planes] : kShapes) floor->Args({features, planes});
    for (const orvandel::KernelEntry& entry : orvandel::kernel_table()) {
        benchmark::internal::Benchmark* bench = benchmark::RegisterBenchmark(entry.name, run_kernel, &entry);
        for (const auto& [features, planes] : kShapes) bench->Args({features, planes});
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
