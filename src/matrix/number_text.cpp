#include "matrix/number_text.h"

#include <cctype>
#include <cstdlib>

namespace orvandel {

// strtod gives 0 when no prefix converts and ignores what follows the
// number; out-of-range values come back as it rounds them, as wanted.
double parse_leading_double(const char* text) { return std::strtod(text, nullptr); }

bool parse_whole_double(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    if (end == text) return false;
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    return *end == '\0';
}

}  // namespace orvandel
