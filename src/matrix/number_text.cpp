#include "matrix/number_text.h"

#include <cstdlib>

namespace orvandel {

// strtod gives 0 when no prefix converts and ignores what follows the
// number; out-of-range values come back as it rounds them, as wanted.
double parse_leading_double(const char* text) { return std::strtod(text, nullptr); }

}  // namespace orvandel
