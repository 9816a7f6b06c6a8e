// The line source.  `lines_read` picks one of three readers:
//   - the line editor, for standard input once a terminal session has
//     started it;
//   - the read-ahead block, for a stream with a file descriptor: the
//     descriptor is read with read(2) in blocks of 64 KiB and lines are cut
//     from the block.  Unless the descriptor is a terminal, a fill that ends
//     with a newline also takes the whole lines after it that are already in
//     the block and fit, so the scanner is filled once for many short lines;
//     a line that does not fit or is not whole in the block waits for the
//     next fill, which reads it as a fill of one line would;
//   - getc, for a stream without one (a memory stream).
// While the line editor runs it also keeps the terminal in its mode.
#include "lines.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sys.h"

#ifdef VEMO_HAVE_LIBEDIT
#include <histedit.h>
#include <poll.h>
#include <termios.h>

#include <csignal>
#include <cstdio>
#include <iterator>
#ifdef VEMO_LIBEDIT_SONAME
#include <dlfcn.h>
#endif
#endif

namespace {

const char* next_prompt = "";  // what lines_set_prompt gave; NUL-terminated

[[noreturn]] void read_failed(int err) { sys_fatal_with(msg::read_failed, std::strerror(err)); }

// ---------------------------------------------------------------------------
// The read-ahead block

struct read_ahead {
    FILE* stream = nullptr;  // the stream the block holds bytes of
    int fd = -1;             // its descriptor; -1 for a stream without one
    std::size_t pos = 0;     // the next byte of the block to hand out
    std::size_t len = 0;     // bytes in the block
    bool eof = false;        // the descriptor reported end of file
    bool many = false;       // a fill may take more than one line (no terminal)
    bool given_back = false; // lines_end has moved the descriptor back
};
read_ahead ahead;
char ahead_block[65536];  // the bytes that `ahead` describes

// Refills the block from the descriptor; false at end of file.
bool refill_ahead(int fd) {
    out_flush();
    for (;;) {
        long n = vemo_read(fd, ahead_block, sizeof ahead_block);
        if (n > 0) {
            ahead.pos = 0;
            ahead.len = static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) return false;
        if (errno != EINTR) read_failed(errno);
    }
}

std::size_t read_from_ahead(int fd, char* dst, std::size_t max) {
    std::size_t n = 0;
    bool whole = false;  // the fill ends with a newline
    while (n < max) {
        if (ahead.pos == ahead.len) {
            if (ahead.eof || !refill_ahead(fd)) {
                ahead.eof = true;
                break;
            }
        }
        std::size_t take = std::min(max - n, ahead.len - ahead.pos);
        const char* src = ahead_block + ahead.pos;
        const char* nl = static_cast<const char*>(std::memchr(src, '\n', take));
        if (nl) take = static_cast<std::size_t>(nl - src) + 1;
        std::memcpy(dst + n, src, take);
        ahead.pos += take;
        n += take;
        if (nl) {
            whole = true;
            break;
        }
    }
    // The whole lines that follow in the block, up to the last newline that
    // fits: bytes that a fill of one line at a time would have read from the
    // block next, without a read(2) between them.
    if (whole && ahead.many && n < max) {
        const char* src = ahead_block + ahead.pos;
        std::size_t take = std::min(max - n, ahead.len - ahead.pos);
        while (take && src[take - 1] != '\n') --take;
        std::memcpy(dst + n, src, take);
        ahead.pos += take;
        n += take;
    }
    // The end of file is seen once; a later fill asks the stream again.
    if (n == 0) ahead.eof = false;
    return n;
}

// ---------------------------------------------------------------------------
// getc, for a stream without a descriptor

std::size_t read_with_getc(FILE* f, char* dst, std::size_t max) {
    std::size_t n = 0;
    while (n < max) {
        // An injected fault stands for a getc that reports an error.
        if (vemo_fault_now(vemo_read_fault)) read_failed(errno);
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

// ---------------------------------------------------------------------------
// The line editor

#ifdef VEMO_HAVE_LIBEDIT
// It may change only its editing keys; every other key reaches the scanner
// as the byte a terminal without the editor would deliver.  So the editor
// reads bytes through our own function (one byte, one character, never
// decoded as multibyte text, so bytes 128-255 are kept), and the keys that
// are no editing key insert themselves.

// The editor's entry points, looked up when a terminal session starts: in the
// library loaded then (it stays loaded for the life of the process), or,
// where the build links the library, in the program itself.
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
    decltype(&el_wpush) wpush;
    decltype(&::history_winit) hinit;
    decltype(&::history_w) hist;
    decltype(&::history_wend) hend;
};
editline_api el{};

#ifdef VEMO_LIBEDIT_SONAME
template <class F>
bool find_symbol(void* lib, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    return f != nullptr;
}
#endif

bool load_editline() {
    if (el.init) return true;
#ifndef VEMO_LIBEDIT_SONAME
    el = {&el_init,  &el_wgets,     &el_set,    &el_wset,         &el_end,
          &el_wline, &el_cursor,    &el_deletestr, &el_resize,    &el_wpush,
          &::history_winit, &::history_w, &::history_wend};
    return true;
#else
    void* lib = dlopen(VEMO_LIBEDIT_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    editline_api api;
    if (!find_symbol(lib, "el_init", api.init) || !find_symbol(lib, "el_wgets", api.wgets) ||
        !find_symbol(lib, "el_set", api.set) || !find_symbol(lib, "el_wset", api.wset) ||
        !find_symbol(lib, "el_end", api.end) || !find_symbol(lib, "el_wline", api.wline) ||
        !find_symbol(lib, "el_cursor", api.cursor) ||
        !find_symbol(lib, "el_deletestr", api.deletestr) ||
        !find_symbol(lib, "el_resize", api.resize) || !find_symbol(lib, "el_wpush", api.wpush) ||
        !find_symbol(lib, "history_winit", api.hinit) || !find_symbol(lib, "history_w", api.hist) ||
        !find_symbol(lib, "history_wend", api.hend)) {
        dlclose(lib);
        return false;
    }
    el = api;
    return true;
#endif
}

// One terminal session's editor.
struct editor_state {
    EditLine* editor = nullptr;
    HistoryW* history = nullptr;
    FILE* quiet = nullptr;  // the editor's own warnings go here, not to stderr
    // The line the editor returned, as bytes, and its history entry (the
    // line without its newline); both grow through the allocation seam.
    char* line = nullptr;
    std::size_t len = 0;        // bytes in `line`
    std::size_t line_room = 0;  // bytes allocated for `line`
    wchar_t* entry = nullptr;
    std::size_t entry_room = 0;  // bytes allocated for `entry`
    std::size_t pos = 0;    // how much of the line the scanner has taken
    bool partial = false;   // it was handed over by Ctrl-D, without a newline
    int read_error = 0;     // errno of a failed read of the terminal
    // The redraw at the end of a long line (see watch_line_end).
    bool was_at_end = true;    // the cursor was at the end at the last key
    bool redraw_due = false;   // it came there by another key than typing
    bool redraw_bound[256]{};  // keys bound to editor_redraw for now
};
editor_state ed;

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

void watch_line_end(EditLine* e, unsigned char key);  // with the key bindings below

// One byte is one character.  An interrupted read is retried; a failed one
// is kept for read_edited to report.
int editor_getc(EditLine* e, wchar_t* c) {
    for (;;) {
        unsigned char byte;
        const long n = vemo_read(STDIN_FILENO, &byte, 1);
        if (n == 1) {
            serve_terminal_events(e);
            watch_line_end(e, byte);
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
    ed.read_error = errno;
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

void bind_key(EditLine* e, unsigned char byte, const char* function) {
    char key[8];
    std::snprintf(key, sizeof key, "\\%03o", static_cast<unsigned>(byte));
    el.set(e, EL_BIND, key, function, nullptr);
}

// The function of a key that the editor draws on its own when it is typed
// at the end of the line; nullptr for the other keys.
const char* drawn_at_end(unsigned char byte) {
    if (byte >= '0' && byte <= '9') return "ed-digit";
    if (byte == 0x16) return "ed-quoted-insert";  // ^V: the key after it
    if ((byte >= 0x20 && byte < 0x7f) || byte >= 0x80) return "ed-insert";
    for (unsigned char c : literal_controls)
        if (c == byte) return "ed-insert";
    return nullptr;
}

// A key typed at the end of the line is drawn right after the cursor on the
// screen, which the editor takes to stand where the line ends.  A line
// longer than the screen breaks that: the editor shows its last screenful,
// and a movement key that sends the cursor elsewhere and back to the end
// cannot move the screen's cursor outside the screen, so it stays behind;
// the next key drawn at the end is then drawn from the wrong place, and the
// editor, counting one more row each time it wraps, writes past the rows it
// keeps (a crash inside the library).  So once the cursor has arrived at
// the end by another key than typing, the next key that is drawn at the end
// first has the whole line drawn again: it is bound for that one time to
// editor_redraw, which gives the key back to be read again with its own
// function.  A key bound so in the middle of a key sequence, where its
// binding is not asked for, stays bound until it is typed; that costs one
// redraw and nothing else.
void watch_line_end(EditLine* e, unsigned char key) {
    const LineInfoW* li = el.wline(e);
    const bool at_end = li->cursor == li->lastchar;
    if (at_end && !ed.was_at_end) ed.redraw_due = true;
    ed.was_at_end = at_end;
    if (!at_end || !ed.redraw_due || ed.redraw_bound[key] || !drawn_at_end(key)) return;
    bind_key(e, key, "vemo-redraw");
    ed.redraw_bound[key] = true;
}

// Draws the whole line again, gives back every key bound to it, and hands
// the key typed back to the editor, which now draws it from the right place.
unsigned char editor_redraw(EditLine* e, int key) {
    for (int c = 0; c < 256; ++c) {
        if (!ed.redraw_bound[c]) continue;
        bind_key(e, static_cast<unsigned char>(c), drawn_at_end(static_cast<unsigned char>(c)));
        ed.redraw_bound[c] = false;
    }
    ed.redraw_due = false;
    if (key > 0 && key < 256) {
        const wchar_t again[] = {static_cast<wchar_t>(key), L'\0'};
        el.wpush(e, again);
    }
    return CC_REFRESH;
}

void bind_keys(EditLine* e) {
    for (unsigned char c : literal_controls) bind_key(e, c, "ed-insert");
    for (int c = 0x80; c <= 0xff; ++c) bind_key(e, static_cast<unsigned char>(c), "ed-insert");
    // The wide form keeps the two texts as they are given; the narrow one
    // copies them and never frees the copies.
    el.wset(e, EL_ADDFN, L"vemo-ctrl-d", L"end of input, or hand over the line", editor_ctrl_d);
    el.set(e, EL_BIND, "^D", "vemo-ctrl-d", nullptr);
    el.set(e, EL_BIND, "^R", "em-inc-search-prev", nullptr);
    // Setting the terminal's mode binds the keys of the special characters
    // the mode turns off (word erase, reprint, literal next) to ^@, the last
    // of them to quoted insert; ^@ sets the mark, as in the key map.
    el.set(e, EL_BIND, "^@", "em-set-mark", nullptr);
    // Escape sequences that are off.  Escape ^_ copies the word before the
    // cursor, and the editor library corrupts its line when the copy makes
    // the line outgrow its buffer.  Escape and digits give a repeat count,
    // with which a few keys make a line of a million characters (each key
    // after them costs as much as that line).  Escape x opens the library's
    // own command line, which can rebind any key.
    for (const char* key : {"\\e^_", "\\ex", "\\eX", "\\e0", "\\e1", "\\e2", "\\e3", "\\e4",
                            "\\e5", "\\e6", "\\e7", "\\e8", "\\e9"})
        el.set(e, EL_BIND, key, "ed-unassigned", nullptr);
    el.wset(e, EL_ADDFN, L"vemo-redraw", L"draw the line again, then the key", editor_redraw);
}

// No prompt for the rest of a line that Ctrl-D handed over.
const char* editor_prompt(EditLine*) { return ed.partial ? "" : next_prompt; }

void stop_editor() {
    if (!ed.editor) return;
    give_back_terminal();
    el.end(ed.editor);
    el.hend(ed.history);
    std::fclose(ed.quiet);
    vemo_free(ed.line);
    vemo_free(ed.entry);
    ed = editor_state{};
}

bool start_editor() {
    if (!load_editline() || tcgetattr(STDIN_FILENO, &terminal.saved) != 0) return false;
    // The editor's own warnings (an unknown TERM) would stand between the
    // program's one-line diagnostics; with none shown it falls back to its
    // settings for a dumb terminal.
    ed.quiet = std::fopen("/dev/null", "w");
    if (!ed.quiet) return false;
    EditLine* e = el.init("vemo", stdin, stderr, ed.quiet);
    if (!e) {
        std::fclose(ed.quiet);
        ed.quiet = nullptr;
        set_terminal(terminal.saved, TCSADRAIN);
        return false;
    }
    ed.editor = e;
    ed.history = el.hinit();
    HistEventW ev;
    el.hist(ed.history, &ev, H_SETSIZE, 1000);
    el.wset(e, EL_HIST, el.hist, ed.history);
    el.set(e, EL_PROMPT, editor_prompt);
    el.set(e, EL_EDITOR, "emacs");
    el.set(e, EL_GETCFN, editor_getc);
    if (!hold_terminal(e)) {
        stop_editor();
        return false;
    }
    bind_keys(e);  // after the terminal's mode, which rebinds keys of its own
    return true;
}

// At least `bytes` allocated at `p`; false when they cannot be had.
template <class T>
bool room_for(T*& p, std::size_t& room, std::size_t bytes) {
    if (bytes <= room) return true;
    void* grown = vemo_realloc(p, bytes);
    if (!grown) return false;
    p = static_cast<T*>(grown);
    room = bytes;
    return true;
}

// One line from the editor; false at the end of the input.  A failed read of
// the terminal is a read failure like any other, and a line that cannot be
// copied for lack of memory ends the run.
bool read_edited() {
    out_flush();
    ed.read_error = 0;
    ed.was_at_end = true;  // a new line is drawn whole
    ed.redraw_due = false;
    // Another program may have set the terminal to its line mode since the
    // last line.  The editor would then take it back itself and bind the
    // keys of the terminal's special characters again, over ours.
    termios now;
    if (terminal.held && tcgetattr(STDIN_FILENO, &now) == 0 && (now.c_lflag & ICANON))
        set_terminal(terminal.editing, TCSADRAIN);
    int count = 0;
    const wchar_t* line = el.wgets(ed.editor, &count);
    if (!line || count <= 0) {
        if (ed.read_error) read_failed(ed.read_error);
        return false;
    }
    // editor_getc makes each character from one byte.
    const auto n = static_cast<std::size_t>(count);
    if (!room_for(ed.line, ed.line_room, n) || !room_for(ed.entry, ed.entry_room, (n + 1) * sizeof(wchar_t)))
        sys_fatal(msg::out_of_memory);
    for (std::size_t i = 0; i < n; ++i) ed.line[i] = static_cast<char>(line[i]);
    ed.len = n;
    ed.pos = 0;
    ed.partial = ed.line[n - 1] != '\n';
    const std::size_t kept = ed.partial ? n : n - 1;
    if (kept > 0) {
        std::copy(line, line + kept, ed.entry);
        ed.entry[kept] = L'\0';
        HistEventW ev;
        el.hist(ed.history, &ev, H_ENTER, ed.entry);
    }
    return true;
}

std::size_t read_from_editor(char* dst, std::size_t max) {
    if (ed.pos == ed.len && !read_edited()) {
        ed.len = ed.pos = 0;
        return 0;
    }
    const char* src = ed.line + ed.pos;
    std::size_t n = std::min(max, ed.len - ed.pos);
    const char* nl = static_cast<const char*>(std::memchr(src, '\n', n));
    if (nl) n = static_cast<std::size_t>(nl - src) + 1;
    std::memcpy(dst, src, n);
    ed.pos += n;
    return n;
}
#endif

}  // namespace

std::size_t lines_read(FILE* f, char* dst, std::size_t max) {
    // The block holds bytes of one stream; reading another drops them.
    if (f != ahead.stream) {
        const int fd = fileno(f);
        ahead = read_ahead{f, fd};
        ahead.many = fd >= 0 && !isatty(fd);
    }
#ifdef VEMO_HAVE_LIBEDIT
    if (ed.editor && f == stdin) return read_from_editor(dst, max);
#endif
    if (ahead.fd < 0) return read_with_getc(f, dst, max);
    return read_from_ahead(ahead.fd, dst, max);
}

bool lines_start_editor() {
#ifdef VEMO_HAVE_LIBEDIT
    return ed.editor || start_editor();
#else
    return false;
#endif
}

bool lines_editor_prompts() {
#ifdef VEMO_HAVE_LIBEDIT
    return ed.editor != nullptr;
#else
    return false;
#endif
}

void lines_set_prompt(std::string_view text) { next_prompt = text.data(); }

void lines_end(std::size_t held) {
    if (ahead.stream == stdin && ahead.fd >= 0 && !ahead.given_back &&
        (ahead.pos < ahead.len || held)) {
        const auto back = static_cast<off_t>(ahead.len - ahead.pos + held);
        if (::lseek(ahead.fd, -back, SEEK_CUR) >= 0) {
            ahead.pos = ahead.len = 0;
            ahead.given_back = true;
        }
    }
#ifdef VEMO_HAVE_LIBEDIT
    give_back_terminal();
#endif
}

void lines_reset() {
    ahead = read_ahead{};
    next_prompt = "";
#ifdef VEMO_HAVE_LIBEDIT
    stop_editor();
#endif
}
