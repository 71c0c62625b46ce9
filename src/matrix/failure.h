// Errors travel as values; only the program's entry prints them.
#pragma once

#include <optional>
#include <string>

namespace orvandel {

struct Failure {
    std::string message;  // the exact console text, newlines included
};

// Empty on success.
using Status = std::optional<Failure>;

}  // namespace orvandel
