// A ProfileMatrix built straight from a 2-D array of numbers in memory
// (a numpy array, or the cells of a DataFrame), with no text in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "matrix/failure.h"
#include "matrix/profile_matrix.h"

namespace orvandel {

enum class CellType { boolean, int8, uint8, int16, uint16, int32, uint32, int64, uint64, float32, float64 };

// Cell (r, c) of the array is at data + r * row_stride + c * column_stride
// bytes. Strides may be negative or zero; the data is only read.
struct CellArray {
    const char* data = nullptr;
    std::int64_t rows = 0;
    std::int64_t columns = 0;
    std::ptrdiff_t row_stride = 0;
    std::ptrdiff_t column_stride = 0;
    CellType type = CellType::float64;
};

// Fills `matrix` from `cells`, with labels[r] for row r. A cell is present
// when its value is exactly 1, absent when exactly 0 and neither otherwise,
// as for a table file. The cells are read in place, whatever their type.
// Fails when memory runs out, or with `stop`'s failure once it gives one:
// it is asked, from any of the threads, every few thousand cells.
using StopCheck = std::function<Status()>;
Status build_profile_matrix(const CellArray& cells, const std::vector<std::string>& labels,
                            ProfileMatrix& matrix, int threads, const StopCheck& stop = {});

}  // namespace orvandel
