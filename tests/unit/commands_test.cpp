// Print control, diagnostics, the help and version texts, and the command
// table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "arg1.h"
#include "num.h"
#include "output.h"
#include "support.h"
#include "sys.h"
#include "vars.h"
#include "commands.h"
#include "vemo.h"

using namespace vt;

namespace {

// The table is indexed by the distance from 'a', so only lowercase letters may be passed: 'b'
// gives index 1, 'q' index 16.
t_callback command(char letter) { return commands[letter - 'a']; }

// What the unit itself decides of the help text: 49 lines, each ending in
// its newline, the usage line first.  The words are checked by the
// end-to-end table.
void expect_help_text(const std::string& out) {
    // With a start position of 0, rfind can match only at the very beginning, so this is a
    // starts-with test that does not search the rest of the text.
    EXPECT_EQ(out.rfind("Usage: vemo [-bodxnsfp] [FILE] | [-h] | [-V]\n", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 49) << out;
    // Leaves this helper before back(), which is undefined on an empty string; the calling test
    // goes on.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find("\n\n\n"), std::string::npos) << "an empty line after an empty line";
}

// Several tests read the globals without a reset of their own, for example print_req and prompt as
// 0 or an output depth of 0, so they depend on this fixture to begin from the start-up state.
class CommandsTest : public fresh_state {};

// ---------------------------------------------------------------------------
// Print control and diagnostics

TEST_F(CommandsTest, PrintWritesTheResultLineAndThePromptAsFlagged) {
    // The first four rows cross the two flags on one value; the rest vary type and base. The
    // prompt letter follows the base, in upper case for an unsigned value: signed octal gives "o
    // ", unsigned hexadecimal "X ". -1 in octal is its 32 bits, so a 3 for the top two bits and
    // then ten 7s.
    const struct {
        int print_req, prompt;
        num r;
        const char* out;
        const char* err;
    } cases[] = {
        {1, 1, s(5), "5\n", "d "},
        {1, 0, s(5), "5\n", ""},
        {0, 1, s(5), "", "d "},
        {0, 0, s(5), "", ""},
        {1, 1, u(255, 16), "ff\n", "X "},
        {1, 1, s(-1, 8), "37777777777\n", "o "},
        {1, 1, u(3, 2), "00000000,00000000,00000000,00000011\n", "B "},
        {0, 1, u(3, 2), "", "B "},
        {1, 1, f(0.5f), "0.5\n", "f "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "print_req " << c.print_req << ", prompt " << c.prompt << ", "
                                        << testing::PrintToString(c.r));
        // These three globals are the input of print, which takes no arguments; they are set again
        // for each row because a print clears print_req.
        output = c.r;
        print_req = c.print_req;
        prompt = c.prompt;
        streams io = capture_exit(print);
        EXPECT_EQ(io.out, c.out);
        EXPECT_EQ(io.err, c.err);
        EXPECT_EQ(print_req, 0);
        EXPECT_EQ(prompt, c.prompt);
        EXPECT_EQ(output, c.r);
    }
}

TEST_F(CommandsTest, PrintRequestAndPromptFlags) {
    EXPECT_EQ(print_req, 0);
    EXPECT_EQ(prompt, 0);
    print_on();
    EXPECT_EQ(print_req, 1);
    // Asking twice is still one request, while prmt below flips its flag at each call.
    print_on();
    EXPECT_EQ(print_req, 1);
    prmt();
    EXPECT_EQ(prompt, 1);
    prmt();
    EXPECT_EQ(prompt, 0);
}

TEST_F(CommandsTest, YyerrorWritesItsTextAsPlainTextAndOneNewline) {
    // Percent signs must come out as they are, which would fail if the text were used as a format.
    // The `\\n` in the literal is a backslash and an n, and the empty text still gives one
    // newline.
    for (const char* text : {"syntax error", "memory exhausted", "100% %s %d %n\\n", ""}) {
        // Starts at a value other than 0, so that the 0 checked below must come from yyerror.
        int result = -1;
        streams io = capture_exit([&] { result = yyerror(text); });
        EXPECT_EQ(io.err, std::string(text) + "\n");
        EXPECT_EQ(io.out, "");
        EXPECT_EQ(result, 0);
    }
}

// ---------------------------------------------------------------------------
// Help and version texts

TEST_F(CommandsTest, UsageWritesTheHelpText) {
    streams io = capture_exit(usage);
    expect_help_text(io.out);
    EXPECT_EQ(io.err, "");
    // An empty status means that the call returned; a status of 0 would be a present value and
    // fail here.
    EXPECT_FALSE(io.exit_status);
}

TEST_F(CommandsTest, HelpLinesWithAPercentSignAndABackslash) {
    const std::string out = capture_exit(usage).out;
    // The newline at each end ties the match to a whole line. In the second check `\\a` stands for
    // a single backslash and an a.
    EXPECT_NE(out.find("\n- operator precedence: (), ~, ^, */%&, +-|\n"), std::string::npos);
    EXPECT_NE(out.find("\n  Alternative forms: G .. Z, \\a .. z\n"), std::string::npos);
}

TEST_F(CommandsTest, VersionWritesFourLines) {
    streams io = capture_exit(version);
    EXPECT_EQ(io.err, "");
    const std::string& out = io.out;
    const std::string head = "vemo " VEMO_VERSION "\n\n";
    ASSERT_EQ(out.rfind(head, 0), 0u) << out;
    const std::string rest = out.substr(head.size());
    const std::size_t first_end = rest.find('\n');
    ASSERT_NE(first_end, std::string::npos) << out;
    EXPECT_GT(first_end, 0u) << "line 3 is empty";
    const std::string fourth = rest.substr(first_end + 1);
    ASSERT_GE(fourth.size(), 2u) << "no line 4";
    EXPECT_EQ(fourth.find('\n'), fourth.size() - 1) << "more than 4 lines: " << out;
}

TEST_F(CommandsTest, FirstArgumentRequestsHelpOrVersion) {
    // The expected texts come from usage and version themselves, so the table tests only which of
    // them an argument selects.
    const std::string help = capture_exit(usage).out;
    const std::string version_text = capture_exit(version).out;
    enum request { none, help_req, version_req };
    // The rows fit a search for "-h" anywhere in the word, then for "-V": "file-help.txt" asks for
    // help, and help wins in both "-V-h" and "-h-V". A letter without the dash right before it
    // does not count ("-xh"), and case matters ("-v", "-H"). "--version" holds no "-V" and is
    // still a request.
    const struct {
        const char* arg;
        request req;
    } cases[] = {
        {"-h", help_req},
        {"--help", help_req},
        {"-hb", help_req},
        {"file-help.txt", help_req},
        {"x-h", help_req},
        {"-V-h", help_req},
        {"-h-V", help_req},
        {"--hel", help_req},
        {"-V", version_req},
        {"--version", version_req},
        {"--Version", version_req},
        {"a-Vb", version_req},
        {"-xh", none},
        {"-bh", none},
        {"-v", none},
        {"-H", none},
        {"--HELP", none},
        {"h", none},
        {"-", none},
        {"", none},
        {"-bodxnsfpe", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        streams io = capture_exit([&] { arg1_eval(c.arg); });
        EXPECT_EQ(io.err, "");
        switch (c.req) {
        case none:
            EXPECT_FALSE(io.exit_status);
            EXPECT_EQ(io.out, "");
            break;
        case help_req:
            // A request ends the run with status 0, where a direct call of usage just returns.
            EXPECT_EQ(io.exit_status, 0);
            EXPECT_EQ(io.out, help);
            break;
        case version_req:
            EXPECT_EQ(io.exit_status, 0);
            EXPECT_EQ(io.out, version_text);
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Command table

TEST_F(CommandsTest, LettersWithoutACommandReportUnknownCommand) {
    // The alphabet without the twelve letters that have a command: b, d, f, h, n, o, p, q, s, u, v
    // and x.
    for (char letter : std::string("acegijklmrtwyz")) {
        SCOPED_TRACE(letter);
        // Without the reset the entries pushed for earlier letters would add up, and the depth
        // below would not be 1.
        vemo_reset();
        push(s(5, 16));
        // The register is made to differ from the pushed entry, so that a push, a pop or a reload
        // would show in the depth or the value.
        output = u(9, 8);
        streams io = capture_exit(command(letter));
        EXPECT_EQ(io.err, "unknown command\n");
        EXPECT_EQ(io.out, "");
        EXPECT_FALSE(io.exit_status);
        EXPECT_EQ(output, u(9, 8));
        EXPECT_EQ(output_depth(), 1u);
        EXPECT_EQ(prompt, 0);
        EXPECT_EQ(print_req, 0);
    }
}

TEST_F(CommandsTest, BaseCommandsSetTheBaseAndPush) {
    const struct {
        char letter;
        int base;
    } cases[] = {{'b', 2}, {'o', 8}, {'d', 10}, {'x', 16}};
    for (const auto& c : cases) {
        for (num before : {s(-5, 10), u(5, 16), s(7, 2)}) {
            SCOPED_TRACE(testing::Message() << c.letter << " on " << testing::PrintToString(before));
            vemo_reset();
            push(before);
            streams io = capture_exit(command(c.letter));
            EXPECT_EQ(io.out, "");
            EXPECT_EQ(io.err, "");
            num after = before;
            // Only the base may differ; x on s(-5, 10) is still a signed -5. A base that stays the
            // same, as with d on that value, is pushed all the same.
            after.base = static_cast<std::int8_t>(c.base);
            EXPECT_EQ(output, after);
            EXPECT_EQ(output_depth(), 2u);
            output_pop();
            EXPECT_EQ(output, before);
        }
    }
}

TEST_F(CommandsTest, BaseCommandsOnAFloatShowTheValueAndPushNothing) {
    // 1.0f has the bits 0x3f800000: sign 0, exponent 127 as 01111111, then 23 zero bits, which b
    // separates by commas. o and x write the same bits as one number without leading zeros; d
    // writes the value.
    const struct {
        char letter;
        const char* out;
    } cases[] = {
        {'b', "0,01111111,00000000000000000000000\n"},
        {'o', "7740000000\n"},
        {'d', "1\n"},
        {'x', "3f800000\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letter);
        vemo_reset();
        push(s(3));
        push(f(1.0f));
        streams io = capture_exit(command(c.letter));
        EXPECT_EQ(io.out, c.out);
        EXPECT_EQ(io.err, "");
        EXPECT_EQ(output, f(1.0f));
        // Both entries are the test's own pushes; a third would mean that the command had pushed.
        EXPECT_EQ(output_depth(), 2u);
        output_pop();  // takes back the float itself
        EXPECT_EQ(output, s(3));
    }
}

TEST_F(CommandsTest, TypeCommandsConvertAndAlwaysPush) {
    // Integer conversions keep the 32 bits and the base. A float loses its fraction towards zero,
    // so 2.9 gives 2 and -2.9 gives -2; -1.5 becomes -1 and, unsigned, 4294967295. In the other
    // direction 4294967295 needs more than a float's 24 significant bits and rounds up to
    // 4294967296.
    const struct {
        char letter;
        num before, after;
    } cases[] = {
        {'n', s(-1, 16), u(4294967295u, 16)},
        {'n', u(5, 8), u(5, 8)},
        {'n', f(2.9f), u(2)},
        {'n', f(-1.5f), u(4294967295u)},
        {'s', u(4294967295u, 2), s(-1, 2)},
        {'s', s(5), s(5)},
        {'s', f(-2.9f), s(-2)},
        {'f', s(7, 16), f(7.0f)},
        {'f', u(4294967295u, 2), f(4294967296.0f)},
        {'f', f(1.5f), f(1.5f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.letter << " on " << testing::PrintToString(c.before));
        vemo_reset();
        push(c.before);
        streams io = capture_exit(command(c.letter));
        EXPECT_EQ(io.out, "");
        EXPECT_EQ(io.err, "");
        EXPECT_EQ(output, c.after);
        EXPECT_EQ(output_depth(), 2u);
        output_pop();
        EXPECT_EQ(output, c.before);
    }
}

TEST_F(CommandsTest, TypeCommandConvertsTheRegisterAsItStands) {
    push(s(1));
    output = u(255, 16);  // e.g. a number just scanned
    command('f')();
    EXPECT_EQ(output, f(255.0f));
    // Reloads the register from the stack; 255 again shows that the result was pushed above the 1.
    output_get();
    EXPECT_EQ(output, f(255.0f));
}

TEST_F(CommandsTest, HelpCommandWritesTheHelpTextAndGoesOn) {
    push(s(4, 8));
    streams io = capture_exit(command('h'));
    EXPECT_EQ(io.out, capture_exit(usage).out);
    EXPECT_EQ(io.err, "");
    EXPECT_FALSE(io.exit_status);
    EXPECT_EQ(output, s(4, 8));
    EXPECT_EQ(output_depth(), 1u);
}

TEST_F(CommandsTest, PromptCommandToggles) {
    streams io = capture_exit([] {
        command('p')();
        EXPECT_EQ(prompt, 1);
        command('p')();
        EXPECT_EQ(prompt, 0);
    });
    EXPECT_EQ(io.out, "");
    EXPECT_EQ(io.err, "");
    EXPECT_EQ(output_depth(), 0u);
}

TEST_F(CommandsTest, QuitWritesACarriageReturnAndEndsWithStatusZero) {
    push(s(12));
    // A result is requested and left waiting. quit must not print it: the output is the carriage
    // return alone.
    print_on();
    streams io = capture_exit(command('q'));
    EXPECT_EQ(io.out, "\r");
    EXPECT_EQ(io.err, "");
    EXPECT_EQ(io.exit_status, 0);

    // quit is also the plain function the program ends through
    try {
        // Captured by hand here, because the exception that quit ends with has to reach the catch
        // below.
        testing::internal::CaptureStdout();
        quit();
        ADD_FAILURE() << "quit returned";
    } catch (const vemo_exit_request& e) {
        EXPECT_EQ(e.status, 0);
    }
    // Bytes may still wait in the program's own output buffer, and the capture sees only what has
    // reached stdout.
    out_flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\r");
}

TEST_F(CommandsTest, UndoCommand) {
    // Undo with nothing on the stack sets the register to `start`, and repeating it changes
    // nothing.
    output = u(77, 2);
    command('u')();
    EXPECT_EQ(output, start);
    command('u')();
    EXPECT_EQ(output, start);

    push(s(1));
    push(u(2, 16));
    // This value was not pushed, so undo loses it: the entry 2 is dropped and the register gets 1.
    output = s(99);
    streams io = capture_exit(command('u'));
    EXPECT_EQ(io.out, "");
    EXPECT_EQ(io.err, "");
    EXPECT_EQ(output, s(1));
    EXPECT_EQ(output_depth(), 1u);
}

TEST_F(CommandsTest, VariablesCommandListsTheDefinedVariables) {
    // Creates the entry but leaves it undefined, and the listing skips undefined entries.
    vars_alloc("$x");
    streams empty = capture_exit(command('v'));
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "");

    vars_set("$x", s(1));
    vars_set("$y", u(10, 16));
    streams io = capture_exit(command('v'));
    // The listing goes by bucket, not by order of assignment. hashfunc reaches 0x238 for $x and
    // folds it to bucket 11; $y reaches 0x239 and bucket 10, so it comes first.
    EXPECT_EQ(io.out, "$y = a\n$x = 1\n");
    EXPECT_EQ(io.err, "");
    EXPECT_EQ(output_depth(), 0u);
}

}  // namespace
