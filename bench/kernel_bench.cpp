// Microbenchmarks of the weighted AND-count kernels: one row's bit planes
// against batches of partner rows, as the pair scan calls them.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "scoring/weight_kernel.h"

namespace {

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
    std::vector<std::int64_t> partners(256), out(256);
    for (auto& p : partners) p = static_cast<std::int64_t>(random() % rows);
    for (auto _ : state) {
        kernel.weighted_and_counts(row_planes.data(), planes, table.data(), words, partners.data(),
                                   static_cast<std::int64_t>(partners.size()), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(partners.size()));
    state.counters["ns_per_pair"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(partners.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

// One benchmark per kernel of the table, named after it.
int main(int argc, char** argv) {
    for (const orvandel::KernelEntry& entry : orvandel::kernel_table()) {
        benchmark::internal::Benchmark* bench = benchmark::RegisterBenchmark(entry.name, run_kernel, &entry);
        for (const int features : {64, 256, 1000, 2000, 10000})
            for (const int planes : {11, 20}) bench->Args({features, planes});
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
