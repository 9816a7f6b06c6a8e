// A float's exact decimal value and the other signedness of an integer.
#include "num_facts.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// An unsigned integer of up to 12 limbs of 32 bits, the lowest first.  The
// largest needed is an odd 24-bit significand times 5^149, below 2^371.
struct big {
    std::array<std::uint32_t, 12> limb{};
    int size = 0;  // limbs in use; the top one is not zero
};

void big_multiply(big& x, std::uint32_t by) {
    std::uint64_t carry = 0;
    for (int i = 0; i < x.size; ++i) {
        carry += static_cast<std::uint64_t>(x.limb[i]) * by;
        x.limb[i] = static_cast<std::uint32_t>(carry);
        carry >>= 32;
    }
    if (carry) x.limb[x.size++] = static_cast<std::uint32_t>(carry);
}

void big_shift_left(big& x, int bits) {
    const int words = bits / 32, shift = bits % 32;
    const int old = x.size;
    x.size += words + 1;
    for (int i = x.size - 1; i >= 0; --i) {
        const int from = i - words;
        const std::uint64_t high = from >= 0 && from < old ? x.limb[from] : 0;
        const std::uint64_t low = from - 1 >= 0 && from - 1 < old ? x.limb[from - 1] : 0;
        x.limb[i] = static_cast<std::uint32_t>(((high << 32 | low) << shift) >> 32);
    }
    while (x.size > 0 && x.limb[x.size - 1] == 0) --x.size;
}

// Divides x by `by` in place and returns the remainder.
std::uint32_t big_divide(big& x, std::uint32_t by) {
    std::uint64_t rest = 0;
    for (int i = x.size - 1; i >= 0; --i) {
        rest = rest << 32 | x.limb[i];
        x.limb[i] = static_cast<std::uint32_t>(rest / by);
        rest %= by;
    }
    while (x.size > 0 && x.limb[x.size - 1] == 0) --x.size;
    return static_cast<std::uint32_t>(rest);
}

constexpr std::uint32_t pow5_13 = 1220703125;  // the largest power of 5 below 2^32
constexpr std::uint32_t pow5_small[13] = {1,      5,       25,       125,       625,        3125,      15625,
                                          78125,  390625,  1953125,  9765625,   48828125,   244140625};

}  // namespace

void num_exact_digits(float f, num_decimal& d) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    const int biased = static_cast<int>((bits >> 23) & 0xff);
    d.neg = (bits >> 31) != 0;
    d.count = 0;
    d.exp10 = 0;
    // |f| = m * 2^e with m odd: a subnormal has no hidden bit and the
    // exponent of the smallest normal.
    std::uint32_t m = bits & 0x7fffffu;
    int e = -149;
    if (biased != 0) {
        m |= 0x800000u;
        e = biased - 150;
    }
    if (m == 0) return;
    const int zeros = std::countr_zero(m);
    m >>= zeros;
    e += zeros;
    // |f| = n / 10^k: n = m * 2^e, or m * 5^-e over 10^-e.
    big n;
    n.limb[0] = m;
    n.size = 1;
    int k = 0;
    if (e > 0) {
        big_shift_left(n, e);
    } else if (e < 0) {
        k = -e;
        int left = k;
        for (; left >= 13; left -= 13) big_multiply(n, pow5_13);
        big_multiply(n, pow5_small[left]);
    }
    // The decimal digits of n, nine at a time from its low end.
    char text[14 * 9];
    char* const end = text + sizeof text;
    char* first = end;
    while (n.size > 0) {
        std::uint32_t chunk = big_divide(n, 1000000000);
        for (int i = 0; i < 9; ++i) {
            *--first = static_cast<char>('0' + chunk % 10);
            chunk /= 10;
        }
    }
    while (*first == '0') ++first;
    const int length = static_cast<int>(end - first);
    int count = length;
    while (first[count - 1] == '0') --count;
    std::memcpy(d.digits, first, static_cast<std::size_t>(count));
    d.count = count;
    d.exp10 = length - k;
}

char* num_exact_decimal(char* out, float f) {
    if (!std::isfinite(f)) return out;
    num_decimal d;
    num_exact_digits(f, d);
    char* p = out;
    if (d.neg) *p++ = '-';
    if (d.count == 0) {
        *p++ = '0';
        return p;
    }
    const char* digits = d.digits;
    const int x = d.exp10 - 1;  // the decimal exponent of the first digit
    if (x < -4 || x >= std::max(d.count, 6)) {  // d.ddde+XX
        *p++ = digits[0];
        if (d.count > 1) {
            *p++ = '.';
            p = std::copy(digits + 1, digits + d.count, p);
        }
        *p++ = 'e';
        *p++ = x < 0 ? '-' : '+';
        const int ax = x < 0 ? -x : x;  // at most 45: two digits
        *p++ = static_cast<char>('0' + ax / 10);
        *p++ = static_cast<char>('0' + ax % 10);
    } else if (x >= 0) {  // the point after digit x, if any digit follows
        const int whole = std::min(d.count, x + 1);
        p = std::copy(digits, digits + whole, p);
        p = std::fill_n(p, x + 1 - whole, '0');
        if (d.count > x + 1) {
            *p++ = '.';
            p = std::copy(digits + x + 1, digits + d.count, p);
        }
    } else {  // 0.000ddd
        *p++ = '0';
        *p++ = '.';
        for (int i = -1; i > x; --i) *p++ = '0';
        p = std::copy(digits, digits + d.count, p);
    }
    return p;
}

bool num_exact_differs(float f) {
    if (!std::isfinite(f)) return false;
    char printed[16];
    const char* end = num_format_g(printed, f);
    return !num_text_is_exactly(printed, static_cast<std::size_t>(end - printed), f);
}

char* num_other_signedness(char* out, const num& r) {
    char* const limit = out + num_other_signedness_size;
    if (r.type == NUM_UNSIGNED) return std::to_chars(out, limit, r.s()).ptr;
    if (r.type == NUM_SIGNED) return std::to_chars(out, limit, r.n()).ptr;
    return out;
}

bool num_signedness_differs(const num& r) { return r.type != NUM_FLOAT && (r.val >> 31) != 0; }
