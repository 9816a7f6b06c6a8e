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

// Returns what yyparse returned.
int run(int argc, char** argv, run_resources& r) {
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
    if (option_word) commands_apply_options(option_word);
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
    if (parsed == 2 || yy_scanner.zero_byte) vemo_exit(2);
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
    grammar_reset();
    commands_reset();
    hint_setup = hint_settings{};
    sys_reset();
}
