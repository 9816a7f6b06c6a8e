// The terminal layer of the line editor: the terminal's mode, the keys read
// from standard input, what the core draws written to standard error, the
// window's size, the signals, bracketed paste, and the pauses: for a lone
// Escape, and before the core's question for a hint is carried to the
// hinter (when to ask and what the answer does is the core's policy).
// Everything the layer knows is one record, `session`.
#include "terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "sys.h"

namespace {

// How long a lone Escape waits for the rest of its sequence (typing must
// pause editor_hint_pause_ms before a hint is worked out: the core's rule).
constexpr int escape_wait_ms = 50;
// How often a wait for keys looks whether another program has put the
// terminal into its line mode, where the keys would never come.
constexpr int mode_check_ms = 250;

constexpr char paste_on[] = "\x1b[?2004h";
constexpr char paste_off[] = "\x1b[?2004l";

// The signals the layer handles, and how (see install_handlers).
struct signal_handler {
    int sig;
    void (*handler)(int);
};
void on_ending_signal(int sig);
void on_crash(int sig);
void on_suspend(int sig);
void on_continue(int sig);
void on_resize(int sig);
constexpr signal_handler handlers[] = {
    {SIGHUP, on_ending_signal},  {SIGINT, on_ending_signal},  {SIGQUIT, on_ending_signal},
    {SIGTERM, on_ending_signal}, {SIGPIPE, on_ending_signal}, {SIGALRM, on_ending_signal},
    {SIGUSR1, on_ending_signal}, {SIGUSR2, on_ending_signal}, {SIGXCPU, on_ending_signal},
    {SIGXFSZ, on_ending_signal}, {SIGSEGV, on_crash},         {SIGBUS, on_crash},
    {SIGABRT, on_crash},         {SIGFPE, on_crash},          {SIGILL, on_crash},
    {SIGTSTP, on_suspend},       {SIGCONT, on_continue},      {SIGWINCH, on_resize},
};

struct terminal_session {
    bool active = false;  // a session is on: the editor reads standard input
    bool held = false;    // the terminal is in the editor's mode, our handlers are in
    termios saved{};      // the mode the session found
    termios editing{};    // the editor's mode, made from it
    int columns = 0;      // the window's size; 0 for unknown
    int rows = 0;
    editor_state ed;
    editor_bytes out;         // what the core gave to draw, written at once
    std::string_view prompt;  // the next line's prompt (its text stays valid)
    // Keys read and not yet used: a line's end in the middle of them leaves
    // the rest for the next line.
    char keys[4096];
    std::size_t key_at = 0;
    std::size_t key_end = 0;
    // The hint row's content, carried between the core and the hinter.
    terminal_hint_fn hinter = nullptr;
    std::string_view tip;  // handed to the core when the session starts
    editor_bytes hint;     // the hinter's answer
    // Set by the signal handlers, served before the next key.
    volatile std::sig_atomic_t resized = 0;
    volatile std::sig_atomic_t continued = 0;
    // While a wait for keys has a hint row on the screen, a signal that
    // ends the run is left for the wait to serve (`ending`), so that the
    // row can be erased first; a wait never lasts more than
    // mode_check_ms then.
    volatile std::sig_atomic_t defer_ending = 0;
    volatile std::sig_atomic_t ending = 0;
    // What a handler of a signal that ends the run writes after giving the
    // mode back (editor_leaving): made after every write of the core's
    // bytes into the buffer not in use, which then becomes the one in use.
    char leaving[2][64];
    volatile std::sig_atomic_t leaving_len[2] = {0, 0};
    volatile std::sig_atomic_t leaving_now = 0;
    // The plain reader at a terminal (see terminal_plain_start): its
    // handler for Ctrl-C is in, the mode it found, and a Ctrl-C not yet
    // served.
    bool plain = false;
    termios plain_saved{};
    struct sigaction plain_previous {};
    volatile std::sig_atomic_t plain_interrupt = 0;
    // The actions our handlers replaced, and which ones were.
    struct sigaction previous_actions[std::size(handlers)];
    bool installed[std::size(handlers)];
    // A stack of its own for the crash handlers, so that they run even when
    // the program's stack is what ran out.
    alignas(16) char crash_stack[1 << 16];
    stack_t previous_stack{};
    bool stack_installed = false;
};
terminal_session session;

// The bytes a handler writes for the screen as it now stands.
void prepare_leaving() {
    const int next = 1 - session.leaving_now;
    session.leaving_len[next] = static_cast<std::sig_atomic_t>(
        editor_leaving(session.ed, session.leaving[next], sizeof session.leaving[next]));
    session.leaving_now = next;
}

// Writes what the core gave to draw, in one write.
void show() {
    if (!session.out.empty()) {
        err_text(session.out);
        session.out.clear();
    }
    prepare_leaving();
}

// ---------------------------------------------------------------------------
// The terminal's mode and the signals

// tcsetattr goes on after an interrupting signal; async-signal-safe.
void set_mode(const termios& mode, int when) {
    while (tcsetattr(STDIN_FILENO, when, &mode) != 0 && errno == EINTR) {
    }
}

// Raw bytes for the handlers (no seam, no buffer: async-signal-safe).
void write_raw(const char* text, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(STDERR_FILENO, text, n);
        if (w > 0) {
            text += w;
            n -= static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

void give_back_mode(int when) {
    write_raw(paste_off, sizeof paste_off - 1);
    set_mode(session.saved, when);
}

bool in_foreground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// The default action of `sig` (for a signal that ends the program, its
// end), with our handler back in place if the program goes on.
void default_action(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    struct sigaction ours;
    sigaction(sig, &dfl, &ours);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    sigaction(sig, &ours, nullptr);
}

void plain_mode_back(int when);

// The signals that end the run, crashes included: the terminal's own mode
// first, then the hint row taken away and the cursor on a row of its own,
// for whatever the shell writes next.  The plain reader only has its
// NOFLSH to put back, and writes nothing.
void on_crash(int sig) {
    const int err = errno;
    if (session.plain) {
        plain_mode_back(TCSANOW);
    } else {
        give_back_mode(TCSANOW);
        const int now = session.leaving_now;
        write_raw(session.leaving[now], static_cast<std::size_t>(session.leaving_len[now]));
    }
    default_action(sig);
    errno = err;
}

void on_ending_signal(int sig) {
    if (session.defer_ending) {
        session.ending = sig;
        return;
    }
    on_crash(sig);
}

// A program in the background leaves the terminal to the one in front.
void on_suspend(int sig) {
    const int err = errno;
    if (in_foreground()) give_back_mode(TCSADRAIN);
    default_action(sig);  // on continuing, on_continue takes the mode back
    errno = err;
}

void on_continue(int) {
    const int err = errno;
    if (in_foreground()) set_mode(session.editing, TCSADRAIN);
    session.continued = 1;
    errno = err;
}

void on_resize(int) { session.resized = 1; }

// Installed only where the action is the default one: an ignored signal
// stays ignored, and a handler of the sanitizers stays theirs.  A window
// change and a continuation interrupt a read of the keys, so that they are
// taken in at once; the others let an interrupted call go on.  The plain
// reader takes only those that end the run, SIGINT aside (its own).
void install_handlers(bool plain = false) {
    stack_t ss{};
    ss.ss_sp = session.crash_stack;
    ss.ss_size = sizeof session.crash_stack;
    session.stack_installed = sigaltstack(&ss, &session.previous_stack) == 0;
    bool* installed = session.installed;
    struct sigaction* previous_actions = session.previous_actions;
    for (std::size_t i = 0; i < std::size(handlers); ++i) {
        installed[i] = false;
        const bool ends = handlers[i].handler == on_ending_signal || handlers[i].handler == on_crash;
        if ((plain && (!ends || handlers[i].sig == SIGINT)) ||
            sigaction(handlers[i].sig, nullptr, &previous_actions[i]) != 0 ||
            previous_actions[i].sa_handler != SIG_DFL || (previous_actions[i].sa_flags & SA_SIGINFO))
            continue;
        struct sigaction sa {};
        sa.sa_handler = handlers[i].handler;
        const bool wakes = handlers[i].sig == SIGWINCH || handlers[i].sig == SIGCONT;
        sa.sa_flags = (wakes ? 0 : SA_RESTART) | (session.stack_installed ? SA_ONSTACK : 0);
        sigemptyset(&sa.sa_mask);
        installed[i] = sigaction(handlers[i].sig, &sa, nullptr) == 0;
    }
}

// The signals the layer handles, held back while the terminal's mode and
// the handlers change together, so that none comes in between (the
// editor's mode with no handler left to give it back) and dies of its
// default action there; a held one is taken once both have changed.
class signals_held {
public:
    signals_held() {
        sigset_t set;
        sigemptyset(&set);
        for (const signal_handler& h : handlers) sigaddset(&set, h.sig);
        sigprocmask(SIG_BLOCK, &set, &before_);
    }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;
    ~signals_held() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

private:
    sigset_t before_;
};

void remove_handlers() {
    for (std::size_t i = 0; i < std::size(handlers); ++i) {
        if (session.installed[i]) sigaction(handlers[i].sig, &session.previous_actions[i], nullptr);
        session.installed[i] = false;
    }
    if (session.stack_installed) sigaltstack(&session.previous_stack, nullptr);
    session.stack_installed = false;
}

// The editor's mode, from the one the session found: no line discipline,
// no echo, no signal keys, no extensions, and the bytes typed exactly as
// they come (CR stays CR, LF stays LF); output processing and flow control
// stay as the user had them.
termios editing_mode(const termios& found) {
    termios m = found;
    m.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    m.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    m.c_cc[VMIN] = 1;
    m.c_cc[VTIME] = 0;
    return m;
}

// The signal keys keep the meaning the saved mode gave them, and only
// while its isig was on.
editor_signal_keys signal_keys(const termios& found) {
    editor_signal_keys keys;
    if (!(found.c_lflag & ISIG)) return keys;
    auto key = [&](int index) {
        const cc_t c = found.c_cc[index];
        return c == _POSIX_VDISABLE ? -1 : static_cast<int>(c);
    };
    keys.intr = key(VINTR);
    keys.quit = key(VQUIT);
    keys.susp = key(VSUSP);
    return keys;
}

// The window's size; a size of 0 is unknown.
void read_window_size() {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0) ws = winsize{};
    session.columns = ws.ws_col;
    session.rows = ws.ws_row;
}

// The window's size read again, for a change no SIGWINCH told of: with no
// controlling terminal none comes.  One ioctl; the line is drawn again
// only when the size changed.
void check_window_size() {
    const int columns = session.columns, rows = session.rows;
    read_window_size();
    if (session.columns != columns || session.rows != rows)
        editor_resize(session.ed, session.columns, session.rows, session.out);
}

// The editor's mode back after a suspension or after another program set
// the terminal to its line mode, and bracketed paste on again.
void take_mode_back() {
    set_mode(session.editing, TCSADRAIN);
    write_raw(paste_on, sizeof paste_on - 1);
}

// ---------------------------------------------------------------------------
// The hint row

// The core's question carried to the hinter, called only once typing has
// paused (never while keys are waiting), and its answer carried back.
void ask_hinter() {
    session.hint.clear();
    const bool some = session.hinter(editor_text(session.ed), session.hint);
    editor_hint_answer(session.ed, some ? std::string_view(session.hint) : std::string_view{}, session.out);
    show();
}

// ---------------------------------------------------------------------------
// Keys

void end_by_signal(int sig);

// A signal that ends the run, a new window size and a continuation, taken
// in between keys.
void serve_signals() {
    if (session.ending) {
        const int sig = session.ending;
        session.ending = 0;
        end_by_signal(sig);
    }
    if (session.continued) {
        // The window may have changed while the program was stopped.
        session.continued = 0;
        session.resized = 0;
        take_mode_back();
        read_window_size();
        editor_continue_at(session.ed, session.columns, session.rows, session.out);
    }
    if (session.resized) {
        session.resized = 0;
        read_window_size();
        editor_resize(session.ed, session.columns, session.rows, session.out);
    }
    show();
}

// Waits until a key can be read or `wait_ms` has passed; false when the
// time ran out.  A signal wakes the wait and is served.
bool wait_for_key(int wait_ms) {
    for (;;) {
        serve_signals();
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const bool hint = editor_hint_shown(session.ed);
        session.defer_ending = hint;
        const int n = ::poll(&p, 1, hint ? std::min(wait_ms, mode_check_ms) : wait_ms);
        session.defer_ending = 0;
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return true;  // the read reports it
    }
}

// Another program may have set the terminal to its line mode.
void keep_mode() {
    termios now;
    if (session.held && tcgetattr(STDIN_FILENO, &now) == 0 && (now.c_lflag & ICANON))
        take_mode_back();
}

// Reads every key that is waiting, waiting for one if there is none; false
// at the end of the input.  In the foreground the wait is a poll that looks
// at the terminal's mode now and then; in the background the read itself
// waits, and fails or stops the program at once as the terminal says.  A
// window change or a continuation interrupts either.  A descriptor left
// non-blocking by another program is waited for the same way.
bool read_keys() {
    for (;;) {
        if (in_foreground() && !wait_for_key(mode_check_ms)) {
            keep_mode();
            continue;
        }
        serve_signals();
        const long n = vemo_read(STDIN_FILENO, session.keys, sizeof session.keys);
        if (n > 0) {
            session.key_at = 0;
            session.key_end = static_cast<std::size_t>(n);
            // The keys are drawn for the window as it is now.
            check_window_size();
            show();
            return true;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // In the background nothing has waited yet: a read that would
            // block must not spin.
            vemo_wait_readable(STDIN_FILENO);
            continue;
        }
        // The message goes on a row of its own under the line, with no
        // hint row left behind.
        const int err = errno;
        editor_finish(session.ed, session.out);
        session.out += "\r\n";
        show();
        sys_read_failed(err);
    }
}

bool ignored(int sig) {
    struct sigaction now;
    return sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

// Whether the core may show the tip is asked first, so that the keys are
// looked for only at the session's first prompt.
void begin_line() {
    check_window_size();
    const bool waiting = editor_tip_due(session.ed, session.prompt) &&
                         (session.key_at < session.key_end || wait_for_key(0));
    editor_begin(session.ed, session.prompt, session.out, waiting);
    show();
}

// The program ends as the signal would end it, the line finished and its
// hint row erased first.  If it goes on instead (the signal is blocked or
// handled), so does the session, on an empty line.
void end_by_signal(int sig) {
    editor_finish(session.ed, session.out);
    char leaving[64];
    session.out.append(leaving, editor_leaving(session.ed, leaving, sizeof leaving));
    show();
    terminal_end();
    raise(sig);
    session.held = true;
    install_handlers();
    take_mode_back();
    editor_redraw(session.ed, session.out);
    show();
}

void suspend() {
    editor_hide_hint(session.ed, session.out);
    show();
    give_back_mode(TCSADRAIN);
    raise(SIGTSTP);
    // Continued, or never stopped (a process group without job control):
    // the editor's mode either way.
    session.continued = 0;
    session.resized = 0;
    take_mode_back();
    read_window_size();
    editor_continue_at(session.ed, session.columns, session.rows, session.out);
    show();
}

// ---------------------------------------------------------------------------
// The plain reader at a terminal

void on_plain_interrupt(int) { session.plain_interrupt = 1; }

// The terminal's mode for the plain reader: the one it found, and the
// typed line kept in the queue when Ctrl-C comes, so that it can be told
// apart from an empty one.
void plain_mode() {
    termios now;
    if (tcgetattr(STDIN_FILENO, &now) != 0 || (now.c_lflag & NOFLSH)) return;
    now.c_lflag |= NOFLSH;
    set_mode(now, TCSADRAIN);
}

// NOFLSH as the plain reader found it; async-signal-safe.
void plain_mode_back(int when) {
    termios now;
    if (tcgetattr(STDIN_FILENO, &now) == 0 && !(session.plain_saved.c_lflag & NOFLSH) && (now.c_lflag & NOFLSH)) {
        now.c_lflag &= ~static_cast<tcflag_t>(NOFLSH);
        set_mode(now, when);
    }
}

void plain_end() {
    if (!session.plain) return;
    const signals_held held;
    sigaction(SIGINT, &session.plain_previous, nullptr);
    remove_handlers();
    plain_mode_back(TCSADRAIN);
    session.plain = false;
}

// Ctrl-C came.  What was typed of the line is still queued: a read in the
// terminal's non-canonical mode takes it (and any whole lines typed ahead)
// without waiting.  Something typed: dropped, and the prompt on a new row;
// nothing: the run ends as the signal ends it.
void plain_interrupted() {
    session.plain_interrupt = 0;
    termios now;
    if (tcgetattr(STDIN_FILENO, &now) != 0) return;
    termios take = now;
    take.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    take.c_cc[VMIN] = 0;
    take.c_cc[VTIME] = 0;
    bool typed = false;
    {
        // The handlers put back only NOFLSH: a signal that ends the run
        // waits until the line mode is back.
        const signals_held held;
        set_mode(take, TCSANOW);
        char dropped[256];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, dropped, sizeof dropped);
            if (n > 0) {
                typed = true;
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        set_mode(now, TCSANOW);
    }
    if (typed) {
        err_text("\n");
        err_text(session.prompt);
        return;
    }
    plain_end();
    raise(SIGINT);  // the default action: the end
    // A SIGINT blocked (as nothing in the program does): the reader goes on.
    terminal_plain_start();
}

}  // namespace

void terminal_plain_start() {
    if (session.plain || session.active) return;
    termios found;
    if (tcgetattr(STDIN_FILENO, &found) != 0 || !(found.c_lflag & ISIG) || !(found.c_lflag & ICANON)) return;
    struct sigaction now;
    if (sigaction(SIGINT, nullptr, &now) != 0 || now.sa_handler != SIG_DFL || (now.sa_flags & SA_SIGINFO)) return;
    // No SA_RESTART: a Ctrl-C interrupts the read of the line at once.
    struct sigaction sa {};
    sa.sa_handler = on_plain_interrupt;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGINT, &sa, &session.plain_previous) != 0) return;
    session.plain_saved = found;
    session.plain = true;
    install_handlers(true);
    plain_mode();
}

void terminal_plain_before_read() {
    if (!session.plain) return;
    if (session.plain_interrupt) plain_interrupted();
    // A program run while this one was stopped may have set the mode.
    plain_mode();
}

bool terminal_start(std::string_view prompt) {
    if (session.active) return true;
    const char* term = std::getenv("TERM");
    if (term && std::strcmp(term, "dumb") == 0) return false;
    termios found;
    if (tcgetattr(STDIN_FILENO, &found) != 0) return false;
    read_window_size();
    // The prompt and the cursor after it must fit on a row.
    if (session.columns > 0 && static_cast<std::size_t>(session.columns) <= prompt.size()) return false;
    session.saved = found;
    session.editing = editing_mode(found);
    {
        const signals_held held;
        set_mode(session.editing, TCSADRAIN);
        termios now;
        if (tcgetattr(STDIN_FILENO, &now) != 0 || (now.c_lflag & ICANON)) {
            set_mode(found, TCSADRAIN);
            return false;
        }
        session.held = true;
        install_handlers();
    }
    write_raw(paste_on, sizeof paste_on - 1);
    editor_start(session.ed, signal_keys(found), session.columns, session.rows);
    editor_use_hints(session.ed, session.hinter != nullptr, session.tip);
    session.prompt = prompt;
    session.active = true;
    return true;
}

bool terminal_active() { return session.active; }

void terminal_set_prompt(std::string_view prompt) { session.prompt = prompt; }

bool terminal_read_line(std::string_view& line) {
    keep_mode();
    begin_line();
    for (;;) {
        editor_event ev = editor_event::more;
        if (session.key_at < session.key_end) {
            serve_signals();
            std::size_t used = 0;
            ev = editor_feed(session.ed, session.keys + session.key_at, session.key_end - session.key_at,
                             used, session.out);
            session.key_at += used;
            show();
        } else if (editor_pending_times_out(session.ed) && !wait_for_key(escape_wait_ms)) {
            ev = editor_timeout(session.ed, session.out);
            show();
        } else if (editor_hint_wanted(session.ed) && session.hinter && !wait_for_key(editor_hint_pause_ms)) {
            ask_hinter();
            continue;
        } else if (!read_keys()) {
            // The terminal hung up: what was typed of the line goes with it.
            editor_hide_hint(session.ed, session.out);
            show();
            return false;
        }
        switch (ev) {
        case editor_event::more:
        case editor_event::hint_key:  // the core's own business
            break;
        case editor_event::line:
        case editor_event::partial:
        case editor_event::eof:
            editor_finish(session.ed, session.out);
            show();
            if (ev == editor_event::eof) return false;
            line = editor_line(session.ed);
            return true;
        case editor_event::interrupt:
        case editor_event::quit: {
            // An ignored signal: nothing happens, and editing goes on.
            const int sig = ev == editor_event::interrupt ? SIGINT : SIGQUIT;
            if (!ignored(sig)) end_by_signal(sig);
            break;
        }
        case editor_event::suspend:
            suspend();
            break;
        }
    }
}

void terminal_end() {
    plain_end();
    if (!session.held) return;
    // A run that ends in the middle of a line (a failure) takes its hint
    // row away too.  Erasing it needs memory for the bytes, and writing
    // them may flush standard output first: without the memory the row
    // stays; a failed flush was reported by the writer, which keeps the
    // failure for the run's status.  The terminal gets its mode back either
    // way.
    try {
        editor_hide_hint(session.ed, session.out);
        show();
    } catch (const std::bad_alloc&) {
        session.out.clear();
    } catch (const vemo_exit_request&) {
        session.out.clear();
    }
    const signals_held held;
    remove_handlers();
    give_back_mode(TCSADRAIN);
    session.held = false;
}

void terminal_stop() {
    if (!session.active) return;
    terminal_end();
    editor_stop(session.ed);
    const terminal_hint_fn hinter = session.hinter;
    const std::string_view tip = session.tip;
    session = terminal_session{};
    session.hinter = hinter;
    session.tip = tip;
}

void terminal_reset() {
    terminal_stop();
    session.hinter = nullptr;
    session.tip = {};
}

void terminal_set_hinter(terminal_hint_fn fn) { session.hinter = fn; }
void terminal_set_tip(std::string_view tip) { session.tip = tip; }
