// libFuzzer harness: runs the whole program in process on each input.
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
//   byte 1        the allocation limit, when bit 2 is set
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
// Bytes 0xf8 to 0xfc of the typed text are not typed; each waits until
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
//         continues it 10 ms later (in a run whose text has this byte the
//         editor's handler for SIGTSTP is in, and the terminal has no
//         suspend key, so that no Ctrl-Z stops it with nobody to wake it;
//         SIGINT and SIGQUIT keep their default action there, but blocked,
//         so that the editor's ^C and ^\ raise them, and the run goes on
//         as a program that blocks them would)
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
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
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

// What the helper thread and the run share.  The helper owns `master` once
// it runs and may close it (then -1).
struct terminal_line {
    int master = -1;
    int slave = -1;
    int done = -1;     // an eventfd, written when the run is over
    std::string keys;  // the text and its ending
    std::size_t ending = 0;  // where the ending begins in `keys`
    pthread_t program{};     // the thread that runs the program
};

// The bytes of the typed text that are not typed (see the top).
constexpr unsigned char first_control = 0xf8, last_control = 0xfd, stop_key = 0xfd;
constexpr int most_pauses = 8;

__attribute__((no_sanitize("coverage"))) bool is_control(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= first_control && u <= last_control;
}

// Whether the program has read every key typed so far.
__attribute__((no_sanitize("coverage"))) bool keys_taken(const terminal_line& t) {
    int pending = 0;
    return ioctl(t.slave, FIONREAD, &pending) == 0 && pending == 0;
}

// Carries out the control byte at keys[at] once the keys before it are
// read; returns how many bytes it used.
__attribute__((no_sanitize("coverage"))) std::size_t control(terminal_line& t, std::size_t at, int& pauses) {
    const auto c = static_cast<unsigned char>(t.keys[at]);
    for (int i = 0; i < 2000 && !keys_taken(t); ++i) usleep(50);
    switch (c) {
    case 0xf8:
    case 0xf9:
        if (pauses++ < most_pauses) usleep(c == 0xf8 ? 20000 : 80000);
        return 1;
    case 0xfa: {
        const auto b = at + 1 < t.keys.size() ? static_cast<unsigned char>(t.keys[at + 1]) : 0u;
        winsize size{static_cast<unsigned short>(3 + b % 22), static_cast<unsigned short>(20 + b * 7 % 61), 0, 0};
        ioctl(t.slave, TIOCSWINSZ, &size);
        pthread_kill(t.program, SIGWINCH);
        return at + 1 < t.keys.size() ? 2 : 1;
    }
    case 0xfb:
        pthread_kill(t.program, SIGCONT);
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
    default: {
        if (pauses++ >= most_pauses) return 1;
        const pid_t program = getpid();
        const pid_t waker = fork();
        if (waker == 0) {
            usleep(10000);
            kill(program, SIGCONT);
            _exit(0);
        }
        if (waker < 0) return 1;
        pthread_kill(t.program, SIGTSTP);
        int status;
        while (waitpid(waker, &status, 0) < 0 && errno == EINTR) {
        }
        return 1;
    }
    }
}

// The helper is kept out of the coverage map: how its loop goes depends on
// timing, not on the input.
__attribute__((no_sanitize("coverage"))) bool run_is_over(const terminal_line& t, int wait_ms) {
    pollfd p{t.done, POLLIN, 0};
    return ::poll(&p, 1, wait_ms) > 0;
}

__attribute__((no_sanitize("coverage"))) void hang_up(terminal_line& t) {
    close(t.master);
    t.master = -1;
}

__attribute__((no_sanitize("coverage"))) void type_keys(terminal_line* t) {
    // The editor holds the terminal once its line mode is off.
    for (int i = 0; i < 1000; ++i) {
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

// Descriptors 0 and 2 on a new terminal for the duration of a run.
class terminal_run {
public:
    // False when the terminal cannot be had.
    bool open(const std::string& text) {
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
        line_.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (line_.master < 0 || grantpt(line_.master) != 0 || unlockpt(line_.master) != 0) return fail();
        char name[64];
        if (ptsname_r(line_.master, name, sizeof name) != 0) return fail();
        line_.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (line_.slave < 0) return fail();
        termios mode;
        if (tcgetattr(line_.slave, &mode) != 0) return fail();
        mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
        stops_ = text.find(static_cast<char>(stop_key)) != std::string::npos;
        if (stops_) mode.c_cc[VSUSP] = _POSIX_VDISABLE;
        // From 3x20 to 24x80, so that lines longer than the screen are
        // within the typed text's reach.
        const auto len = static_cast<unsigned short>(text.size() % 1342);
        winsize size{static_cast<unsigned short>(3 + len % 22),
                     static_cast<unsigned short>(20 + len / 22), 0, 0};
        if (tcsetattr(line_.slave, TCSANOW, &mode) != 0 || ioctl(line_.slave, TIOCSWINSZ, &size) != 0)
            return fail();
        line_.program = pthread_self();
        line_.done = eventfd(0, EFD_CLOEXEC);
        if (line_.done < 0) return fail();
        saved_in_ = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        saved_err_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        std::fflush(stderr);
        if (dup2(line_.slave, STDIN_FILENO) < 0 || dup2(line_.slave, STDERR_FILENO) < 0) {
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
        helper_ = std::thread(type_keys, &line_);
        return true;
    }

    // Ends the helper, puts the descriptors back and closes the terminal.
    void close() {
        std::fflush(stderr);
        const std::uint64_t one = 1;
        if (write(line_.done, &one, sizeof one) != sizeof one) std::abort();
        helper_.join();
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (std::size_t i = 0; i < std::size(signal_keys); ++i) sigaction(signal_keys[i], &ignore, nullptr);
        if (stops_) pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
        for (std::size_t i = 0; i < std::size(signal_keys); ++i) sigaction(signal_keys[i], &saved_actions_[i], nullptr);
        restore();
        std::clearerr(stdin);
        fail();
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
        saved_in_ = saved_err_ = -1;
    }

    bool fail() {
        for (int* fd : {&line_.master, &line_.slave, &line_.done}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
        return false;
    }

    static constexpr int signal_keys[] = {SIGINT, SIGQUIT, SIGTSTP};
    struct sigaction saved_actions_[std::size(signal_keys)] {};
    terminal_line line_;
    bool stops_ = false;  // the text stops the program (0xfd)
    sigset_t saved_mask_{};
    std::thread helper_;
    int saved_in_ = -1;
    int saved_err_ = -1;
};

}  // namespace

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
    if (mode == 3) {
        fuzz_hint_setup(!(flags & (4 | 16 | 32)));
        if (!terminal.open(text)) return 0;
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

    in_run = true;
    vemo_main(static_cast<int>(argv.size() - 1), argv.data());
    in_run = false;

    vemo_reset();  // the editor lets go of the terminal
    if (mode == 3) terminal.close();
    if (memory) {
        stdin = saved_stdin;
        std::fclose(memory);
    }
    if (fd >= 0) close(fd);
    return 0;
}
