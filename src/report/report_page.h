// The HTML report: one page made from one template (report_page.html),
// with the vendored chart and network libraries inlined at build time and
// the run's data, as JSON, at run time.
#pragma once

#include <string>

#include "output/byte_writer.h"

namespace orvandel {

// The page with `data_json` (report_json's text) inside. False when the
// writer failed (its error number says why).
bool write_report_page(ByteWriter& out, const std::string& data_json);

}  // namespace orvandel
