// The console texts for output that could not be written, in one place.
#pragma once

#include "matrix/failure.h"

namespace orvandel {

Failure result_write_failure(int error_number);
Failure console_write_failure(int error_number);
Failure compression_failure();

}  // namespace orvandel
