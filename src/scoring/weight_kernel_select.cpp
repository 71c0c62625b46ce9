#include "scoring/weight_kernel.h"

namespace orvandel {

#ifndef ORVANDEL_HAVE_AVX2_KERNEL
WeightKernel avx2_kernel() { return portable_kernel(); }
WeightKernel avx512_kernel() { return portable_kernel(); }
#endif

bool avx2_kernel_available() {
#if defined(ORVANDEL_HAVE_AVX2_KERNEL)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

bool avx512_kernel_available() {
#if defined(ORVANDEL_HAVE_AVX2_KERNEL)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

WeightKernel select_kernel(KernelChoice choice, std::int64_t words) {
    switch (choice) {
        case KernelChoice::portable: return portable_kernel();
        case KernelChoice::avx2: return avx2_kernel_available() ? avx2_kernel() : portable_kernel();
        case KernelChoice::avx512: return avx512_kernel_available() ? avx512_kernel() : portable_kernel();
        case KernelChoice::automatic: break;
    }
    // Below eight words a row fills no 512-bit register, and the AVX2 kernel
    // measured faster there (186 M against 142 M pairs/s at one word).
    if (avx512_kernel_available() && (words >= 8 || !avx2_kernel_available())) return avx512_kernel();
    if (avx2_kernel_available()) return avx2_kernel();
    return portable_kernel();
}

}  // namespace orvandel
