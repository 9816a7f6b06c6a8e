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
    // Never read: a record is eight bytes with no hole, so that copying one,
    // which the parser does for every operand, is a single move.
    std::int16_t unused = 0;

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

// What the evaluation hid from the printed result, gathered as it goes: the
// operations only ever set a flag, so whoever wants the facts of one line
// clears the record before it (`num_sticky = {}`) and reads it after.
// - wrapped: an integer result stood for a value its type cannot hold: the
//   exact result of + - * ^ or ~ outside 0..4294967295 when unsigned (the
//   carry) or outside -2147483648..2147483647 when signed (the overflow),
//   -2147483648 / -1, an integer text beyond 32 bits, a float converted to
//   an integer type whose truncated value that type does not hold.  The
//   operands are taken in the result's type, as the conversion between the
//   integer types reads them: the same bits.
// - inexact: an integer converted to float, or a number text read as a
//   float, whose value the float does not hold exactly (16777217, 0.1).
struct num_flags {
    bool wrapped = false;
    bool inexact = false;
};
extern num_flags num_sticky;

// The four bases; `formats` and `prompts` are indexed by the mode index of a
// type and base, `num_mode`.
inline constexpr std::int32_t bases[4] = {2, 8, 10, 16};
extern const char* const formats[12];
extern const char* const prompts[12];

// Index of a base in `bases`, or -1 for a base that is not one of the four.
inline constexpr int num_base_index(int base) {
    switch (base) {
    case 2: return 0;
    case 8: return 1;
    case 10: return 2;
    case 16: return 3;
    default: return -1;
    }
}
// The base index of every base up to 16, as num_base_index gives it.
inline constexpr auto num_base_indexes = [] {
    std::array<std::int8_t, 17> t{};
    for (int b = 0; b <= 16; ++b) t[static_cast<std::size_t>(b)] = static_cast<std::int8_t>(num_base_index(b));
    return t;
}();
// The mode index of a type and one of the four bases: base index + 4 * type.
// From a table, since it is on the path of every result line, where the
// switch of num_base_index is a chain of comparisons.
inline int num_mode(int type, int base) {
    const int index = static_cast<unsigned>(base) <= 16u ? num_base_indexes[static_cast<std::size_t>(base)] : -1;
    return index + 4 * type;
}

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
// A result line's text, newline included, in a room of its own: copying the
// record copies the text.  The longest line, 32 bits in groups of eight,
// has 36 characters.
struct num_line_text {
    char room[48];
    std::uint8_t from = 0, to = 0;
    std::string_view view() const { return {room + from, static_cast<std::size_t>(to - from)}; }
};
// The result line of `r` as num_print writes it; a nonzero `base` shows the
// record in that base instead.
void num_line(const num& r, std::int8_t base, num_line_text& out);

// Powers of ten that a double holds exactly.
inline constexpr double num_exact_pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// A text of at most 15 digits and at most one point is as a float
// digits / 10^after (digits: the value of its digits, below 2^53; after:
// how many follow the point, at most 15): both are exact doubles, so the
// one division rounds the quotient correctly, as strtod would, and the
// result is that double's float.  A plain decimal text of num_parse_decimal
// and of the scanner is read this way and no other.
inline double num_plain_decimal(std::uint64_t digits, std::size_t after) {
    return static_cast<double>(digits) / num_exact_pow10[after];
}
// Whether that same text's value (digits below 10^15, after at most 15) is
// exactly a float, for the inexact flag.
bool num_decimal_is_float(std::uint64_t digits, std::size_t after);
// Writes the result line of `r` when `with_line`, then its prompt when
// `with_prompt`; a nonzero `base` shows the record in that base instead.
void num_print(const num& r, int with_line, int with_prompt, std::int8_t base);
// Writes `f` as printf's "%g" does in the C locale (six significant digits,
// inf, nan) at `out`, which has room for 16 characters; returns the end.
char* num_format_g(char* out, float f);
int num_base(num& r, std::int8_t base);
void comma_strip(char* yytext);
void comma_group(char* binary, std::uint32_t val, int ieee754);
// The longest result line num_print writes: 32 binary digits, their three
// commas and the newline.
inline constexpr std::size_t num_line_max = 36;
// Writes the result line of `r` shown in `base` (one of the four; a float's
// in base 10 is its %g form) at `out`, which has room for num_line_max
// characters; returns the end of the line, after its newline.
char* num_format_line(char* out, const num& r, std::int8_t base);

// Whether a + b, a - b or a * b (op '+', '-' or '*'), both read in the
// integer type `type`, has an exact value outside that type's range: the
// carry of an unsigned result, the overflow of a signed one.  The builtins
// compute in infinite precision, so this is a flag test after the
// operation, no branch of its own.
inline bool num_int_wraps(std::int8_t type, std::uint32_t a, char op, std::uint32_t b) {
    const auto sa = std::bit_cast<std::int32_t>(a), sb = std::bit_cast<std::int32_t>(b);
    std::int32_t s;
    std::uint32_t u;
    const bool is_signed = type == NUM_SIGNED;
    switch (op) {
    case '+': return is_signed ? __builtin_add_overflow(sa, sb, &s) : __builtin_add_overflow(a, b, &u);
    case '-': return is_signed ? __builtin_sub_overflow(sa, sb, &s) : __builtin_sub_overflow(a, b, &u);
    default: return is_signed ? __builtin_mul_overflow(sa, sb, &s) : __builtin_mul_overflow(a, b, &u);
    }
}

// / and % of two integers of one type (num_infix_fast's), or false for any
// other operator and a zero divisor.
inline bool num_int_divide(num& left, char op, const num& right) {
    if ((op != '/' && op != '%') || right.val == 0) return false;
    if (left.type == NUM_UNSIGNED)
        left.val = op == '/' ? left.val / right.val : left.val % right.val;
    else if (right.s() == -1) {
        // The remainder, 0, is exact; only the quotient 2^31 wraps.
        num_sticky.wrapped |= op == '/' && left.val == 0x80000000u;
        left.val = op == '/' ? 0u - left.val : 0u;
    }
    else
        left.set_s(op == '/' ? left.s() / right.s() : left.s() % right.s());
    return true;
}

// + - * / % of two integers of one type, the commonest step: there is no
// type to match.  Applies it to `left` and returns true, or returns false for
// every other operation, which is num_infix's (a division by zero among
// them, for its message).  The one definition of integer arithmetic that
// wraps modulo 2^32: -2147483648 / -1 and % -1 have no 32-bit quotient and
// are taken modulo 2^32 like every other signed result, the quotient
// -2147483648 and the remainder 0.  Every result whose exact value does not
// fit the type sets num_sticky.wrapped.
inline bool num_infix_fast(num& left, char op, const num& right) {
    if (left.type != right.type || left.type == NUM_FLOAT) return false;
    bool wraps;
    switch (op) {
    case '+': wraps = num_int_wraps(left.type, left.val, '+', right.val); left.val += right.val; break;
    case '-': wraps = num_int_wraps(left.type, left.val, '-', right.val); left.val -= right.val; break;
    case '*': wraps = num_int_wraps(left.type, left.val, '*', right.val); left.val *= right.val; break;
    default: return num_int_divide(left, op, right);
    }
    // Set only, never cleared: a branch that is almost never taken costs
    // less than merging the flag into memory on every operation.
    if (wraps) [[unlikely]]
        num_sticky.wrapped = true;
    return true;
}
// The bits of a + b, a - b or a * b (op '+', '-' or '*') of two integers,
// both read in the integer type `type` for the wrap flag.
inline std::uint32_t num_int_arith(std::uint32_t a, char op, std::uint32_t b, std::int8_t type) {
    num left, right;
    left.val = a;
    right.val = b;
    left.type = right.type = type;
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
