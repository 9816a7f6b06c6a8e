// The wrap and inexact flags of whole lines, as the scanner and the grammar
// evaluate them: every way a number or an operation reaches the numbers.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "grammar.h"
#include "num.h"
#include "output.h"
#include "support.h"

using namespace vt;

namespace {

class FactsTest : public fresh_state {};

struct line_flags_case {
    num mode;               // the result before the line, in the history too
    std::string_view line;  // without its newline
    bool wrapped;
    bool inexact;
};

// The flags after `line` alone, cleared before it; the result before it is
// the operand an omitted one stands for.
num_flags line_flags(const num& before, std::string_view line) {
    vemo_reset();
    push(before);
    const std::string text = std::string(line) + "\n";
    memory_text in(text);
    EXPECT_TRUE(in.ok());
    num_sticky = {};
    capture_exit([] { yyparse(); });
    return num_sticky;
}

TEST_F(FactsTest, FlagsOfALine) {
    const line_flags_case cases[] = {
        // carry and overflow, in the grammar's fast path and the general one
        {u(0), "4294967295+1", true, false},
        {u(0), "0-1", true, false},
        {u(0), "65536*65536", true, false},
        {u(0), "2^32", true, false},
        {u(0), "~1", true, false},
        {u(0), "~0", false, false},
        {u(0), "(4294967295)+(1)", true, false},
        {u(0), "2*3+4-1", false, false},
        {s(0), "2147483647+1", true, false},
        // the text 2147483648 is the pattern of -2147483648, whose negation
        // does not fit
        {s(0), "2147483648", false, false},
        {s(0), "~2147483648", true, false},
        {s(0), "~(-2147483648)", true, false},
        {s(0, 16), "~80000000", true, false},
        {s(0, 16), "~7fffffff", false, false},
        {s(0, 16), "80000000/ffffffff", true, false},
        {s(0, 16), "80000000%ffffffff", false, false},
        {s(0, 16), "80000001/ffffffff", false, false},
        {s(0), "65536*65536", true, false},
        {s(0), "1-2", false, false},
        // an omitted operand: the last result
        {u(4294967295u), "+1", true, false},
        {u(4294967295u), "-1", false, false},
        {s(2147483647), "*2", true, false},
        // a literal beyond 32 bits, in the scanner's short and long ways
        {s(0), "8589934591", true, false},
        {s(0), "8589934591-8589934591", true, false},
        {s(0), "4294967295", false, false},
        {u(0, 16), "1ffffffff", true, false},
        {u(0, 16), "ffffffff", false, false},
        {s(0), "123456789012345678901234567890", true, false},
        {s(0), "99,999,999,999", true, false},
        // a line's leading command sets the mode first
        {s(0), "N ~1", true, false},
        {s(0), "X 100000000", true, false},
        // float texts and conversions into the float
        {f(0), "0.1", false, true},
        {f(0), "16777217", false, true},
        {f(0), "16777216", false, false},
        {f(0), "0.5+0.25", false, false},
        {f(0), "1e5", false, false},
        {s(0), "0.1", false, true},
        {s(0), "16777217+0.5", false, true},
        {s(0), "@r 16777217", false, true},
        {s(16777217), "F", false, true},
        {s(16777217), "1.5", false, false},
        {s(0), "16777216+0.5", false, false},
        // a float to an integer type that does not hold it
        {f(3e9f), "S", true, false},
        {f(3e9f), "N", true, false},
        {f(2.5f), "S", false, false},
        // an ordinary line, an empty one, a variable
        {s(0), "1+2*3", false, false},
        {s(0), "", false, false},
        {s(0), "$a=7", false, false},
        {f(0), "1.5*2", false, false},
        {u(0), "255&15|1", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        const num_flags got = line_flags(c.mode, c.line);
        EXPECT_EQ(got.wrapped, c.wrapped);
        EXPECT_EQ(got.inexact, c.inexact);
    }
}

// Clearing the record between two lines leaves nothing of the first; not
// clearing it keeps what the first set.
TEST_F(FactsTest, AClearedFlagStaysClearedForTheNextLine) {
    push(u(0));
    memory_text in("4294967295+1\n0.1\n1+1\n");
    ASSERT_TRUE(in.ok());
    num_sticky = {};
    capture_exit([] { yyparse(); });
    EXPECT_TRUE(num_sticky.wrapped);
    EXPECT_TRUE(num_sticky.inexact);
    const num_flags after_wrap = line_flags(u(4294967295u), "4294967295+1");
    EXPECT_TRUE(after_wrap.wrapped);
    const num_flags next = line_flags(u(0), "1+1");
    EXPECT_FALSE(next.wrapped);
    EXPECT_FALSE(next.inexact);
}

}  // namespace
