# Makes the report page's C++ text from its template: the vendored
# libraries and their licences go in at their markers (source map comments
# dropped, since the page may fetch nothing), and the page is cut at the
# place of its data.
#   cmake -DTEMPLATE=... -DCHART=... -DCHART_LICENSE=... -DCYTOSCAPE=...
#         -DCYTOSCAPE_LICENSE=... -DOUTPUT=... -P embed_report_page.cmake
file(READ "${TEMPLATE}" page)
file(READ "${CHART}" chart)
file(READ "${CHART_LICENSE}" chart_license)
file(READ "${CYTOSCAPE}" cytoscape)
file(READ "${CYTOSCAPE_LICENSE}" cytoscape_license)
foreach(library chart cytoscape)
  string(REGEX REPLACE "//# sourceMappingURL=[^\n]*" "" ${library} "${${library}}")
  string(FIND "${${library}}" "</script" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${library} holds </script and cannot be inlined")
  endif()
endforeach()
string(REPLACE "@ORVANDEL_CHART_JS@" "${chart}" page "${page}")
string(REPLACE "@ORVANDEL_CYTOSCAPE@" "${cytoscape}" page "${page}")
string(REPLACE "@ORVANDEL_CHART_LICENSE@" "${chart_license}" page "${page}")
string(REPLACE "@ORVANDEL_CYTOSCAPE_LICENSE@" "${cytoscape_license}" page "${page}")
string(FIND "${page}" "@ORVANDEL_REPORT_DATA@" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the template has no @ORVANDEL_REPORT_DATA@")
endif()
string(SUBSTRING "${page}" 0 ${at} before)
math(EXPR after_start "${at} + 22")
string(SUBSTRING "${page}" ${after_start} -1 after)
set(delimiter "orvandel_page_")
file(WRITE "${OUTPUT}.new"
  "// Made by cmake/embed_report_page.cmake from src/report/report_page.html; do not edit.\n"
  "#include \"report/report_page_text.h\"\n\n"
  "namespace orvandel {\n\n"
  "const std::string_view kReportPageBeforeData = R\"${delimiter}(${before})${delimiter}\";\n\n"
  "const std::string_view kReportPageAfterData = R\"${delimiter}(${after})${delimiter}\";\n\n"
  "}  // namespace orvandel\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
