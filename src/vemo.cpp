// The main unit: program entry, the command table and the end of a line.
#include "vemo.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "arg1.h"
#include "grammar.h"
#include "hint.h"
#include "lines.h"
#include "num.h"
#include "output.h"
#include "patterns.h"
#include "sys.h"
#include "vars.h"

namespace {
constexpr std::string_view quit_text = "\r";  // what every normal end writes
}  // namespace

// ---------------------------------------------------------------------------
// Print control

namespace {
void pass_prompt() {
    if (lines_editor_prompts()) lines_set_prompt(prompt ? prompts[num_mode(output.type, output.base)] : "");
}
}  // namespace

// With the line editor the prompt is its business: it is handed the text
// for the next line.
void print() {
    num_print(output, print_req, prompt && !lines_editor_prompts(), 0);
    print_req = 0;
    pass_prompt();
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

const t_callback commands[26] = {
    na,    bin, na,   dec, na,   fltn, na,   usage, na, na,   na,  na, na,
    natn,  oct, prmt, quit, na,  sign, na,   undo,  vars, na, hex, na, na,
};

// ---------------------------------------------------------------------------
// Program entry

namespace {

// What a run holds; released however the run ends.
struct run_resources {
    char* expression = nullptr;
    YY_BUFFER_STATE yybs = nullptr;
    FILE* file = nullptr;

    run_resources() = default;
    run_resources(const run_resources&) = delete;
    run_resources& operator=(const run_resources&) = delete;
    ~run_resources() {
        yy_delete_buffer(yybs);
        vemo_free(expression);
        if (file) std::fclose(file);
        if (yyin == file) yyin = nullptr;
    }
};

// The words after the option word joined by single spaces, a newline after
// the last, and the two zero bytes the in-memory scan needs.  Returns the
// length of the text without the zero bytes.
std::size_t build_expression(run_resources& r, int count, char** words) {
    std::size_t size = 2;
    for (int i = 0; i < count; ++i) size += std::strlen(words[i]) + 1;
    r.expression = static_cast<char*>(vemo_alloc(size));
    if (!r.expression) sys_fatal(msg::expression_memory);
    char* p = r.expression;
    for (int i = 0; i < count; ++i) {
        std::size_t len = std::strlen(words[i]);
        std::memcpy(p, words[i], len);
        p += len;
        *p++ = i + 1 < count ? ' ' : '\n';
    }
    p[0] = p[1] = '\0';
    return size - 2;
}

void run(int argc, char** argv, run_resources& r) {
    const char* option_word = nullptr;
    const char* filename = nullptr;
    if (argc > 1) {
        arg1_eval(argv[1]);
        if (argv[1][0] == '-') {
            option_word = argv[1];
            if (argc > 2) filename = argv[2];
        } else {
            filename = argv[1];
        }
    }
    if (option_word) {
        for (char c = 'a'; c <= 'z'; ++c)
            if (std::strchr(option_word, c) && commands[c - 'a'] != na) commands[c - 'a']();
    }
    std::size_t expression_length = 0;
    if (option_word && std::strchr(option_word, 'e')) {
        expression_length = build_expression(r, argc - 2, argv + 2);
        filename = nullptr;
    }
    if (filename) {
        r.file = std::fopen(filename, "r");
        if (!r.file) {
            yyerror(msg::cannot_open);
            vemo_exit(1);
        }
        yyin = r.file;
    } else {
        yyin = stdin;
        if (!r.expression && isatty(STDIN_FILENO)) {
            prmt();
            // The editor echoes and prompts on standard error, so it needs a
            // terminal there too; otherwise lines are read plainly.
            if (isatty(STDERR_FILENO)) {
                // The hint row under the line being edited; a key typed
                // while a hint is worked out ends that work at once.  The
                // tip goes with the prompt.
                hint_setup.keys_fd = STDIN_FILENO;
                lines_set_hinter(hint_line);
                if (prompt) lines_set_tip(hint_tip());
                lines_start_editor(prompt ? prompts[num_mode(output.type, output.base)] : "");
            }
        }
    }
    num_print(output, 0, prompt && !lines_editor_prompts(), 0);
    pass_prompt();
    if (r.expression) {
        r.yybs = yy_scan_buffer(r.expression, expression_length + 2);
        yy_switch_to_buffer(r.yybs);
    }
    yyparse();
}

struct program_args {
    int argc;
    char** argv;
};

void run_program(void* context) {
    const auto* args = static_cast<const program_args*>(context);
    run_resources r;
    run(args->argc, args->argv, r);
    // The end of the input ends the run as quit does; returning from here is
    // that same end without the unwinding that quit needs from inside the
    // parse.
    out_text(quit_text);
}

}  // namespace

int vemo_main(int argc, char** argv) {
    sys_start();
    program_args args{argc, argv};
    int status = vemo_guarded(run_program, &args);
    // However the run ended, the input is left as it should be for whoever
    // reads it next.
    lines_end(yy_held_after_line());
    return sys_finish(status);
}

void vemo_reset() {
    output_reset();
    vars_reset();
    yylex_reset();
    yychar = yyempty;
    hint_setup = hint_settings{};
    sys_reset();
}
