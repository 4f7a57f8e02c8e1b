#include "basis_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// "00" to "99": two digits at a time.
struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (int k = 0; k < 100; ++k) {
      text[2 * k] = static_cast<char>('0' + k / 10);
      text[2 * k + 1] = static_cast<char>('0' + k % 10);
    }
  }
};
constexpr DigitPairs kPairs;

// The platform's own text.
std::size_t Library(double d, char* out) {
  const int n = std::snprintf(out, kFixed4Room, "%6.4f", d);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace

std::size_t format_fixed4(float x, char* out) {
  const double d = static_cast<double>(x);
  // A float has 24 significant bits and 10^4 = 625 * 2^4, so the product
  // takes at most 34 of a double's 53: exact, as the library's reading of
  // the value is.
  const double scaled = std::fabs(d) * 10000.0;
  if (!(scaled < 1e13)) return Library(d, out);  // 10^9 and beyond, NaN, the infinities
  const auto below = static_cast<unsigned long long>(scaled);  // its floor: scaled is not negative
  const double part = scaled - static_cast<double>(below);    // exact
  // Half-way (the part neither above nor below one half): the libraries
  // round such ties each their own way (to even, or away from zero).
  if (!(part < 0.5 || part > 0.5)) return Library(d, out);
  const unsigned long long units = part > 0.5 ? below + 1 : below;
  char* p = out;
  if (std::signbit(d)) *p++ = '-';  // -0.0000 too, as the library prints it
  char digits[20];
  int count = 0;
  unsigned long long whole = units / 10000;
  do {
    digits[count++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  while (count > 0) *p++ = digits[--count];
  *p++ = '.';
  const auto fraction = static_cast<unsigned>(units % 10000);
  std::memcpy(p, kPairs.text + 2 * (fraction / 100), 2);
  std::memcpy(p + 2, kPairs.text + 2 * (fraction % 100), 2);
  // The shortest text, "0.0000", already fills the width of 6.
  return static_cast<std::size_t>(p + 4 - out);
}
