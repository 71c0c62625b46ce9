#include "scoring/weight_kernel.h"

namespace orvandel {

#ifndef ORVANDEL_HAVE_AVX2_KERNEL
WeightKernel avx2_kernel() { return portable_kernel(); }
#endif

bool avx2_kernel_available() {
#if defined(ORVANDEL_HAVE_AVX2_KERNEL)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

WeightKernel select_kernel(KernelChoice choice) {
    if (choice == KernelChoice::portable || !avx2_kernel_available()) return portable_kernel();
    return avx2_kernel();
}

}  // namespace orvandel
