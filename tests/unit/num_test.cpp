// Number records: type conversion, number text in and out, arithmetic.
#include <gtest/gtest.h>

#include <cstdlib>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "num.h"
#include "records.h"

using namespace vt;

namespace {

constexpr std::uint32_t pattern_min = 0x80000000u;
const float nan_f = std::numeric_limits<float>::quiet_NaN();
const float inf_f = std::numeric_limits<float>::infinity();

class NumTest : public fresh_streams {};

// ---------------------------------------------------------------------------
// Type conversion

struct convert_case {
    num before;
    int type;
    num after;
};

TEST_F(NumTest, ConvertToType) {
    const convert_case cases[] = {
        // float to integer: truncation toward zero, base stays 10
        {f(2.9f), NUM_SIGNED, s(2)},
        {f(-2.9f), NUM_SIGNED, s(-2)},
        {f(-0.5f), NUM_SIGNED, s(0)},
        {f(-1.0f), NUM_UNSIGNED, u(4294967295u)},
        {f(-1.5f), NUM_UNSIGNED, u(4294967295u)},
        {f(2147483520.0f), NUM_SIGNED, s(2147483520)},  // largest float below 2^31
        {f(-2147483648.0f), NUM_SIGNED, s(-2147483647 - 1)},
        // out of the signed range or NaN: the pattern 0x80000000
        {f(3000000000.0f), NUM_UNSIGNED, u(pattern_min)},
        {f(2147483648.0f), NUM_SIGNED, s(-2147483647 - 1)},
        {f(-2147483904.0f), NUM_SIGNED, s(-2147483647 - 1)},  // next float below -2^31
        {f(1e10f), NUM_SIGNED, rec(pattern_min, NUM_SIGNED, 10)},
        {f(1e10f), NUM_UNSIGNED, u(pattern_min)},
        {f(-1e10f), NUM_UNSIGNED, u(pattern_min)},
        {f(nan_f), NUM_SIGNED, rec(pattern_min, NUM_SIGNED, 10)},
        {f(nan_f), NUM_UNSIGNED, u(pattern_min)},
        {fbits(0xffc00000u), NUM_UNSIGNED, u(pattern_min)},  // negative NaN
        {f(inf_f), NUM_SIGNED, rec(pattern_min, NUM_SIGNED, 10)},
        {f(-inf_f), NUM_UNSIGNED, u(pattern_min)},
        // between the integer types the bits and the base stay
        {u(4294967295u, 16), NUM_SIGNED, s(-1, 16)},
        {s(-1, 2), NUM_UNSIGNED, u(4294967295u, 2)},
        {s(-5, 8), NUM_SIGNED, s(-5, 8)},
        // integer to float: nearest float, ties to even, base 10
        {u(4294967295u), NUM_FLOAT, f(4294967296.0f)},
        {s(16777217), NUM_FLOAT, f(16777216.0f)},
        {s(16777219), NUM_FLOAT, f(16777220.0f)},
        {s(-1, 16), NUM_FLOAT, f(-1.0f)},
        {u(4294967295u, 2), NUM_FLOAT, f(4294967296.0f)},
        {s(7, 16), NUM_FLOAT, f(7.0f)},
        // float to float keeps the value
        {f(1.5f), NUM_FLOAT, f(1.5f)},
        {rec(0x3fc00000u, NUM_FLOAT, 16), NUM_FLOAT, f(1.5f)},
        // type codes outside 0..2 change nothing
        {s(5, 16), 3, s(5, 16)},
        {s(5, 16), -1, s(5, 16)},
        {f(2.5f), 3, f(2.5f)},
        {u(9, 8), 127, u(9, 8)},
    };
    for (const auto& c : cases) {
        num r = c.before;
        num_2type(r, static_cast<std::int8_t>(c.type));
        EXPECT_EQ(r, c.after) << "from " << testing::PrintToString(c.before) << " to type " << c.type;
    }
}

TEST_F(NumTest, ConvertHexadecimalToFloatAndBackEndsInDecimal) {
    num r = s(7, 16);
    num_2type(r, NUM_FLOAT);
    num_2type(r, NUM_SIGNED);
    EXPECT_EQ(r, s(7, 10));
}

struct match_case {
    num a, b;
    num a_after, b_after;
};

TEST_F(NumTest, MatchTypeConvertsOnlyTheLowerOperand) {
    const match_case cases[] = {
        {s(-1), u(5, 16), s(-1), s(5, 16)},
        {u(5, 16), s(-1), s(5, 16), s(-1)},
        {u(4294967295u, 8), s(3, 2), s(-1, 8), s(3, 2)},
        {u(7, 16), f(0.5f), f(7.0f), f(0.5f)},
        {f(0.5f), s(-3, 2), f(0.5f), f(-3.0f)},
        {s(4, 16), s(9, 2), s(4, 16), s(9, 2)},
        {u(4, 8), u(9, 2), u(4, 8), u(9, 2)},
        {f(1.0f), f(2.0f), f(1.0f), f(2.0f)},
    };
    for (const auto& c : cases) {
        num a = c.a, b = c.b;
        num_matchtype(a, b);
        EXPECT_EQ(a, c.a_after) << testing::PrintToString(c.a) << " with " << testing::PrintToString(c.b);
        EXPECT_EQ(b, c.b_after) << testing::PrintToString(c.a) << " with " << testing::PrintToString(c.b);
    }
}

// ---------------------------------------------------------------------------
// Reading number text

constexpr const char* unparsable = "unable to parse number\n";

struct parse_case {
    num before;
    const char* text;
    num after;
    int result;
    const char* err;
};

TEST_F(NumTest, ParseText) {
    const parse_case cases[] = {
        // commas anywhere are ignored; an empty text is 0
        {s(7), "1,000,000", s(1000000), 1, ""},
        {s(7), ",,,", s(0), 1, ""},
        {s(7), ",", s(0), 1, ""},
        {s(7, 16), "", s(0, 16), 1, ""},
        {u(7, 2), ",1,,0,1,", u(5, 2), 1, ""},
        // digits valid in the record's base, nothing else
        {s(0, 2), "101", s(5, 2), 1, ""},
        {s(9, 2), "12", s(9, 2), 0, unparsable},
        {s(0, 8), "0777", s(511, 8), 1, ""},
        {s(9, 8), "8", s(9, 8), 0, unparsable},
        {s(0, 16), "ff", s(255, 16), 1, ""},
        {u(0, 16), "deadbeef", u(0xdeadbeefu, 16), 1, ""},
        {s(9), "ff", s(9), 0, unparsable},
        {s(9), "1e5", s(9), 0, unparsable},
        {s(0, 16), "1e5", s(485, 16), 1, ""},
        // integers wrap modulo 2^32 below 2^63 and saturate from 2^63 on
        {s(0), "4294967296", s(0), 1, ""},
        {s(0), "4294967297", s(1), 1, ""},
        {s(0), "99999999999", s(1215752191), 1, ""},
        {u(0), "4294967295", u(4294967295u), 1, ""},
        {s(0), "2147483648", s(-2147483647 - 1), 1, ""},
        {s(0), "9223372036854775806", s(-2), 1, ""},
        {s(0), "9223372036854775807", s(-1), 1, ""},
        {s(0), "9223372036854775808", s(-1), 1, ""},
        {u(0), "9223372036854775808", u(0xffffffffu), 1, ""},
        {u(0), "18446744073709551616", u(0xffffffffu), 1, ""},
        {u(0), "123456789012345678901234567890", u(0xffffffffu), 1, ""},
        {u(0, 16), "7fffffff00000001", u(1, 16), 1, ""},
        {u(0, 16), "8000000000000000", u(0xffffffffu, 16), 1, ""},
        {u(0, 16), "10000000000000001", u(0xffffffffu, 16), 1, ""},  // 2^64 + 1
        {u(0, 2), "1000000000000000000000000000000000000000000000000000000000000001", u(0xffffffffu, 2), 1,
         ""},                                                           // 2^63 + 1
        {u(0, 8), "100000000000000000001", u(1, 8), 1, ""},             // 2^60 + 1
        {u(0, 8), "1000000000000000000000", u(0xffffffffu, 8), 1, ""},  // 2^63
        // a decimal point in an integer mode: read again as a float
        {s(0, 2), "10.1", f(10.1f), 1, ""},
        {u(3, 16), "1.5", f(1.5f), 1, ""},
        {s(0), "1,000.5", f(1000.5f), 1, ""},
        {s(7), "0.0", f(0.0f), 1, ""},
        // the retry fails: the record stays float with its old value
        {s(7), "1.2.3", f(7.0f), 0, unparsable},
        {s(7), ".", f(7.0f), 0, unparsable},
        {u(4294967295u), "1..2", f(4294967296.0f), 0, unparsable},
        {s(255, 16), "a.5", f(255.0f), 0, unparsable},
        // float mode: decimal text, no retry
        {f(3.0f), "7", f(7.0f), 1, ""},
        {f(3.0f), ".5", f(0.5f), 1, ""},
        {f(3.0f), "5.", f(5.0f), 1, ""},
        {f(3.0f), "1e5", f(100000.0f), 1, ""},
        {f(3.0f), "2.5e2", f(250.0f), 1, ""},
        {f(3.0f), "1,5", f(15.0f), 1, ""},
        {f(3.0f), "0.1", f(0.1f), 1, ""},
        {f(3.0f), "0", f(0.0f), 1, ""},
        {f(3.0f), "00.000", f(0.0f), 1, ""},
        {f(3.0f), "16777217", f(16777216.0f), 1, ""},
        {f(3.0f), "123456789012345678", fbits(0x5bdb4da6u), 1, ""},
        {f(3.0f), "0.000001", fbits(0x358637bdu), 1, ""},
        {f(3.0f), "1e23", fbits(0x65a96816u), 1, ""},
        {f(3.0f), "1e-45", fbits(0x00000001u), 1, ""},
        {f(3.0f), "3.4028235e38", fbits(0x7f7fffffu), 1, ""},
        {f(3.0f), "3.4028236e38", f(inf_f), 1, ""},
        {f(3.0f), "1e39", f(inf_f), 1, ""},
        {f(3.0f), "ff", f(3.0f), 0, unparsable},
        {f(3.0f), "1e", f(3.0f), 0, unparsable},
        {f(3.0f), "1.2.3", f(3.0f), 0, unparsable},
        {f(3.0f), ".", f(3.0f), 0, unparsable},
        {f(3.0f), ",", f(0.0f), 1, ""},
        {f(3.0f), "", f(0.0f), 1, ""},
    };
    for (const auto& c : cases) {
        num r = c.before;
        std::string text = c.text;
        int result = -1;
        streams io = capture([&] { result = num_parse(r, text.data()); });
        SCOPED_TRACE(testing::Message()
                     << "text \"" << c.text << "\" into " << testing::PrintToString(c.before));
        EXPECT_EQ(r, c.after);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(io.err, c.err);
        EXPECT_EQ(io.out, "");
    }
}

// Commas are not there for the reading, and the text is left as it is
// (it is the scanner's buffer), short or long.
TEST_F(NumTest, ParseReadsCommasWithoutChangingTheText) {
    const std::string long_text = std::string(600, ',') + "1,2" + std::string(600, ',');
    for (const std::string& text : {std::string(",1,,2,"), long_text}) {
        num r = s(0);
        const std::string before = text;
        EXPECT_EQ(num_parse(r, text), 1);
        EXPECT_EQ(r, s(12));
        EXPECT_EQ(text, before);
    }
}

TEST_F(NumTest, ParseMillionDigitTexts) {
    const std::string zeros(1000000, '0');
    struct {
        num before;
        std::string text;
        num after;
        int result;
    } cases[] = {
        {s(5), "1" + zeros, s(-1), 1},
        {u(5, 16), "f" + zeros, u(0xffffffffu, 16), 1},
        {s(5), zeros + "42", s(42), 1},
        {s(5), std::string(1000000, ','), s(0), 1},
        {f(5.0f), "1" + zeros, f(inf_f), 1},
        {f(5.0f), "0." + zeros + "1", f(0.0f), 1},
        {f(5.0f), zeros + "2.5", f(2.5f), 1},
        {s(5), "3." + zeros, f(3.0f), 1},
        {s(5), "3." + zeros + ".", f(5.0f), 0},
    };
    for (auto& c : cases) {
        num r = c.before;
        int result = -1;
        streams io = capture([&] { result = num_parse(r, c.text.data()); });
        SCOPED_TRACE(testing::Message() << "text of " << c.text.size() << " characters starting "
                                        << c.text.substr(0, 3));
        EXPECT_EQ(r, c.after);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(io.err, c.result ? "" : unparsable);
    }
}

TEST_F(NumTest, CommaStrip) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"1,000,000", "1000000"}, {",1", "1"}, {"1,", "1"}, {"1,,,2", "12"},
        {",,,", ""},              {"", ""},    {"ab.c", "ab.c"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        comma_strip(text.data());
        EXPECT_STREQ(text.c_str(), c.out) << "from \"" << c.in << "\"";
    }
}

// ---------------------------------------------------------------------------
// Writing records

struct print_case {
    num r;
    int base;  // 0: the record's own
    const char* out;
    const char* prompt;
};

TEST_F(NumTest, PrintLineAndPromptInEveryFormat) {
    const print_case cases[] = {
        {u(5, 2), 0, "00000000,00000000,00000000,00000101\n", "B "},
        {u(255, 8), 0, "377\n", "O "},
        {u(4294967295u, 10), 0, "4294967295\n", "D "},
        {u(255, 16), 0, "ff\n", "X "},
        {s(-1, 2), 0, "11111111,11111111,11111111,11111111\n", "b "},
        {s(-1, 8), 0, "37777777777\n", "o "},
        {s(-2147483647 - 1, 10), 0, "-2147483648\n", "d "},
        {s(-1, 16), 0, "ffffffff\n", "x "},
        {f(-2.5f), 2, "1,10000000,01000000000000000000000\n", "f "},
        {f(1.0f), 8, "7740000000\n", "f "},
        {f(0.1f), 0, "0.1\n", "f "},
        {f(1.0f), 16, "3f800000\n", "f "},
        // plain conversions: no leading zeros, no prefix, lower case
        {u(0, 8), 0, "0\n", "O "},
        {u(0, 16), 0, "0\n", "X "},
        {s(0, 10), 0, "0\n", "d "},
        {s(2147483647, 10), 0, "2147483647\n", "d "},
        {u(0xabcdef01u, 16), 0, "abcdef01\n", "X "},
        {rec(0x80000000u, NUM_SIGNED, 2), 0, "10000000,00000000,00000000,00000000\n", "b "},
        {u(0, 2), 0, "00000000,00000000,00000000,00000000\n", "B "},
        // "%g": six significant digits
        {f(1.0f / 3.0f), 0, "0.333333\n", "f "},
        {f(4294967296.0f), 0, "4.29497e+09\n", "f "},
        {f(100000.0f), 0, "100000\n", "f "},
        {f(1000000.0f), 0, "1e+06\n", "f "},
        {f(-0.0f), 0, "-0\n", "f "},
        {f(-2.5f), 8, "30010000000\n", "f "},
        {f(-2.5f), 16, "c0200000\n", "f "},
        // an explicit base wins over the record's own
        {s(255, 10), 16, "ff\n", "x "},
        {u(5, 16), 2, "00000000,00000000,00000000,00000101\n", "B "},
        {s(-8, 2), 8, "37777777770\n", "o "},
        {s(-8, 16), 10, "-8\n", "d "},
    };
    for (const auto& c : cases) {
        streams io = capture([&] { num_print(c.r, 1, 1, static_cast<std::int8_t>(c.base)); });
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.r) << " in base " << c.base);
        EXPECT_EQ(io.out, c.out);
        EXPECT_EQ(io.err, c.prompt);
    }
}

TEST_F(NumTest, PrintWritesOnlyWhatItsFlagsAskFor) {
    const num records[] = {s(5, 2), u(5, 16), f(2.5f), s(-3, 10)};
    for (const num& r : records) {
        SCOPED_TRACE(testing::PrintToString(r));
        streams both = capture([&] { num_print(r, 1, 1, 0); });
        streams line = capture([&] { num_print(r, 1, 0, 0); });
        streams prompt_only = capture([&] { num_print(r, 0, 1, 0); });
        streams nothing = capture([&] { num_print(r, 0, 0, 0); });
        EXPECT_EQ(line.out, both.out);
        EXPECT_EQ(line.err, "");
        EXPECT_EQ(prompt_only.out, "");
        EXPECT_EQ(prompt_only.err, both.err);
        EXPECT_EQ(nothing.out, "");
        EXPECT_EQ(nothing.err, "");
    }
}

TEST_F(NumTest, CommaGroupAppendsToTheText) {
    char buf[64] = "x:";
    comma_group(buf, 0x80000001u, 0);
    EXPECT_STREQ(buf, "x:10000000,00000000,00000000,00000001");
    buf[0] = '\0';
    comma_group(buf, 0x3f800000u, 1);
    EXPECT_STREQ(buf, "0,01111111,00000000000000000000000");
    buf[0] = '\0';
    comma_group(buf, 0xffffffffu, 1);
    EXPECT_STREQ(buf, "1,11111111,11111111111111111111111");
}

// Every line form against a reference built independently: the digits of
// std::to_chars in the base, and for base 2 all 32 digits with a comma after
// every eight (a float: after the sign and after the exponent).
TEST_F(NumTest, FormatLineAgreesWithToCharsInEveryBase) {
    std::vector<std::uint32_t> patterns = {0u, 1u, 7u, 8u, 9u, 10u, 15u, 16u, 63u, 64u, 99u, 100u, 255u, 256u,
                                           0x7fffffffu, 0x80000000u, 0x80000001u, 0xfffffffeu, 0xffffffffu};
    for (int bit = 0; bit < 32; ++bit) {
        const std::uint32_t p = 1u << bit;
        for (std::uint32_t v : {p - 1, p, p + 1}) patterns.push_back(v);
    }
    for (std::uint32_t tens = 1; tens <= 1000000000u; tens *= 10)
        for (std::uint32_t v : {tens - 1, tens}) patterns.push_back(v);
    std::uint32_t x = 12345;
    for (int i = 0; i < 200; ++i) patterns.push_back(x = x * 1103515245u + 12345u);
    auto digits = [](std::uint64_t v, int base) {
        char buf[40];
        return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, base).ptr);
    };
    auto grouped = [&](std::uint32_t v, bool ieee754) {
        std::string d = digits(v, 2);
        d.insert(0, 32 - d.size(), '0');
        std::string out;
        for (int i = 0; i < 32; ++i) {
            if (i && (ieee754 ? i == 1 || i == 9 : i % 8 == 0)) out += ',';
            out += d[static_cast<std::size_t>(i)];
        }
        return out;
    };
    for (std::uint32_t v : patterns) {
        for (int type : {NUM_UNSIGNED, NUM_SIGNED, NUM_FLOAT}) {
            for (int base : {2, 8, 10, 16}) {
                const num r = rec(v, type, type == NUM_FLOAT ? 10 : base);
                std::string want;
                if (base == 2)
                    want = grouped(v, type == NUM_FLOAT);
                else if (base != 10)
                    want = digits(v, base);
                else if (type == NUM_UNSIGNED)
                    want = digits(v, 10);
                else if (type == NUM_SIGNED)
                    want = std::to_string(std::bit_cast<std::int32_t>(v));
                else
                    continue;  // %g has its own test
                char line[num_line_max];
                char* end = num_format_line(line, r, static_cast<std::int8_t>(base));
                SCOPED_TRACE(testing::Message() << v << " of type " << type << " in base " << base);
                ASSERT_LE(end - line, static_cast<std::ptrdiff_t>(num_line_max));
                EXPECT_EQ(std::string(line, end), want + "\n");
            }
        }
    }
}

// A line that does not fit into what is left of standard output's buffer
// goes out whole, after what the buffer held.
TEST_F(NumTest, PrintAcrossTheEndOfTheOutputBuffer) {
    std::string want;
    streams io = capture([&] {
        for (int i = 0; i < 3000; ++i) {
            const num r = rec(0x80000000u + static_cast<std::uint32_t>(i), NUM_UNSIGNED, i % 3 ? 2 : 10);
            num_print(r, 1, 0, 0);
            char line[num_line_max];
            want.append(line, num_format_line(line, r, r.base));
        }
    });
    EXPECT_EQ(io.out, want);
}

// ---------------------------------------------------------------------------
// Choosing a base

TEST_F(NumTest, BaseOfAnIntegerRecord) {
    const struct {
        num before;
        int base;
        int result;
        num after;
    } cases[] = {
        {s(5), 16, 1, s(5, 16)},
        {u(5, 16), 2, 1, u(5, 2)},
        {s(5, 2), 8, 1, s(5, 8)},
        {u(5, 8), 10, 1, u(5, 10)},
        {s(5, 16), 16, 1, s(5, 16)},
        {s(5), 3, 0, s(5)},
        {s(5), 0, 0, s(5)},
        {u(5, 16), -16, 0, u(5, 16)},
        {u(5), 100, 0, u(5)},
    };
    for (const auto& c : cases) {
        num r = c.before;
        int result = -1;
        streams io = capture([&] { result = num_base(r, static_cast<std::int8_t>(c.base)); });
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.before) << " to base " << c.base);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(r, c.after);
        EXPECT_EQ(io.out, "");
        EXPECT_EQ(io.err, "");
    }
}

TEST_F(NumTest, BaseOfAFloatShowsItOnceAndKeepsTheRecord) {
    const struct {
        num r;
        int base;
        const char* out;
    } cases[] = {
        {f(1.0f), 16, "3f800000\n"},
        {f(1.0f), 10, "1\n"},
        {f(1.0f), 2, "0,01111111,00000000000000000000000\n"},
        {f(1.0f), 8, "7740000000\n"},
        {f(-2.5f), 16, "c0200000\n"},
        {f(1.0f), 3, ""},
    };
    for (const auto& c : cases) {
        num r = c.r;
        int result = -1;
        streams io = capture([&] { result = num_base(r, static_cast<std::int8_t>(c.base)); });
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.r) << " to base " << c.base);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(r, c.r);
        EXPECT_EQ(io.out, c.out);
        EXPECT_EQ(io.err, "");
    }
}

// ---------------------------------------------------------------------------
// Infix operators

constexpr const char* by_zero = "division by zero\n";
constexpr const char* float_mod = "float modulo\n";

struct infix_case {
    num a;
    char op;
    num b;
    num result;
    const char* err;
};

TEST_F(NumTest, InfixOperators) {
    const infix_case cases[] = {
        // signed division truncates toward zero, the remainder takes the
        // dividend's sign
        {s(7), '/', s(2), s(3), ""},
        {s(-7), '/', s(2), s(-3), ""},
        {s(-7), '%', s(2), s(-1), ""},
        {s(7), '%', s(-2), s(1), ""},
        {s(-1), '/', s(2), s(0), ""},
        {u(4294967295u), '/', u(2), u(2147483647), ""},
        {u(4294967295u), '%', u(10), u(5), ""},
        {u(0x80000000u), '/', u(0xffffffffu), u(0), ""},
        // * / % bring both to the higher type; the base is src1's
        {u(4294967294u, 16), '/', s(2), s(-1, 16), ""},
        {u(4294967295u), '%', s(10, 16), s(-1), ""},
        {u(3, 8), '*', s(5, 2), s(15, 8), ""},
        {s(-1, 8), '*', u(2), s(-2, 8), ""},
        {u(0x10001u, 16), '*', u(0x10001u), u(0x20001u, 16), ""},
        {u(65536), '*', u(65536), u(0), ""},
        {s(-65536), '*', s(65536), s(0), ""},
        // + - keep src1's type unless a float takes part; integers wrap
        {u(3), '-', s(5), u(4294967294u), ""},
        {s(3), '-', u(5), s(-2), ""},
        {s(7), '+', u(2), s(9), ""},
        {u(7, 16), '+', s(2, 2), u(9, 16), ""},
        {s(7, 16), '+', s(2, 10), s(9, 16), ""},
        {s(2147483647), '+', s(1), s(-2147483647 - 1), ""},
        {u(0, 8), '-', u(1), u(4294967295u, 8), ""},
        // with a float: single precision, float with base 10
        {f(7.5f), '+', s(2, 16), f(9.5f), ""},
        {s(7, 16), '+', f(0.5f), f(7.5f), ""},
        {u(4294967295u, 2), '-', f(1.0f), f(4294967296.0f), ""},
        {f(1.5f), '*', s(2), f(3.0f), ""},
        {s(2, 16), '*', f(1.5f), f(3.0f), ""},
        {u(7, 8), '/', f(2.0f), f(3.5f), ""},
        {f(16777216.0f), '+', f(1.0f), f(16777216.0f), ""},
        {f(1e38f), '*', f(10.0f), f(inf_f), ""},
        // & and | work on the bit patterns and keep src1's type and base
        {f(1.0f), '&', u(0xff000000u), f(0.5f), ""},
        {u(0xff000000u, 16), '&', f(1.0f), u(1056964608u, 16), ""},
        {u(0x0fu, 16), '|', s(0xf0, 2), u(0xffu, 16), ""},
        {s(-1, 8), '&', u(6, 16), s(6, 8), ""},
        {f(0.0f), '|', s(-2147483647 - 1), f(-0.0f), ""},
        // a divisor whose pattern is zero: src1 unchanged
        {s(5, 16), '/', s(0), s(5, 16), by_zero},
        {u(5, 2), '%', u(0, 8), u(5, 2), by_zero},
        {s(5), '/', f(0.0f), s(5), by_zero},
        {f(0.0f), '/', s(0), f(0.0f), by_zero},
        {f(5.5f), '%', s(0), f(5.5f), by_zero},
        {f(5.5f), '%', f(0.0f), f(5.5f), by_zero},
        // -0.0 is no zero divisor
        {f(1.0f), '/', f(-0.0f), f(-inf_f), ""},
        {f(-1.0f), '/', f(-0.0f), f(inf_f), ""},
        {s(5, 16), '/', f(-0.0f), f(-inf_f), ""},
        // the default NaN for 0 / -0.0, a NaN dividend's own bits (quieted)
        {f(0.0f), '/', f(-0.0f), fbits(0xffc00000u), ""},
        {f(-0.0f), '/', f(-0.0f), fbits(0xffc00000u), ""},
        {s(0, 16), '/', f(-0.0f), fbits(0xffc00000u), ""},
        {fbits(0x7fc00000u), '/', f(-0.0f), fbits(0x7fc00000u), ""},
        {fbits(0xffc12345u), '/', f(-0.0f), fbits(0xffc12345u), ""},
        {fbits(0x7f812345u), '/', f(-0.0f), fbits(0x7fc12345u), ""},
        // of two NaN operands the first is the result, for every operator
        {fbits(0xffc00001u), '+', fbits(0x7fc00002u), fbits(0xffc00001u), ""},
        {fbits(0x7fc00002u), '+', fbits(0xffc00001u), fbits(0x7fc00002u), ""},
        {fbits(0xffc00001u), '-', fbits(0x7fc00002u), fbits(0xffc00001u), ""},
        {fbits(0xffc00001u), '*', fbits(0x7fc00002u), fbits(0xffc00001u), ""},
        {fbits(0x7fc00002u), '*', fbits(0xffc00001u), fbits(0x7fc00002u), ""},
        {fbits(0xffc00001u), '/', fbits(0x7fc00002u), fbits(0xffc00001u), ""},
        // a NaN subtrahend keeps its sign
        {f(1.0f), '-', fbits(0xffc00001u), fbits(0xffc00001u), ""},
        {f(1.0f), '-', fbits(0x7fc00002u), fbits(0x7fc00002u), ""},
        // modulo with a float operand
        {s(5), '%', f(2.0f), s(5), float_mod},
        {f(5.5f), '%', s(2), f(5.5f), float_mod},
        {f(5.5f), '%', f(-0.0f), f(5.5f), float_mod},
        // -2147483648 / -1 and % -1 have no 32-bit quotient; they must not trap
        {s(-2147483647 - 1, 16), '/', s(-1), s(-2147483647 - 1, 16), ""},
        {s(-2147483647 - 1, 8), '%', s(-1), s(0, 8), ""},
        {u(0x80000000u), '/', s(-1), s(-2147483647 - 1), ""},
        {s(-2147483647 - 1), '%', u(0xffffffffu), s(0), ""},
        // ^ takes no type matching
        {u(2, 8), '^', s(3, 16), u(8, 8), ""},
        {s(2, 16), '^', u(3), s(8, 16), ""},
        {s(2), '^', s(10), s(1024), ""},
    };
    for (const auto& c : cases) {
        num result;
        streams io = capture([&] { result = num_infix(c.a, c.op, c.b); });
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.a) << " " << c.op << " "
                                        << testing::PrintToString(c.b));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(io.err, c.err);
        EXPECT_EQ(io.out, "");
    }
}

// / and % of two integers of one type are the fast path's: the quotient
// truncated toward zero and the remainder with the dividend's sign, both
// computed in 64 bits and wrapped to 32 (so -2147483648 / -1 is
// -2147483648 and % -1 is 0); a zero divisor is left to num_infix, which
// reports it.
TEST_F(NumTest, FastDivisionIsTheWrappedQuotientOfEveryPair) {
    const std::uint32_t values[] = {0u,          1u,          2u,          3u,          7u,          10u,
                                    65535u,      65536u,      0x7ffffffeu, 0x7fffffffu, 0x80000000u, 0x80000001u,
                                    0xfffffff9u, 0xfffffffdu, 0xfffffffeu, 0xffffffffu, 123456789u,  4000000000u};
    for (int type : {NUM_UNSIGNED, NUM_SIGNED}) {
        for (std::uint32_t a : values) {
            for (std::uint32_t b : values) {
                for (char op : {'/', '%'}) {
                    SCOPED_TRACE(testing::Message() << a << " " << op << " " << b << " of type " << type);
                    num left = rec(a, type, 16);
                    const num right = rec(b, type, 8);
                    const bool fast = num_infix_fast(left, op, right);
                    if (b == 0) {
                        EXPECT_FALSE(fast);
                        EXPECT_EQ(left, rec(a, type, 16));
                        continue;
                    }
                    ASSERT_TRUE(fast);
                    std::int64_t x = a, y = b;
                    if (type == NUM_SIGNED) {
                        x = std::bit_cast<std::int32_t>(a);
                        y = std::bit_cast<std::int32_t>(b);
                    }
                    const std::int64_t want = op == '/' ? x / y : x % y;
                    EXPECT_EQ(left, rec(static_cast<std::uint32_t>(want), type, 16));
                    streams io = capture([&] { EXPECT_EQ(num_infix(rec(a, type, 16), op, right), left); });
                    EXPECT_EQ(io.err, "");
                }
            }
        }
    }
    // Every other pair is num_infix's.
    num left = s(7);
    EXPECT_FALSE(num_infix_fast(left, '/', u(2)));
    EXPECT_FALSE(num_infix_fast(left, '%', f(2.0f)));
    left = f(7.0f);
    EXPECT_FALSE(num_infix_fast(left, '/', f(2.0f)));
    EXPECT_FALSE(num_infix_fast(left, '&', f(2.0f)));
    EXPECT_EQ(left, f(7.0f));
}

// ---------------------------------------------------------------------------
// NaN rules: the same bits on every processor.  Of the NaN operands the first
// comes out, quietened, its sign and payload kept; a NaN from operands that
// are none is 0xffc00000.  Each processor has its own rule in hardware
// (s390x and ARM take a signalling NaN first and give 0x7fc00000, x87 the
// larger significand), so the operands are chosen where the rules part.

constexpr std::uint32_t default_nan = 0xffc00000u;
constexpr std::uint32_t snan_pos = 0x7f812345u;   // quietened: 0x7fc12345
constexpr std::uint32_t snan_neg = 0xff800001u;   // quietened: 0xffc00001
constexpr std::uint32_t qnan_big = 0x7fffffffu;   // the largest significand
constexpr std::uint32_t qnan_small = 0xffc00002u;

struct nan_case {
    std::uint32_t a, b;
    std::uint32_t result;
};

TEST_F(NumTest, NaNRulesOfEveryOperator) {
    const nan_case cases[] = {
        // a signalling NaN on either side of an ordinary operand
        {snan_pos, 0x3f800000u, 0x7fc12345u},
        {0x3f800000u, snan_pos, 0x7fc12345u},
        {snan_neg, 0x80000000u, 0xffc00001u},
        {0x7f800000u, snan_neg, 0xffc00001u},
        // a quiet NaN first and a signalling one second, and the other way
        {qnan_small, snan_pos, qnan_small},
        {snan_pos, qnan_small, 0x7fc12345u},
        {qnan_big, snan_neg, qnan_big},
        {snan_neg, qnan_big, 0xffc00001u},
        // two quiet or two signalling NaNs: the first, whatever the payloads
        {qnan_small, qnan_big, qnan_small},
        {qnan_big, qnan_small, qnan_big},
        {snan_neg, snan_pos, 0xffc00001u},
        {snan_pos, snan_neg, 0x7fc12345u},
    };
    for (char op : {'+', '-', '*', '/'})
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << c.a << " " << op << " " << c.b);
            EXPECT_EQ(num_infix(fbits(c.a), op, fbits(c.b)), fbits(c.result));
        }
}

struct invalid_case {
    num a;
    char op;
    num b;
};

TEST_F(NumTest, AnInvalidOperationGivesTheDefaultNaN) {
    const invalid_case cases[] = {
        {f(inf_f), '-', f(inf_f)},  {f(-inf_f), '+', f(inf_f)}, {f(inf_f), '+', f(-inf_f)},
        {f(0.0f), '*', f(inf_f)},   {f(-inf_f), '*', f(-0.0f)}, {s(0), '*', f(-inf_f)},
        {f(0.0f), '/', f(-0.0f)},   {f(-0.0f), '/', f(-0.0f)}, {f(inf_f), '/', f(-inf_f)},
        {u(0, 16), '/', f(-0.0f)},  {f(-2.0f), '^', f(0.5f)},  {f(-8.0f), '^', s(-1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.a) << " " << c.op << " "
                                        << testing::PrintToString(c.b));
        if (c.op == '^' && c.b.type != NUM_FLOAT) {
            // -8 ^ -1 is an ordinary float power: no NaN
            EXPECT_EQ(num_infix(c.a, c.op, c.b), f(-0.125f));
            continue;
        }
        EXPECT_EQ(num_infix(c.a, c.op, c.b), fbits(default_nan));
    }
}

TEST_F(NumTest, NaNRulesOfThePower) {
    const nan_case cases[] = {
        // a zero exponent and a base of one give 1, NaN or not
        {snan_pos, 0x00000000u, 0x3f800000u},
        {qnan_small, 0x80000000u, 0x3f800000u},
        {0x3f800000u, snan_neg, 0x3f800000u},
        {0x3f800000u, qnan_big, 0x3f800000u},
        {0x3f800000u, 0xff800000u, 0x3f800000u},
        {0xbf800000u, 0x7f800000u, 0x3f800000u},  // -1 ^ inf
        // a NaN operand otherwise: the first NaN, quietened
        {0x40000000u, snan_neg, 0xffc00001u},
        {0xff800000u, qnan_small, qnan_small},
        {snan_pos, snan_neg, 0x7fc12345u},
        {qnan_small, snan_pos, qnan_small},
        {qnan_small, 0x40000000u, qnan_small},  // an even power
        {qnan_small, 0x3f000000u, qnan_small},  // 0.5
        {qnan_small, 0x7f800000u, qnan_small},  // inf
        // a NaN base to an odd integer power loses its sign
        {qnan_small, 0x40400000u, 0x7fc00002u},  // 3
        {snan_neg, 0xbf800000u, 0x7fc00001u},    // -1
        {qnan_big, 0x40400000u, qnan_big},
        // a negative base to a fraction is invalid
        {0xc0000000u, 0x3f000000u, default_nan},
        {0xff800000u, 0x3f000000u, 0x7f800000u},  // -inf ^ 0.5 is inf
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.a << " ^ " << c.b);
        EXPECT_EQ(num_power(fbits(c.a), fbits(c.b)), fbits(c.result));
    }
}

TEST_F(NumTest, NaNRulesOfTheFunctions) {
    for (char op : {'s', 'c', 'a', 'l', 'e', 'r'}) {
        SCOPED_TRACE(testing::Message() << "@" << op);
        for (std::uint32_t nan : {snan_pos, snan_neg, qnan_small, qnan_big}) {
            num result;
            streams io = capture([&] { result = num_prefix(op, fbits(nan)); });
            EXPECT_EQ(result, fbits(nan | 0x00400000u)) << std::hex << nan;
            EXPECT_EQ(io.err, "");
        }
    }
    // out of the domain, with no message for it
    EXPECT_EQ(num_prefix('s', f(inf_f)), fbits(default_nan));
    EXPECT_EQ(num_prefix('c', f(-inf_f)), fbits(default_nan));
    // the letter is checked before the operand: a NaN stays as it came
    num result;
    streams io = capture([&] { result = num_prefix('q', fbits(snan_pos)); });
    EXPECT_EQ(result, fbits(snan_pos));
    EXPECT_EQ(io.err, "unknown function\n");
}

TEST(Narrow, ANaNKeepsItsSignAndTheTopOfItsPayloadQuietened) {
    const std::pair<std::uint64_t, std::uint32_t> cases[] = {
        {0x7ff8000000000000u, 0x7fc00000u},
        {0xfff8000000000000u, 0xffc00000u},
        {0x7ff0000000000001u, 0x7fc00000u},  // the payload's low bits are lost
        {0x7ff02468a0000000u, 0x7fc12345u},  // a signalling NaN, quietened
        {0xfffffffffffffffful, 0xffffffffu},
    };
    for (const auto& [d, bits] : cases)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(num_narrow(std::bit_cast<double>(d))), bits) << std::hex << d;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(num_narrow(1.0 + 0x1p-24)), 0x3f800000u);  // a tie: to even
    EXPECT_EQ(std::bit_cast<std::uint32_t>(num_narrow(-0x1p-150)), 0x80000000u);
}

// ---------------------------------------------------------------------------
// Power

struct power_case {
    num a, b;
    num result;
};

TEST_F(NumTest, Power) {
    const power_case cases[] = {
        {s(2), s(10), s(1024)},
        {s(2), s(32), s(0)},
        {s(3), s(21), s(1870418611)},
        {s(3, 16), s(0), s(1, 16)},
        {u(0, 2), u(0), u(1, 2)},
        {s(0), s(5), s(0)},
        {s(-3), u(3), s(-27)},
        {s(-2), s(31), s(-2147483647 - 1)},
        // the result is src1's record, whatever src2's type
        {u(2, 8), s(3, 16), u(8, 8)},
        {s(5, 2), u(2), s(25, 2)},
        // an unsigned exponent with its top bit set is just a large exponent:
        // 3 has order 2^30 modulo 2^32, so 3^(2^32-1) is the inverse of 3
        {u(2), u(4294967295u), u(0)},
        {u(3), u(4294967295u), u(0xaaaaaaabu)},
        {s(3, 16), u(4294967295u), s(-1431655765, 16)},
        {u(1), u(4294967295u), u(1)},
        {u(3), u(0x80000000u), u(1)},
        {s(2), u(0x80000000u), s(0)},
        // a signed negative exponent, or a float operand: float power
        {s(2), s(-1), f(0.5f)},
        {u(5, 16), s(-1), f(0.2f)},
        {s(2, 16), f(0.5f), fbits(0x3fb504f3u)},  // 1.41421
        {f(2.0f), s(3), f(8.0f)},
        {f(2.0f), u(3, 16), f(8.0f)},
        {f(10.0f), s(39), f(inf_f)},
        {f(-10.0f), s(39), f(-inf_f)},
        {f(2.0f), s(-150), f(0.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.a) << " ^ "
                                        << testing::PrintToString(c.b));
        num result;
        streams io = capture([&] { result = num_power(c.a, c.b); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(io.err, "");
        EXPECT_EQ(num_infix(c.a, '^', c.b), c.result);
    }
}

TEST_F(NumTest, IntegerPowerMatchesRepeatedMultiplication) {
    const std::uint32_t bases[] = {0, 1, 2, 3, 5, 7, 10, 0xffffffffu, 0x80000001u, 0xdeadbeefu, 123456789u};
    for (std::uint32_t b : bases) {
        std::uint32_t expected = 1;
        for (std::uint32_t e = 0; e <= 300; ++e) {
            EXPECT_EQ(num_power(u(b, 16), u(e)), u(expected, 16)) << b << " ^ " << e;
            expected *= b;
        }
    }
}

// ---------------------------------------------------------------------------
// Prefix operators and functions

struct prefix_case {
    char op;
    num a;
    num result;
    const char* err;
};

TEST_F(NumTest, PrefixOperators) {
    const prefix_case cases[] = {
        // ~ negates an integer modulo 2^32 and flips a float's sign bit
        {'~', s(5, 16), s(-5, 16), ""},
        {'~', u(5, 2), u(4294967291u, 2), ""},
        {'~', s(-2147483647 - 1), s(-2147483647 - 1), ""},
        {'~', u(0, 8), u(0, 8), ""},
        {'~', f(0.0f), f(-0.0f), ""},
        {'~', f(-2.5f), f(2.5f), ""},
        {'~', fbits(0x7fc00000u), fbits(0xffc00000u), ""},
        // functions: float with base 10, computed in double and narrowed
        {'e', s(1), fbits(0x402df854u), ""},  // 2.71828
        {'r', u(16, 16), f(4.0f), ""},
        {'r', s(2, 2), fbits(0x3fb504f3u), ""},
        {'r', f(-0.0f), f(-0.0f), ""},
        {'a', s(1, 8), fbits(0x3f490fdbu), ""},  // pi / 4
        {'a', s(-1), fbits(0xbf490fdbu), ""},
        {'s', s(0, 16), f(0.0f), ""},
        {'c', u(0, 16), f(1.0f), ""},
        {'l', s(1), f(0.0f), ""},
        {'e', s(100), f(inf_f), ""},
        {'e', f(-inf_f), f(0.0f), ""},
        // the three messages; the result is the operand as a float
        {'l', s(0, 16), f(0.0f), "n.a. for zero\n"},
        {'l', f(-0.0f), f(-0.0f), "n.a. for zero\n"},
        {'l', s(-1), f(-1.0f), "n.a. for negative\n"},
        {'l', f(-inf_f), f(-inf_f), "n.a. for negative\n"},
        {'r', s(-4, 16), f(-4.0f), "n.a. for negative\n"},
        {'r', u(0xffffffffu), f(65536.0f), ""},  // ffffffff is 2^32 - 1 as a float: 2^32
        {'q', s(5, 16), f(5.0f), "unknown function\n"},
        {'x', f(2.5f), f(2.5f), "unknown function\n"},
    };
    for (const auto& c : cases) {
        num result;
        streams io = capture([&] { result = num_prefix(c.op, c.a); });
        SCOPED_TRACE(testing::Message() << c.op << " of " << testing::PrintToString(c.a));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(io.err, c.err);
        EXPECT_EQ(io.out, "");
    }
}

TEST_F(NumTest, FunctionsOfNaNGiveNaNWithoutAMessage) {
    for (char op : {'l', 'r', 's'}) {
        num result;
        streams io = capture([&] { result = num_prefix(op, f(nan_f)); });
        EXPECT_TRUE(std::isnan(result.f())) << op;
        EXPECT_EQ(result.type, NUM_FLOAT);
        EXPECT_EQ(result.base, 10);
        EXPECT_EQ(io.err, "") << op;
    }
}

}  // namespace

// Float texts of at most 15 significant digits and a small exponent take an
// exact shortcut; the others the long way.  Both must give what strtod gives,
// narrowed to float, on each side of the shortcut's limits.
TEST_F(NumTest, FloatTextsOnBothSidesOfTheExactShortcut) {
    const char* texts[] = {
        "123456789012345",  "1234567890123456", "9007199254740993", "0.000000000000000000001",
        "1e22",             "1e23",             "123456789012345e7", "1.5e22",
        "1.5e23",           "4.35",             "0.1e1",            "3.4028235e38",
        "000000000000000000000001.25", "1.00000005960464477539",  "16777217",
        "0.30000001192092896",
        // Just above the halfway point between the floats 1 and 1 + 2^-23:
        // with 19 digits, more than a double holds exactly, a shortcut would
        // round the digits first and land on the halfway point (giving 1).
        "1.000000059604644776", "1.000000059604644887",
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        std::string text = t;
        num r = f(0.0f);
        int result = -1;
        streams io = capture([&] { result = num_parse(r, text.data()); });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(io.err, "");
        EXPECT_EQ(r, f(static_cast<float>(std::strtod(t, nullptr))));
    }
}

namespace {

// Decimal texts near the points where rounding turns: halfway between two
// neighbouring doubles and between two neighbouring floats (written with few
// and with many digits, so some land just below and some just above), and
// at the ends of the double and float ranges.
std::vector<std::string> rounding_texts() {
    std::vector<std::string> texts = {
        "9007199254740993", "9007199254740993.000000000000000001", "9007199254740992.999999999999999999",
        "1.7976931348623157e308", "1.7976931348623158e308", "1.797693134862315807937289714053e308",
        "1.797693134862315807937289714054e308", "2e308", "1e309",
        "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
        "2.47032822920623272088e-324", "1e-400", "2.2250738585072011e-308", "2.2250738585072012e-308",
        "2.2250738585072014e-308", "0e999999999", "0.0e-99999999999", "1e-99999999999",
        "3.4028235677973366e38", "3.4028235677973362e38", "3.40282357e38", "3.4028234e38",
        "1.17549435e-38", "1.1754942e-38", "1.4e-45", "7.0064923216240862e-46",
        "7.006492321624085354618e-46", "7.006492321624085354619e-46", "123456789012345678901234567890",
        ".5", "5.", "0.000000000000000000000000000000000000000000000001", "00000000000000000000.1",
    };
    // Between each float and the next one up, for a spread of magnitudes.
    for (float x : {1.0f, 1.5f, 0.1f, 3.14159f, 16777216.0f, 1e-30f, 1e30f, 1.17549435e-38f, 3e38f}) {
        double mid = (static_cast<double>(x) + static_cast<double>(std::nextafter(x, HUGE_VALF))) / 2;
        for (int digits : {9, 17, 25, 40}) {
            char buf[80];
            std::snprintf(buf, sizeof buf, "%.*e", digits, mid);
            texts.push_back(buf);
        }
    }
    // Between each double and the next one up; long double holds the exact
    // midpoint of two doubles.
    for (double x : {1.0, 0.1, 1e22, 1e23, 2.5e-310, 1.7e308, 123456.789}) {
        long double mid = (static_cast<long double>(x) + static_cast<long double>(std::nextafter(x, HUGE_VAL))) / 2;
        for (int digits : {16, 17, 20, 30}) {
            char buf[80];
            std::snprintf(buf, sizeof buf, "%.*Le", digits, mid);
            texts.push_back(buf);
        }
    }
    return texts;
}

}  // namespace

// The from_chars reading and the long way must give the same double, bit for
// bit, on every text where rounding is hard; the scanner's reading of plain
// digits and points must give the same float.
TEST(FloatText, FromCharsAndTheLongWayAgreeAtHalfwayPointsAndRangeEnds) {
    for (const std::string& t : rounding_texts()) {
        for (const std::string& text : {t, "-" + t}) {
            SCOPED_TRACE(text);
            double fast = -1, slow = -2;
            ASSERT_TRUE(num_float_text(text.data(), text.size(), fast));
            ASSERT_TRUE(num_float_text_long(text.data(), text.size(), slow));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(fast), std::bit_cast<std::uint64_t>(slow));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(slow), std::bit_cast<std::uint64_t>(std::strtod(text.c_str(), nullptr)));
            if (text.find_first_not_of("0123456789.") == std::string::npos) {
                num r = f(0.0f);
                ASSERT_TRUE(num_parse_decimal(r, text.data(), text.size()));
                EXPECT_EQ(r, f(num_narrow(slow)));
            }
        }
    }
}

// The float result's "%g" text is printf's for every kind of value: a spread
// of bit patterns over the whole range, and values with few binary digits,
// where the seventh digit is often a 5 that rounds to even.
TEST(FloatText, GFormatIsPrintfs) {
    std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 1e-5f, 9.99999e-6f, 1e15f, 9.99999e14f, 999999.5f,
                                 999999.4f, 0.0001f, 9.99995e-5f, 123456.5f, 1000.125f, 0.5f, 100000.0f,
                                 HUGE_VALF, -HUGE_VALF, std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::max(), std::numeric_limits<float>::min()};
    for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 65521)
        values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    for (int shift = 0; shift <= 12; ++shift)
        for (std::uint32_t i = 1; i < 4000; ++i)
            for (std::uint32_t scale : {1u, 100u, 999u, 100000u, 1000000u})
                values.push_back(std::ldexp(static_cast<float>(i * scale + i % 8), -shift));
    for (float v : values) {
        char want[32];
        std::snprintf(want, sizeof want, "%g", static_cast<double>(v));
        char got[32];
        char* end = num_format_g(got, v);
        ASSERT_EQ(std::string(got, end), want) << std::bit_cast<std::uint32_t>(v);
    }
}

// Short texts of digits and points, which are read by one division, give the
// correctly rounded double (and the scanner's reading its float), as the
// texts too long for it do; texts with no digit or two points are refused.
TEST(FloatText, ShortDigitsAndPointsReadAsTheCorrectlyRoundedDouble) {
    std::vector<std::string> texts = {"0", "5.", ".5", "0.1", "00000.000", "999999999999999",
                                      "99999999999999.9", ".999999999999999", "9999999999999999",
                                      "1.00000000000000000000001", "0.0000000000000000000001",
                                      "16777217", "16777216.5", "0.30000000000000004", "3.4028235e38"};
    std::uint64_t seed = 88172645463325252u;  // xorshift: the same texts every run
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int i = 0; i < 20000; ++i) {
        std::string t;
        const auto len = 1 + next() % 18;
        while (t.size() < len) t += next() % 12 == 0 ? '.' : static_cast<char>('0' + next() % 10);
        texts.push_back(t);
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        double d = 0;
        auto res = std::from_chars(text.data(), text.data() + text.size(), d);
        const bool one_number = res.ec == std::errc{} && res.ptr == text.data() + text.size();
        double read = -1;
        ASSERT_EQ(num_float_text(text.data(), text.size(), read), one_number);
        if (one_number) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(d));
        }
        num r = f(2.0f);
        ASSERT_EQ(num_parse_decimal(r, text.data(), text.size()), one_number);
        EXPECT_EQ(r, one_number ? f(num_narrow(d)) : f(2.0f));
    }
}

// Texts that are not one number, or that only the long way reads, are read
// alike or refused alike.
TEST(FloatText, FromCharsLeavesOtherFormsToTheLongWay) {
    for (const char* t : {"", "1e", "1.2.3", ".", "+1.5", " 2.5", "0x1p3", "inf", "-nan", "1e+", "1,5",
                          "--1", "1e5x", "5e-324", "1e400"}) {
        SCOPED_TRACE(t);
        std::string text = t;
        double fast = -1, slow = -2;
        bool a = num_float_text(text.data(), text.size(), fast);
        bool b = num_float_text_long(text.data(), text.size(), slow);
        EXPECT_EQ(a, b);
        if (a && b && !std::isnan(slow)) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(fast), std::bit_cast<std::uint64_t>(slow));
        }
    }
    num r = f(2.0f);
    for (const char* t : {".", "1.2.3", "..5", ""}) {
        EXPECT_FALSE(num_parse_decimal(r, t, std::strlen(t))) << t;
        EXPECT_EQ(r, f(2.0f));
    }
}
