// Numbers as the result file prints them.
#pragma once

#include <string>

namespace orvandel {

// Appends value as printf's "%.10f" would print it.
void append_fixed10(std::string& out, double value);

}  // namespace orvandel
