/*
 * Writes the template's two halves around the JSON text, then flushes so the result covers
 * buffered bytes too.
 */
#include "report/report_page.h"

#include "report/report_page_text.h"

namespace orvandel {

bool write_report_page(ByteWriter& out, const std::string& data_json) {
    out.write(kReportPageBeforeData);
    out.write(data_json);
    out.write(kReportPageAfterData);
    return out.flush();
}

}  // namespace orvandel
