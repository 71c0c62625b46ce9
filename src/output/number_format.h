// Numbers as the result file prints them.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>

namespace orvandel {

// Appends value as printf's "%.10f" would print it.
void append_fixed10(std::string& out, double value);

// The values write_fixed10 takes: finite, below a billion in magnitude
// (every score; the rest go through append_fixed10).
inline bool fixed10_writes(double value) { return std::isfinite(value) && std::fabs(value) < 1e9; }

// Room write_fixed10 may use at `at`: a sign, nine digits, the point, ten
// decimals, and the spare bytes of one 8-byte store.
inline constexpr std::size_t kFixed10Room = 32;

// Writes value as "%.10f" at `at` and returns the end of its text. Needs
// fixed10_writes(value) and kFixed10Room bytes at `at`.
char* write_fixed10(char* at, double value);

}  // namespace orvandel
