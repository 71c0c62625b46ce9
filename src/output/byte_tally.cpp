/*
 * Formats the hash, zero-padded to 16 digits; the 17th char holds the terminator.
 */
#include "output/byte_tally.h"

#include <cstdio>

namespace orvandel {

std::string ByteTally::checksum() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash_.digest()));
    return text;
}

}  // namespace orvandel
