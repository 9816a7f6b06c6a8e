// The hint row's text: for every kind of line, the hint agrees with what
// Enter prints for it, gives none where Enter prints no result line or a
// diagnostic, and leaves the calculator's state and the streams untouched;
// and the record the child sends reaches the parent whole or not at all.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

#include "grammar.h"
#include "hint.h"
#include "hint_record.h"
#include "output.h"
#include "support.h"
#include "sys.h"

using namespace std::literals;
using namespace vt;

namespace {

class HintTest : public fresh_state {
protected:
    void SetUp() override {
        fresh_state::SetUp();
        saved_ = hint_setup;
        // A loaded machine or a sanitizer may make a child or a fork slow;
        // the limits themselves have tests of their own.
        reset();
    }
    void TearDown() override {
        hint_setup = saved_;
        fresh_state::TearDown();
    }
    // The start-up state again, with this fixture's limits.
    void reset() {
        vemo_reset();
        hint_setup.time_limit_ms = 10000;
        hint_setup.keys_fd = -1;
        hint_setup.fork_limit_us = 10'000'000;
    }

private:
    hint_settings saved_;
};

struct run_result {
    std::string out, err;
    bool ended = false;  // the text ended the run (q)
};

// Evaluates `text` in process, as the program does with its input.
run_result evaluate(std::string_view text) {
    memory_text in(text);
    run_result r;
    streams io = capture_exit([&] { yyparse(); });
    r.ended = io.exit_status.has_value();
    r.out = std::move(io.out);
    r.err = std::move(io.err);
    return r;
}

// What a window wide enough for all of it shows of a hint's text: every
// form in its longest version.
std::string wide_row(std::string_view text) {
    std::string row;
    bool skipping = false;  // in a shorter version
    for (char c : text) {
        if (c == editor_form_break) skipping = false;
        else if (c == editor_form_or) skipping = true;
        else if (!skipping) row += c;
    }
    return row;
}

// The hint's text for `line`, "-" for none; the parent must write nothing.
std::string hint_text_for(std::string_view line) {
    editor_bytes text;
    bool given = false;
    streams io = capture([&] { given = hint_line(line, text); });
    EXPECT_EQ(io.out, "") << "the hint wrote on standard output";
    EXPECT_EQ(io.err, "") << "the hint wrote on standard error";
    if (!given) {
        EXPECT_TRUE(text.empty());
        return "-";
    }
    return std::string(text);
}

// The hint's row for `line` in a wide window, "-" for none.
std::string hint_for(std::string_view line) {
    const std::string text = hint_text_for(line);
    return text == "-" ? text : wide_row(text);
}

// The last line of a text of whole lines, without its newline.
std::string last_line(const std::string& out) {
    if (out.empty() || out.back() != '\n') return "";
    std::size_t start = out.rfind('\n', out.size() - 2);
    return out.substr(start == std::string::npos ? 0 : start + 1, out.size() - 1 - (start == std::string::npos ? 0 : start + 1));
}

struct hint_case {
    const char* before;  // lines evaluated first, each with its newline
    const char* line;    // the line as typed, no newline
    const char* hint;    // "-" for none
};

const hint_case hint_cases[] = {
    // expressions in the start-up mode, signed decimal
    {"", "1+2", "= 3  hex 3  oct 3  bin 00000011"},
    {"", "255", "= 255  hex ff  oct 377  bin 11111111"},
    {"", "256*256", "= 65536  hex 10000  oct 200000  bin 00000001,00000000,00000000"},
    {"", "~1", "= -1  unsigned 4294967295  hex ffffffff  oct 37777777777  bin 11111111,11111111,11111111,11111111"},
    {"", "~2^2", "= 4  hex 4  oct 4  bin 00000100"},
    {"", "2*(3+4)", "= 14  hex e  oct 16  bin 00001110"},
    {"", "7%4|8&12", "= 11  hex b  oct 13  bin 00001011"},
    {"", "1+2 # a comment", "= 3  hex 3  oct 3  bin 00000011"},
    {"", "1,000", "= 1000  hex 3e8  oct 1750  bin 00000011,11101000"},
    // every mode
    {"", "N ~2", "= 4294967294  wrapped  signed -2  hex fffffffe  oct 37777777776  bin 11111111,11111111,11111111,11111110"},
    {"X\n", "~1", "= ffffffff  unsigned 4294967295  dec -1  oct 37777777777  bin 11111111,11111111,11111111,11111111"},
    {"N X\n", "~1", "= ffffffff  wrapped  signed -1  dec 4294967295  oct 37777777777  bin 11111111,11111111,11111111,11111111"},
    {"O\n", "17", "= 17  hex f  dec 15  bin 00001111"},
    {"B\n", "101", "= 00000000,00000000,00000000,00000101  hex 5  dec 5  oct 5"},
    {"B\n", "~1", "= 11111111,11111111,11111111,11111111  unsigned 4294967295  hex ffffffff  dec -1  oct 37777777777"},
    {"", "2.5*2", "= 5  hex 40a00000  bin 0,10000001,01000000000000000000000"},
    {"F\n", "~1.5", "= -1.5  hex bfc00000  bin 1,01111111,10000000000000000000000"},
    {"", "@r 2", "= 1.41421  exact 1.41421353816986083984375  hex 3fb504f3  bin 0,01111111,01101010000010011110011"},
    {"", "2^~1", "= 0.5  hex 3f000000  bin 0,01111110,00000000000000000000000"},
    {"", "F", "= 0  hex 0  bin 0,00000000,00000000000000000000000"},
    // leading and trailing commands
    {"", "X 255", "= 255  dec 597  oct 1125  bin 00000010,01010101"},
    {"", "X 255 D", "= 597  hex 255  oct 1125  bin 00000010,01010101"},
    {"255\n", "X", "= ff  dec 255  oct 377  bin 11111111"},
    {"", "1.5 B", "= 1.5  hex 3fc00000  bin 0,01111111,10000000000000000000000"},
    {"", "5 N", "= 5  hex 5  oct 5  bin 00000101"},
    {"", "\\x 10", "= 10  dec 16  oct 20  bin 00010000"},
    // omitted operands and the last result
    {"5\n", "+2", "= 7  hex 7  oct 7  bin 00000111"},
    {"5\n", "*(+2)", "= 35  hex 23  oct 43  bin 00100011"},
    {"5\n", "~", "= -5  unsigned 4294967291  hex fffffffb  oct 37777777773  bin 11111111,11111111,11111111,11111011"},
    {"5\n", "_", "= 5  hex 5  oct 5  bin 00000101"},
    {"5\n", "()", "= 5  hex 5  oct 5  bin 00000101"},
    {"5\n6\n", "U", "= 5  hex 5  oct 5  bin 00000101"},
    {"", "U", "= 0  hex 0  oct 0  bin 00000000"},
    // variables
    {"", "$x=7", "= 7  hex 7  oct 7  bin 00000111"},
    {"", "$a=2+3", "= 3  hex 3  oct 3  bin 00000011"},
    {"$a=4\n", "$a*$a", "= 16  hex 10  oct 20  bin 00010000"},
    {"$a=4\n", "V", "= 4  hex 4  oct 4  bin 00000100"},
    {"5\n", "$b=", "= 5  hex 5  oct 5  bin 00000101"},
    // the prompt command prints the result like any other command
    {"9\n", "P", "= 9  hex 9  oct 11  bin 00001001"},
    // no result line: nothing on the line, or a line of no tokens
    {"5\n", "", "-"},
    {"5\n", "   ", "-"},
    {"5\n", ";;", "-"},
    {"5\n", "# only a comment", "-"},
    // a diagnostic: syntax errors as they come while typing, and the others
    {"", "1 2", "-"},
    {"", "(1", "-"},
    {"", "1+)", "-"},
    {"", "= 5", "-"},
    {"", "x=1", "-"},
    {"", "$a=$b=1", "-"},
    {"", "1/0", "-"},
    {"", "$nowhere", "-"},
    {"", "A", "-"},
    {"", "12 A", "-"},
    {"B\n", "12", "-"},
    {"", "@q 1", "-"},
    {"", "F 1%2", "-"},
    {"", "@l 0", "-"},
    // lines that end the program, or write the help text
    {"", "q", "-"},
    {"", "Q", "-"},
    {"", "\\q", "-"},
    {"", "1+2 Q", "-"},
    {"", "h", "-"},
    {"", "5 H", "-"},
    // a newline of its own (typed quoted) makes several lines at Enter
    {"", "1\n2", "-"},
};

TEST_F(HintTest, EveryKindOfLine) {
    for (const hint_case& c : hint_cases) {
        SCOPED_TRACE("after \""s + c.before + "\", line \"" + c.line + "\"");
        reset();
        evaluate(c.before);
        EXPECT_EQ(hint_for(c.line), c.hint);
    }
}

// What the result hides: the wrap and inexact marks exactly when the line
// lost value, the other signedness whenever it reads another value, a
// float's exact decimal whenever it is not the value printed.
const hint_case fact_cases[] = {
    // wrapped: the carry of an unsigned result, the overflow of a signed one
    {"N\n", "4294967295+1", "= 0  wrapped  hex 0  oct 0  bin 00000000"},
    {"N\n", "0-1", "= 4294967295  wrapped  signed -1  hex ffffffff  oct 37777777777  bin 11111111,11111111,11111111,11111111"},
    {"", "2147483647+1", "= -2147483648  wrapped  unsigned 2147483648  hex 80000000  oct 20000000000  bin 10000000,00000000,00000000,00000000"},
    {"", "~(-2147483648)", "= -2147483648  wrapped  unsigned 2147483648  hex 80000000  oct 20000000000  bin 10000000,00000000,00000000,00000000"},
    {"", "~(~2147483647-1)", "= -2147483648  wrapped  unsigned 2147483648  hex 80000000  oct 20000000000  bin 10000000,00000000,00000000,00000000"},
    {"", "(~2147483647-1)/~1", "= -2147483648  wrapped  unsigned 2147483648  hex 80000000  oct 20000000000  bin 10000000,00000000,00000000,00000000"},
    {"N\n", "65536*65536", "= 0  wrapped  hex 0  oct 0  bin 00000000"},
    {"N\n", "2^32", "= 0  wrapped  hex 0  oct 0  bin 00000000"},
    {"N\n", "~1", "= 4294967295  wrapped  signed -1  hex ffffffff  oct 37777777777  bin 11111111,11111111,11111111,11111111"},
    {"N\n", "8589934593", "= 1  wrapped  hex 1  oct 1  bin 00000001"},
    {"N\n4294967295\n", "+1", "= 0  wrapped  hex 0  oct 0  bin 00000000"},
    // no wrap where the exact result fits, however it reads
    {"N\n", "4294967295", "= 4294967295  signed -1  hex ffffffff  oct 37777777777  bin 11111111,11111111,11111111,11111111"},
    {"", "~1", "= -1  unsigned 4294967295  hex ffffffff  oct 37777777777  bin 11111111,11111111,11111111,11111111"},
    {"", "1+2", "= 3  hex 3  oct 3  bin 00000011"},
    {"", "(~2)^31", "= -2147483648  unsigned 2147483648  hex 80000000  oct 20000000000  bin 10000000,00000000,00000000,00000000"},
    {"", "(~2)^32", "= 0  wrapped  hex 0  oct 0  bin 00000000"},
    // a float converted to an integer type that cannot hold it
    {"", "2.5e9 S", "= -2147483648  wrapped  unsigned 2147483648  hex 80000000  oct 20000000000  bin 10000000,00000000,00000000,00000000"},
    {"", "~1.5 N", "= 4294967295  wrapped  signed -1  hex ffffffff  oct 37777777777  bin 11111111,11111111,11111111,11111111"},
    // floats: the value a text lost on its way in, the exact value held
    {"F\n", "0.1", "= 0.1  inexact  exact 0.100000001490116119384765625  hex 3dcccccd  bin 0,01111011,10011001100110011001101"},
    {"F\n", "16777217", "= 1.67772e+07  inexact  exact 16777216  hex 4b800000  bin 0,10010111,00000000000000000000000"},
    {"", "16777217 F", "= 1.67772e+07  inexact  exact 16777216  hex 4b800000  bin 0,10010111,00000000000000000000000"},
    {"F\n", "1e10", "= 1e+10  hex 501502f9  bin 0,10100000,00101010000001011111001"},
    {"F\n", "1.0/3", "= 0.333333  exact 0.3333333432674407958984375  hex 3eaaaaab  bin 0,01111101,01010101010101010101011"},
    {"F\n", "2^~149", "= 1.4013e-45  exact 1.40129846432481707092372958328991613128026194187651577175706828388979108268586060148663818836212158203125e-45  hex 1  bin 0,00000000,00000000000000000000001"},
    {"F\n", "1.5", "= 1.5  hex 3fc00000  bin 0,01111111,10000000000000000000000"},
    {"F\n", "1e39", "= inf  inexact  hex 7f800000  bin 0,11111111,00000000000000000000000"},
    {"F\n", "2^128", "= inf  hex 7f800000  bin 0,11111111,00000000000000000000000"},
    {"F\n", "~1^0.5", "= -nan  hex ffc00000  bin 1,11111111,10000000000000000000000"},
    {"F\n", "1e39-1e39", "= -nan  inexact  hex ffc00000  bin 1,11111111,10000000000000000000000"},
    {"F\n", "~0", "= -0  hex 80000000  bin 1,00000000,00000000000000000000000"},
};

TEST_F(HintTest, WhatTheResultHides) {
    for (const hint_case& c : fact_cases) {
        SCOPED_TRACE("after \""s + c.before + "\", line \"" + c.line + "\"");
        vemo_reset();
        evaluate(c.before);
        EXPECT_EQ(hint_for(c.line), c.hint);
    }
}

// The row's forms as the core lays them out, "|" where one ends and "/"
// before a shorter version: every mark and form is one, and a long exact
// decimal has a version cut after twelve significant digits, with an
// exponent where the cut falls before the point.
TEST_F(HintTest, TheFormsOfTheRow) {
    struct forms_case {
        const char* before;
        const char* line;
        const char* forms;
    };
    const forms_case cases[] = {
        {"N\n", "0-1", "= 4294967295|  wrapped|  signed -1|  hex ffffffff|  oct 37777777777|"
                       "  bin 11111111,11111111,11111111,11111111"},
        {"F\n", "0.1", "= 0.1|  inexact|  exact 0.100000001490116119384765625/  exact 0.100000001490...|"
                       "  hex 3dcccccd|  bin 0,01111011,10011001100110011001101"},
        {"F\n", "2^~149", "= 1.4013e-45|  exact 1.40129846432481707092372958328991613128026194187651577175706828388979108268586060148663818836212158203125e-45"
                          "/  exact 1.40129846432...e-45|  hex 1|  bin 0,00000000,00000000000000000000001"},
        {"F\n", "2^60", "= 1.15292e+18|  exact 1152921504606846976/  exact 1.15292150460...e+18|  hex 5d800000|"
                        "  bin 0,10111011,00000000000000000000000"},
        {"F\n", "1000.1", "= 1000.1|  inexact|  exact 1000.0999755859375/  exact 1000.09997558...|  hex 447a0666|"
                          "  bin 0,10001000,11110100000011001100110"},
        {"F\n", "~0.0001", "= -0.0001|  inexact|  exact -9.99999974737875163555145263671875e-05/"
                           "  exact -9.99999974737...e-05|  hex b8d1b717|  bin 1,01110001,10100011011011100010111"},
        {"F\n", "16777217", "= 1.67772e+07|  inexact|  exact 16777216|  hex 4b800000|  bin 0,10010111,00000000000000000000000"},
    };
    for (const forms_case& c : cases) {
        SCOPED_TRACE("after \""s + c.before + "\", line \"" + c.line + "\"");
        vemo_reset();
        evaluate(c.before);
        std::string text = hint_text_for(c.line);
        for (char& ch : text) {
            if (ch == editor_form_break) ch = '|';
            if (ch == editor_form_or) ch = '/';
        }
        EXPECT_EQ(text, c.forms);
    }
}

// The hint's result is the result line Enter prints, and there is a hint
// exactly when Enter prints a result line and no diagnostic.
TEST_F(HintTest, AgreesWithEnter) {
    for (const hint_case& c : hint_cases) {
        SCOPED_TRACE("after \""s + c.before + "\", line \"" + c.line + "\"");
        reset();
        evaluate(c.before);
        std::string hint = hint_for(c.line);
        run_result enter = evaluate(std::string(c.line) + "\n");
        const bool help = enter.out.find("Usage: ") != std::string::npos;
        const bool due = !enter.ended && !help && enter.err.find('\n') == std::string::npos && !enter.out.empty() &&
                         std::string_view(c.line).find('\n') == std::string_view::npos;
        if (!due) {
            EXPECT_EQ(hint, "-") << "Enter printed \"" << enter.out << "\" and \"" << enter.err << "\"";
            continue;
        }
        std::string result = last_line(enter.out);
        ASSERT_EQ(hint.substr(0, 2 + result.size()), "= " + result);
        EXPECT_TRUE(hint.size() == 2 + result.size() || hint.compare(2 + result.size(), 2, "  ") == 0) << hint;
    }
}

// Whatever the line holds, the calculator is afterwards as it was: the same
// probe (the variables, the whole history, the prompt) shows the same
// whether a hint was worked out or not.
TEST_F(HintTest, LeavesTheStateAsItWas) {
    const char* const before = "$x=3\n7\nX 255\n";
    const char* const lines[] = {"U", "U U U", "$x=5", "$new=1", "P", "P 1", "V", "F", "N", "B", "X 1",
                                 "q", "Q", "h", "1+2", "_", "1 2", "$u", "1/0", "@l 0", "5 X 6"};
    const char* const probe = "V\n_\nU\n_\nU\n_\nU\n_\nU\n_\n";
    reset();
    evaluate(before);
    const num register_before = output;
    const std::size_t depth_before = output_depth();
    run_result plain = evaluate(probe);
    for (const char* line : lines) {
        SCOPED_TRACE("line \""s + line + "\"");
        reset();
        evaluate(before);
        for (int prompt_on = 0; prompt_on <= 1; ++prompt_on) {
            if (prompt_on) prmt();
            hint_for(line);
            EXPECT_EQ(output, register_before);
            EXPECT_EQ(output_depth(), depth_before);
            EXPECT_EQ(prompt, prompt_on);
            EXPECT_EQ(print_req, 0);
        }
        prmt();
        run_result after = evaluate(probe);
        EXPECT_EQ(after.out, plain.out);
        EXPECT_EQ(after.err, plain.err);
    }
}

// A line handed over in part with Ctrl-D has raised the print request; what
// is typed after it continues that line, which Enter evaluates mid-parse.
TEST_F(HintTest, AContinuedLineGetsNone) {
    print_req = 1;
    EXPECT_EQ(hint_for("1"), "-");
    EXPECT_EQ(print_req, 1);
    print_req = 0;
    EXPECT_EQ(hint_for("1"), "= 1  hex 1  oct 1  bin 00000001");
}

// The child reads nothing but the line: what waits on standard input stays
// there for the calculator.
TEST_F(HintTest, TheChildLeavesStandardInputAlone) {
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(write(in[1], "7\n", 2), 2);
    const int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(in[0], STDIN_FILENO), STDIN_FILENO);
    std::string hint = hint_for("1+1");
    dup2(saved, STDIN_FILENO);
    close(saved);
    close(in[1]);
    char left[8];
    EXPECT_EQ(read(in[0], left, sizeof left), 2);
    close(in[0]);
    EXPECT_EQ(hint, "= 2  hex 2  oct 2  bin 00000010");
}

// Bytes standard output still held when the hint was worked out are written
// once, by the calculator, and never by the child.
TEST_F(HintTest, HeldOutputIsWrittenOnce) {
    editor_bytes text;
    streams io = capture([&] {
        out_text("held\n");
        EXPECT_TRUE(hint_line("1+1", text));
    });
    EXPECT_EQ(io.out, "held\n");
    EXPECT_EQ(io.err, "");
    EXPECT_EQ(wide_row(text), "= 2  hex 2  oct 2  bin 00000010");
}

// A line whose output is far beyond what a pipe holds (a long variable
// listing) and a long line still get their hint.
TEST_F(HintTest, LongOutputAndLongLines) {
    std::string many;
    for (int i = 0; i < 5000; ++i) many += "$v" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    evaluate(many);
    EXPECT_EQ(hint_for("V 1"), "= 1  hex 1  oct 1  bin 00000001");
    std::string sum = "1";
    for (int i = 1; i < 20000; ++i) sum += "+1";
    EXPECT_EQ(hint_for(sum), "= 20000  hex 4e20  oct 47040  bin 01001110,00100000");
}

// ---------------------------------------------------------------------------
// The record between the child and the parent

// A record as the child fills it for "255" in the start-up mode.
hint_record an_integer() {
    hint_record r;
    r.evaluated = 1;
    r.parsed = parse_accepted;
    r.results = 1;
    r.result.assign("255");
    r.type = NUM_SIGNED;
    r.base = 10;
    const char* const forms[] = {"00000000,00000000,00000000,11111111", "377", "255", "ff"};
    for (std::size_t i = 0; i < std::size(forms); ++i) r.forms[i].assign(forms[i]);
    return r;
}

std::string bytes_of(const hint_record& r) { return std::string(reinterpret_cast<const char*>(&r), sizeof r); }

// What the parent's reader makes of what a process of its own does with
// the pipe's writing end before it ends (with `_exit`, or killed).
template <class Writer>
hint_receipt receive_from(Writer writer, hint_record& r) {
    int fds[2];
    if (pipe(fds) != 0) return hint_receipt::unfinished;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        writer(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    hint_receipt got = hint_record_receive(fds[0], r);
    close(fds[0]);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return got;
}

hint_receipt receive_bytes(const std::string& bytes, hint_record& r) {
    return receive_from([&](int fd) { (void)!write(fd, bytes.data(), bytes.size()); }, r);
}

// Every kind of record crosses the pipe as it was sent, byte for byte.
TEST_F(HintTest, TheRecordCrossesThePipeWhole) {
    using change = void (*)(hint_record&);
    const change kinds[] = {
        [](hint_record&) {},
        [](hint_record& r) {
            r.result.assign("1.5");
            r.type = NUM_FLOAT;
            r.forms[0].assign("0,01111111,10000000000000000000000");
            r.forms[3].assign("3fc00000");
        },
        [](hint_record& r) {
            r.result.assign("0.1");
            r.type = NUM_FLOAT;
            r.inexact = 1;
            r.exact.assign("0.100000001490116119384765625");
            r.exact_short.assign("0.100000001490...");
        },
        [](hint_record& r) {
            r.wrapped = 1;
            r.signedness.assign("-2147483648");
        },
        [](hint_record& r) { r.help = 1; },
        [](hint_record& r) { r.diagnostics = 2; },
        [](hint_record& r) {
            r = hint_record{};
            r.ended = 1;
        },
        [](hint_record& r) {
            r = hint_record{};
            r.continued = 1;
        },
        [](hint_record& r) {
            const std::string full(hint_line_room, '1');
            r.result.assign(full);
            for (auto& form : r.forms) form.assign(full);
            r.signedness.assign(std::string(hint_signedness_room, '1'));
            r.exact.assign(std::string(hint_exact_room, '1'));
            r.exact_short.assign(std::string(hint_exact_short_room, '1'));
            r.wrapped = r.inexact = 1;
            r.diagnostics = r.help = r.version = r.results = UINT32_MAX;
        },
    };
    for (change c : kinds) {
        hint_record sent = an_integer(), got;
        c(sent);
        ASSERT_TRUE(hint_record_valid(sent));
        EXPECT_EQ(receive_from([&](int fd) { _exit(hint_record_send(fd, sent) ? 0 : 1); }, got),
                  hint_receipt::received);
        EXPECT_EQ(bytes_of(got), bytes_of(sent));
    }
}

// A text that does not fit its room is refused by the writer, and a length
// beyond the room is refused by the reader.
TEST_F(HintTest, AnOverlongFieldIsRefused) {
    hint_text<4> t;
    EXPECT_TRUE(t.assign("abcd"));
    EXPECT_EQ(t.view(), "abcd");
    EXPECT_FALSE(t.assign("abcde"));
    EXPECT_EQ(t.view(), "");
    t.len = 5;
    EXPECT_FALSE(t.fits());
    EXPECT_EQ(t.view(), "");
}

// The reader takes nothing but one whole record that makes sense: a short
// read, bytes beyond it and a field out of its range are all broken.
TEST_F(HintTest, TheReaderRefusesWhatIsNotOneRecord) {
    const std::string whole = bytes_of(an_integer());
    using change = void (*)(hint_record&);
    struct broken_case {
        const char* name;
        change spoil;
        long size_change;  // bytes cut off (negative) or added
    };
    const broken_case cases[] = {
        {"nothing", nullptr, -static_cast<long>(sizeof(hint_record))},
        {"one byte", nullptr, 1 - static_cast<long>(sizeof(hint_record))},
        {"a byte short", nullptr, -1},
        {"a byte more", nullptr, 1},
        {"two records", nullptr, static_cast<long>(sizeof(hint_record))},
        {"an overlong result", [](hint_record& r) { r.result.len = hint_line_room + 1; }, 0},
        {"an overlong form", [](hint_record& r) { r.forms[3].len = 0xffff; }, 0},
        {"a flag of 2", [](hint_record& r) { r.ended = 2; }, 0},
        {"a wrap flag of 2", [](hint_record& r) { r.wrapped = 2; }, 0},
        {"an inexact flag of 2", [](hint_record& r) { r.inexact = 2; }, 0},
        {"an overlong signedness", [](hint_record& r) { r.signedness.len = hint_signedness_room + 1; }, 0},
        {"an overlong exact value", [](hint_record& r) { r.exact.len = hint_exact_room + 1; }, 0},
        {"an overlong shortened one", [](hint_record& r) { r.exact_short.len = 0x8000; }, 0},
        {"no parse result", [](hint_record& r) { r.parsed = 3; }, 0},
        {"no type", [](hint_record& r) { r.type = 3; }, 0},
        {"no base", [](hint_record& r) { r.base = 7; }, 0},
    };
    for (const broken_case& c : cases) {
        SCOPED_TRACE(c.name);
        hint_record spoiled = an_integer();
        if (c.spoil) c.spoil(spoiled);
        std::string bytes = bytes_of(spoiled);
        if (c.size_change < 0) bytes.resize(bytes.size() - static_cast<std::size_t>(-c.size_change));
        if (c.size_change > 0) bytes += whole.substr(0, static_cast<std::size_t>(c.size_change));
        hint_record got;
        EXPECT_EQ(receive_bytes(bytes, got), hint_receipt::broken);
    }
}

// A child that dies before it has written its record, or in the middle of
// it, gives none; one that writes nothing and stays is waited for only as
// long as the time limit.
TEST_F(HintTest, AChildThatDiesGivesNoRecord) {
    const std::string whole = bytes_of(an_integer());
    hint_record got;
    EXPECT_EQ(receive_from([](int) { _exit(1); }, got), hint_receipt::broken);
    EXPECT_EQ(receive_from([](int) { raise(SIGKILL); }, got), hint_receipt::broken);
    EXPECT_EQ(receive_from(
                  [&](int fd) {
                      (void)!write(fd, whole.data(), whole.size() / 2);
                      raise(SIGKILL);
                  },
                  got),
              hint_receipt::broken);
    hint_setup.time_limit_ms = 20;
    EXPECT_EQ(receive_from([](int) { pause(); }, got), hint_receipt::unfinished);
}

// The children are never waited for: a later call reaps those that are
// gone.  True once every one has been reaped (within ten seconds) and the
// process has no child left.
bool no_children_left() {
    for (int i = 0; i < 10000 && hint_reap_children() > 0; ++i) usleep(1000);
    errno = 0;
    return hint_reap_children() == 0 && waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// A child that takes too long is killed, and so is one whose wait a key
// cuts short: no hint then, and no child left behind once they are gone.
TEST_F(HintTest, TooSlowOrInterruptedGivesNoneAndLeavesNoChild) {
    editor_bytes text;
    // A line whose evaluation takes tens of milliseconds, so that no child
    // is done by the time the parent first looks, however busy the machine.
    std::string slow = "1";
    for (int i = 0; i < 3000000; ++i) slow += "+1";
    hint_setup.time_limit_ms = 0;
    EXPECT_FALSE(hint_line(slow, text));
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(no_children_left());

    hint_setup.time_limit_ms = 10000;
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(write(keys[1], "x", 1), 1);
    hint_setup.keys_fd = keys[0];
    EXPECT_FALSE(hint_line("1+1", text));
    EXPECT_TRUE(no_children_left());
    close(keys[0]);
    close(keys[1]);

    // A key descriptor with nothing waiting changes nothing.
    ASSERT_EQ(pipe(keys), 0);
    hint_setup.keys_fd = keys[0];
    EXPECT_TRUE(hint_line("1+1", text));
    EXPECT_TRUE(no_children_left());
    close(keys[0]);
    close(keys[1]);
}

// A program that lets the system reap its children (SIGCHLD ignored) and
// one with a handler of its own both get their hints, and the handler sees
// the child end as it would any other.
TEST_F(HintTest, SigchldAsTheProgramHasIt) {
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
    EXPECT_EQ(hint_for("6*7"), "= 42  hex 2a  oct 52  bin 00101010");
    static volatile sig_atomic_t seen = 0;
    struct sigaction count {};
    count.sa_handler = [](int) { seen = seen + 1; };
    sigemptyset(&count.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &count, nullptr), 0);
    EXPECT_EQ(hint_for("6*7"), "= 42  hex 2a  oct 52  bin 00101010");
    EXPECT_TRUE(no_children_left());
    EXPECT_EQ(seen, 1);
    sigaction(SIGCHLD, &old, nullptr);
}

// Every fork is timed: one over the limit holds the next hints back (no
// child is started for them), a limit it is within lets them through; the
// parent's signal mask is as it was, whatever was blocked around the fork.
TEST_F(HintTest, ACostlyForkHoldsHintsBack) {
    sigset_t before, after;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
    hint_setup.fork_limit_us = -1;
    EXPECT_EQ(hint_for("6*7"), "= 42  hex 2a  oct 52  bin 00101010");  // the fork that finds out
    const long measured = hint_last_fork_us();
    EXPECT_GE(measured, 0);
    EXPECT_TRUE(hint_forks_held_back());
    EXPECT_EQ(hint_for("6*7"), "-");
    EXPECT_EQ(hint_last_fork_us(), measured) << "a child was started while hints were held back";
    hint_setup.fork_limit_us = 10'000'000;
    EXPECT_FALSE(hint_forks_held_back());
    EXPECT_EQ(hint_for("6*7"), "= 42  hex 2a  oct 52  bin 00101010");
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    for (int sig = 1; sig < NSIG; ++sig) EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << sig;
    EXPECT_TRUE(no_children_left());
}

}  // namespace
