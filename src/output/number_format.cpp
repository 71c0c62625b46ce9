#include "output/number_format.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace orvandel {

namespace {

// "00" .. "99"
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// 0 <= magnitude < 10^9: magnitude * 10^10 rounded half to even on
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

// Eight decimal digits of n < 10^8 as text, the first digit in the lowest
// byte: 4 + 4 digits in 32-bit lanes, then 2 + 2 in 16-bit lanes, then
// one a byte. The multiply-shifts divide exactly in their ranges (n / 100
// for n < 10^4, n / 10 for n < 100).
std::uint64_t eight_digits(std::uint32_t n) {
    const std::uint64_t x = (n / 10000) | (static_cast<std::uint64_t>(n % 10000) << 32);
    const std::uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007FULL;
    const std::uint64_t y = hundreds | ((x - hundreds * 100) << 16);
    const std::uint64_t tens = ((y * 103) >> 10) & 0x000F000F000F000FULL;
    const std::uint64_t z = tens | ((y - tens * 10) << 8);
    return z + 0x3030303030303030ULL;
}

void store_eight_digits(char* at, std::uint32_t n) {
    const std::uint64_t digits = eight_digits(n);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &digits, sizeof digits);
    } else {
        for (int k = 0; k < 8; ++k) at[k] = static_cast<char>(digits >> (8 * k));
    }
}

}  // namespace

char* write_fixed10(char* at, double value) {
    const std::uint64_t scaled = scaled_by_1e10(std::fabs(value));
    if (std::signbit(value)) *at++ = '-';
    std::uint64_t whole = scaled / 10000000000ULL;
    const std::uint64_t decimals = scaled - whole * 10000000000ULL;
    if (whole < 10) {
        *at++ = static_cast<char>('0' + whole);
    } else {
        char digits[20];
        char* first = digits + sizeof digits;
        do {
            *--first = static_cast<char>('0' + whole % 10);
            whole /= 10;
        } while (whole != 0);
        at = std::copy(static_cast<const char*>(first), static_cast<const char*>(digits + sizeof digits), at);
    }
    *at++ = '.';
    const auto leading = static_cast<std::uint32_t>(decimals / 100000000);
    at[0] = kDigitPairs[2 * leading];
    at[1] = kDigitPairs[2 * leading + 1];
    store_eight_digits(at + 2, static_cast<std::uint32_t>(decimals % 100000000));
    return at + 10;
}

namespace {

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
            char text[kFixed10Room];
            slot.length = static_cast<std::uint8_t>(write_fixed10(text, value) - text);
            std::copy(text, text + slot.length, slot.text);
            slot.key = ~bits;
        }
        out.append(slot.text, slot.length);
        return;
    }
    if (fixed10_writes(value)) {
        char text[kFixed10Room];
        out.append(text, write_fixed10(text, value));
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
