// Microbenchmarks of the weighted AND-count kernels: one row's bit planes
// against batches of partner rows, as the pair scan calls them.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "scoring/weight_kernel.h"

namespace {

using orvandel::KernelChoice;

void run_kernel(benchmark::State& state, KernelChoice choice) {
    const std::int64_t features = state.range(0);
    const int planes = static_cast<int>(state.range(1));
    if ((choice == KernelChoice::avx2 && !orvandel::avx2_kernel_available()) ||
        (choice == KernelChoice::avx512 && !orvandel::avx512_kernel_available())) {
        state.SkipWithError("the CPU lacks this instruction set");
        return;
    }
    const orvandel::WeightKernel kernel = orvandel::select_kernel(choice);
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

void portable(benchmark::State& state) { run_kernel(state, KernelChoice::portable); }
void avx2(benchmark::State& state) { run_kernel(state, KernelChoice::avx2); }
void avx512(benchmark::State& state) { run_kernel(state, KernelChoice::avx512); }

void shapes(benchmark::internal::Benchmark* bench) {
    for (const int features : {64, 256, 1000, 2000, 10000})
        for (const int planes : {11, 20}) bench->Args({features, planes});
}

BENCHMARK(portable)->Apply(shapes);
BENCHMARK(avx2)->Apply(shapes);
BENCHMARK(avx512)->Apply(shapes);

}  // namespace

BENCHMARK_MAIN();
