#include "output/output_messages.h"

#include <cstring>
#include <string>

namespace orvandel {

namespace {
Failure write_failure(const char* what, int error_number) {
    return {std::string("\n") + what + " write Error: " + std::strerror(error_number) + "\n"};
}
}  // namespace

Failure result_write_failure(int error_number) { return write_failure("Out file", error_number); }

Failure console_write_failure(int error_number) { return write_failure("Console", error_number); }

Failure compression_failure() { return {"\nOut file write Error: gzip compression failed\n"}; }

}  // namespace orvandel
