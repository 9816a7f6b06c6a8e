// What a result hides: the wrap and inexact flags the operations and the
// number reading gather, a float's exact decimal, the other signedness.
#include <gtest/gtest.h>

#include <bit>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "num.h"
#include "num_facts.h"
#include "records.h"

using namespace vt;

namespace {

constexpr std::int32_t int_min = -2147483647 - 1;
const float nan_f = std::numeric_limits<float>::quiet_NaN();
const float inf_f = std::numeric_limits<float>::infinity();

class NumFactsTest : public fresh_streams {
protected:
    void SetUp() override {
        fresh_streams::SetUp();
        num_sticky = {};
    }
};

struct flags_case {
    const char* what;
    std::function<void()> run;
    bool wrapped;
    bool inexact;
};

// Each case starts from cleared flags and, when it is run a second time
// with the flags set beforehand, leaves them set: nothing clears them.
void check_flags(const flags_case& c) {
    SCOPED_TRACE(c.what);
    num_sticky = {};
    c.run();
    EXPECT_EQ(num_sticky.wrapped, c.wrapped);
    EXPECT_EQ(num_sticky.inexact, c.inexact);
    num_sticky = {true, true};
    c.run();
    EXPECT_TRUE(num_sticky.wrapped);
    EXPECT_TRUE(num_sticky.inexact);
}

std::function<void()> infix(num a, char op, num b) {
    return [=] { num_infix(a, op, b); };
}
std::function<void()> prefix(char op, num a) {
    return [=] { num_prefix(op, a); };
}
std::function<void()> to_type(num a, int type) {
    return [=] {
        num r = a;
        num_2type(r, static_cast<std::int8_t>(type));
    };
}
// The grammar's path for + - * of one integer type.
std::function<void()> fast(num a, char op, num b) {
    return [=] {
        num r = a;
        ASSERT_TRUE(num_infix_fast(r, op, b));
    };
}

TEST_F(NumFactsTest, WrapFlagOfTheOperations) {
    const flags_case cases[] = {
        // unsigned: the carry
        {"4294967295+1 unsigned", infix(u(4294967295u), '+', u(1)), true, false},
        {"4294967295+0 unsigned", infix(u(4294967295u), '+', u(0)), false, false},
        {"0-1 unsigned", infix(u(0), '-', u(1)), true, false},
        {"5-5 unsigned", infix(u(5), '-', u(5)), false, false},
        {"65536*65536 unsigned", infix(u(65536), '*', u(65536)), true, false},
        {"65535*65537 unsigned", infix(u(65535), '*', u(65537)), false, false},  // 4294967295
        {"fast 4294967295+1", fast(u(4294967295u), '+', u(1)), true, false},
        {"fast 0-1", fast(u(0), '-', u(1)), true, false},
        {"fast 65536*65536", fast(u(65536), '*', u(65536)), true, false},
        {"fast 3*4", fast(u(3), '*', u(4)), false, false},
        // signed: the overflow
        {"2147483647+1 signed", infix(s(2147483647), '+', s(1)), true, false},
        {"-1+-1 signed", infix(s(-1), '+', s(-1)), false, false},
        {"-2147483648-1 signed", infix(s(int_min), '-', s(1)), true, false},
        {"0-(-2147483648) signed", infix(s(0), '-', s(int_min)), true, false},
        {"0-1 signed", infix(s(0), '-', s(1)), false, false},
        {"65536*65536 signed", infix(s(65536), '*', s(65536)), true, false},
        {"-65536*32768 signed", infix(s(-65536), '*', s(32768)), false, false},  // -2^31
        {"65536*32768 signed", infix(s(65536), '*', s(32768)), true, false},
        {"fast 2147483647+1", fast(s(2147483647), '+', s(1)), true, false},
        {"fast -2147483648-1", fast(s(int_min), '-', s(1)), true, false},
        {"fast -7*3", fast(s(-7), '*', s(3)), false, false},
        // division: only the quotient of -2^31 by -1 has no 32-bit value
        {"-2147483648/-1", infix(s(int_min), '/', s(-1)), true, false},
        {"-2147483648%-1", infix(s(int_min), '%', s(-1)), false, false},
        {"-2147483647/-1", infix(s(-2147483647), '/', s(-1)), false, false},
        {"7/-1 signed", infix(s(7), '/', s(-1)), false, false},
        {"4294967295/1 unsigned", infix(u(4294967295u), '/', u(1)), false, false},
        // mixed integer types: the right operand's bits read in the result's
        // type, as a conversion between the integer types reads them
        {"unsigned 3 - signed 5", infix(u(3), '-', s(5)), true, false},
        {"signed 3 - unsigned 5", infix(s(3), '-', u(5)), false, false},
        {"signed 2147483647 + unsigned 1", infix(s(2147483647), '+', u(1)), true, false},
        {"unsigned 5 + signed -1", infix(u(5), '+', s(-1)), true, false},
        {"unsigned 4294967294 / signed 2", infix(u(4294967294u), '/', s(2)), false, false},
        {"unsigned 65536 * signed 32768", infix(u(65536), '*', s(32768)), true, false},  // signed product
        // the bit operations never wrap
        {"& |", [] { num_infix(u(4294967295u), '&', s(-1)); num_infix(s(-1), '|', u(1)); }, false, false},
        // negation
        {"~0 unsigned", prefix('~', u(0)), false, false},
        {"~1 unsigned", prefix('~', u(1)), true, false},
        {"~4294967295 unsigned", prefix('~', u(4294967295u)), true, false},
        {"~(-2147483648) signed", prefix('~', s(int_min)), true, false},
        {"~(-2147483647) signed", prefix('~', s(-2147483647)), false, false},
        {"~5 signed", prefix('~', s(5)), false, false},
        {"~1.0", prefix('~', f(1.0f)), false, false},
        // power: the exact power, not the squarings it does not need
        {"2^32 unsigned", infix(u(2), '^', u(32)), true, false},
        {"2^31 unsigned", infix(u(2), '^', u(31)), false, false},
        {"2^31 signed", infix(s(2), '^', s(31)), true, false},
        {"-2^31 signed", infix(s(-2), '^', s(31)), false, false},
        {"-2^32 signed", infix(s(-2), '^', u(32)), true, false},
        {"3^20 unsigned", infix(u(3), '^', u(20)), false, false},  // 3486784401
        {"3^21 unsigned", infix(u(3), '^', u(21)), true, false},
        {"65535^2 unsigned", infix(u(65535), '^', u(2)), false, false},
        {"65536^2 unsigned", infix(u(65536), '^', u(2)), true, false},
        {"46340^2 signed", infix(s(46340), '^', s(2)), false, false},
        {"46341^2 signed", infix(s(46341), '^', s(2)), true, false},
        {"1^4294967295", infix(u(1), '^', u(4294967295u)), false, false},
        {"-1^4294967295 signed", infix(s(-1), '^', u(4294967295u)), false, false},
        {"0^4294967295", infix(u(0), '^', u(4294967295u)), false, false},
        {"2^4294967295 unsigned", infix(u(2), '^', u(4294967295u)), true, false},
        {"5^0", infix(s(5), '^', s(0)), false, false},
        // float arithmetic neither wraps nor counts as inexact
        {"3e38*10 float", infix(f(3e38f), '*', f(10.0f)), false, false},
        {"0.1+0.2 float", infix(f(0.1f), '+', f(0.2f)), false, false},
        {"@s 1.0", prefix('s', f(1.0f)), false, false},
    };
    for (const auto& c : cases) check_flags(c);
}

TEST_F(NumFactsTest, FlagsOfTheTypeConversions) {
    const flags_case cases[] = {
        // float to integer: wrapped when the type does not hold the
        // truncated value; a dropped fraction is the conversion itself
        {"2.9 to signed", to_type(f(2.9f), NUM_SIGNED), false, false},
        {"-0.5 to unsigned", to_type(f(-0.5f), NUM_UNSIGNED), false, false},
        {"-1.0 to unsigned", to_type(f(-1.0f), NUM_UNSIGNED), true, false},
        {"-1.0 to signed", to_type(f(-1.0f), NUM_SIGNED), false, false},
        {"-2147483648.0 to signed", to_type(f(-2147483648.0f), NUM_SIGNED), false, false},
        {"2147483520.0 to unsigned", to_type(f(2147483520.0f), NUM_UNSIGNED), false, false},
        {"2147483648.0 to signed", to_type(f(2147483648.0f), NUM_SIGNED), true, false},
        {"-2147483904.0 to signed", to_type(f(-2147483904.0f), NUM_SIGNED), true, false},
        {"3000000000.0 to unsigned", to_type(f(3000000000.0f), NUM_UNSIGNED), true, false},
        {"NaN to signed", to_type(f(nan_f), NUM_SIGNED), true, false},
        {"inf to unsigned", to_type(f(inf_f), NUM_UNSIGNED), true, false},
        // between the integer types the bits stay: no wrap
        {"signed -1 to unsigned", to_type(s(-1), NUM_UNSIGNED), false, false},
        {"unsigned 4294967295 to signed", to_type(u(4294967295u), NUM_SIGNED), false, false},
        // integer to float: inexact beyond the 24-bit significand
        {"16777216 to float", to_type(s(16777216), NUM_FLOAT), false, false},
        {"16777217 to float", to_type(s(16777217), NUM_FLOAT), false, true},
        {"16777218 to float", to_type(u(16777218), NUM_FLOAT), false, false},
        {"-16777217 to float", to_type(s(-16777217), NUM_FLOAT), false, true},
        {"-2147483648 to float", to_type(s(int_min), NUM_FLOAT), false, false},
        {"4294967295 to float", to_type(u(4294967295u), NUM_FLOAT), false, true},
        {"float to float", to_type(f(0.1f), NUM_FLOAT), false, false},
        // the conversions inside the arithmetic count the same
        {"0.5 + 16777217", infix(f(0.5f), '+', s(16777217)), false, true},
        {"16777217 ^ -1", infix(s(16777217), '^', s(-1)), false, true},
        {"@r 16777217", prefix('r', u(16777217)), false, true},
        {"@r 16", prefix('r', u(16)), false, false},
    };
    for (const auto& c : cases) check_flags(c);
}

struct parse_flags_case {
    num mode;
    const char* text;
    bool wrapped;
    bool inexact;
};

TEST_F(NumFactsTest, FlagsOfTheNumberText) {
    const parse_flags_case cases[] = {
        // integer texts: wrapped beyond 32 bits; up to 2^32 - 1 a text is
        // the pattern in the signed type too
        {s(0), "4294967295", false, false},
        {s(0), "2147483648", false, false},
        {s(0), "4294967296", true, false},
        {s(0), "8589934591", true, false},  // 33 bits
        {u(0), "99999999999", true, false},
        {u(0), "99999999999999999999", true, false},  // saturated
        {s(0, 16), "ffffffff", false, false},
        {s(0, 16), "1ffffffff", true, false},
        {u(0, 2), "100000000000000000000000000000000", true, false},
        {s(0), "1,000,000", false, false},
        {s(0), "1,0000,0000,0000", true, false},
        // float texts: inexact when the float is not the text's value
        {f(0), "0.1", false, true},
        {f(0), "16777217", false, true},
        {f(0), "16777216", false, false},
        {f(0), "0.5", false, false},
        {f(0), "2.75", false, false},
        {f(0), "0.000000000000001", false, true},
        {f(0), "123456789012345", false, true},
        {f(0), "1e5", false, false},
        {f(0), "1.5e3", false, false},
        {f(0), "1e39", false, true},  // an infinity
        {f(0), "0.100000001490116119384765625", false, false},
        {f(0), "0.1000000014901161193847656250000001", false, true},
        {f(0), "16777216.000000000001", false, true},
        {f(0), "1267650600228229401496703205376", false, false},  // 2^100
        {f(0), "1267650600228229401496703205377", false, true},
        {f(0), "1267650600228229401496703205376.0000000", false, false},
        {f(0), "1,6777,217", false, true},
        // a point in an integer mode: the old value is converted and read
        // over, so only the text counts
        {s(16777217), "1.5", false, false},
        {s(16777217), "0.1", false, true},
        {s(0), "16777217.0", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        num r = c.mode;
        num_sticky = {};
        ASSERT_EQ(num_parse(r, c.text), 1);
        EXPECT_EQ(num_sticky.wrapped, c.wrapped);
        EXPECT_EQ(num_sticky.inexact, c.inexact);
    }
}

TEST_F(NumFactsTest, ScannersDecimalReadingCountsTheSame) {
    const char* const inexact_texts[] = {"0.1", "16777217", "0.000000000000001", "16777216.000000000001"};
    const char* const exact_texts[] = {"0.5", "16777216", "1e5", "0.100000001490116119384765625"};
    for (const char* text : inexact_texts) {
        SCOPED_TRACE(text);
        num r = f(0);
        num_sticky = {};
        ASSERT_TRUE(num_parse_decimal(r, text, std::strlen(text)));
        EXPECT_TRUE(num_sticky.inexact);
    }
    for (const char* text : exact_texts) {
        SCOPED_TRACE(text);
        num r = f(0);
        num_sticky = {};
        ASSERT_TRUE(num_parse_decimal(r, text, std::strlen(text)));
        EXPECT_FALSE(num_sticky.inexact);
        EXPECT_FALSE(num_sticky.wrapped);
    }
}

// Short decimal texts (the scanner's common case) against an independent
// test of exactness: the text D / 10^k is the float f exactly when f * 10^k
// is D, a product that long double holds exactly here (24 bits times the 35
// of 5^15, shifted).
TEST_F(NumFactsTest, ShortDecimalTextsAreExactExactlyWhenTheirValueIsAFloat) {
    std::uint64_t seed = 12345;
    auto next = [&] {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return seed >> 33;
    };
    int exact = 0;
    for (int i = 0; i < 20000; ++i) {
        // Dyadic values m / 2^j with small m are exact; neighbours of them
        // and random digits mostly are not.
        std::string text;
        if (i % 2 == 0) {
            const double v = static_cast<double>(next() % (1u << 20)) / static_cast<double>(1u << (next() % 12));
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.12f", v);
            text = buf;
            while (text.back() == '0') text.pop_back();
            if (i % 4 == 2) text += '1';
        } else {
            text = std::to_string(next() % 100000000) + "." + std::to_string(next() % 10000000);
        }
        if (text.size() > 16) continue;
        num r = f(0);
        num_sticky = {};
        ASSERT_EQ(num_parse(r, text), 1) << text;
        std::size_t point = text.find('.');
        std::string digits = text;
        int after = 0;
        if (point != std::string::npos) {
            digits.erase(point, 1);
            after = static_cast<int>(text.size() - point - 1);
        }
        static_assert(std::numeric_limits<long double>::digits >= 64);
        long double scaled = r.f();
        for (int k = 0; k < after; ++k) scaled *= 10;
        const bool is_float = scaled == static_cast<long double>(std::strtoull(digits.c_str(), nullptr, 10));
        exact += is_float;
        EXPECT_EQ(num_sticky.inexact, !is_float) << text;
    }
    EXPECT_GT(exact, 1000);
}

// ---------------------------------------------------------------------------
// The exact decimal

struct exact_case {
    std::uint32_t bits;
    const char* exact;  // Python's Decimal(float) of the value
    bool differs;       // from what "%g" prints
};

TEST_F(NumFactsTest, ExactDecimalOfAFloat) {
    const exact_case cases[] = {
        {0x3dcccccdu, "0.100000001490116119384765625", true},  // 0.1
        {0x3eaaaaabu, "0.3333333432674407958984375", true},    // 1.0/3
        {0x4b800000u, "16777216", true},                       // printed 1.67772e+07
        {0x4b800001u, "16777218", true},
        {0x3f800000u, "1", false},
        {0xc0200000u, "-2.5", false},
        {0x3f000000u, "0.5", false},
        {0x47c35000u, "100000", false},
        {0x49742400u, "1e+06", false},          // 1000000, printed so by "%g"
        {0x4d20e000u, "168689664", true},       // 2^20 * 161: nine digits
        {0x4d200000u, "1.6777216e+08", true},   // 167772160: the zero is no digit of it
        {0x4e1502f9u, "6.25e+08", false},       // 625000000, printed so by "%g"
        {0x4c9502f9u, "7.8125e+07", false},     // 78125000
        {0x501502f9u, "1e+10", false},          // 10000000000
        {0x4f800000u, "4294967296", true},      // printed 4.29497e+09
        {0x71800000u, "1267650600228229401496703205376", true},  // 2^100
        {0x3727c5acu, "9.99999974737875163555145263671875e-06", true},  // 1e-5
        {0x38d1b717u, "9.99999974737875163555145263671875e-05", true},  // 1e-4: below, so d.dde-05
        {0x3a83126fu, "0.001000000047497451305389404296875", true},
        // the largest float, the smallest normal, the largest and the
        // smallest subnormal
        {0x7f7fffffu, "3.4028234663852885981170418348451692544e+38", true},
        {0x00800000u,
         "1.1754943508222875079687365372222456778186655567720875215087517062784172594547271728515625e-38", true},
        {0x007fffffu,
         "1.175494210692441075487029444849287348827052428745893333857174530571588870475618904265502351336181163787841796875e-38",
         true},
        {0x00000001u,
         "1.40129846432481707092372958328991613128026194187651577175706828388979108268586060148663818836212158203125e-45",
         true},
        {0x80000001u,
         "-1.40129846432481707092372958328991613128026194187651577175706828388979108268586060148663818836212158203125e-45",
         true},
        // zeros keep their sign, which is exact
        {0x00000000u, "0", false},
        {0x80000000u, "-0", false},
        // no exact decimal for an infinity or a NaN
        {0x7f800000u, "", false},
        {0xff800000u, "", false},
        {0x7fc00000u, "", false},
        {0xffc00001u, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exact);
        const float v = std::bit_cast<float>(c.bits);
        char buf[num_exact_decimal_size];
        const char* end = num_exact_decimal(buf, v);
        EXPECT_EQ(std::string(static_cast<const char*>(buf), end), c.exact);
        EXPECT_EQ(num_exact_differs(v), c.differs);
    }
}

// Sample floats of every exponent, each against strtod, which rounds an
// exact decimal text to exactly the float's value as a double; the text is
// the float's value to num_text_is_exactly, and one more digit makes it
// another value.
TEST_F(NumFactsTest, ExactDecimalsOfEveryExponentReadBackExactly) {
    std::size_t longest = 0;
    for (std::uint32_t biased = 0; biased < 255; ++biased) {
        for (std::uint32_t frac : {0u, 1u, 2u, 0x7fffffu, 0x400001u, 0x2aaaaau, 0x123457u}) {
            for (std::uint32_t sign : {0u, 0x80000000u}) {
                const std::uint32_t bits = sign | biased << 23 | frac;
                const float v = std::bit_cast<float>(bits);
                char buf[num_exact_decimal_size + 1];
                char* end = num_exact_decimal(buf, v);
                const auto len = static_cast<std::size_t>(end - buf);
                ASSERT_LT(len, num_exact_decimal_size);
                longest = std::max(longest, len);
                *end = '\0';
                SCOPED_TRACE(buf);
                EXPECT_EQ(std::strtod(buf, nullptr), static_cast<double>(v));
                EXPECT_TRUE(num_text_is_exactly(buf, len, v));
                // What differs in value differs in text, and what does not
                // reads as printed.
                char printed[16];
                const std::string g(printed, num_format_g(printed, v));
                EXPECT_EQ(num_exact_differs(v), g != buf);
                if (v == 0.0f) continue;
                num_decimal d;
                num_exact_digits(v, d);
                EXPECT_LE(d.count, num_exact_digits_max);
                EXPECT_NE(d.digits[0], '0');
                EXPECT_NE(d.digits[d.count - 1], '0');
                // The value with a digit 1 appended to its digits.
                std::string more(d.neg ? "-0." : "0.");
                more.append(d.digits, static_cast<std::size_t>(d.count));
                more += "1e" + std::to_string(d.exp10);
                EXPECT_FALSE(num_text_is_exactly(more.data(), more.size(), v)) << more;
            }
        }
    }
    EXPECT_EQ(longest, 118u);  // -d.(111 digits)e-38
}

// ---------------------------------------------------------------------------
// The other signedness

struct signedness_case {
    num r;
    const char* other;  // the bits read with the other signedness
    bool differs;
};

TEST_F(NumFactsTest, OtherSignedness) {
    const signedness_case cases[] = {
        {u(4294967295u), "-1", true},
        {u(4294967295u, 16), "-1", true},
        {s(-1), "4294967295", true},
        {s(-1, 2), "4294967295", true},
        {s(int_min), "2147483648", true},
        {u(2147483648u), "-2147483648", true},
        {u(2147483647u), "2147483647", false},
        {s(2147483647), "2147483647", false},
        {u(5), "5", false},
        {s(5), "5", false},
        {s(0), "0", false},
        // a float has no signedness
        {f(-1.0f), "", false},
        {fbits(0xffffffffu), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.r));
        EXPECT_EQ(num_signedness_differs(c.r), c.differs);
        char buf[num_other_signedness_size];
        const char* end = num_other_signedness(buf, c.r);
        EXPECT_EQ(std::string(static_cast<const char*>(buf), end), c.other);
    }
}

}  // namespace
