#include "output/number_format.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace orvandel {

namespace {

// "00" .. "99"
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Scores lie within a few units of 0, so this path takes nearly every value.
constexpr double kFastLimit = 1e9;

// 0 <= magnitude < kFastLimit: magnitude * 10^10 rounded half to even on
// the exact binary value, as an integer below 10^19. The magnitude is
// m * 2^-shift exactly (shift > 0 below 2^30); m * 10^10 < 2^87 fits in
// 128 bits, and the bits shifted out decide the rounding.
std::uint64_t scaled_by_1e10(double magnitude) {
    const auto bits = std::bit_cast<std::uint64_t>(magnitude);
    const int biased = static_cast<int>(bits >> 52);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased != 0) mantissa |= std::uint64_t{1} << 52;
    const int shift = 1075 - (biased != 0 ? biased : 1);
    if (mantissa == 0 || shift >= 128) return 0;  // below 2^-41 of the last decimal
    __extension__ typedef unsigned __int128 Wide;
    const Wide product = static_cast<Wide>(mantissa) * 10000000000ULL;
    const Wide quotient = product >> shift;
    const Wide remainder = product - (quotient << shift);
    const Wide half = static_cast<Wide>(1) << (shift - 1);
    const bool up = remainder > half || (remainder == half && (quotient & 1) != 0);
    return static_cast<std::uint64_t>(quotient) + (up ? 1 : 0);
}

// Writes the fast path's text of `value` right to left, ending at `end`;
// returns where it starts.
char* fixed10_backwards(double value, char* end) {
    const std::uint64_t scaled = scaled_by_1e10(std::fabs(value));
    char* at = end;
    std::uint64_t decimals = scaled % 10000000000ULL;
    for (int k = 0; k < 5; ++k) {
        const std::uint64_t pair = decimals % 100;
        decimals /= 100;
        *--at = kDigitPairs[2 * pair + 1];
        *--at = kDigitPairs[2 * pair];
    }
    *--at = '.';
    std::uint64_t whole = scaled / 10000000000ULL;
    do {
        *--at = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    if (std::signbit(value)) *--at = '-';
    return at;
}

// The texts of recent values, per thread: result files repeat scores
// (every pair of rows with the same two profiles), and a lookup costs a
// fraction of the digits. Keyed by the value's bits, complemented so that
// the zeroed table holds no finite value.
struct RecentText {
    std::uint64_t key;
    char text[15];
    std::uint8_t length;
};
constexpr int kRecentBits = 12;
thread_local RecentText recent_texts[1 << kRecentBits];

}  // namespace

// Exact: the same digits as glibc's printf("%.10f"), which rounds the exact
// binary value half to even; the test suite compares the two. Values of a
// billion and more take std::to_chars, which rounds the same way;
// non-finite values take printf itself, so "nan", "-nan" and "inf" stay
// its own.
void append_fixed10(std::string& out, double value) {
    if (std::isfinite(value) && std::fabs(value) < 10) {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        RecentText& slot = recent_texts[(bits * 0x9e3779b97f4a7c15ULL) >> (64 - kRecentBits)];
        if (slot.key != ~bits) {
            char text[32];
            char* start = fixed10_backwards(value, text + sizeof text);
            slot.length = static_cast<std::uint8_t>(text + sizeof text - start);
            std::copy(static_cast<const char*>(start), static_cast<const char*>(text + sizeof text), slot.text);
            slot.key = ~bits;
        }
        out.append(slot.text, slot.length);
        return;
    }
    if (std::isfinite(value) && std::fabs(value) < kFastLimit) {
        char text[32];
        out.append(fixed10_backwards(value, text + sizeof text), text + sizeof text);
        return;
    }
    char digits[400];
    if (std::isfinite(value)) {
        const auto result =
            std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 10);
        out.append(digits, result.ptr);
        return;
    }
    const int length = std::snprintf(digits, sizeof digits, "%.10f", value);
    out.append(digits, static_cast<std::size_t>(length));
}

}  // namespace orvandel
