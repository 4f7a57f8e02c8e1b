// The numbers of basis.dat: each "%6.4f" of a float, as the C library
// prints it, without the library's cost (some 180 ns a number, most of the
// write of a long basis).
#pragma once

#include <cstddef>

// Room a number's text takes at most: -FLT_MAX takes 46.
constexpr std::size_t kFixed4Room = 64;

// Writes "%6.4f" of x, widened to double, at out (kFixed4Room chars, no
// terminating zero) and returns its length. Values the library rounds
// alike everywhere (finite, below 10^9 in magnitude, not half-way between
// two texts) are done here; the rest by snprintf.
std::size_t format_fixed4(float x, char* out);
