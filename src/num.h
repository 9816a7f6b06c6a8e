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
// Writes the result line of `r` when `with_line`, then its prompt when
// `with_prompt`; a nonzero `base` shows the record in that base instead.
void num_print(const num& r, int with_line, int with_prompt, std::int8_t base);
// Writes `f` as printf's "%g" does in the C locale (six significant digits,
// inf, nan) at `out`, which has room for 16 characters; returns the end.
char* num_format_g(char* out, float f);
int num_base(num& r, std::int8_t base);
void comma_strip(char* yytext);
void comma_group(char* binary, std::uint32_t val, int ieee754);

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

// + - * of two integers of one type, the commonest step: there is no type to
// match.  Applies it to `left` and returns true, or returns false for every
// other operation, which is num_infix's.  The one definition of integer
// arithmetic that wraps modulo 2^32.
inline bool num_infix_fast(num& left, char op, const num& right) {
    if (left.type != right.type || left.type == NUM_FLOAT) return false;
    switch (op) {
    case '+':
        num_sticky.wrapped |= num_int_wraps(left.type, left.val, '+', right.val);
        left.val += right.val;
        return true;
    case '-':
        num_sticky.wrapped |= num_int_wraps(left.type, left.val, '-', right.val);
        left.val -= right.val;
        return true;
    case '*':
        num_sticky.wrapped |= num_int_wraps(left.type, left.val, '*', right.val);
        left.val *= right.val;
        return true;
    default: return false;
    }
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
// beyond the float range, a NaN keeping its sign and the top of its payload.
float num_narrow(double d);
