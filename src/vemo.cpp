// The main unit: program entry, print control and diagnostics, the command
// table, and the seams through which the program writes, allocates and ends.
#include "vemo.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <new>

#include "arg1.h"
#include "grammar.h"
#include "num.h"
#include "output.h"
#include "patterns.h"
#include "vars.h"

int print_req = 0;
int prompt = 0;
long vemo_alloc_budget = -1;
vemo_fault vemo_read_fault;
vemo_fault vemo_write_fault;

namespace {

constexpr std::string_view quit_text = "\r";  // what every normal end writes

// Whether standard output and standard error are one file, pipe or terminal:
// then standard output is flushed before each write to standard error, so
// the two keep the order of a flush after every line.  Apart, their relative
// order cannot be seen, and standard output waits for the next read.
bool streams_shared = true;

bool same_file(int a, int b) {
    struct stat sa, sb;
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Standard output's buffer.  Once a write has failed, nothing more is
// written and the failure is not reported again.
struct out_state {
    char data[1 << 16];
    std::size_t len = 0;
    bool failed = false;
} out;

// Waits until fd takes more bytes; false (with the reason in err) when the
// wait itself fails.
bool wait_writable(int fd, int& err) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        if (poll(&p, 1, -1) >= 0) return true;
        if (errno != EINTR) {
            err = errno;
            return false;
        }
    }
}

// Writes all of [p, p + n) to fd: a short write goes on with the rest, an
// interrupted one is repeated and one that would block waits.  False, with
// the reason in err, on any other failure.
bool write_all(int fd, const char* p, std::size_t n, int& err) {
    while (n > 0) {
        long w = vemo_write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_writable(fd, err)) return false;
        } else {
            err = w < 0 ? errno : EIO;
            return false;
        }
    }
    return true;
}

// Standard error, a line from its pieces.  A short line is put together on
// the stack and written at once; a long one piece after piece.  A failure to
// write a diagnostic has nowhere to be reported and is ignored.
void err_pieces(std::initializer_list<std::string_view> pieces) {
    char line[512];
    std::size_t total = 0;
    for (std::string_view piece : pieces) total += piece.size();
    int err = 0;
    if (total <= sizeof line) {
        char* p = line;
        for (std::string_view piece : pieces) p = std::copy(piece.begin(), piece.end(), p);
        write_all(STDERR_FILENO, line, total, err);
        return;
    }
    for (std::string_view piece : pieces)
        if (!write_all(STDERR_FILENO, piece.data(), piece.size(), err)) return;
}

// A message with its "%s" replaced by `name`, and a newline.
void err_message(std::string_view message, std::string_view name) {
    std::size_t at = message.find("%s");
    if (at == std::string_view::npos)
        err_pieces({message, "\n"});
    else
        err_pieces({message.substr(0, at), name, message.substr(at + 2), "\n"});
}

// Writes [p, p + n) to standard output; false after a failure, which is
// reported the first time.
bool out_write(const char* p, std::size_t n) {
    if (out.failed) return false;
    int err = 0;
    if (write_all(STDOUT_FILENO, p, n, err)) return true;
    out.failed = true;
    err_message(msg::write_failed, std::strerror(err));
    return false;
}

// Writes what standard output holds and empties the buffer, whether or not
// the write succeeds.
bool out_drain() {
    std::size_t n = out.len;
    out.len = 0;
    return n == 0 ? !out.failed : out_write(out.data, n);
}

bool take_allocation() {
    if (vemo_alloc_budget == 0) return false;
    if (vemo_alloc_budget > 0) --vemo_alloc_budget;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Streams and diagnostics

void out_text(std::string_view text) {
    if (text.size() > sizeof out.data - out.len) {
        out_flush();
        if (text.size() >= sizeof out.data) {
            if (!out_write(text.data(), text.size())) vemo_exit(2);
            return;
        }
    }
    std::memcpy(out.data + out.len, text.data(), text.size());
    out.len += text.size();
}

void out_flush() {
    if (!out_drain()) vemo_exit(2);
}

void err_text(std::string_view text) {
    if (streams_shared) out_flush();
    err_pieces({text});
}

void diag(std::string_view text) {
    if (streams_shared) out_flush();
    err_pieces({text, "\n"});
}

void diag_with(std::string_view message, std::string_view name) {
    if (streams_shared) out_flush();
    err_message(message, name);
}

void vemo_exit(int status) { throw vemo_exit_request{status}; }

void* vemo_alloc(std::size_t size) { return take_allocation() ? std::malloc(size ? size : 1) : nullptr; }

void* vemo_realloc(void* p, std::size_t size) {
    return take_allocation() ? std::realloc(p, size ? size : 1) : nullptr;
}

void vemo_free(void* p) { std::free(p); }

bool vemo_fault_now(vemo_fault& fault) {
    if (fault.countdown < 0) return false;
    if (fault.countdown-- > 0) return false;
    errno = fault.error;
    return true;
}

long vemo_read(int fd, void* buffer, std::size_t size) {
    if (vemo_fault_now(vemo_read_fault)) return -1;
    return ::read(fd, buffer, size);
}

long vemo_write(int fd, const void* buffer, std::size_t size) {
    if (vemo_fault_now(vemo_write_fault)) return -1;
    return ::write(fd, buffer, size);
}

// ---------------------------------------------------------------------------
// Print control

void print() {
    num_print(output, print_req, prompt && !yy_editor_prompts(), 0);
    print_req = 0;
}

void prmt() { prompt = !prompt; }

int yyerror(const char* s) {
    diag(s);
    return 0;
}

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
    if (!r.expression) {
        yyerror(msg::expression_memory);
        vemo_exit(2);
    }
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
            if (isatty(STDERR_FILENO)) yy_use_line_editing();
        }
    }
    num_print(output, 0, prompt && !yy_editor_prompts(), 0);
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

// The last handler's line.  Standard output is written first when the two
// streams are one, without ending the run when that fails.
void last_words(std::string_view message, std::string_view reason) {
    if (streams_shared) out_drain();
    err_message(message, reason);
}

}  // namespace

int vemo_guarded(void (*body)(void*), void* context) {
    try {
        body(context);
        return 0;
    } catch (const vemo_exit_request& e) {
        return e.status;
    } catch (const std::bad_alloc&) {
        last_words(msg::out_of_memory, {});
    } catch (const std::exception& e) {
        last_words(msg::internal_error, e.what());
    } catch (...) {
        last_words(msg::internal_error, "unknown exception");
    }
    return 2;
}

int vemo_main(int argc, char** argv) {
    streams_shared = same_file(STDOUT_FILENO, STDERR_FILENO);
    program_args args{argc, argv};
    int status = vemo_guarded(run_program, &args);
    if (!out_drain()) status = 2;
    return status;
}

void vemo_reset() {
    output_reset();
    vars_reset();
    yylex_reset();
    print_req = 0;
    prompt = 0;
    yychar = yyempty;
    vemo_alloc_budget = -1;
    vemo_read_fault = vemo_fault{};
    vemo_write_fault = vemo_fault{};
    out.len = 0;
    out.failed = false;
    streams_shared = true;
}
