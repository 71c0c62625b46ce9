// The kernel table and the automatic choice. No instruction-set flags
// here: this is what runs before the CPU has been asked.
#include "scoring/weight_kernel.h"

namespace orvandel {

WeightKernel portable_kernel();
#if ORVANDEL_HAVE_AVX2_AVX512_KERNELS
WeightKernel avx2_kernel();
WeightKernel avx512_kernel();
WeightKernel avx512_vpopcnt_kernel();
#endif

namespace {

const KernelEntry kKernels[] = {
    {"portable", [] { return true; }, portable_kernel, 0},
#if ORVANDEL_HAVE_AVX2_AVX512_KERNELS
    {"avx2",
     [] {
         __builtin_cpu_init();
         return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
     },
     avx2_kernel, 0},
    // Below eight words a row fills no 512-bit register, and the AVX2 kernel
    // measured faster there (186 M against 142 M pairs/s at one word).
    {"avx512",
     [] {
         __builtin_cpu_init();
         return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                __builtin_cpu_supports("popcnt");
     },
     avx512_kernel, 8},
    {"vpopcntdq",
     [] {
         __builtin_cpu_init();
         return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                __builtin_cpu_supports("avx512vpopcntdq") && __builtin_cpu_supports("popcnt");
     },
     avx512_vpopcnt_kernel, 0},
#endif
};

}  // namespace

std::span<const KernelEntry> kernel_table() { return kKernels; }

WeightKernel select_kernel(KernelChoice choice, std::int64_t words) {
    if (choice.forced) return choice.forced->make();
    for (auto entry = std::rbegin(kKernels); entry != std::rend(kKernels); ++entry)
        if (words >= entry->shortest_row_words && entry->available()) return entry->make();
    return portable_kernel();
}

}  // namespace orvandel
