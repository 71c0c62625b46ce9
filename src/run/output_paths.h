// Every file a run writes is a file of its own: not the table it reads,
// not another output, and not the file the console report goes to.
#pragma once

#include "matrix/failure.h"
#include "run/run_settings.h"

namespace orvandel {

// Each output its own file, checked before the table is read.
Status check_output_paths(const RunSettings& settings);

// No output may be the table itself, read through `table_fd`.
Status check_outputs_against_table(const RunSettings& settings, int table_fd);

// No output, the packed table of --pack included, may be the file the
// report goes to through `console_fd` (a redirected standard output, or a
// pipe: /dev/stdout names it), since the report would be spliced into it.
// A character device (a terminal, /dev/null) keeps no bytes to spoil, and
// -1 (a report that goes nowhere) clashes with nothing.
Status check_outputs_against_console(const RunSettings& settings, int console_fd);

}  // namespace orvandel
