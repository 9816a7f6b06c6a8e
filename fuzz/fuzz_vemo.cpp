// libFuzzer harness: runs the whole program in process on each input (or,
// at a terminal, in a child process when byte 1 asks for it).
//
// Input layout:
//   byte 0        0xff: the line editor's core alone, driven by the rest of
//                 the input (fuzz_editor.cpp; with VEMO_FUZZ_EDITOR=1 in
//                 the environment every input goes there); otherwise
//                 bits 0-1: how the text reaches the program: standard input
//                 from a memory stream (0), a named file (1), the words of
//                 an expression after the option letter e (2), or typed at
//                 a terminal (3): see below;
//                 bit 2: limit the number of allocations to byte 1;
//                 bit 3: repeat a fragment of the text (three bytes follow);
//                 bit 4: fail a read, bit 5: fail a write (two bytes follow);
//                 bits 6-7: the error of the failing call: EIO, EINTR,
//                 EAGAIN or ENOSPC
//   byte 1        the allocation limit, when bit 2 is set; at a terminal
//                 without it, how the run goes (see below): bit 0, in a
//                 child process; bit 1, TERM=dumb; bit 2, a change of the
//                 terminal's mode fails, the one after bits 4-5 of them,
//                 with EIO or (bit 6) EINTR; bit 3, standard output on the
//                 terminal too
//   [3 bytes]     with bit 3: e, s, l: the l + 1 bytes of the text from
//                 offset s are repeated in place, up to a text of 1 MiB, so
//                 that short inputs reach the long-input paths (buffer
//                 growth, long numbers, names and comments): e % 16 + 1 times
//                 for e below 240, else 2^(e - 235) times (32 to 2^20).  A
//                 long text costs a hundred short ones, so only a few runs
//                 have one.
//   [2 bytes]     with bit 4 or 5: the number of calls before the failing
//                 one, little-endian
//   up to '\n'    the option word's letters (at most 32 bytes)
//   the rest      the input text
// The allocation limit counts allocations of every kind made during the run:
// those of the program's seam and every operator new (which throws
// std::bad_alloc when the limit is reached).  Every run starts from the
// start-up state, and every way the program ends (quit, a fatal scanner
// error, a missing file, an exception) comes back as a status.
//
// At a terminal (mode 3), standard input and standard error are the slave side
// of a pseudo-terminal opened for the run, so the program reads through its
// line editor: the terminal layer reads the keys that are waiting in one go
// and hands them to the core together.  Only the first 8 KiB of the text
// are typed, and at most 8 of its ^Y (a later one is typed as 'y': three
// keys double a line): a key that breaks the incremental search's match (^R) looks
// for the pattern again in every history line, so a text that keeps
// recalling and growing long lines and searching them costs more than its
// length (6, 12, 24 and 49 KiB of it take 0.2, 0.8, 7.5 and 45 s in this
// build); longer texts reach the long input paths through the other modes,
// and the core's own mode drives the editor with no terminal.  A helper
// thread waits until the editor holds the terminal (or 50 ms, when it does
// not take it), so that no key reaches the terminal's own line mode first;
// then it types the text at the master, and reads and drops what the program
// shows there, so that neither side can block the other however long the text.
// The text is ended by a newline (when it does not end with one) and a Ctrl-D
// on the empty line; if the program still reads once every key has been taken
// (a key that quotes or begins a sequence swallowed the end), the ending is
// typed twice more and then the master is closed, which the program reads as
// the end of the input.  The window's size comes from the length of the text,
// from 3 rows of 20 columns to 24 of 80, so that typed lines longer than the
// screen are common.  Descriptors 0 and 2 are put back after the run, and
// the terminal dies with it.
//
// Bytes 0xf8 to 0xfe of the typed text are not typed; each waits until
// the program has read every key typed before it, then:
//   0xf8  no key for 20 ms: the hint is worked out (fuzz_hint.cpp checks it
//         against what Enter prints for the line, and hands the child's
//         coverage back)
//   0xf9  no key for 80 ms: a key sequence cut short times out as well
//   0xfa  the window changes to the size of the next byte, and SIGWINCH
//   0xfb  SIGCONT, as after the program was stopped and continued
//   0xfc  another program puts the terminal into its line mode, and no key
//         comes for 300 ms (the editor looks at the mode every 250 ms)
//   0xfd  SIGTSTP: the program stops, and a process of the harness's
//         continues it 10 ms after it stops (in a run whose text has this byte the
//         editor's handler for SIGTSTP is in, and the terminal has no
//         suspend key, so that no Ctrl-Z stops it with nobody to wake it;
//         SIGINT and SIGQUIT keep their default action there, but blocked,
//         so that the editor's ^C and ^\ raise them, and the run goes on
//         as a program that blocks them would)
//   0xfe  in a run in a child, the signal of `sent_signals` that the next
//         byte picks (an ending one, a crash, SIGWINCH, SIGCONT, SIGTSTP);
//         elsewhere the two bytes are passed over
// At most 8 pauses a run are made (0xf8, 0xf9, 0xfc, 0xfd); later ones
// are passed over.  The
// signals go to the thread that runs the program, as the kernel would send
// them to the process, so that they interrupt its wait for keys.  The
// terminal does no flow control (a typed ^S
// would stop its output for good) and TERM is xterm, so that a run does not
// depend on the environment.  Its signal keys are on, and the editor raises
// their signals itself (the terminal is nobody's controlling terminal, so
// the kernel sends none): SIGINT, SIGQUIT and SIGTSTP are ignored during a
// terminal run (unless it stops the program, 0xfd below), which the editor
// answers by editing on.  Sanitizer reports go to the standard error the
// process started with; libFuzzer's own messages written during a run (a
// timeout) reach it only with -close_fd_mask=2.
//
// A run in a child (byte 1, bit 0) is the program as a shell starts it: a
// process of its own whose controlling terminal is the pseudo-terminal, in
// its foreground, with every signal at its default action and none
// blocked.  Its keys raise their signals through the terminal (the plain
// reader's ^C and ^\), the master's close hangs it up, and 0xfe sends it
// signals that may end it; its process group is orphaned, so SIGTSTP does
// not stop it (0xfd sends SIGTSTP and, 10 ms later, SIGCONT).  This thread
// types the keys; the child's coverage is kept however it ends
// (fuzz_coverage.cpp).  A change of the terminal's mode (byte 1, bit 2)
// fails in the program's tcsetattr, which the harness puts in front of the
// system's; with EIO the terminal keeps its mode, as one that will not take
// the editor's.
//
// Every run at a terminal is checked once it is over: it ended with a
// status the program gives (0, 1 or 2), or, in a child, died of a signal
// that was sent or that its keys raise (^C, ^\, the hang-up); the
// terminal has the mode it had before the run (unless another program's
// mode, 0xfc, may have come after the program's, or the terminal refused a
// later change); and when the keys are nothing but lines of text (see
// plain_lines) and nothing failed on purpose, standard output and the
// status are those of the same lines read from a stream.  A failed check
// aborts, a finding like any other.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz_coverage.h"
#include "fuzz_hint.h"
#include "sys.h"
#include "vemo.h"

namespace {

// Allocations are counted only while the program runs, and only on its thread.
thread_local bool in_run = false;

constexpr std::size_t repeat_limit = 1 << 20;
constexpr std::size_t typed_limit = 1 << 13;
constexpr int fault_errors[4] = {EIO, EINTR, EAGAIN, ENOSPC};

// Reads the bytes of the header; a missing byte reads as 0.
struct header_reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
    unsigned next() { return at < size ? data[at++] : 0u; }
};

// The text with its fragment [start, start + len) repeated `times` times in
// place, the result at most repeat_limit bytes.  Built by doubling, so that
// the harness's own instrumented loops stay short.
std::string repeat_fragment(const std::string& text, std::size_t start, std::size_t len, std::size_t times) {
    if (start >= text.size()) return text;
    len = std::min(len, text.size() - start);
    std::size_t rest = text.size() - len;
    if (rest >= repeat_limit) return text;
    const std::size_t total = len * std::max<std::size_t>(1, std::min(times, (repeat_limit - rest) / len));
    std::string run = text.substr(start, len);
    run.reserve(total);
    while (run.size() * 2 <= total) run += run;
    run.append(run, 0, total - run.size());
    return text.substr(0, start) + run + text.substr(start + len);
}

// The words of an expression text: split at every blank and zero byte.
void split_words(const std::string& text, std::vector<std::string>& words) {
    std::size_t from = 0;
    for (;;) {
        std::size_t at = text.find_first_of(std::string_view(" \0", 2), from);
        words.push_back(text.substr(from, at - from));
        if (at == std::string::npos) return;
        from = at + 1;
    }
}

// Takes one allocation from the budget of a run; false when it is used up.
bool counted_allocation() {
    if (!in_run || vemo_alloc_budget < 0) return true;
    if (vemo_alloc_budget == 0) return false;
    --vemo_alloc_budget;
    return true;
}

void* allocate(std::size_t size) {
    if (!counted_allocation()) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* allocate_nothrow(std::size_t size) noexcept {
    return counted_allocation() ? std::malloc(size ? size : 1) : nullptr;
}

// ---------------------------------------------------------------------------
// A terminal for one run

// How a run at a terminal goes: byte 1 when the allocation limit is off.
struct terminal_kind {
    bool child = false;            // bit 0: in a child, at its controlling terminal
    bool dumb = false;             // bit 1: TERM=dumb, the plain reader
    bool mode_fault = false;       // bit 2: a mode change of the program's fails
    bool out_at_terminal = false;  // bit 3: standard output on the terminal too
    int fault_after = 0;           // bits 4-5: the changes before the failing one
    int fault_error = EIO;         // bit 6: EINTR instead
};

terminal_kind read_kind(unsigned b) {
    terminal_kind k;
    k.child = b & 1;
    k.dumb = b & 2;
    k.mode_fault = b & 4;
    k.out_at_terminal = b & 8;
    k.fault_after = static_cast<int>(b >> 4 & 3);
    k.fault_error = b & 64 ? EINTR : EIO;
    return k;
}

// What the helper (or, for a run in a child, the harness's thread) and the
// run share.  The typist owns `master` once it runs and may close it (then
// -1).
struct terminal_line {
    int master = -1;
    int slave = -1;
    int done = -1;     // readable once the run is over: an eventfd, or the child's pidfd
    std::string keys;  // the text and its ending
    std::size_t ending = 0;  // where the ending begins in `keys`
    pthread_t program{};     // the thread that runs the program
    pid_t child = -1;        // or the process, for a run in a child
    int continued = -1;      // a byte from the waker after each continuation it sends
    bool plain = false;      // the terminal's line mode reads: nobody takes the terminal
    std::uint64_t sent = 0;  // bit s: signal s was sent
    std::atomic<bool> hung_up{false};  // the typist closed the master
};

// The bytes of the typed text that are not typed (see the top).
constexpr unsigned char first_control = 0xf8, last_control = 0xfe, stop_key = 0xfd, line_mode_key = 0xfc;
constexpr int most_pauses = 8;
// The signals of 0xfe, by its next byte.
constexpr int sent_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGWINCH, SIGCONT, SIGTSTP, SIGUSR1, SIGUSR2,
                                SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ, SIGSEGV,  SIGABRT, SIGBUS,  SIGFPE,  SIGILL};

__attribute__((no_sanitize("coverage"))) bool is_control(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= first_control && u <= last_control;
}

// Whether the program has read every key typed so far.
__attribute__((no_sanitize("coverage"))) bool keys_taken(const terminal_line& t) {
    int pending = 0;
    return ioctl(t.slave, FIONREAD, &pending) == 0 && pending == 0;
}

// As the kernel would send it to the process: to the thread that runs the
// program, so that it interrupts the wait for keys, or to the child.
__attribute__((no_sanitize("coverage"))) void send_signal(terminal_line& t, int sig) {
    t.sent |= std::uint64_t{1} << sig;
    if (t.child > 0)
        kill(t.child, sig);
    else
        pthread_kill(t.program, sig);
}

// Carries out the control byte at keys[at] once the keys before it are
// read; returns how many bytes it used.
__attribute__((no_sanitize("coverage"))) std::size_t control(terminal_line& t, std::size_t at, int& pauses) {
    const auto c = static_cast<unsigned char>(t.keys[at]);
    const bool has_next = at + 1 < t.keys.size();
    const auto next = has_next ? static_cast<unsigned char>(t.keys[at + 1]) : 0u;
    // Keys written to the master reach the terminal's queue a moment
    // later: an empty queue counts once it is seen empty twice.
    for (int i = 0, empty = 0; i < 2000 && empty < 2; ++i) {
        empty = keys_taken(t) ? empty + 1 : 0;
        usleep(50);
    }
    switch (c) {
    case 0xf8:
    case 0xf9:
        if (pauses++ < most_pauses) usleep(c == 0xf8 ? 20000 : 80000);
        return 1;
    case 0xfa: {
        winsize size{static_cast<unsigned short>(3 + next % 22), static_cast<unsigned short>(20 + next * 7 % 61), 0, 0};
        ioctl(t.slave, TIOCSWINSZ, &size);
        send_signal(t, SIGWINCH);
        return has_next ? 2 : 1;
    }
    case 0xfb:
        send_signal(t, SIGCONT);
        return 1;
    case 0xfc: {
        if (pauses++ >= most_pauses) return 1;
        termios mode;
        if (tcgetattr(t.slave, &mode) == 0) {
            mode.c_lflag |= ICANON | ECHO;
            tcsetattr(t.slave, TCSANOW, &mode);
        }
        usleep(300000);
        return 1;
    }
    case 0xfe:
        // A signal from outside; only a child can die of it.
        if (t.child > 0) send_signal(t, sent_signals[next % std::size(sent_signals)]);
        return has_next ? 2 : 1;
    default: {
        if (pauses++ >= most_pauses) return 1;
        if (t.child > 0) {
            // Its process group is orphaned: the kernel does not stop it.
            send_signal(t, SIGTSTP);
            usleep(10000);
            send_signal(t, SIGCONT);
            return 1;
        }
        // The waker continues the program (this thread with it); the keys
        // after this one come once it has, or once it is plain that no stop
        // came (the signal was blocked, or the process group is orphaned).
        if (t.continued < 0) return 1;
        const auto drain = [&t] {
            char told[64];
            while (read(t.continued, told, sizeof told) > 0) {
            }
        };
        drain();
        send_signal(t, SIGTSTP);
        pollfd p{t.continued, POLLIN, 0};
        while (::poll(&p, 1, 50) < 0 && errno == EINTR) {
        }
        drain();
        return 1;
    }
    }
}

// Whether the thread whose /proc stat file is `stat_path` is stopped by a
// signal.  For the waker: async-signal-safe calls only.
__attribute__((no_sanitize("coverage"))) bool task_stopped(const char* stat_path) {
    const int fd = ::open(stat_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512];
    const ssize_t n = read(fd, text, sizeof text);
    ::close(fd);
    // The state follows the command's name, which is in parentheses and may
    // hold any byte.
    ssize_t at = n;
    while (at > 0 && text[at - 1] != ')') --at;
    return at > 0 && at + 1 < n && text[at + 1] == 'T';
}

// The waker of a run whose text stops the program (0xfd): a process that
// looks at the program's thread every millisecond and continues it 10 ms
// after it finds it stopped, for as long as the run lasts.  It does not
// wait for the stop the typist asks for: the editor's handler stops the
// program by raising SIGTSTP again, and on a busy machine that can come
// after any fixed delay, with nobody left to continue it.  Returns its
// pid, or -1; `continued` gets the read side of the pipe it tells on.
__attribute__((no_sanitize("coverage"))) pid_t start_waker(pid_t program, pid_t task, int& continued) {
    int told[2];
    if (pipe2(told, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    char stat_path[64];
    std::snprintf(stat_path, sizeof stat_path, "/proc/%d/task/%d/stat", static_cast<int>(program),
                  static_cast<int>(task));
    const pid_t waker = fork();
    if (waker == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != program) _exit(0);
        // Nothing of the run stays open here: a copy of the master would
        // keep the terminal from hanging up when the typist closes it.
        const auto keep = static_cast<unsigned>(told[1]);
        if ((keep > 3 && close_range(3, keep - 1, 0) != 0) || close_range(keep + 1, ~0u, 0) != 0) _exit(0);
        const timespec tick{0, 1000000}, pause{0, 10000000};
        for (;;) {
            nanosleep(&tick, nullptr);
            if (!task_stopped(stat_path)) continue;
            nanosleep(&pause, nullptr);
            kill(program, SIGCONT);
            if (write(told[1], "", 1) < 0) {
                // a full pipe already tells it
            }
        }
    }
    ::close(told[1]);
    if (waker < 0) {
        ::close(told[0]);
        return -1;
    }
    continued = told[0];
    return waker;
}

// The typist is kept out of the coverage map: how its loop goes depends on
// timing, not on the input.
__attribute__((no_sanitize("coverage"))) bool run_is_over(const terminal_line& t, int wait_ms) {
    pollfd p{t.done, POLLIN, 0};
    return ::poll(&p, 1, wait_ms) > 0;
}

__attribute__((no_sanitize("coverage"))) void hang_up(terminal_line& t) {
    close(t.master);
    t.master = -1;
    t.hung_up = true;
}

__attribute__((no_sanitize("coverage"))) void type_keys(terminal_line* t) {
    // The editor holds the terminal once its line mode is off.
    for (int i = 0; i < 1000 && !t->plain; ++i) {
        termios mode;
        if (tcgetattr(t->slave, &mode) == 0 && !(mode.c_lflag & ICANON)) break;
        if (run_is_over(*t, 0)) return;
        usleep(50);
    }
    std::size_t at = 0;
    int endings = 0;
    int pauses = 0;
    char shown[4096];
    for (;;) {
        pollfd p[2] = {{t->done, POLLIN, 0}, {t->master, POLLIN, 0}};
        if (at < t->keys.size()) p[1].events |= POLLOUT;
        const int n = ::poll(p, t->master >= 0 ? 2 : 1, at < t->keys.size() ? -1 : 10);
        if (n < 0 && errno != EINTR) {
            if (t->master >= 0) hang_up(*t);
            run_is_over(*t, -1);
            return;
        }
        if (p[0].revents) return;
        if (t->master < 0) continue;
        // A master that fails is closed: the program reads the end of its
        // input, and nothing it writes can block.
        if (p[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            hang_up(*t);
            continue;
        }
        if (p[1].revents & POLLIN) {
            if (read(t->master, shown, sizeof shown) < 0 && errno != EAGAIN && errno != EINTR) hang_up(*t);
            continue;
        }
        if (p[1].revents & POLLOUT) {
            if (is_control(t->keys[at])) {
                at += control(*t, at, pauses);
                continue;
            }
            std::size_t n = std::min<std::size_t>(t->keys.size() - at, 4096);
            for (std::size_t i = 0; i < n; ++i)
                if (is_control(t->keys[at + i])) n = i;
            const ssize_t w = write(t->master, t->keys.data() + at, n);
            if (w > 0) at += static_cast<std::size_t>(w);
            continue;
        }
        if (n != 0) continue;
        // Every key is typed and nothing was shown for a while: if none is
        // left to take, the program waits for more.
        int pending = 0;
        if (ioctl(t->slave, FIONREAD, &pending) != 0 || pending > 0) continue;
        if (endings < 2) {
            ++endings;
            at = t->ending;
            continue;
        }
        hang_up(*t);
    }
}

// The typed lines as a stream would hold them, when the keys are nothing
// but lines of text (no key that edits, quotes or signals, none the
// terminal's line mode treats as one, no line too long for it): then the
// program must print the same for them at a terminal, through the editor
// or the plain reader, as from a stream.
bool plain_lines(const std::string& keys, std::size_t ending, std::string& lines) {
    lines.clear();
    std::size_t line = 0;
    for (std::size_t i = 0; i < ending; ++i) {
        const auto c = static_cast<unsigned char>(keys[i]);
        if (c == 0xfe) return false;
        if (c == 0xfa) {
            ++i;
            continue;
        }
        if (is_control(keys[i])) continue;
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return false;
        lines += keys[i];
        line = c == '\n' ? 0 : line + 1;
        if (line > 4000) return false;
    }
    return true;
}

// The changes of the terminal's mode that the program asks for (tcsetattr,
// only those made in a run, on its thread or in its child).  One of them
// can be made to fail: the one after `countdown` more, with `error`: EIO
// changes nothing, as a terminal that will not take the mode; EINTR is
// what an interrupting signal gives.  Read and written from the program's
// signal handlers too.
struct mode_fault_state {
    volatile std::sig_atomic_t countdown = -1;
    volatile std::sig_atomic_t error = 0;
};
mode_fault_state mode_fault;

// Descriptors 0 and 2 (and 1) on a new terminal for the duration of a run,
// in the program's thread or in a child process.
class terminal_run {
public:
    // The terminal and the keys to type; false when the terminal cannot be
    // had.
    bool open(const std::string& text, const terminal_kind& kind) {
        line_.keys = text.substr(0, typed_limit);
        // ^U ^Y ^Y doubles a line: as in the core's own mode, a run yanks
        // at most 8 times, and a later ^Y is typed as 'y'.
        std::size_t yanks = 0;
        for (auto& c : line_.keys) {
            if (c == '\x19' && ++yanks > 8) c = 'y';
        }
        if (!line_.keys.empty() && line_.keys.back() != '\n') line_.keys += '\n';
        line_.ending = line_.keys.size();
        line_.keys += '\x04';
        line_.plain = kind.dumb || (kind.mode_fault && kind.fault_error == EIO && kind.fault_after == 0);
        line_.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (line_.master < 0 || grantpt(line_.master) != 0 || unlockpt(line_.master) != 0) return fail();
        char name[64];
        if (ptsname_r(line_.master, name, sizeof name) != 0) return fail();
        line_.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (line_.slave < 0) return fail();
        termios mode;
        if (tcgetattr(line_.slave, &mode) != 0) return fail();
        mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
        stops_ = !kind.child && text.find(static_cast<char>(stop_key)) != std::string::npos;
        if (stops_) mode.c_cc[VSUSP] = _POSIX_VDISABLE;
        // From 3x20 to 24x80, so that lines longer than the screen are
        // within the typed text's reach.
        const auto len = static_cast<unsigned short>(text.size() % 1342);
        winsize size{static_cast<unsigned short>(3 + len % 22),
                     static_cast<unsigned short>(20 + len / 22), 0, 0};
        if (tcsetattr(line_.slave, TCSANOW, &mode) != 0 || ioctl(line_.slave, TIOCSWINSZ, &size) != 0 ||
            tcgetattr(line_.slave, &before_) != 0)
            return fail();
        return true;
    }

    // For a run in the program's thread: the descriptors put on the
    // terminal (descriptor 1 on `out`, -1 to leave it), its signal keys'
    // signals set as the top says, and the helper started.
    bool attach(int out) {
        line_.program = pthread_self();
        if (stops_ && (waker_ = start_waker(getpid(), gettid(), line_.continued)) < 0) return fail();
        line_.done = eventfd(0, EFD_CLOEXEC);
        if (line_.done < 0) return fail();
        saved_in_ = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        saved_err_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (out >= 0) saved_out_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        std::fflush(stderr);
        if (dup2(line_.slave, STDIN_FILENO) < 0 || dup2(line_.slave, STDERR_FILENO) < 0 ||
            (out >= 0 && dup2(out, STDOUT_FILENO) < 0)) {
            restore();
            return fail();
        }
        std::clearerr(stdin);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        sigemptyset(&plain.sa_mask);
        sigset_t held;
        sigemptyset(&held);
        for (std::size_t i = 0; i < std::size(signal_keys); ++i) {
            sigaction(signal_keys[i], nullptr, &saved_actions_[i]);
            if (!stops_) {
                sigaction(signal_keys[i], &ignore, nullptr);
            } else {
                sigaction(signal_keys[i], &plain, nullptr);
                if (signal_keys[i] != SIGTSTP) sigaddset(&held, signal_keys[i]);
            }
        }
        // The helper inherits the mask: a signal key's signal stays
        // pending in every thread, and is dropped at the end of the run.
        pthread_sigmask(SIG_BLOCK, &held, &saved_mask_);
        attached_ = true;
        helper_ = std::thread(type_keys, &line_);
        return true;
    }

    // Ends the helper, puts the descriptors back and closes the terminal.
    void close() {
        if (attached_) {
            std::fflush(stderr);
            const std::uint64_t one = 1;
            if (write(line_.done, &one, sizeof one) != sizeof one) std::abort();
            helper_.join();
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            for (std::size_t i = 0; i < std::size(signal_keys); ++i) sigaction(signal_keys[i], &ignore, nullptr);
            if (stops_) pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
            for (std::size_t i = 0; i < std::size(signal_keys); ++i)
                sigaction(signal_keys[i], &saved_actions_[i], nullptr);
            restore();
            std::clearerr(stdin);
            attached_ = false;
        }
        fail();
    }

    // Runs the program in a child that has the terminal as its controlling
    // terminal (so that it is in the foreground, and the terminal's signal
    // keys and its hang-up signal it), with every signal at its default
    // action, descriptor 1 on `out`, and types the keys from this thread.
    // Returns the child's wait status, or -1 when it could not be started
    // (or no wait for its end could be had).
    int run_child(std::vector<char*>& argv, int out, const terminal_kind& kind) {
        const bool shared = coverage_prepare();
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return -1;
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(ready[0]);
            if (shared) coverage_share_in_child();
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
            if (setsid() < 0 || ioctl(line_.slave, TIOCSCTTY, 0) != 0) _exit(127);
            if (dup2(line_.slave, STDIN_FILENO) < 0 || dup2(line_.slave, STDERR_FILENO) < 0 ||
                dup2(out, STDOUT_FILENO) < 0)
                _exit(127);
            ::close(line_.master);
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            for (int sig = 1; sig < NSIG; ++sig)
                if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            std::clearerr(stdin);
            setenv("TERM", kind.dumb ? "dumb" : "xterm", 1);
            in_run = true;
            // Nothing is typed or sent before the child is what the run
            // says it is.
            if (write(ready[1], "", 1) != 1) _exit(127);
            ::close(ready[1]);
            _exit(vemo_main(static_cast<int>(argv.size() - 1), argv.data()));
        }
        ::close(ready[1]);
        if (pid < 0) {
            ::close(ready[0]);
            return -1;
        }
        line_.child = pid;
        line_.done = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        // libFuzzer's timer interrupts the wait every second.
        pollfd p{ready[0], POLLIN, 0};
        int n;
        while ((n = ::poll(&p, 1, 10000)) < 0 && errno == EINTR) {
        }
        char byte;
        const bool started = n > 0 && read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        const bool watched = line_.done >= 0 && started;
        if (watched)
            type_keys(&line_);
        else
            kill(pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (shared) coverage_take_from_child();
        // A child that never became the program tells nothing about it.
        return watched ? status : -1;
    }

    const terminal_line& line() const { return line_; }

    // Whether the terminal's mode is the one the run found; true when it
    // can no longer be told (the terminal hung up).
    bool mode_kept() const {
        termios now;
        if (line_.hung_up || tcgetattr(line_.slave, &now) != 0) return true;
        return now.c_iflag == before_.c_iflag && now.c_oflag == before_.c_oflag &&
               now.c_cflag == before_.c_cflag && now.c_lflag == before_.c_lflag &&
               std::memcmp(now.c_cc, before_.c_cc, sizeof now.c_cc) == 0;
    }

private:
    static void put_back(int saved, int fd) {
        if (saved < 0) {
            ::close(fd);  // it was closed before the run
            return;
        }
        dup2(saved, fd);
        ::close(saved);
    }

    void restore() {
        put_back(saved_in_, STDIN_FILENO);
        put_back(saved_err_, STDERR_FILENO);
        if (saved_out_ >= 0) put_back(saved_out_, STDOUT_FILENO);
        saved_in_ = saved_err_ = saved_out_ = -1;
    }

    bool fail() {
        if (waker_ > 0) {
            kill(waker_, SIGKILL);
            while (waitpid(waker_, nullptr, 0) < 0 && errno == EINTR) {
            }
            waker_ = -1;
        }
        for (int* fd : {&line_.master, &line_.slave, &line_.done, &line_.continued}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
        return false;
    }

    static constexpr int signal_keys[] = {SIGINT, SIGQUIT, SIGTSTP};
    struct sigaction saved_actions_[std::size(signal_keys)] {};
    terminal_line line_;
    termios before_{};    // the terminal's mode before the run
    bool stops_ = false;  // the text stops the program (0xfd)
    bool attached_ = false;
    pid_t waker_ = -1;  // see start_waker
    sigset_t saved_mask_{};
    std::thread helper_;
    int saved_in_ = -1;
    int saved_err_ = -1;
    int saved_out_ = -1;
};

// The checks of a run at a terminal end here.
[[noreturn]] void finding(const char* what, const std::string& detail) {
    std::fprintf(stderr, "fuzz_vemo: %s%s\n", what, detail.c_str());
    std::abort();
}

// The program run in this thread on `text` from a stream (mode 0): its
// standard output in `out`, its status returned.  Standard error goes
// nowhere.
int run_from_stream(const std::vector<std::string>& words, const std::string& text, std::string& out) {
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (auto& w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    FILE* memory = text.empty() ? std::fopen("/dev/null", "r") : fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    const int out_fd = memfd_create("vemo-stream-output", MFD_CLOEXEC);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int saved_out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int saved_err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (!memory || out_fd < 0 || null < 0 || saved_out < 0 || saved_err < 0)
        finding("no stream for the comparison run", "");
    std::fflush(stderr);
    dup2(out_fd, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    FILE* saved_stdin = stdin;
    stdin = memory;
    vemo_reset();
    const int status = vemo_main(static_cast<int>(argv.size() - 1), argv.data());
    vemo_reset();
    stdin = saved_stdin;
    std::fclose(memory);
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    out = fuzz_read_all(out_fd);
    for (int fd : {out_fd, null, saved_out, saved_err}) ::close(fd);
    return status;
}

// What a run at a terminal must hold once it is over: it ended as the
// program ends (a status of 0, 1 or 2) or by a signal it was sent or its
// keys raise (^C, ^\, the hang-up), and it left the terminal in the mode it
// found.  True, with the typed lines in `lines`, when its standard output
// (in `out`) must be what the same lines give from a stream (compare_run).
bool check_terminal_run(const terminal_run& terminal, const terminal_kind& kind, int status, bool exited,
                        int out, std::string& lines) {
    const terminal_line& t = terminal.line();
    const std::string typed = t.keys.substr(0, t.ending);
    if (!exited) {
        std::uint64_t may = t.sent;
        if (typed.find('\x03') != std::string::npos) may |= std::uint64_t{1} << SIGINT;
        if (typed.find('\x1c') != std::string::npos) may |= std::uint64_t{1} << SIGQUIT;
        if (t.hung_up) may |= std::uint64_t{1} << SIGHUP;
        if (!(may >> status & 1)) finding("the program died of a signal it was not sent: ", strsignal(status));
    } else if (status < 0 || status > 2) {
        finding("the program ended with status ", std::to_string(status));
    }
    // Another program's mode (0xfc) may be written over the one the
    // program gave back; a terminal that refuses a later change may keep
    // the program's.
    const bool refused = kind.mode_fault && kind.fault_error == EIO && kind.fault_after > 0;
    if (typed.find(static_cast<char>(line_mode_key)) == std::string::npos && !refused && !terminal.mode_kept())
        finding("the terminal's mode is not the one the program found", "");
    return exited && out >= 0 && !t.hung_up && plain_lines(t.keys, t.ending, lines);
}

// Once the terminal is closed (no key or signal can reach this thread).
void compare_run(const std::vector<std::string>& words, const std::string& lines, int status, int out) {
    const std::string shown = fuzz_read_all(out);
    std::string expected;
    const int expected_status = run_from_stream(words, lines, expected);
    if (shown != expected || status != expected_status)
        finding("the lines typed print otherwise than from a stream: ",
                "status " + std::to_string(status) + " against " + std::to_string(expected_status) + "\n[" + shown +
                    "]\n[" + expected + "]");
}

}  // namespace

// Every tcsetattr of the process comes here (the program's through the
// fault above); the system's is the next one in the search order.
extern "C" int tcsetattr(int fd, int when, const termios* mode) noexcept {
    using tcsetattr_fn = int (*)(int, int, const termios*);
    static const auto next = reinterpret_cast<tcsetattr_fn>(dlsym(RTLD_NEXT, "tcsetattr"));
    if (in_run && mode_fault.countdown >= 0) {
        const std::sig_atomic_t left = mode_fault.countdown;
        mode_fault.countdown = left - 1;
        if (left == 0) {
            errno = mode_fault.error;
            return -1;
        }
    }
    return next(fd, when, mode);
}

// Every operator new of the process takes from the same budget as the
// program's allocation seam during a run.  All the forms are replaced, so
// that each delete meets a block of its own new.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

// Every input goes to the line editor's core (VEMO_FUZZ_EDITOR=1).
static bool editor_only = false;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* only = std::getenv("VEMO_FUZZ_EDITOR");
    editor_only = only && std::strcmp(only, "1") == 0;
    // While a run has a terminal on descriptor 2, a report written there
    // would be lost in it.
    const int err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (err >= 0) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(err)));
    setenv("TERM", "xterm", 1);
    // Results go nowhere; the program writes descriptor 1 itself.
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) return 1;
    close(null);
    return 0;
}

int fuzz_editor(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= 1 && (editor_only || data[0] == 0xff)) return fuzz_editor(data + 1, size - 1);
    if (size < 2) return 0;
    header_reader h{data, size, 0};
    const unsigned flags = h.next();
    const int mode = flags & 3;
    const long budget = h.next();
    std::size_t rep_times = 1, rep_start = 0, rep_len = 0;
    if (flags & 8) {
        unsigned e = h.next();
        rep_times = e < 240 ? e % 16 + 1 : std::size_t{1} << (e - 235);
        rep_start = h.next();
        rep_len = h.next() + 1;
    }
    long fault_at = 0;
    if (flags & 48) {
        fault_at = h.next();
        fault_at |= static_cast<long>(h.next()) << 8;
    }
    std::size_t i = h.at;
    std::string option = "-";
    while (i < size && data[i] != '\n' && option.size() <= 32) {
        if (data[i]) option += static_cast<char>(data[i]);
        ++i;
    }
    if (i < size && data[i] == '\n') ++i;
    std::string text(reinterpret_cast<const char*>(data + std::min(i, size)), size - std::min(i, size));
    if (flags & 8) text = repeat_fragment(text, rep_start, rep_len, rep_times);

    vemo_reset();
    std::vector<std::string> words{"vemo", option};
    FILE* saved_stdin = stdin;
    FILE* memory = nullptr;
    int fd = -1;
    terminal_run terminal;
    terminal_kind kind;
    int out = -1;  // the memory file that takes a terminal run's standard output
    if (mode == 3) {
        if (!(flags & 4)) kind = read_kind(budget);
        fuzz_hint_setup(!(flags & (4 | 16 | 32)));
        if (!terminal.open(text, kind)) return 0;
        if (!(flags & (4 | 16 | 32)) && !kind.out_at_terminal) out = memfd_create("vemo-output", MFD_CLOEXEC);
        const int shown = kind.out_at_terminal ? terminal.line().slave : out;
        if (!kind.child && !terminal.attach(shown)) {
            if (out >= 0) close(out);
            return 0;
        }
    } else if (mode == 2) {
        words[1] += 'e';
        split_words(text, words);
    } else if (mode == 1) {
        fd = memfd_create("vemo-input", 0);
        if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            if (fd >= 0) close(fd);
            return 0;
        }
        words.push_back("/proc/self/fd/" + std::to_string(fd));
    } else {
        memory = text.empty() ? std::fopen("/dev/null", "r") : fmemopen(text.data(), text.size(), "r");
        if (!memory) return 0;
        stdin = memory;
    }
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const vemo_fault fault{fault_at, fault_errors[flags >> 6]};
    if (flags & 16) vemo_read_fault = fault;
    if (flags & 32) vemo_write_fault = fault;
    if (flags & 4) vemo_alloc_budget = budget;
    mode_fault = {};
    if (kind.mode_fault) {
        mode_fault.countdown = kind.fault_after;
        mode_fault.error = kind.fault_error;
    }

    int status = 0;
    bool compare = false;
    std::string lines;
    if (mode == 3 && kind.child) {
        const int shown = kind.out_at_terminal ? terminal.line().slave : out >= 0 ? out : STDOUT_FILENO;
        const int wait_status = terminal.run_child(argv, shown, kind);
        if (wait_status >= 0) {
            const bool exited = WIFEXITED(wait_status);
            status = exited ? WEXITSTATUS(wait_status) : WTERMSIG(wait_status);
            compare = check_terminal_run(terminal, kind, status, exited, out, lines);
        }
    } else {
        in_run = true;
        status = vemo_main(static_cast<int>(argv.size() - 1), argv.data());
        in_run = false;
        if (mode == 3) compare = check_terminal_run(terminal, kind, status, true, out, lines);
    }
    mode_fault = {};

    vemo_reset();  // the editor lets go of the terminal
    if (mode == 3) terminal.close();
    if (compare) compare_run(words, lines, status, out);
    if (out >= 0) close(out);
    if (memory) {
        stdin = saved_stdin;
        std::fclose(memory);
    }
    if (fd >= 0) close(fd);
    return 0;
}
