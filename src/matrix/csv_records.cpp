/*
 * Picks the AVX-512 record reader at run time if build and CPU allow it; otherwise the caller gets
 * null and must parse records itself.
 */
#include "matrix/csv_records.h"

namespace orvandel {

#if ORVANDEL_HAVE_AVX2_AVX512_KERNELS
bool read_csv_record_avx512(const char* record, const char* end, const CsvRecordShape& shape, std::uint64_t* words,
                            CsvRecordFound& found);
#endif

CsvRecordReader csv_record_reader() {
#if ORVANDEL_HAVE_AVX2_AVX512_KERNELS
    // The CPU is asked once, at the first call. One absent feature rules the reader out.
    static const CsvRecordReader chosen = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                       __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("bmi") &&
                       __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt")
                   ? read_csv_record_avx512
                   : nullptr;
    }();
    return chosen;
#else
    return nullptr;
#endif
}

}  // namespace orvandel
