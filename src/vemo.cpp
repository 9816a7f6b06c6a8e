// The program entry: the command line, the input, one parse, the end.
#include "vemo.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "arg1.h"
#include "commands.h"
#include "grammar.h"
#include "hint.h"
#include "lines.h"
#include "num.h"
#include "output.h"
#include "patterns.h"
#include "sys.h"
#include "terminal.h"
#include "vars.h"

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

// What the command line asks for: the option word (starting with '-') and
// the file to read, each null when absent.
struct command_line {
    const char* option_word = nullptr;
    const char* filename = nullptr;
};

command_line read_command_line(int argc, char** argv) {
    command_line c;
    if (argc > 1) {
        arg1_eval(argv[1]);
        if (argv[1][0] == '-') {
            c.option_word = argv[1];
            if (argc > 2) c.filename = argv[2];
        } else {
            c.filename = argv[1];
        }
    }
    return c;
}

void open_file(run_resources& r, const char* filename) {
    r.file = std::fopen(filename, "r");
    if (!r.file) {
        yyerror(msg::cannot_open);
        vemo_exit(1);
    }
    yyin = r.file;
}

// The hint row under the line being edited; a key typed while a hint is
// worked out ends that work at once.  The tip goes with the prompt.
void wire_hints() {
    hint_setup.keys_fd = STDIN_FILENO;
    terminal_set_hinter(hint_line);
    if (prompt) terminal_set_tip(hint_tip());
}

// Standard input, through the line editor when it is a terminal: the
// editor echoes and prompts on standard error, so it needs a terminal
// there too; otherwise lines are read plainly.
void use_standard_input() {
    yyin = stdin;
    if (!isatty(STDIN_FILENO)) return;
    prmt();  // a terminal turns the prompt over: on, or off again after the option p
    if (isatty(STDERR_FILENO)) {
        wire_hints();
        if (terminal_start(prompt_text())) return;
    }
    terminal_plain_start();
}

// Returns what yyparse returned.
int run(int argc, char** argv, run_resources& r) {
    const command_line c = read_command_line(argc, argv);
    if (c.option_word) commands_apply_options(c.option_word);
    std::size_t expression_length = 0;
    if (c.option_word && std::strchr(c.option_word, 'e')) {
        expression_length = build_expression(r, argc - 2, argv + 2);
        yyin = stdin;
    } else if (c.filename) {
        open_file(r, c.filename);
    } else {
        use_standard_input();
    }
    // The first prompt, as the end of a line with no result writes it.
    print();
    if (r.expression) {
        r.yybs = yy_scan_buffer(r.expression, expression_length + 2);
        yy_switch_to_buffer(r.yybs);
    }
    return yyparse();
}

struct program_args {
    int argc;
    char** argv;
};

void run_program(void* context) {
    const auto* args = static_cast<const program_args*>(context);
    run_resources r;
    const int parsed = run(args->argc, args->argv, r);
    // The end of the input ends the run as quit does; returning from here is
    // that same end without the unwinding that quit needs from inside the
    // parse.  A parse that ran out of stack, and a zero byte of the input,
    // have left the rest of the input unread: the same bytes, but the status
    // says that the input was not done.
    out_text(quit_text);
    if (parsed == parse_exhausted || yy_scanner.zero_byte) vemo_exit(2);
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
    commands_reset();
    hint_setup = hint_settings{};
    sys_reset();
}
