// The command table, its handlers and the end of a line.
#include "commands.h"

#include <cstring>

#include "arg1.h"
#include "num.h"
#include "output.h"
#include "sys.h"
#include "terminal.h"
#include "vars.h"

print_control print_flags;
printed_result last_printed;

// ---------------------------------------------------------------------------
// Print control

std::string_view prompt_text() { return prompt ? prompts[num_mode(output.type, output.base)] : ""; }

// With the line editor the prompt is its business: it is handed the text
// for the next line.
void print() {
    if (print_req) {
        last_printed.value = output;
        ++last_printed.count;
    }
    const bool editor = terminal_active();
    num_print(output, print_req, prompt && !editor, 0);
    print_req = 0;
    terminal_set_prompt(prompt_text());  // the plain reader shows it again after Ctrl-C
}

void prmt() { prompt = !prompt; }

// ---------------------------------------------------------------------------
// Commands

namespace {

// A base command pushes only when the base was set; on a float result
// num_base shows the value in that base instead and the mode stays.
void set_base(std::int8_t base) {
    if (num_base(output, base)) output_push();
}

void set_type(std::int8_t type) {
    num_2type(output, type);
    output_push();
}

}  // namespace

void na() { yyerror(msg::unknown_command); }
void bin() { set_base(2); }
void oct() { set_base(8); }
void dec() { set_base(10); }
void hex() { set_base(16); }
void natn() { set_type(NUM_UNSIGNED); }
void sign() { set_type(NUM_SIGNED); }
void fltn() { set_type(NUM_FLOAT); }
void vars() { vars_dbg(); }
void undo() { output_pop(); }

void quit() {
    out_text(quit_text);
    vemo_exit(0);
}

// The letters that name a command, and their handlers; every other letter's
// entry is `na`, which writes "unknown command".
struct named_command {
    char letter;
    t_callback handler;
};
constexpr named_command named_commands[] = {
    {'b', bin}, {'d', dec},  {'f', fltn}, {'h', usage}, {'n', natn}, {'o', oct},
    {'p', prmt}, {'q', quit}, {'s', sign}, {'u', undo},  {'v', vars}, {'x', hex},
};

constexpr std::array<t_callback, 26> commands = [] {
    std::array<t_callback, 26> t{};
    t.fill(na);
    for (const named_command& c : named_commands) t[static_cast<std::size_t>(c.letter - 'a')] = c.handler;
    return t;
}();

bool commands_option_letter(char letter) { return commands[static_cast<std::size_t>(letter - 'a')] != na; }

void commands_apply_options(const char* option_word) {
    for (char c = 'a'; c <= 'z'; ++c)
        if (std::strchr(option_word, c) && commands_option_letter(c)) commands[static_cast<std::size_t>(c - 'a')]();
}

void commands_reset() { print_flags = print_control{}; }
