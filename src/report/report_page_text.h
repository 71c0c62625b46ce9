// The page's template around the place of its data, made at build time
// from report_page.html and the vendored libraries (cmake/embed_report_page.cmake).
#pragma once

#include <string_view>

namespace orvandel {

extern const std::string_view kReportPageBeforeData;
extern const std::string_view kReportPageAfterData;

}  // namespace orvandel
