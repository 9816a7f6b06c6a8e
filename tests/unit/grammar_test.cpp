// The statement grammar driven over whole texts: what each line prints and
// reports, what it leaves on the history and in the variables, when each
// action runs relative to the reading of tokens, error recovery, and the
// limits of the parse stack.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grammar.h"
#include "num.h"
#include "output.h"
#include "patterns.h"
#include "support.h"
#include "sys.h"
#include "vars.h"
#include "commands.h"
#include "vemo.h"

using namespace std::literals;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using namespace vt;

namespace {

struct run_result {
    int rc = -1;      // yyparse's result; -1 when the run ended by vemo_exit
    int exit = -1;    // the status given to vemo_exit, -1 when none
    std::string out;  // standard output
    std::string err;  // standard error
};

// Parses `text` as an in-memory input.  `budget` limits the allocations from
// the moment the text's buffer exists.
run_result parse(std::string_view text, long budget = -1) {
    memory_text in(text);
    run_result r;
    if (!in.ok()) {
        ADD_FAILURE() << "yy_scan_buffer refused the text";
        return r;
    }
    vemo_alloc_budget = budget;
    streams io = capture_exit([&] { r.rc = yyparse(); });
    vemo_alloc_budget = -1;
    r.exit = io.exit_status.value_or(-1);
    r.out = std::move(io.out);
    r.err = std::move(io.err);
    return r;
}

// The whole history, oldest first.  Takes it apart: call it last.
std::string history() {
    std::vector<std::string> entries;
    for (std::size_t i = output_depth(); i > 0; --i) {
        output_get();
        entries.push_back(show(output));
        output_pop();
    }
    std::string all;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!all.empty()) all += ' ';
        all += *it;
    }
    return all;
}

// The named variables ("$a $b") as "$a=5d $b=undefined"; "-" when the table
// has no entry for the name.
std::string variables(std::string_view names) {
    std::string all;
    while (!names.empty()) {
        std::size_t end = names.find(' ');
        std::string name(names.substr(0, end));
        names = end == std::string_view::npos ? std::string_view() : names.substr(end + 1);
        const list* e = vars_lookup(name.c_str(), 0);
        if (!all.empty()) all += ' ';
        all += name + '=' + (!e ? "-" : e->defined ? show(e->n) : "undefined");
    }
    return all;
}

// One run of whole lines and everything it leaves behind.
struct line_case {
    std::string_view text;
    const char* out;
    const char* err;
    const char* history;    // oldest first
    const char* vars = "";  // names to look at, checked against `values`
    const char* values = "";
    int rc = 0;
};

class GrammarTest : public fresh_state {
protected:
    void check(const line_case& c) {
        SCOPED_TRACE("input \"" + std::string(c.text) + "\"");
        vemo_reset();
        run_result r = parse(c.text);
        EXPECT_EQ(r.exit, -1) << "the run ended through vemo_exit";
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(variables(c.vars), c.values);
        EXPECT_EQ(history(), c.history);
    }
    void check_all(const std::vector<line_case>& cases) {
        for (const line_case& c : cases) check(c);
    }
};

// ---------------------------------------------------------------------------
// Expressions

struct value_case {
    const char* line;
    const char* printed;
};

// Each line after "5\n", so that the last result is 5 for omitted operands.
const value_case value_cases[] = {
    // precedence: OPADD < OPMUL < OPPOW < prefix
    {"1+2*3", "7"},
    {"2*3+4", "10"},
    {"10-2*3", "4"},
    {"2*3^2", "18"},
    {"2^3*2", "16"},
    {"4|1&2", "4"},
    {"~2^2", "4"},
    {"~1+2", "1"},
    {"2^~3", "0.125"},
    {"@s 1+1", "1.84147"},
    {"@r 4*4", "8"},
    {"~~1", "1"},
    // left associativity
    {"1-2-3", "-4"},
    {"2-3+4", "3"},
    {"8/4/2", "1"},
    {"7%4*2", "6"},
    {"2^3^2", "64"},
    // grouping
    {"(1+2)*3", "9"},
    {"2*(3+4)", "14"},
    {"((2))", "2"},
    // omitted operands take the last result, 5
    {"+2", "7"},
    {"2*-3", "7"},
    {"~+2", "-3"},
    {"*(+2)", "35"},
    {"()", "5"},
    {"~", "-5"},
    {"1+", "6"},
    {"2^", "32"},
    {"-", "0"},
    {"(*2)", "10"},
    {"_", "5"},
    {"_*_", "25"},
    {"@r", "2.23607"},
};

TEST_F(GrammarTest, PrecedenceAssociativityAndOmittedOperands) {
    for (const value_case& c : value_cases) {
        SCOPED_TRACE(c.line);
        vemo_reset();
        run_result r = parse("5\n"s + c.line + "\n");
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out, "5\n"s + c.printed + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(output_depth(), 2u);
    }
}

// ---------------------------------------------------------------------------
// Lines

TEST_F(GrammarTest, TypicalLines) {
    check_all({
        {"1+2\n", "3\n", "", "3d"},
        // an empty line pushes the last result again and prints nothing
        {"7\n\n", "7\n", "", "7d 7d"},
        {"7\n*3\n", "7\n21\n", "", "7d 21d"},
        // an assignment pushes nothing; the line prints the number read last
        {"$a=5\n", "5\n", "", "", "$a", "$a=5d"},
        {"$a=2+3\n", "3\n", "", "", "$a", "$a=5d"},
        // x runs before 255 is read, d after the statement is pushed
        {"X 255 D\n", "597\n", "", "0x 597x 597d"},
        {"7\n1+\n", "7\n8\n", "", "7d 8d"},
        {"1 2\n", "1\n", "syntax error\n", "1d"},
    });
}

TEST_F(GrammarTest, StatementsAndCommands) {
    check_all({
        {"", "", "", ""},
        {"\n", "", "", "0d"},
        {"7\n_\n", "7\n7\n", "", "7d 7d"},
        // a comment-only line is an empty statement; the undo takes its copy
        {"7\n\n# note\nU\n", "7\n7\n", "", "7d 7d"},
        // one command and no statement
        {"255\nX\n", "255\nff\n", "", "255d 255x"},
        // two commands: an empty statement between them
        {"255\nX D\n", "255\n255\n", "", "255d 255x 255x 255d"},
        // 255 is pushed before x runs
        {"255 X\n", "ff\n", "", "255d 255x"},
        {"F 1/4\n", "0.25\n", "", "0f 0.25f"},
        {"7\n$a=\n", "7\n7\n", "", "7d", "$a", "$a=7d"},
        {"5\n$x=*(+2)\n", "5\n2\n", "", "5d", "$x", "$x=35d"},
        {"$a=7\n$a\n", "7\n7\n", "", "7d", "$a", "$a=7d"},
        {"$a=7\n$a*2\n", "7\n14\n", "", "14d", "$a", "$a=7d"},
        // a variable keeps its type and base, and brings them into a result
        // (D converts what `output` holds: the 10 read in hexadecimal)
        {"X\n$h=10\nD\n$h\n", "0\n10\n16\n10\n", "", "0x 16d 16x", "$h", "$h=16x"},
        // an undefined operand takes what `output` holds: the number read last
        {"2*$u\n", "4\n", "variable $u undefined\n", "4d", "$u", "$u=undefined"},
        {"1\n5+$u\n", "1\n10\n", "variable $u undefined\n", "1d 10d"},
        {"1\n$u\n", "1\n1\n", "variable $u undefined\n", "1d 1d"},
        // diagnostics of the arithmetic and the commands are no syntax errors
        {"5/0\n", "5\n", "division by zero\n", "5d"},
        {"A 3\n", "3\n", "unknown command\n", "3d"},
    });
}

// What has already happened when "syntax error" is reported.
TEST_F(GrammarTest, WhatRunsBeforeTheSyntaxError) {
    check_all({
        // nothing: the "=" cannot begin a line; the 5 is read while skipping
        {"7\n= 5\n", "7\n5\n", "syntax error\n", "7d"},
        // 1 pushed, then 2 cannot follow a statement
        {"7\n1 2\n", "7\n1\n", "syntax error\n", "7d 1d"},
        // the last result fetched for the missing operand, 1+7 pushed
        {"7\n1+)\n", "7\n8\n", "syntax error\n", "7d 8d"},
        // 1+2 computed at the newline, nothing pushed
        {"7\n(1+2\n", "7\n2\n", "syntax error\n", "7d"},
        {"7\n$a=5)\n", "7\n5\n", "syntax error\n", "7d", "$a", "$a=5d"},
        // command x run, then the last result pushed once more
        {"255\nX )\n", "255\nff\n", "syntax error\n", "255d 255x 255x"},
        // 5 pushed, command x run; the 6 is read in hexadecimal
        {"7\n5 X 6\n", "7\n6\n", "syntax error\n", "7d 5d 5x"},
        // $a given the value of $b; $b not changed
        {"$b=3\n$a=$b=1\n", "3\n1\n", "syntax error\n", "", "$a $b", "$a=3d $b=3d"},
        {"7\n$a=$b=1\n", "7\n1\n", "variable $b undefined\nsyntax error\n", "7d", "$a $b",
         "$a=7d $b=undefined"},
        // x is a command, so this is no assignment
        {"x=1\n", "1\n", "syntax error\n", "0x 0x"},
    });
}

TEST_F(GrammarTest, ErrorRecovery) {
    check_all({
        // one message per line, however many errors it holds
        {"1 2 = ) 3\n", "3\n", "syntax error\n", "1d"},
        {"1 2\n3 4\n", "1\n3\n", "syntax error\nsyntax error\n", "1d 3d"},
        // commands in the skipped part do not run
        {"1 2 Q\n3\n", "1\n3\n", "syntax error\n", "1d 3d"},
        {"1 2 X\n10\n", "1\n10\n", "syntax error\n", "1d 10d"},
        {"1 2 $v=4\n", "4\n", "syntax error\n", "1d", "$v", "$v=undefined"},
        // the newline itself is the offending token
        {"(1\n4\n", "1\n4\n", "syntax error\n", "4d"},
        {"(\n", "0\n", "syntax error\n", ""},
        // characters that no production takes
        {"7\n1!\n2\n", "7\n1\n2\n", "syntax error\n", "7d 1d 2d"},
        {"7\n\r\r\n2\n", "7\n7\n2\n", "syntax error\n", "7d 2d"},
        {"7\n1\r\r\n2\n", "7\n1\n2\n", "syntax error\n", "7d 1d 2d"},
        {"7\n1\r\n2\n", "7\n1\n2\n", "", "7d 1d 2d"},  // CR LF is a newline
        {"7\n$A\n", "7\n7\n", "syntax error\n", "7d"},
    });
}

// End of input inside a line: the line's one message, result 1, no print.
TEST_F(GrammarTest, EndOfInputInsideALine) {
    check_all({
        {"1+2", "", "syntax error\n", "3d", "", "", 1},
        {"7\n1 2 3", "7\n", "syntax error\n", "7d 1d", "", "", 1},
        {"7\n(", "7\n", "syntax error\n", "7d", "", "", 1},
        {"7\nX", "7\n", "syntax error\n", "7d 7x 7x", "", "", 1},
        // the commands after the lone number sign are not run
        {"7\n# quit", "7\n", "syntax error\n", "7d", "", "", 1},
        {"$a=1\n# vi", "1\n", "syntax error\n", "", "$a", "$a=1d", 1},
        // a zero byte of the input ends it (the run then ends with status 2)
        {"5\0+1\n"sv, "", "syntax error\n", "5d", "", "", 1},
        // at the start of a line the parse ends as at the end of the input,
        // at a zero byte too
        {"7\n", "7\n", "", "7d"},
        {"7\n\0\n8\n"sv, "7\n", "", "7d"},
    });
}

TEST_F(GrammarTest, QuitRunsTheMomentItIsRecognised) {
    run_result r = parse("1\n5 Q\n2\n");
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "1\n\r");  // the line of the Q prints nothing
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(history(), "1d 5d");
}

TEST_F(GrammarTest, EveryCompleteLineEndsWithItsPrompt) {
    prompt = 1;
    run_result r = parse("1\n\nX\n1 2\n");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "1\n1\n1\n");
    EXPECT_EQ(r.err, "d d x syntax error\nx ");

    vemo_reset();
    prompt = 1;
    r = parse("7\n1+2");
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, "7\n");
    EXPECT_EQ(r.err, "d syntax error\n");
}

// A line's result and prompt are written before the first token of the next
// line is asked for: the next line is read only after the print.
TEST_F(GrammarTest, LineIsPrintedBeforeTheNextIsRead) {
    struct probe_stream {
        const char* lines[2] = {"1+2\n", "4\n"};
        int line = 0;
        std::size_t pos = 0;
        int print_req_seen = -1;
        std::size_t depth_seen = 0;
    } p;
    auto read = [](void* cookie, char* buf, std::size_t size) -> ssize_t {
        auto& s = *static_cast<probe_stream*>(cookie);
        if (s.line == 2 || size == 0) return 0;
        if (s.line == 1 && s.pos == 0) {
            s.print_req_seen = print_req;
            s.depth_seen = output_depth();
        }
        buf[0] = s.lines[s.line][s.pos++];
        if (!s.lines[s.line][s.pos]) {
            ++s.line;
            s.pos = 0;
        }
        return 1;
    };
    FILE* f = open_unbuffered(&p, read);
    ASSERT_NE(f, nullptr);
    yyin = f;
    CaptureStdout();
    int rc = yyparse();
    out_flush();
    std::string out = GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "3\n4\n");
    EXPECT_EQ(p.print_req_seen, 0);  // the print of line 1 has run
    EXPECT_EQ(p.depth_seen, 1u);
    yyin = nullptr;
    std::fclose(f);
}

// ---------------------------------------------------------------------------
// The parse stack

std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '(') + "1" +
           std::string(static_cast<std::size_t>(depth), ')') + "\n";
}

std::string prefixed(int count) { return std::string(static_cast<std::size_t>(count), '~') + "1\n"; }

TEST_F(GrammarTest, NestingLimits) {
    struct {
        std::string text;
        const char* out;
        const char* err;
        int rc;
    } const cases[] = {
        {nested(9995), "1\n", "", 0},
        {nested(9996), "", "memory exhausted\n", 2},
        {prefixed(9996), "1\n", "", 0},
        {prefixed(9997), "", "memory exhausted\n", 2},
        // the rest of the input is not read
        {nested(9996) + "5\n", "", "memory exhausted\n", 2},
        // the limit belongs to one line: the stack is back to its base after each
        {nested(9995) + nested(9995), "1\n1\n", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text of " + std::to_string(c.text.size()) + " characters");
        vemo_reset();
        run_result r = parse(c.text);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// The stack's first 200 entries need no memory: two base entries, one per
// "(" still open and the inner number and ")" make 196 parentheses the first
// nesting to allocate; one per prefix operator and the number make it 197
// prefix operators.  Beyond, each growth is one allocation: 400, 800, 1600,
// 3200, 6400 and 10000 entries take six.
TEST_F(GrammarTest, StackGrowsOnTheHeapOnlyPast200Entries) {
    struct {
        std::string text;
        long budget;
        bool exhausted;
    } const cases[] = {
        {nested(195), 0, false},
        {nested(196), 0, true},
        {prefixed(196), 0, false},
        {prefixed(197), 0, true},
        {nested(9995), 6, false},
        {nested(9995), 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text of " + std::to_string(c.text.size()) + " characters, allocations " +
                     std::to_string(c.budget));
        vemo_reset();
        output_push();  // the history's storage exists: only the stack may allocate
        run_result r = parse(c.text, c.budget);
        EXPECT_EQ(r.rc, c.exhausted ? 2 : 0);
        EXPECT_EQ(r.out, c.exhausted ? "" : "1\n");
        EXPECT_EQ(r.err, c.exhausted ? "memory exhausted\n" : "");
    }
}

// A run that stops reading because the stack is exhausted, by depth or by
// a growth that cannot be allocated, writes what it always wrote (the
// message and the carriage return of the end) and ends with status 2.
TEST_F(GrammarTest, ExhaustedStackEndsTheRunWithStatus2) {
    auto run_main = [](const std::string& text, long budget) {
        vemo_reset();
        vemo_alloc_budget = budget;
        std::string word = text.substr(0, text.size() - 1);  // -e adds the newline
        char name[] = "vemo", option[] = "-e";
        char* argv[] = {name, option, word.data(), nullptr};
        int status = -1;
        streams r = capture([&] { status = vemo_main(3, argv); });
        r.exit_status = status;
        return r;
    };
    streams deep = run_main(nested(9996), -1);
    EXPECT_EQ(deep.out, "\r");
    EXPECT_EQ(deep.err, "memory exhausted\n");
    EXPECT_EQ(deep.exit_status, 2);
    streams fine = run_main(nested(196), -1);
    EXPECT_EQ(fine.out, "1\n\r");
    EXPECT_EQ(fine.exit_status, 0);
    // Some budget refuses the stack's growth: the expression text and the
    // scanner's records come first, the history block after the stack.
    int refused = 0;
    for (long budget = 0; budget < 8; ++budget) {
        SCOPED_TRACE("allocations " + std::to_string(budget));
        streams r = run_main(nested(196), budget);
        if (r.err != "memory exhausted\n") continue;
        ++refused;
        EXPECT_EQ(r.out, "\r");
        EXPECT_EQ(r.exit_status, 2);
    }
    EXPECT_GE(refused, 1);
}

TEST_F(GrammarTest, FlatExpressionsAndManyLinesNeedNoMemory) {
    std::string flat = "1";
    for (int i = 0; i < 30000; ++i) flat += "+2*3^1-5";  // each term adds 1
    flat += "\n";
    std::string lines;
    for (int i = 0; i < 5000; ++i) lines += nested(190);
    struct {
        std::string text;
        const char* last;
    } const cases[] = {
        {flat, "30001\n"},
        {lines, "1\n"},
        {std::string(100000, '\n') + "3\n", "3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text of " + std::to_string(c.text.size()) + " characters");
        vemo_reset();
        output_push();
        run_result r = parse(c.text, 0);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.err, "");
        ASSERT_GE(r.out.size(), std::string_view(c.last).size());
        EXPECT_EQ(r.out.substr(r.out.size() - std::string_view(c.last).size()), c.last);
    }
}

// Names found lately are kept in front of the variable table: names that
// are prefixes of each other, and more names than those places hold, each
// keep their own value, and an unset one is still reported.
TEST_F(GrammarTest, ManyVariablesAndPrefixNamesKeepTheirValues) {
    std::string text, want;
    const int count = 700;
    for (int i = 0; i < count; ++i) text += "$v" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    text += "$a=1\n$ab=2\n$abc=3\n$a+$ab*10+$abc*100\n$abc+$ab*10+$a*100\n$abcd\n";
    for (int i = count - 1; i >= 0; --i) text += "$v" + std::to_string(i) + "\n";
    // An assignment's line shows the last number read.
    for (int i = 0; i < count; ++i) want += std::to_string(i) + "\n";
    want += "1\n2\n3\n321\n123\n123\n";
    for (int i = count - 1; i >= 0; --i) want += std::to_string(i) + "\n";
    const run_result r = parse(text);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "variable $abcd undefined\n");
}

}  // namespace
