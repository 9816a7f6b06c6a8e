// What a result holds beyond what it prints: a float's exact decimal value
// and an integer's bits read with the other signedness.  The flags of what
// an evaluation hid (`num_sticky`) are in num.h, beside the operations that
// set them.
#pragma once

#include <cstddef>

#include "num.h"

// The most significant digits a float's exact decimal value has: the
// largest subnormal, (2^23 - 1) * 2^-149, has 112.
inline constexpr int num_exact_digits_max = 112;

// A float's exact value in decimal: 0.D1...Dcount * 10^exp10, the digits
// significant ones with no zero at either end, none for a zero.  Every
// finite float m * 2^e has one, since 2^-k = 5^k / 10^k.
struct num_decimal {
    char digits[num_exact_digits_max];
    int count;
    int exp10;
    bool neg;
};
// The exact decimal of a finite float, worked out with integers.
void num_exact_digits(float f, num_decimal& d);

// Room for num_exact_decimal's longest text: a sign, 112 digits, a point
// and an exponent "e-45".
inline constexpr std::size_t num_exact_decimal_size = 120;

// Writes the exact decimal value of `f` at `out` (num_exact_decimal_size
// characters of room) and returns the end.  The form is that of "%g" with
// as many significant digits as the value has, six at least: positional
// unless the decimal exponent is below -4 or the positional form would
// need more zeros before the point than that (0.100000001490116119384765625,
// 16777216, 1e+10, 1.40129846432481707...e-45), so a value with at most six
// digits reads as num_format_g prints it.  A zero keeps its sign (-0).  An
// infinity or a NaN has no exact decimal: nothing is written and `out`
// comes back.
char* num_exact_decimal(char* out, float f);

// Whether the exact value of `f` differs from the value of the text that
// num_format_g prints for it; never for an infinity or a NaN.
bool num_exact_differs(float f);

// Whether a number text, as strtod reads it, has exactly the value of `f`.
// A text that is not decimal (an infinity, a NaN, a hexadecimal form) is
// taken to have the value of its double.
bool num_text_is_exactly(const char* text, std::size_t len, float f);

// Room for num_other_signedness's longest text, "-2147483648".
inline constexpr std::size_t num_other_signedness_size = 11;

// Writes the bits of the integer record `r` read with the other signedness
// (a signed record's as unsigned, an unsigned one's as signed) in decimal
// digits at `out` and returns the end.  Nothing for a float.
char* num_other_signedness(char* out, const num& r);

// Whether the other signedness reads the integer record `r` as another
// value: whenever its top bit is set.  Never for a float.
bool num_signedness_differs(const num& r);
