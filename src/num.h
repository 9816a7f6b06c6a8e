// The number record and everything done on it: type conversion, reading and
// writing number text, and the arithmetic of the input language.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

// One calculator value: 32 bits read as unsigned, signed or float according
// to `type`, shown in `base`.  Invariants: type is 0, 1 or 2; base is 2, 8, 10
// or 16; a float record always has base 10.  The default record is signed
// decimal zero, the calculator's start-up mode.
struct num {
    std::uint32_t val = 0;
    std::int8_t type = 1;  // 0 unsigned, 1 signed, 2 float
    std::int8_t base = 10;

    std::uint32_t n() const { return val; }
    std::int32_t s() const { return std::bit_cast<std::int32_t>(val); }
    float f() const { return std::bit_cast<float>(val); }
    void set_n(std::uint32_t v) { val = v; }
    void set_s(std::int32_t v) { val = std::bit_cast<std::uint32_t>(v); }
    void set_f(float v) { val = std::bit_cast<std::uint32_t>(v); }
};

inline bool operator==(const num& a, const num& b) {
    return a.val == b.val && a.type == b.type && a.base == b.base;
}

enum : std::int8_t { NUM_UNSIGNED = 0, NUM_SIGNED = 1, NUM_FLOAT = 2 };

// The four bases; `formats` and `prompts` are indexed by the mode index of a
// type and base, `num_mode`.
inline constexpr std::int32_t bases[4] = {2, 8, 10, 16};
extern const char* const formats[12];
extern const char* const prompts[12];

// Index of a base in `bases`, or -1 for a base that is not one of the four.
int num_base_index(int base);
// The mode index of a type and one of the four bases: base index + 4 * type.
int num_mode(int type, int base);

// Digit values of the characters in any radix up to 36, upper and lower case
// alike; 99 for a character that is no digit.
inline constexpr auto digit_values = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(99);
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    return t;
}();

void num_2type(num& r, std::int8_t type);
void num_matchtype(num& r, num& that);

// Reads a number text into `r` in its mode; commas in the text are not
// there for the reading, and the text itself is left as it is.
int num_parse(num& r, std::string_view text);
// The whole text as a double by the rules of strtod; false when it is not one
// number up to its end.  num_float_text reads the common decimal texts with
// from_chars and hands every other text to num_float_text_long, which reads
// all forms; tests hold the two against each other.
bool num_float_text(const char* s, std::size_t len, double& out);
bool num_float_text_long(const char* s, std::size_t len, double& out);
// A text of decimal digits and points read as a float into `r` when it is
// one number; false (r untouched) otherwise, for num_parse to decide.
bool num_parse_decimal(num& r, const char* text, std::size_t len);
// Writes the result line of `r` when `with_line`, then its prompt when
// `with_prompt`; a nonzero `base` shows the record in that base instead.
void num_print(const num& r, int with_line, int with_prompt, std::int8_t base);
// Writes `f` as printf's "%g" does in the C locale (six significant digits,
// inf, nan) at `out`, which has room for 16 characters; returns the end.
char* num_format_g(char* out, float f);
int num_base(num& r, std::int8_t base);
void comma_strip(char* yytext);
void comma_group(char* binary, std::uint32_t val, int ieee754);

// + - * of two integers of one type, the commonest step: there is no type to
// match.  Applies it to `left` and returns true, or returns false for every
// other operation, which is num_infix's.  The one definition of integer
// arithmetic that wraps modulo 2^32.
inline bool num_infix_fast(num& left, char op, const num& right) {
    if (left.type != right.type || left.type == NUM_FLOAT) return false;
    switch (op) {
    case '+': left.val += right.val; return true;
    case '-': left.val -= right.val; return true;
    case '*': left.val *= right.val; return true;
    default: return false;
    }
}
// The bits of a + b, a - b or a * b (op '+', '-' or '*') of two integers of
// any types.
inline std::uint32_t num_int_arith(std::uint32_t a, char op, std::uint32_t b) {
    num left, right;
    left.val = a;
    right.val = b;
    num_infix_fast(left, op, right);
    return left.val;
}
num num_infix(num src1, char op, num src2);
num num_prefix(char op, num src);
num num_power(num src1, num src2);

// The double's IEEE conversion to float: round to nearest even, infinities
// beyond the float range, a NaN keeping its sign and the top of its payload,
// quietened.
float num_narrow(double d);

// The NaN rules of every float result, the same on every processor.  An
// operation with a NaN operand gives the first of its NaN operands (a, or b
// when a is none), quietened: its sign and payload are kept.  A NaN out of operands that
// are none (0 / -0.0, inf - inf, 0 * inf, sin of inf, the power of a
// negative base to a fraction) is the default NaN 0xffc00000.
float num_nan_result(float a, float b);
float num_default_nan();
