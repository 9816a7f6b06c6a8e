// Token scanner.
//
// Longest match over the rules below, first rule winning a tie; every byte is
// taken by some rule.  A token is decided as soon as no rule can match a
// longer text, so the scanner reads a character past a token only when that
// character could extend it, and never reads past the newline of the line it
// is in.  A carriage return right before a newline is dropped, so CR LF
// ends a line as LF does; any other carriage return is a character token.
//
// Stream buffers are filled one line at a time, at most 8192 characters a
// fill; the characters of an unfinished token are moved to the front first,
// and the buffer doubles when a single token fills it.  Scanning of a token
// resumes where it stopped, so each character is examined once.
#include "patterns.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "output.h"
#include "vars.h"
#include "vemo.h"

#ifdef VEMO_HAVE_LIBEDIT
#include <dlfcn.h>
#include <histedit.h>
#include <poll.h>
#include <termios.h>

#include <csignal>
#include <iterator>
#endif

YYSTYPE yylval;
char* yytext = nullptr;
int yyleng = 0;
FILE* yyin = nullptr;

struct yy_buffer_state {
    char* text;           // capacity + 2 bytes
    yy_size_t capacity;   // characters, not counting the two end bytes
    yy_size_t count;      // characters held; two zero bytes follow them
    yy_size_t pos;        // where scanning resumes
    bool owned;           // the scanner frees the text with the buffer
    FILE* stream;         // refilled from here when `refill`
    bool refill;
    bool eof_pending;     // the stream ended inside a token
    bool holding;         // text[pos] is a token terminator covering `hold`
    char hold;
};

namespace {

constexpr yy_size_t fill_max = 8192;
constexpr int stream_capacity = 16384;

YY_BUFFER_STATE current = nullptr;
YY_BUFFER_STATE stream_buffer = nullptr;  // the one made by the first yylex

// Character classes, one per rule that a character can begin.
enum cls : std::uint8_t {
    C_OTHER,    // passed on as itself
    C_COMMENT,  // '#'
    C_SKIP,     // ';' ' ' '\t'
    C_UPPER,    // A-Z: command
    C_BACKSL,   // '\\': command when a lower-case letter follows
    C_CMD,      // g-z: command
    C_ADD,      // + - |
    C_MUL,      // * / % &
    C_POW,      // ^
    C_TILDE,    // ~
    C_AT,       // '@': function when a lower-case letter follows
    C_DOLLAR,   // '$': variable when name characters follow
    C_NUM,      // 0-9 a-f . ,
    C_NEWLINE,
    C_CR,       // '\r': with a newline after it, the newline alone
};

constexpr auto classes = [] {
    std::array<std::uint8_t, 256> t{};
    t['#'] = C_COMMENT;
    t[';'] = t[' '] = t['\t'] = C_SKIP;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = C_UPPER;
    t['\\'] = C_BACKSL;
    for (int c = 'g'; c <= 'z'; ++c) t[c] = C_CMD;
    t['+'] = t['-'] = t['|'] = C_ADD;
    t['*'] = t['/'] = t['%'] = t['&'] = C_MUL;
    t['^'] = C_POW;
    t['~'] = C_TILDE;
    t['@'] = C_AT;
    t['$'] = C_DOLLAR;
    for (int c = '0'; c <= '9'; ++c) t[c] = C_NUM;
    for (int c = 'a'; c <= 'f'; ++c) t[c] = C_NUM;
    t['.'] = t[','] = C_NUM;
    t['\n'] = C_NEWLINE;
    t['\r'] = C_CR;
    return t;
}();

// Digit values of the number characters; 255 for '.' and ','.
constexpr auto digit_of = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(255);
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    return t;
}();

bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool name_char(char c) { return lower(c) || (c >= '0' && c <= '9') || c == '_'; }

// ---------------------------------------------------------------------------
// Reading lines.  A stream with a file descriptor is read through our own
// read-ahead block; standard output is flushed before every read that may
// wait, so each result is visible before the program waits for more input.
// A stream without one (a memory stream) is read with getc.

char ahead[65536];
std::size_t ahead_pos = 0, ahead_len = 0;
FILE* ahead_stream = nullptr;
bool ahead_eof = false;

#ifdef VEMO_HAVE_LIBEDIT
// ---------------------------------------------------------------------------
// The line editor.  It may change only its editing keys; every other key
// reaches the scanner as the byte a terminal without the editor would
// deliver.  So the editor reads bytes through our own function (one byte,
// one character, never decoded as multibyte text, so bytes 128-255 are
// kept), and the keys that are no editing key insert themselves.

// The editor's entry points, loaded with the library when a terminal session
// starts.
struct editline_api {
    decltype(&el_init) init;
    decltype(&el_wgets) wgets;
    decltype(&el_set) set;
    decltype(&el_wset) wset;
    decltype(&el_end) end;
    decltype(&el_wline) wline;
    decltype(&el_cursor) cursor;
    decltype(&el_deletestr) deletestr;
    decltype(&el_resize) resize;
    decltype(&::history_winit) hinit;
    decltype(&::history_w) hist;
    decltype(&::history_wend) hend;
};
editline_api el{};

template <class F>
bool find_symbol(void* lib, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    return f != nullptr;
}

bool load_editline() {
    if (el.init) return true;
    void* lib = dlopen(VEMO_LIBEDIT_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    editline_api api;
    if (!find_symbol(lib, "el_init", api.init) || !find_symbol(lib, "el_wgets", api.wgets) ||
        !find_symbol(lib, "el_set", api.set) || !find_symbol(lib, "el_wset", api.wset) ||
        !find_symbol(lib, "el_end", api.end) || !find_symbol(lib, "el_wline", api.wline) ||
        !find_symbol(lib, "el_cursor", api.cursor) ||
        !find_symbol(lib, "el_deletestr", api.deletestr) ||
        !find_symbol(lib, "el_resize", api.resize) ||
        !find_symbol(lib, "history_winit", api.hinit) || !find_symbol(lib, "history_w", api.hist) ||
        !find_symbol(lib, "history_wend", api.hend)) {
        dlclose(lib);
        return false;
    }
    el = api;
    return true;
}

struct line_editor {
    EditLine* el = nullptr;
    HistoryW* history = nullptr;
    FILE* quiet = nullptr;    // the editor's own warnings go here, not to stderr
    std::string line;         // the line the editor returned, as bytes
    std::size_t taken = 0;    // how much of it the scanner has taken
    bool partial = false;     // it was handed over by Ctrl-D, without a newline
    int read_error = 0;       // errno of a failed read of the terminal
};
line_editor editor;

// ---------------------------------------------------------------------------
// The terminal stays in the editor's mode for the whole run, also between
// two lines, so keys typed while a result is computed or printed reach the
// editor like any others (the terminal's own line mode would take a Ctrl-D
// as its end of file and cut a long line at its 4 KB limit).  It gets its
// own mode back at the end, while the program is suspended and when a
// signal ends the program.

struct terminal_modes {
    bool held = false;
    termios saved{};    // the terminal's own mode, as the run found it
    termios editing{};  // the editor's mode
};
terminal_modes terminal;
volatile sig_atomic_t terminal_resized = 0;
volatile sig_atomic_t terminal_continued = 0;

// Safe in a signal handler.  SIGTTOU is blocked so that a program that has
// been put in the background still hands its mode back.
void set_terminal(const termios& mode, int when) {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    tcsetattr(STDIN_FILENO, when, &mode);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool in_foreground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Runs the default action of `sig` (stop or end the program) with the
// handler out of the way; returns once the program is continued.
void default_action(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    struct sigaction ours;
    sigaction(sig, &dfl, &ours);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    sigaction(sig, &ours, nullptr);
}

void on_ending_signal(int sig) {
    set_terminal(terminal.saved, TCSANOW);
    default_action(sig);
}

// A program in the background leaves the terminal to the one in front.
void on_suspend(int sig) {
    const int err = errno;
    if (in_foreground()) set_terminal(terminal.saved, TCSADRAIN);
    default_action(sig);  // on continuing, on_continue takes the mode back
    errno = err;
}

void on_continue(int) {
    const int err = errno;
    if (in_foreground()) set_terminal(terminal.editing, TCSADRAIN);
    terminal_continued = 1;
    errno = err;
}

void on_resize(int) { terminal_resized = 1; }

struct signal_handler {
    int sig;
    void (*handler)(int);
};

// Installed only where the action is the default one: an ignored signal
// stays ignored.  Each ends the program, suspends it, continues it or tells
// it of a new window size; all let an interrupted read or write go on.
constexpr signal_handler handlers[] = {
    {SIGHUP, on_ending_signal},  {SIGINT, on_ending_signal},  {SIGQUIT, on_ending_signal},
    {SIGTERM, on_ending_signal}, {SIGPIPE, on_ending_signal}, {SIGALRM, on_ending_signal},
    {SIGUSR1, on_ending_signal}, {SIGUSR2, on_ending_signal}, {SIGXCPU, on_ending_signal},
    {SIGXFSZ, on_ending_signal}, {SIGTSTP, on_suspend},       {SIGCONT, on_continue},
    {SIGWINCH, on_resize},
};
struct sigaction previous_actions[std::size(handlers)];
bool installed[std::size(handlers)];

void install_handlers() {
    for (std::size_t i = 0; i < std::size(handlers); ++i) {
        installed[i] = false;
        if (sigaction(handlers[i].sig, nullptr, &previous_actions[i]) != 0 ||
            previous_actions[i].sa_handler != SIG_DFL)
            continue;
        struct sigaction sa {};
        sa.sa_handler = handlers[i].handler;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        installed[i] = sigaction(handlers[i].sig, &sa, nullptr) == 0;
    }
}

void remove_handlers() {
    for (std::size_t i = 0; i < std::size(handlers); ++i) {
        if (installed[i]) sigaction(handlers[i].sig, &previous_actions[i], nullptr);
        installed[i] = false;
    }
}

// The editor switches the terminal between its own mode, while it reads a
// line, and the mode it keeps when it does not; that second mode is made
// the same as the first.
bool hold_terminal(EditLine* e) {
    el.set(e, EL_SETTY, "-x", "+inlcr", "-icanon", "-echo", "-echok", "-iexten", "min=^A",
           "time=^@", nullptr);
    if (tcgetattr(STDIN_FILENO, &terminal.editing) != 0 || (terminal.editing.c_lflag & ICANON))
        return false;
    terminal.held = true;
    install_handlers();
    return true;
}

void give_back_terminal() {
    if (!terminal.held) return;
    remove_handlers();
    set_terminal(terminal.saved, TCSADRAIN);
    terminal.held = false;
}

// ---------------------------------------------------------------------------
// Reading the terminal for the editor

// A new window size or a continuation after a suspension is taken in when
// the next key arrives (the handlers let an interrupted read go on).
void serve_terminal_events(EditLine* e) {
    if (terminal_resized) {
        terminal_resized = 0;
        el.resize(e);
        el.set(e, EL_REFRESH);
    }
    if (terminal_continued) {
        terminal_continued = 0;
        el.set(e, EL_REFRESH);
    }
}

// One byte is one character.  An interrupted read is retried; a failed one
// is kept for read_edited to report.
int editor_getc(EditLine* e, wchar_t* c) {
    for (;;) {
        unsigned char byte;
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n == 1) {
            serve_terminal_events(e);
            *c = byte;
            return 1;
        }
        if (n == 0) {
            *c = 0;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) break;
        pollfd in{STDIN_FILENO, POLLIN, 0};  // a terminal set to non-blocking
        ::poll(&in, 1, -1);
    }
    editor.read_error = errno;
    *c = 0;
    return -1;
}

// Ctrl-D: on an empty line the end of the input; at the end of a line that
// line, handed over without a newline; elsewhere it deletes the character
// under the cursor.  Nothing is echoed.
unsigned char editor_ctrl_d(EditLine* e, int) {
    const LineInfoW* li = el.wline(e);
    if (li->cursor != li->lastchar) {
        el.cursor(e, 1);
        el.deletestr(e, 1);
        return CC_REFRESH;
    }
    return li->cursor == li->buffer ? CC_EOF : CC_NEWLINE;
}

// The keys that insert themselves although the editor's key map gives them
// a function: Tab, the control characters that are no editing key (the
// terminal's signal and flow-control keys included, for a terminal that
// does not act on them), and bytes 128-255, which the map reads as Meta
// keys.  The editing keys stay: ^A ^B ^E ^F and the arrows move, ^H, DEL,
// ^D and ^W delete, ^K ^U ^Y kill and yank (^@ sets their mark), ^N ^P and
// Up/Down recall, ^R searches, ^V quotes, Escape begins a key sequence.
constexpr unsigned char literal_controls[] = {
    0x03, 0x07, 0x09, 0x0c, 0x0f, 0x11, 0x13, 0x14, 0x18, 0x1a, 0x1c, 0x1d, 0x1e, 0x1f,
};

void bind_literal(EditLine* e, unsigned char byte) {
    char key[8];
    std::snprintf(key, sizeof key, "\\%03o", static_cast<unsigned>(byte));
    el.set(e, EL_BIND, key, "ed-insert", nullptr);
}

void bind_keys(EditLine* e) {
    for (unsigned char c : literal_controls) bind_literal(e, c);
    for (int c = 0x80; c <= 0xff; ++c) bind_literal(e, static_cast<unsigned char>(c));
    el.set(e, EL_ADDFN, "vemo-ctrl-d", "end of input, or hand over the line", editor_ctrl_d);
    el.set(e, EL_BIND, "^D", "vemo-ctrl-d", nullptr);
    el.set(e, EL_BIND, "^R", "em-inc-search-prev", nullptr);
}

// No prompt for the rest of a line that Ctrl-D handed over.
const char* editor_prompt(EditLine*) {
    return prompt && !editor.partial ? prompts[num_column(output.base) + 4 * output.type] : "";
}

void stop_editor() {
    if (!editor.el) return;
    give_back_terminal();
    el.end(editor.el);
    el.hend(editor.history);
    std::fclose(editor.quiet);
    editor = line_editor{};
}

bool start_editor() {
    if (!load_editline() || tcgetattr(STDIN_FILENO, &terminal.saved) != 0) return false;
    // The editor's own warnings (an unknown TERM) would stand between the
    // program's one-line diagnostics; with none shown it falls back to its
    // settings for a dumb terminal.
    editor.quiet = std::fopen("/dev/null", "w");
    if (!editor.quiet) return false;
    EditLine* e = el.init("vemo", stdin, stderr, editor.quiet);
    if (!e) {
        std::fclose(editor.quiet);
        editor.quiet = nullptr;
        set_terminal(terminal.saved, TCSADRAIN);
        return false;
    }
    editor.el = e;
    editor.history = el.hinit();
    HistEventW ev;
    el.hist(editor.history, &ev, H_SETSIZE, 1000);
    el.wset(e, EL_HIST, el.hist, editor.history);
    el.set(e, EL_PROMPT, editor_prompt);
    el.set(e, EL_EDITOR, "emacs");
    el.set(e, EL_GETCFN, editor_getc);
    bind_keys(e);
    if (!hold_terminal(e)) {
        stop_editor();
        return false;
    }
    return true;
}
#endif

[[noreturn]] void read_failed(int err) {
    std::string m = msg::read_failed;
    m += std::strerror(err);
    yy_fatal_error(m.c_str());
}

// Refills `ahead` from the descriptor; false at end of file.
bool read_ahead(int fd) {
    out_flush();
    for (;;) {
        ssize_t n = ::read(fd, ahead, sizeof ahead);
        if (n > 0) {
            ahead_pos = 0;
            ahead_len = static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) return false;
        if (errno != EINTR) read_failed(errno);
    }
}

#ifdef VEMO_HAVE_LIBEDIT
// One line from the editor; false at the end of the input.  A failed read of
// the terminal is a read failure like any other.
bool read_edited() {
    out_flush();
    editor.read_error = 0;
    int count = 0;
    const wchar_t* line = el.wgets(editor.el, &count);
    if (!line || count <= 0) {
        if (editor.read_error) read_failed(editor.read_error);
        return false;
    }
    // editor_getc makes each character from one byte.
    const auto n = static_cast<std::size_t>(count);
    editor.line.resize(n);
    for (std::size_t i = 0; i < n; ++i) editor.line[i] = static_cast<char>(line[i]);
    editor.taken = 0;
    editor.partial = editor.line.back() != '\n';
    const std::wstring entry(line, editor.partial ? n : n - 1);
    if (!entry.empty()) {
        HistEventW ev;
        el.hist(editor.history, &ev, H_ENTER, entry.c_str());
    }
    return true;
}
#endif

// Reads at most `max` characters of one line of `f` into `dst`, the newline
// included; returns how many.  0 means end of file.
yy_size_t read_line(FILE* f, char* dst, yy_size_t max) {
    if (f != ahead_stream) {
        ahead_stream = f;
        ahead_pos = ahead_len = 0;
        ahead_eof = false;
    }
#ifdef VEMO_HAVE_LIBEDIT
    if (editor.el && f == stdin) {
        if (editor.taken == editor.line.size() && !read_edited()) {
            editor.line.clear();
            editor.taken = 0;
            return 0;
        }
        const char* src = editor.line.data() + editor.taken;
        yy_size_t n = std::min<yy_size_t>(max, editor.line.size() - editor.taken);
        const char* nl = static_cast<const char*>(std::memchr(src, '\n', n));
        if (nl) n = static_cast<yy_size_t>(nl - src) + 1;
        std::memcpy(dst, src, n);
        editor.taken += n;
        return n;
    }
#endif
    int fd = fileno(f);
    if (fd < 0) {
        yy_size_t n = 0;
        while (n < max) {
            int c = getc(f);
            if (c == EOF) {
                if (ferror(f)) read_failed(errno ? errno : EIO);
                break;
            }
            dst[n++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        return n;
    }
    yy_size_t n = 0;
    while (n < max) {
        if (ahead_pos == ahead_len) {
            if (ahead_eof || !read_ahead(fd)) {
                ahead_eof = true;
                break;
            }
        }
        yy_size_t take = std::min<yy_size_t>(max - n, ahead_len - ahead_pos);
        const char* src = ahead + ahead_pos;
        const char* nl = static_cast<const char*>(std::memchr(src, '\n', take));
        if (nl) take = static_cast<yy_size_t>(nl - src) + 1;
        std::memcpy(dst + n, src, take);
        ahead_pos += take;
        n += take;
        if (nl) break;
    }
    // The end of file is seen once; a later fill asks the stream again.
    if (n == 0) ahead_eof = false;
    return n;
}

// One fill of a stream buffer.  The unfinished token [start, count) moves to
// the front; `start` and the scan position `p` follow it.  Returns whether
// characters were added.
bool fill(yy_buffer_state* b, yy_size_t& start, yy_size_t& p) {
    yy_size_t keep = b->count - start;
    if (keep && start) std::memmove(b->text, b->text + start, keep);
    p -= start;
    start = 0;
    b->count = keep;
    while (b->capacity <= keep + 1) {
        yy_size_t grown = b->capacity * 2 <= INT_MAX ? b->capacity * 2 : b->capacity + b->capacity / 8;
        auto* text = static_cast<char*>(vemo_realloc(b->text, grown + 2));
        if (!text) yy_fatal_error(msg::buffer_overflow);
        b->text = text;
        b->capacity = grown;
    }
    yy_size_t room = std::min<yy_size_t>(b->capacity - keep - 1, fill_max);
    yy_size_t n = read_line(b->stream, b->text + keep, room);
    b->count = keep + n;
    b->text[b->count] = b->text[b->count + 1] = '\0';
    if (n == 0 && keep) b->eof_pending = true;
    return n > 0;
}

// Whether text[p] is a character of the input, reading on if the buffer is
// used up and the stream may have more.
bool more(yy_buffer_state* b, yy_size_t& start, yy_size_t& p) {
    if (p < b->count) return true;
    if (!b->refill || b->eof_pending) return false;
    return fill(b, start, p);
}

int token(yy_buffer_state* b, yy_size_t start, yy_size_t end, int code) {
    b->pos = end;
    b->hold = b->text[end];
    b->holding = true;
    b->text[end] = '\0';
    yytext = b->text + start;
    yyleng = static_cast<int>(std::min<yy_size_t>(end - start, INT_MAX));
    return code;
}

}  // namespace

namespace {

// Tokens of one character that no longer match can extend: their code, and
// the operator value or command index they carry (-1: none).
struct single_token {
    std::int16_t code;  // 0: not such a token
    std::int16_t value;
};

constexpr auto singles = [] {
    std::array<single_token, 256> t{};
    for (int c = 0; c < 256; ++c) {
        switch (classes[c]) {
        case C_OTHER: t[c] = {static_cast<std::int16_t>(c), -1}; break;
        case C_NEWLINE: t[c] = {'\n', -1}; break;
        case C_UPPER: t[c] = {COMMAND, static_cast<std::int16_t>(c - 'A')}; break;
        case C_CMD: t[c] = {COMMAND, static_cast<std::int16_t>(c - 'a')}; break;
        case C_ADD: t[c] = {OPADD, static_cast<std::int16_t>(c)}; break;
        case C_MUL: t[c] = {OPMUL, static_cast<std::int16_t>(c)}; break;
        case C_POW: t[c] = {OPPOW, static_cast<std::int16_t>(c)}; break;
        case C_TILDE: t[c] = {OPPRE, static_cast<std::int16_t>(c)}; break;
        default: break;
        }
    }
    return t;
}();

[[gnu::noinline]] void first_buffer() {
    if (!yyin) yyin = stdin;
    stream_buffer = yy_create_buffer(yyin, stream_capacity);
    yy_switch_to_buffer(stream_buffer);
}

[[gnu::noinline]] int end_of_input(yy_buffer_state* b) {
    yywrap();
    if (b->refill) {
        b->count = b->pos = 0;
        b->text[0] = b->text[1] = '\0';
        b->eof_pending = false;
    }
    return 0;
}

int scan_number(yy_buffer_state* b, yy_size_t start) {
    print_on();
    // In an integer mode, a text of at most 15 digits of the current base
    // cannot reach 2^63, so its value is accumulated while it is scanned and
    // num_parse would give exactly its low 32 bits.  Everything else (commas,
    // points, other digits, longer texts, float mode) is read by num_parse.
    const unsigned radix = output.type == NUM_FLOAT ? 0u : static_cast<unsigned>(output.base);
    std::uint64_t acc = digit_of[static_cast<unsigned char>(b->text[start])];
    bool simple = acc < radix;
    yy_size_t p = start + 1;
    for (;;) {
        const char* s = b->text;
        const yy_size_t count = b->count;
        while (p < count) {
            unsigned char ch = static_cast<unsigned char>(s[p]);
            if (classes[ch] != C_NUM) break;
            unsigned d = digit_of[ch];
            if (d < radix)
                acc = acc * radix + d;
            else
                simple = false;
            ++p;
        }
        if (p < count || !more(b, start, p)) break;
    }
    token(b, start, p, NUMBER);
    if (simple && yyleng <= 15)
        output.val = static_cast<std::uint32_t>(acc);
    else
        num_parse(output, yytext);
    yylval.n = output;
    return NUMBER;
}

// The tokens that need the character after their first to be decided (a
// carriage return among them), and comments.  Returns -1 after a comment: scanning goes on at its newline.
[[gnu::noinline]] int scan_rare(yy_buffer_state* b, yy_size_t start, unsigned char c) {
    yy_size_t p = start + 1;
    switch (classes[c]) {
    case C_COMMENT:
        // Comments need their newline; without one the '#' stands alone and
        // scanning resumes right after it.
        for (;;) {
            if (!more(b, start, p)) {
                print_on();
                return token(b, start, start + 1, '#');
            }
            const char* s = b->text + p;
            const char* nl = static_cast<const char*>(std::memchr(s, '\n', b->count - p));
            if (nl) {
                b->pos = p + static_cast<yy_size_t>(nl - s);
                return -1;
            }
            p = b->count;
        }
    case C_BACKSL:
    case C_AT:
        print_on();
        if (more(b, start, p) && lower(b->text[p])) {
            char letter = b->text[p];
            if (classes[c] == C_BACKSL) {
                yylval.u8 = static_cast<char>(letter - 'a');
                return token(b, start, p + 1, COMMAND);
            }
            yylval.u8 = letter;
            return token(b, start, p + 1, OPPRE);
        }
        return token(b, start, start + 1, c);
    case C_DOLLAR: {
        print_on();
        while (more(b, start, p) && name_char(b->text[p])) ++p;
        if (p == start + 1) return token(b, start, p, '$');
        token(b, start, p, VAR);
        char* id = vars_alloc(yytext);
        if (!id) {
            // No memory for a new name: the variable cannot be used, and the
            // grammar gets the '$' that it rejects.
            diag_with(msg::var_alloc, yytext);
            return '$';
        }
        yylval.id = id;
        return VAR;
    }
    case C_CR:
        // CR LF ends a line as LF does (files written with CR LF line ends
        // run line by line); a CR before anything else is a character.
        if (more(b, start, p) && b->text[p] == '\n') return token(b, p, p + 1, '\n');
        print_on();
        return token(b, start, start + 1, '\r');
    default:  // a zero byte of the input: a token of its own
        print_on();
        return token(b, start, p, 0);
    }
}

}  // namespace

int yylex() {
    if (!current) first_buffer();
    yy_buffer_state* b = current;
    if (b->holding) {
        b->text[b->pos] = b->hold;
        b->holding = false;
    }
    for (;;) {
        yy_size_t start = b->pos;
        if (start == b->count) {
            yy_size_t p = start;
            if (!more(b, start, p)) return end_of_input(b);
        }
        const unsigned char c = static_cast<unsigned char>(b->text[start]);
        if (classes[c] == C_SKIP) {
            b->pos = start + 1;
            continue;
        }
        if (classes[c] == C_NUM) return scan_number(b, start);
        const single_token one = singles[c];
        if (one.code) {
            if (one.code != '\n') print_on();
            if (one.value >= 0) yylval.u8 = static_cast<char>(one.value);
            return token(b, start, start + 1, one.code);
        }
        int code = scan_rare(b, start, c);
        if (code >= 0) return code;
    }
}

YY_BUFFER_STATE yy_create_buffer(FILE* file, int size) {
    auto* b = static_cast<yy_buffer_state*>(vemo_alloc(sizeof(yy_buffer_state)));
    if (!b) yy_fatal_error(msg::create_buffer);
    b->text = static_cast<char*>(vemo_alloc(static_cast<std::size_t>(size) + 2));
    if (!b->text) {
        vemo_free(b);
        yy_fatal_error(msg::create_buffer);
    }
    b->capacity = static_cast<yy_size_t>(size);
    b->count = b->pos = 0;
    b->text[0] = b->text[1] = '\0';
    b->owned = true;
    b->stream = file;
    b->refill = true;
    b->eof_pending = false;
    b->holding = false;
    b->hold = 0;
    return b;
}

YY_BUFFER_STATE yy_scan_buffer(char* base, yy_size_t size) {
    if (size < 2 || base[size - 2] || base[size - 1]) return nullptr;
    auto* b = static_cast<yy_buffer_state*>(vemo_alloc(sizeof(yy_buffer_state)));
    if (!b) yy_fatal_error(msg::scan_buffer);
    b->text = base;
    b->capacity = b->count = size - 2;
    b->pos = 0;
    b->owned = false;
    b->stream = nullptr;
    b->refill = false;
    b->eof_pending = false;
    b->holding = false;
    b->hold = 0;
    yy_switch_to_buffer(b);
    return b;
}

void yy_switch_to_buffer(YY_BUFFER_STATE b) {
    if (b == current) return;
    if (current && current->holding) {
        current->text[current->pos] = current->hold;
        current->holding = false;
    }
    current = b;
}

void yy_delete_buffer(YY_BUFFER_STATE b) {
    if (!b) return;
    if (b == current) current = nullptr;
    if (b == stream_buffer) stream_buffer = nullptr;
    if (b->owned) vemo_free(b->text);
    vemo_free(b);
}

int yywrap() { return 1; }

void yy_fatal_error(const char* message) {
    diag(message);
    vemo_exit(2);
}

bool yy_use_line_editing() {
#ifdef VEMO_HAVE_LIBEDIT
    return editor.el || start_editor();
#else
    return false;
#endif
}

bool yy_editor_prompts() {
#ifdef VEMO_HAVE_LIBEDIT
    return editor.el != nullptr;
#else
    return false;
#endif
}

void yy_end_input() {
    if (ahead_stream == stdin && ahead_pos < ahead_len) {
        const auto back = static_cast<off_t>(ahead_len - ahead_pos);
        if (::lseek(fileno(stdin), -back, SEEK_CUR) >= 0) ahead_pos = ahead_len = 0;
    }
#ifdef VEMO_HAVE_LIBEDIT
    give_back_terminal();
#endif
}

void yylex_reset() {
    yy_delete_buffer(stream_buffer);
    current = nullptr;
    yyin = nullptr;
    yytext = nullptr;
    yyleng = 0;
    ahead_stream = nullptr;
    ahead_pos = ahead_len = 0;
    ahead_eof = false;
#ifdef VEMO_HAVE_LIBEDIT
    stop_editor();
#endif
}

yy_size_t yy_buffer_capacity() { return current ? current->capacity : 0; }
