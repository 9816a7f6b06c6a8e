// Number records: type conversion, number text in and out, arithmetic.
#include "num.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "num_facts.h"
#include "sys.h"

num_flags num_sticky;

const char* const formats[12] = {
    "%B\n", "%o\n", "%u\n", "%x\n",  // unsigned
    "%B\n", "%o\n", "%d\n", "%x\n",  // signed
    "%B\n", "%o\n", "%g\n", "%x\n",  // float: bases 8 and 16 show the raw pattern
};

const char* const prompts[12] = {
    "B ", "O ", "D ", "X ",  //
    "b ", "o ", "d ", "x ",  //
    "f ", "f ", "f ", "f ",
};

float num_narrow(double d) {
    // With IEEE floats every double lies between two floats (FLT_MAX and
    // infinity at the top), so the cast is the hardware's conversion.  A
    // NaN is put together here, as it is for every other NaN result.
    static_assert(std::numeric_limits<float>::is_iec559);
    if (!std::isnan(d)) return static_cast<float>(d);
    const auto bits = std::bit_cast<std::uint64_t>(d);
    const auto sign = static_cast<std::uint32_t>(bits >> 32) & 0x80000000u;
    const auto payload = static_cast<std::uint32_t>(bits >> 29) & 0x003fffffu;
    return std::bit_cast<float>(sign | 0x7fc00000u | payload);
}

// ---------------------------------------------------------------------------
// NaN results
//
// Processors differ in the NaN an operation gives: the default NaN is
// 0x7fc00000 on s390x, ARM and POWER; of two NaN operands some take a
// signalling one first and x87 the larger significand; a compiler may
// exchange the operands of + and *; and widening a signalling NaN to double
// quietens it on some and not on others.  So no float operation leaves its
// NaN to the hardware or the C library: the rules are written out here and
// every float result goes through them.  They are the ones x86-64's SSE
// follows, the bits vemo has always shown there.

float num_nan_result(float a, float b) {
    const float first = std::isnan(a) ? a : b;
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(first) | 0x00400000u);
}

float num_default_nan() { return std::bit_cast<float>(0xffc00000u); }

void num_2type(num& r, std::int8_t type) {
    if (type < 0 || type > 2) return;
    if (type == NUM_FLOAT) {
        // Every 32-bit integer and every float is a double, so the
        // comparison is exact.
        if (r.type == NUM_UNSIGNED) {
            const std::uint32_t v = r.n();
            r.set_f(static_cast<float>(v));
            num_sticky.inexact |= static_cast<double>(r.f()) != static_cast<double>(v);
        } else if (r.type == NUM_SIGNED) {
            const std::int32_t v = r.s();
            r.set_f(static_cast<float>(v));
            num_sticky.inexact |= static_cast<double>(r.f()) != static_cast<double>(v);
        }
        r.type = NUM_FLOAT;
        r.base = 10;
        return;
    }
    if (r.type == NUM_FLOAT) {
        // Truncation toward zero; NaN and values outside the signed range
        // give the pattern 0x80000000.  Unsigned takes the same bits, so it
        // holds the truncated value only from 0 (-1 < f) to 2^31.
        float f = r.f();
        if (std::isnan(f) || f >= 2147483648.0f || f < -2147483648.0f)
            r.set_n(0x80000000u);
        else
            r.set_s(static_cast<std::int32_t>(f));
        num_sticky.wrapped |= !(f > (type == NUM_UNSIGNED ? -1.0f : -2147483904.0f) && f < 2147483648.0f);
    }
    r.type = type;
}

void num_matchtype(num& r, num& that) {
    if (r.type < that.type)
        num_2type(r, that.type);
    else if (that.type < r.type)
        num_2type(that, r.type);
}

// ---------------------------------------------------------------------------
// Number text

void comma_strip(char* yytext) {
    char* w = std::strchr(yytext, ',');
    if (!w) return;
    for (const char* r = w; *r; ++r)
        if (*r != ',') *w++ = *r;
    *w = '\0';
}

namespace {

// The eight binary digits of every byte, most significant first.
constexpr auto byte_bits = [] {
    std::array<std::array<char, 8>, 256> t{};
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 8; ++i) t[b][i] = (b >> (7 - i)) & 1 ? '1' : '0';
    return t;
}();

// The 32 binary digits of `val` at `out`, grouped: a comma after every
// eight digits, or for an IEEE pattern after the sign and after the
// exponent.  Returns the end; 35 characters.
char* binary_digits(char* out, std::uint32_t val, bool ieee754) {
    if (!ieee754) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            std::memcpy(out, byte_bits[(val >> shift) & 0xff].data(), 8);
            out[8] = ',';
            out += 9;
        }
        return out - 1;
    }
    char bits[32];
    for (int i = 0; i < 4; ++i) std::memcpy(bits + 8 * i, byte_bits[(val >> (24 - 8 * i)) & 0xff].data(), 8);
    out[0] = bits[0];
    out[1] = ',';
    std::memcpy(out + 2, bits + 1, 8);
    out[10] = ',';
    std::memcpy(out + 11, bits + 9, 23);
    return out + 34;
}

}  // namespace

void comma_group(char* binary, std::uint32_t val, int ieee754) {
    char* p = binary_digits(binary + std::strlen(binary), val, ieee754 != 0);
    *p = '\0';
}

namespace {

bool c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digit_value(char c) { return digit_values[static_cast<unsigned char>(c)]; }

// The start of a number text as strtoimax and strtod read it: white space,
// then an optional sign.
struct number_head {
    const char* sign;  // after the white space
    const char* rest;  // after the sign
    bool neg;
};
number_head read_head(const char* p, const char* end) {
    while (p < end && c_space(*p)) ++p;
    number_head h{p, p, false};
    if (p < end && (*p == '+' || *p == '-')) h.neg = *h.rest++ == '-';
    return h;
}

// Whether the text at p begins with the prefix 0x or 0X.
bool hex_prefix(const char* p, const char* end) {
    return end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
}

constexpr std::uint64_t int64_max = (std::uint64_t{1} << 63) - 1;
constexpr auto positive_cutoff = [] {
    std::array<std::uint64_t, 37> t{};
    for (unsigned r = 2; r <= 36; ++r) t[r] = int64_max / r;
    return t;
}();
constexpr auto positive_cutlim = [] {
    std::array<unsigned, 37> t{};
    for (unsigned r = 2; r <= 36; ++r) t[r] = static_cast<unsigned>(int64_max % r);
    return t;
}();

// The whole text as a 64-bit integer in `radix`, by the rules of strtoimax:
// leading white space, an optional sign, in base 16 an optional 0x, digits;
// saturation at the 64-bit limits.  True only when the conversion ends at the
// end of the text; an empty text converts to 0 and ends there at once.
bool int_text(const char* s, std::size_t len, int radix, std::int64_t& out) {
    const char* end = s + len;
    const number_head head = read_head(s, end);
    const char* p = head.rest;
    const bool neg = head.neg;
    if (radix == 16 && hex_prefix(p, end) && end - p >= 3 && digit_value(p[2]) < 16) p += 2;
    const char* digits = p;
    const std::uint64_t limit = neg ? int64_max + 1 : int64_max;
    const auto r = static_cast<unsigned>(radix);
    // Beyond cutoff (or at it with a digit above cutlim) one more digit
    // overflows; the positive limits come from a table to spare a division.
    const std::uint64_t cutoff = neg ? limit / r : positive_cutoff[r];
    const unsigned cutlim = neg ? static_cast<unsigned>(limit % r) : positive_cutlim[r];
    std::uint64_t acc = 0;
    bool over = false;
    for (; p < end; ++p) {
        auto d = static_cast<unsigned>(digit_value(*p));
        if (d >= r) break;
        if (acc > cutoff || (acc == cutoff && d > cutlim))
            over = true;
        else if (!over)
            acc = acc * r + d;
    }
    if (p == digits) {  // no conversion: the end position is the start
        out = 0;
        return len == 0;
    }
    if (p != end) return false;
    if (over) acc = limit;
    out = neg ? static_cast<std::int64_t>(0 - acc) : static_cast<std::int64_t>(acc);
    return true;
}

// Digits beyond this many significant ones cannot change a correctly rounded
// double; they are folded into one sticky digit so that a text of any length
// converts in linear time.
constexpr std::size_t max_digits = 800;

// Exponent cap: far beyond any double, small enough to add without overflow.
constexpr std::int64_t exponent_cap = 100000000;

// An exponent part "e[sign]digits" at p, saturated at exponent_cap.  Returns
// the position after it, or p itself when there is none (an 'e' without
// digits belongs to no number).
const char* read_exponent(const char* p, const char* end, std::int64_t& e) {
    e = 0;
    if (p == end || (*p != 'e' && *p != 'E')) return p;
    const char* q = p + 1;
    bool neg = false;
    if (q < end && (*q == '+' || *q == '-')) neg = *q++ == '-';
    if (q == end || *q < '0' || *q > '9') return p;
    for (; q < end && *q >= '0' && *q <= '9'; ++q)
        if (e < exponent_cap) e = e * 10 + (*q - '0');
    if (neg) e = -e;
    return q;
}

// A decimal text [digits][.digits][e[sign]digits] in one pass: its value is
// 0.digits * 10^exp10, leading zeros dropped, digits beyond max_digits folded
// into `sticky`; `head` is the value of the first 15 digits.
struct decimal_text {
    char digits[max_digits];
    std::size_t count;
    std::uint64_t head;
    std::int64_t exp10;
    bool sticky;
};

// False when the text is not such a text up to its end.
bool scan_decimal(const char* p, const char* end, decimal_text& d) {
    // The loops work on locals; the record is written once at the end.
    std::size_t count = 0;
    std::uint64_t head = 0;
    std::int64_t exp10 = 0;
    bool sticky = false;
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    auto take = [&](char c) {
        if (count < max_digits) {
            d.digits[count++] = c;
            if (count <= 15) head = head * 10 + static_cast<unsigned>(c - '0');
        } else if (c != '0') {
            sticky = true;
        }
    };
    const char* start = p;
    while (p < end && *p == '0') ++p;
    for (; p < end && is_digit(*p); ++p) {
        take(*p);
        ++exp10;
    }
    bool any = p != start;
    if (p < end && *p == '.') {
        const char* fraction = ++p;
        if (count == 0)
            for (; p < end && *p == '0'; ++p) --exp10;
        for (; p < end && is_digit(*p); ++p) take(*p);
        any |= p != fraction;
    }
    if (!any) return false;
    std::int64_t e;
    p = read_exponent(p, end, e);
    d.count = count;
    d.head = head;
    d.exp10 = exp10 + e;
    d.sticky = sticky;
    return p == end;
}

// At most 15 significant digits and a small exponent: the value is m * 10^k
// with m and 10^|k| exact doubles, so one multiplication or division rounds
// it correctly, as strtod would.  False (nothing decided) otherwise.
bool short_decimal(const decimal_text& d, bool neg, double& out) {
    if (d.count > 15) return false;
    const std::int64_t scale = d.exp10 - static_cast<std::int64_t>(d.count);
    if (scale < -22 || scale > 22) return false;
    double v = static_cast<double>(d.head);
    v = scale >= 0 ? v * num_exact_pow10[scale] : v / num_exact_pow10[-scale];
    out = neg ? -v : v;
    return true;
}

// Any other decimal text, handed to strtod in a short normal form.
double long_decimal(const decimal_text& d, bool neg) {
    std::string text = neg ? "-0." : "0.";
    text.append(d.digits, d.count);
    if (d.sticky) text += '1';
    text += 'e';
    text += std::to_string(std::clamp(d.exp10, -exponent_cap, exponent_cap));
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace

// Decimal texts are read here; the rare other forms (infinity, nan,
// hexadecimal) go to strtod as they are.
bool num_float_text_long(const char* s, std::size_t len, double& out) {
    if (len == 0) {  // no conversion, and its end is the end of the text
        out = 0.0;
        return true;
    }
    const char* end = s + len;
    const number_head head = read_head(s, end);
    const char* p = head.rest;
    const bool neg = head.neg;
    const char* signpos = head.sign;
    const bool decimal = p < end && ((*p >= '0' && *p <= '9') || *p == '.') && !hex_prefix(p, end);
    if (!decimal) {
        if (std::memchr(s, '\0', len)) return false;
        char* stop = nullptr;
        out = std::strtod(signpos, &stop);
        return stop != signpos && stop == end;
    }
    decimal_text d;
    if (!scan_decimal(p, end, d)) return false;
    if (d.count == 0)
        out = neg ? -0.0 : 0.0;
    else if (!short_decimal(d, neg, out))
        out = long_decimal(d, neg);
    return true;
}

bool num_text_is_exactly(const char* text, std::size_t len, float f) {
    const char* end = text + len;
    const number_head head = read_head(text, end);
    const char* p = head.rest;
    if (!(p < end && ((*p >= '0' && *p <= '9') || *p == '.') && !hex_prefix(p, end))) return true;
    if (!std::isfinite(f)) return false;
    decimal_text d;
    // More than max_digits significant digits are more than a float has.
    if (!scan_decimal(p, end, d) || d.sticky) return false;
    std::size_t count = d.count;
    while (count > 0 && d.digits[count - 1] == '0') --count;
    num_decimal exact;
    num_exact_digits(f, exact);
    if (head.neg != exact.neg || count != static_cast<std::size_t>(exact.count)) return false;
    return count == 0 || (d.exp10 == exact.exp10 && std::memcmp(d.digits, exact.digits, count) == 0);
}

namespace {

// 5^k and its inverse modulo 2^64 (5 is odd, so it has one), for k up to 15.
constexpr auto pow5_inverse = [] {
    std::array<std::uint64_t, 16> t{};
    // Newton's iteration x = x * (2 - 5x) doubles the correct low bits; 5 is
    // its own inverse modulo 8.
    std::uint64_t x = 5;
    for (int i = 0; i < 5; ++i) x *= 2 - 5 * x;
    t[0] = 1;
    for (std::size_t k = 1; k < t.size(); ++k) t[k] = t[k - 1] * x;
    return t;
}();
constexpr auto pow5_quotient_max = [] {
    std::array<std::uint64_t, 16> t{};
    std::uint64_t p = 1;
    for (std::size_t k = 0; k < t.size(); ++k, p *= 5) t[k] = ~std::uint64_t{0} / p;
    return t;
}();

}  // namespace

// Whether w / 10^after (w below 10^15, after at most 15) is the value of a
// float: 5^after divides w, and the quotient, the value times 2^after, has
// an odd part of at most 24 bits; the magnitude, 0 or from 10^-15 to 10^15,
// is in the float's normal range.  Multiplying by the inverse of 5^after
// modulo 2^64 gives the quotient for a multiple of 5^after and a number
// above every such quotient otherwise.
bool num_decimal_is_float(std::uint64_t w, std::size_t after) {
    const std::uint64_t q = w * pow5_inverse[after];
    const std::uint64_t odd = q >> std::countr_zero(q | std::uint64_t{1} << 63);
    return q <= pow5_quotient_max[after] && odd < (std::uint64_t{1} << 24);
}

namespace {

// A text of at most 15 digits and one point read as a double, the way
// short_decimal reads a scanned one: its digits make an integer below 2^53
// and the power of ten (at most 10^15) is exact, so one division rounds the
// quotient correctly, as strtod would.  False for every other text.
[[gnu::always_inline]] inline bool plain_decimal(const char* text, std::size_t len, double& out, bool& is_float) {
    if (len == 0 || len > 16) return false;
    std::uint64_t w = 0;
    std::size_t point = len;  // where the point stands; len: none
    for (std::size_t i = 0; i < len; ++i) {
        const auto digit = static_cast<unsigned>(text[i] - '0');
        if (digit < 10)
            w = w * 10 + digit;
        else if (text[i] == '.' && point == len)
            point = i;
        else
            return false;
    }
    // At most 15 digits, since the text has at most 16 characters and a
    // point when it has 16; a text that is only a point has none.
    if (len == 16 && point == len) return false;
    if (len == 1 && point == 0) return false;
    const std::size_t after = point == len ? 0 : len - 1 - point;
    out = num_plain_decimal(w, after);
    is_float = num_decimal_is_float(w, after);
    return true;
}

// A plain decimal text read into `r` as a float, with the inexact flag;
// false (r untouched) for any other text.
[[gnu::always_inline]] inline bool read_plain(num& r, const char* text, std::size_t len) {
    double d;
    bool is_float;
    if (!plain_decimal(text, len, d, is_float)) return false;
    r.set_f(num_narrow(d));
    num_sticky.inexact |= !is_float;
    return true;
}

}  // namespace

namespace {

// num_float_text past its first step.
bool float_text_not_plain(const char* s, std::size_t len, double& out) {
    // from_chars gives the correctly rounded double of a decimal text, as
    // strtod does; it takes no sign '+', no white space, no hexadecimal form
    // and leaves results out of the double range to the long way, as it does
    // any text that is not one number up to its end.
    const char* p = s;
    const char* end = s + len;
    if (p < end && *p == '-') ++p;
    if (p < end && ((*p >= '0' && *p <= '9') || *p == '.') && !hex_prefix(p, end)) {
        double d;
        auto res = std::from_chars(s, end, d, std::chars_format::general);
        if (res.ec == std::errc{} && res.ptr == end) {
            out = d;
            return true;
        }
    }
    return num_float_text_long(s, len, out);
}

}  // namespace

bool num_float_text(const char* s, std::size_t len, double& out) {
    bool is_float;
    return plain_decimal(s, len, out, is_float) || float_text_not_plain(s, len, out);
}

namespace {

// Whether a number text read as the double `d` lost value on its way into
// the float `f`, the nearest float to `d`.  A text holding a float's value
// reads as exactly that double, so a float other than the double settles
// it; only a text that reads as a float-valued double is compared digit by
// digit.  A NaN text has no value to lose.
bool text_lost_value(const char* text, std::size_t len, double d, float f) {
    if (std::isnan(d)) return false;
    return static_cast<double>(f) != d || !num_text_is_exactly(text, len, f);
}

// num_parse_decimal for a text that is not plain_decimal's, kept out of
// its short way.
[[gnu::noinline]] bool parse_decimal_not_plain(num& r, const char* text, std::size_t len) {
    double d;
    auto res = std::from_chars(text, text + len, d, std::chars_format::general);
    if (res.ec != std::errc{} || res.ptr != text + len) return false;
    r.set_f(num_narrow(d));
    num_sticky.inexact |= text_lost_value(text, len, d, r.f());
    return true;
}

}  // namespace

bool num_parse_decimal(num& r, const char* text, std::size_t len) {
    return read_plain(r, text, len) || parse_decimal_not_plain(r, text, len);
}

namespace {

bool parse_float(num& r, const char* text, std::size_t len) {
    if (read_plain(r, text, len)) return true;
    double d;
    if (!float_text_not_plain(text, len, d)) return false;
    r.set_f(num_narrow(d));
    num_sticky.inexact |= text_lost_value(text, len, d, r.f());
    return true;
}

}  // namespace

namespace {

// The reading itself, of a text without commas.
bool parse_text(num& r, const char* text, std::size_t len) {
    if (r.type == NUM_FLOAT) return parse_float(r, text, len);
    std::int64_t v;
    if (int_text(text, len, r.base, v)) {
        r.set_n(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
        // A text up to 2^32 - 1 is the pattern the signed type reads too.
        num_sticky.wrapped |= v < -2147483648 || v > 4294967295;
        return true;
    }
    if (!std::memchr(text, '.', len)) return false;
    // The old value converted here is read over: what it lost is no fact
    // of the line.
    const bool inexact = num_sticky.inexact;
    num_2type(r, NUM_FLOAT);
    num_sticky.inexact = inexact;
    return parse_float(r, text, len);
}

// Texts with commas are read from a copy without them: on the stack when
// short, else in a block of the allocation seam.
constexpr std::size_t comma_copy_max = 512;

}  // namespace

int num_parse(num& r, std::string_view text) {
    bool ok;
    if (text.find(',') == std::string_view::npos) {
        ok = parse_text(r, text.data(), text.size());
    } else if (text.size() < comma_copy_max) {
        char copy[comma_copy_max];
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
        comma_strip(copy);
        ok = parse_text(r, copy, std::strlen(copy));
    } else {
        // From the allocation seam: a refused copy ends the run as "vemo:
        // out of memory".
        std::basic_string<char, std::char_traits<char>, vemo_allocator<char>> copy(text);
        std::erase(copy, ',');
        ok = parse_text(r, copy.data(), copy.size());
    }
    if (!ok) {
        diag(msg::parse_number);
        return 0;
    }
    return 1;
}

int num_base(num& r, std::int8_t base) {
    if (num_base_index(base) < 0) return 0;
    if (r.type == NUM_FLOAT) {
        num_print(r, 1, 0, base);
        return 0;
    }
    r.base = base;
    return 1;
}

namespace {

// Two digits at a time in a power-of-two base: the two digits of every
// value below 2^(2 * shift), the more significant first.
template <int shift>
constexpr auto pow2_pairs = [] {
    std::array<char, 2 << (2 * shift)> t{};
    for (int i = 0; i < 1 << (2 * shift); ++i) {
        t[2 * i] = "0123456789abcdef"[i >> shift];
        t[2 * i + 1] = "0123456789abcdef"[i & ((1 << shift) - 1)];
    }
    return t;
}();

// The digits of v in a power-of-two base (2^shift, 8 or 16), written
// forward at `out`; returns the end.
template <int shift>
char* digits_pow2(char* out, std::uint32_t v) {
    const int bits = std::bit_width(v | 1u);
    char* const end = out + (bits + shift - 1) / shift;
    char* p = end;
    constexpr std::uint32_t pair = (1u << (2 * shift)) - 1;
    while (p - out >= 2) {
        p -= 2;
        std::memcpy(p, &pow2_pairs<shift>[2 * (v & pair)], 2);
        v >>= 2 * shift;
    }
    if (p != out) *out = pow2_pairs<shift>[2 * v + 1];
    return end;
}

// The decimal digits of 0..99, two at a time.
constexpr auto digit_pairs = [] {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[2 * i] = static_cast<char>('0' + i / 10);
        t[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

// How many decimal digits v has.
int decimal_length(std::uint32_t v) {
    static constexpr std::uint32_t tens[] = {10u, 100u, 1000u, 10000u, 100000u,
                                             1000000u, 10000000u, 100000000u, 1000000000u};
    int n = 1;
    while (n < 10 && v >= tens[n - 1]) ++n;
    return n;
}

// The decimal digits of v, written forward at `out`; returns the end.
char* digits_dec(char* out, std::uint32_t v) {
    char* const end = out + decimal_length(v);
    char* p = end;
    while (v >= 100) {
        const std::uint32_t pair = v % 100;
        v /= 100;
        p -= 2;
        std::memcpy(p, &digit_pairs[2 * pair], 2);
    }
    if (v >= 10)
        std::memcpy(p - 2, &digit_pairs[2 * v], 2);
    else
        p[-1] = static_cast<char>('0' + v);
    return end;
}

}  // namespace

char* num_format_g(char* out, float f) {
    // A finite value between 1e-5 and 1e15 is rounded to six significant
    // digits exactly, with 64-bit integers: |f| = m * 2^e, and the six digits
    // are the integer nearest to m * 2^e * 10^k (ties to even, as printf
    // rounds), written as the quotient A / B of two integers below 2^62.
    // Every other value (zero, subnormal, infinite, NaN, very large or
    // small) is to_chars's.
    const auto bits = std::bit_cast<std::uint32_t>(f);
    const int biased = static_cast<int>((bits >> 23) & 0xff);
    const float mag = std::fabs(f);
    if (!(mag >= 1e-5f && mag < 1e15f))
        return std::to_chars(out, out + 16, static_cast<double>(f), std::chars_format::general, 6).ptr;
    const std::uint64_t m = (bits & 0x7fffffu) | 0x800000u;
    const int e = biased - 150;
    static constexpr std::uint64_t tens[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000,
                                             100000000, 1000000000, 10000000000, 100000000000,
                                             1000000000000};
    // The decimal exponent of |f|: estimated from the binary one, then set
    // right by the quotient's size.
    int x = ((biased - 127) * 1233) >> 12;  // floor(log10(2^(biased-127))) or one less
    std::uint64_t q, r, b;
    for (;;) {
        const int k = 5 - x;
        std::uint64_t a = k >= 0 ? m * tens[k] : m;
        b = k < 0 ? tens[-k] : 1;
        if (e >= 0)
            a <<= e;
        else
            b <<= -e;
        q = a / b;
        r = a % b;
        if (q < 100000)
            --x;
        else if (q >= 1000000)
            ++x;
        else
            break;
    }
    if (2 * r > b || (2 * r == b && (q & 1))) ++q;
    if (q == 1000000) {
        q = 100000;
        ++x;
    }
    char digits[6];
    const auto six = static_cast<std::uint32_t>(q);
    std::memcpy(digits, &digit_pairs[2 * (six / 10000)], 2);
    std::memcpy(digits + 2, &digit_pairs[2 * (six / 100 % 100)], 2);
    std::memcpy(digits + 4, &digit_pairs[2 * (six % 100)], 2);
    int n = 6;  // significant digits left once trailing zeros go
    while (digits[n - 1] == '0') --n;
    char* p = out;
    if (bits >> 31) *p++ = '-';
    if (x < -4 || x >= 6) {  // d.ddddde+XX
        *p++ = digits[0];
        if (n > 1) {
            *p++ = '.';
            for (int i = 1; i < n; ++i) *p++ = digits[i];
        }
        *p++ = 'e';
        *p++ = x < 0 ? '-' : '+';
        const int ax = x < 0 ? -x : x;
        *p++ = static_cast<char>('0' + ax / 10);
        *p++ = static_cast<char>('0' + ax % 10);
    } else if (x >= 0) {  // the point after digit x
        for (int i = 0; i <= x; ++i) *p++ = digits[i];
        if (n > x + 1) {
            *p++ = '.';
            for (int i = x + 1; i < n; ++i) *p++ = digits[i];
        }
    } else {  // 0.000ddd
        *p++ = '0';
        *p++ = '.';
        for (int i = -1; i > x; --i) *p++ = '0';
        for (int i = 0; i < n; ++i) *p++ = digits[i];
    }
    return p;
}

void num_line(const num& r, std::int8_t base, num_line_text& out) {
    static_assert(sizeof out.room >= num_line_max);
    out.from = 0;
    out.to = static_cast<std::uint8_t>(num_format_line(out.room, r, base ? base : r.base) - out.room);
}

char* num_format_line(char* out, const num& r, std::int8_t base) {
    // The format's conversion letter picks the digits.
    char* p = out;
    switch (formats[num_mode(r.type, base)][1]) {
    case 'B': p = binary_digits(p, r.val, r.type == NUM_FLOAT); break;
    case 'o': p = digits_pow2<3>(p, r.val); break;
    case 'x': p = digits_pow2<4>(p, r.val); break;
    case 'u': p = digits_dec(p, r.val); break;
    case 'd':
        if (r.s() < 0) *p++ = '-';
        p = digits_dec(p, r.s() < 0 ? 0u - r.val : r.val);
        break;
    case 'g': p = num_format_g(p, r.f()); break;
    }
    *p++ = '\n';
    return p;
}

void num_print(const num& r, int with_line, int with_prompt, std::int8_t base) {
    const std::int8_t shown = base ? base : r.base;
    if (with_line) {
        // Written straight into standard output's buffer when it has room
        // for the longest line; else through out_text, which flushes when
        // this line does not fit.
        if (char* at = out_room(num_line_max)) {
            out_advance(static_cast<std::size_t>(num_format_line(at, r, shown) - at));
        } else {
            char line[num_line_max];
            out_text(std::string_view(line, static_cast<std::size_t>(num_format_line(line, r, shown) - line)));
        }
    }
    if (with_prompt) err_text(prompts[num_mode(r.type, shown)]);
}

// ---------------------------------------------------------------------------
// Arithmetic

namespace {

// + - * / of two floats.  Only a result that is no NaN is the hardware's
// (IEEE 754 rounds it the same way everywhere); the NaN rules are ours.
float float_op(float a, char op, float b) {
    // GCC and Clang implement IEEE 754 float arithmetic when is_iec559
    // holds, so a division by -0.0 is an infinity or NaN, not undefined.
    static_assert(std::numeric_limits<float>::is_iec559);
    if (std::isnan(a) || std::isnan(b)) return num_nan_result(a, b);
    float r;
    switch (op) {
    case '+': r = a + b; break;
    case '-': r = a - b; break;
    case '*': r = a * b; break;
    default: r = a / b; break;
    }
    return std::isnan(r) ? num_default_nan() : r;
}

// Each operator group computes its result into `r`, its left operand.

// + and -: a float operand makes both floats; integers stay in the left
// operand's type.
void add_subtract(num& r, char op, num& src2) {
    if (r.type == NUM_FLOAT || src2.type == NUM_FLOAT) num_matchtype(r, src2);
    if (r.type == NUM_FLOAT)
        r.set_f(float_op(r.f(), op, src2.f()));
    else
        r.val = num_int_arith(r.val, op, src2.val, r.type);
}

void multiply(num& r, num& src2) {
    num_matchtype(r, src2);
    if (r.type == NUM_FLOAT)
        r.set_f(float_op(r.f(), '*', src2.f()));
    else
        r.val = num_int_arith(r.val, '*', src2.val, r.type);
}

// / and %: a divisor whose pattern is 0 and a float operand of % are
// reported and leave the left operand as it is.
void divide(num& r, char op, num& src2) {
    if (src2.val == 0) {
        diag(msg::division_by_zero);
        return;
    }
    if (op == '%' && (r.type == NUM_FLOAT || src2.type == NUM_FLOAT)) {
        diag(msg::float_modulo);
        return;
    }
    if (r.type != src2.type) num_matchtype(r, src2);
    if (r.type == NUM_FLOAT) {
        // A divisor of -0.0 gets here: an infinity, or NaN for a zero or NaN
        // dividend.
        r.set_f(float_op(r.f(), '/', src2.f()));
    } else {
        // Two integers of one type now, and a divisor that is not zero.
        num_infix_fast(r, op, src2);
    }
}

// Whether the exact power b^e, b read in the integer `type`, lies outside
// that type's range.  A base of magnitude 0 or 1 never leaves it; from
// magnitude 2 on, any exponent of 32 or more does, and a smaller one is
// tried by repeated squaring: the power does not fit when a product that
// goes into it does not, since every later factor only makes it larger (a
// square that no bit of the exponent takes is not counted).
bool power_wraps(std::int8_t type, std::uint32_t b, std::uint32_t e) {
    const std::uint32_t magnitude = type == NUM_SIGNED && (b >> 31) ? 0u - b : b;
    if (magnitude <= 1) return false;
    if (e >= 32) return true;
    std::uint32_t result = 1;
    bool wraps = false;
    while (e) {
        if (e & 1u) {
            wraps |= num_int_wraps(type, result, '*', b);
            result *= b;
        }
        e >>= 1;
        wraps |= e != 0 && num_int_wraps(type, b, '*', b);
        b *= b;
    }
    return wraps;
}

// A result of the C library's double-precision functions narrowed to float.
// No NaN operand reaches the library, so a NaN from it is an invalid
// operation (sin of an infinity, a negative base to a fractional power).
float library_result(double d) { return std::isnan(d) ? num_default_nan() : num_narrow(d); }

// Whether y is an odd integer (every float of 2^24 or more is even).
bool odd_integer(float y) {
    return std::fabs(y) < 16777216.0f && y == std::trunc(y) && static_cast<std::int32_t>(y) % 2 != 0;
}

// pow of two floats in double precision.  A zero exponent and a base of one
// give 1 whatever the other operand, a NaN included.  With a NaN operand
// otherwise the NaN rule holds, except that a NaN base to an odd integer
// power loses its sign: the power of a negative base is negated for an odd
// exponent, and a negative NaN is no exception.
float float_power(float x, float y) {
    if (y == 0.0f || x == 1.0f) return 1.0f;
    if (std::isnan(x) || std::isnan(y)) {
        const float r = num_nan_result(x, y);
        if (!std::isnan(x) || !odd_integer(y)) return r;
        return std::bit_cast<float>(std::bit_cast<std::uint32_t>(r) & 0x7fffffffu);
    }
    return library_result(std::pow(static_cast<double>(x), static_cast<double>(y)));
}

// The functions of @, in double precision.
struct float_function {
    char letter;
    double (*apply)(double);
};
constexpr float_function float_functions[] = {
    {'s', [](double d) { return std::sin(d); }},  {'c', [](double d) { return std::cos(d); }},
    {'a', [](double d) { return std::atan(d); }}, {'l', [](double d) { return std::log(d); }},
    {'e', [](double d) { return std::exp(d); }},  {'r', [](double d) { return std::sqrt(d); }},
};

}  // namespace

num num_infix(num src1, char op, num src2) {
    if (num_infix_fast(src1, op, src2)) return src1;
    // Two floats: + - * with nothing to match.
    if (src1.type == NUM_FLOAT && src2.type == NUM_FLOAT && (op == '+' || op == '-' || op == '*')) {
        src1.set_f(float_op(src1.f(), op, src2.f()));
        return src1;
    }
    switch (op) {
    case '&': src1.val &= src2.val; break;
    case '|': src1.val |= src2.val; break;
    case '^': return num_power(src1, src2);
    case '+':
    case '-': add_subtract(src1, op, src2); break;
    case '*': multiply(src1, src2); break;
    case '/':
    case '%': divide(src1, op, src2); break;
    default: break;
    }
    return src1;
}

num num_power(num src1, num src2) {
    if (src2.type == NUM_SIGNED && src2.s() < 0) num_2type(src2, NUM_FLOAT);
    if (src1.type == NUM_FLOAT || src2.type == NUM_FLOAT) {
        num_matchtype(src1, src2);
        src1.set_f(float_power(src1.f(), src2.f()));
        return src1;
    }
    num_sticky.wrapped |= power_wraps(src1.type, src1.val, src2.val);
    // Repeated squaring gives the same low 32 bits as multiplying by the base
    // exponent - 1 times, in a few dozen steps.
    std::uint32_t b = src1.val, e = src2.val, result = 1;
    while (e) {
        if (e & 1u) result *= b;
        b *= b;
        e >>= 1;
    }
    src1.val = result;
    return src1;
}

num num_prefix(char op, num src) {
    if (op == '~') {
        if (src.type == NUM_FLOAT) {
            src.val ^= 0x80000000u;
        } else {
            // Unsigned: every value but 0 has a negative negation.
            num_sticky.wrapped |= src.type == NUM_SIGNED ? src.val == 0x80000000u : src.val != 0;
            src.val = 0u - src.val;
        }
        return src;
    }
    num_2type(src, NUM_FLOAT);
    const float v = src.f();
    if (v < 0.0f && (op == 'l' || op == 'r')) {
        diag(msg::na_negative);
        return src;
    }
    if (v == 0.0f && op == 'l') {
        diag(msg::na_zero);
        return src;
    }
    const auto fn = std::find_if(std::begin(float_functions), std::end(float_functions),
                                 [op](const float_function& f) { return f.letter == op; });
    if (fn == std::end(float_functions)) {
        diag(msg::unknown_function);
        return src;
    }
    src.set_f(std::isnan(v) ? num_nan_result(v, v) : library_result(fn->apply(v)));
    return src;
}
