// One run, from the command line's settings to the summary.
#pragma once

#include "matrix/failure.h"
#include "run/run_settings.h"
#include "output/byte_writer.h"

namespace orvandel {

// Runs the whole sequence, printing the report to `console`. On failure the
// returned message is still to be printed, after what the run printed.
Status run_orvandel(const RunSettings& settings, ByteWriter& console);

}  // namespace orvandel
