// Where one piece of work has two ways through the program, the two must
// agree: a number read by the scanner's own digit loop or by num_parse,
// wherever a fill of the buffer splits it; integer + - * taken in the
// parser's reduction or in num_infix; and a process that runs the program
// twice, whose second run must see nothing of the first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "grammar.h"
#include "num.h"
#include "output.h"
#include "patterns.h"
#include "support.h"
#include "sys.h"
#include "vars.h"
#include "vemo.h"

using namespace vt;

namespace {

class ShapeTest : public fresh_state {};

// A number alone on a line, parsed from a stream in the mode `mode`; returns
// the result the line leaves in `output`.
num parse_line(FILE* f, const num& mode) {
    vemo_reset();
    output = mode;
    yyin = f;
    streams io = capture([] { yyparse(); });
    yyin = nullptr;
    EXPECT_EQ(io.err, "");
    return output;
}

// Lines longer than a fill are read 8192 characters at a time: a number
// that starts k characters before the end of the first fill is split there.
// Every length from 1 to 16 digits (the scanner's own loop takes up to 15),
// in every base and both integer types, split at every position, from a
// stream read with getc and from a file read through the read-ahead block.
TEST_F(ShapeTest, NumbersSplitByAFillReadAsNumParseReadsThem) {
    constexpr std::size_t fill = 8192;
    const char* const digit_sets[] = {"01", "01234567", "0123456789", "0123456789abcdef"};
    for (int b = 0; b < 4; ++b) {
        const auto base = static_cast<std::int8_t>(bases[b]);
        const std::string digits = digit_sets[b];
        for (std::size_t length = 1; length <= 16; ++length) {
            std::string number;
            for (std::size_t i = 0; i < length; ++i) number += digits[(i * 7 + length) % digits.size()];
            number[0] = digits.back();  // the highest digit, and no leading zero
            for (int type : {NUM_UNSIGNED, NUM_SIGNED}) {
                const num mode = rec(0, type, base);
                num want = mode;
                ASSERT_EQ(num_parse(want, number), 1);
                for (std::size_t k = 0; k <= length; ++k) {
                    SCOPED_TRACE(number + " in " + show(mode) + ", split after " + std::to_string(k));
                    const std::string text = std::string(fill - k, ' ') + number + "\n";
                    FILE* memory = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
                    ASSERT_NE(memory, nullptr);
                    EXPECT_EQ(parse_line(memory, mode), want);
                    std::fclose(memory);
                    FILE* file = std::tmpfile();
                    ASSERT_NE(file, nullptr);
                    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
                    std::rewind(file);
                    EXPECT_EQ(parse_line(file, mode), want);
                    std::fclose(file);
                }
            }
        }
    }
}

// The parser adds, subtracts and multiplies two integers of one type in its
// reduction, and applies a number read right after the operator in place;
// everything else goes to num_infix.  Every pair of types at the wrap edges,
// with the right operand a variable (the reduction) and a number in the
// left operand's mode (applied in place), must give num_infix's record.
TEST_F(ShapeTest, GrammarArithmeticAgreesWithNumInfix) {
    const std::uint32_t edges[] = {0u, 1u, 2u, 0x7fffffffu, 0x80000000u, 0x80000001u, 0xfffffffeu, 0xffffffffu};
    const std::uint32_t float_bits[] = {0x3fc00000u /* 1.5 */, 0xc0200000u /* -2.5 */, 0x7f7fffffu /* max */,
                                        0x7fc00000u /* NaN */};
    std::vector<num> values;
    for (int type : {NUM_UNSIGNED, NUM_SIGNED})
        for (std::uint32_t v : edges) values.push_back(rec(v, type, 16));
    for (std::uint32_t v : float_bits) values.push_back(fbits(v));
    for (const num& a : values) {
        for (const num& b : values) {
            for (char op : {'+', '-', '*'}) {
                const num want = num_infix(a, op, b);
                SCOPED_TRACE(show(a) + " " + op + " " + show(b));
                vemo_reset();
                vars_set("$a", a);
                vars_set("$b", b);
                std::string text = std::string("$a") + op + "$b\n";
                streams io = capture([&] {
                    memory_text in(text);
                    yyparse();
                });
                EXPECT_EQ(output, want);
                if (a.type == NUM_FLOAT || b.type != a.type) continue;
                // The number after the operator is read in the mode that the
                // last result leaves, the left operand's here.
                char hex[16];
                std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(b.val));
                vemo_reset();
                vars_set("$a", a);
                output = rec(0, a.type, 16);
                text = std::string("$a") + op + hex + "\n";
                io = capture([&] {
                    memory_text in(text);
                    yyparse();
                });
                EXPECT_EQ(output, want);
            }
        }
    }
}

// The same for a chain whose later operators bind tighter or looser, so
// that numbers are applied in place, pushed, and reduced later.
TEST_F(ShapeTest, ChainsOfNumbersAgreeWithNumInfix) {
    const struct {
        const char* text;
        std::uint32_t want;
    } cases[] = {
        {"7fffffff+1*2-3\n", 0x7fffffffu + 2u - 3u},
        {"ffffffff*ffffffff+ffffffff*2\n", 1u + 0xfffffffeu},
        {"80000000-1-1*3+4\n", 0x80000000u - 1u - 3u + 4u},
        {"1+2*3*4-5+6*7\n", 1u + 24u - 5u + 42u},
        {"10/4*3-8%3\n", 4u * 3u - 2u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        vemo_reset();
        output = rec(0, NUM_UNSIGNED, 16);
        streams io = capture([&] {
            memory_text in(c.text);
            yyparse();
        });
        EXPECT_EQ(output, rec(c.want, NUM_UNSIGNED, 16));
    }
}

// Two runs of the program in one process.  The first leaves every piece of
// state it can: variables, history, the mode, the prompt, the scanner's
// stream buffer and read-ahead, a half-read file.  After vemo_reset the
// second run must write exactly what a fresh process writes.
TEST_F(ShapeTest, ASecondRunSeesNothingOfTheFirst) {
    char path[] = "/tmp/vemo_shape_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string first_input;
    for (int i = 0; i < 2000; ++i) first_input += "$v" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    first_input += "F\n1.5\n(((2\nN\nX\nQ\n9\n";
    ASSERT_EQ(write(fd, first_input.data(), first_input.size()), static_cast<ssize_t>(first_input.size()));
    close(fd);

    auto run = [](std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int status = -1;
        streams io = capture([&] { status = vemo_main(static_cast<int>(args.size()), argv.data()); });
        io.exit_status = status;
        return io;
    };
    // A leaked variable, mode or prompt would each change what this writes.
    const std::vector<std::string> second = {"vemo", "-e", "$v1+9*2"};
    vemo_reset();
    const streams fresh = run(second);
    EXPECT_EQ(fresh.out, "18\n\r");
    EXPECT_EQ(fresh.err, "variable $v1 undefined\n");

    vemo_reset();
    const streams first = run({"vemo", "-pn", path});
    EXPECT_EQ(first.exit_status, 0);
    EXPECT_GT(vars_index_capacity(), 64u);
    EXPECT_GT(output_depth(), 3u);
    vemo_reset();
    EXPECT_EQ(vars_index_capacity(), 64u);
    EXPECT_EQ(output_depth(), 0u);
    EXPECT_EQ(yy_buffer_capacity(), 0u);
    EXPECT_EQ(print_req, 0);
    EXPECT_EQ(prompt, 0);
    const streams again = run(second);
    EXPECT_EQ(again.out, fresh.out);
    EXPECT_EQ(again.err, fresh.err);
    EXPECT_EQ(again.exit_status, fresh.exit_status);
    unlink(path);
}

}  // namespace
