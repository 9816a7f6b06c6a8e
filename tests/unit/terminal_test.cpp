// The line editor in process: a terminal session on a pseudo-terminal whose
// slave side is standard input and standard error for the test.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <sys/ioctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lines.h"
#include "terminal.h"
#include "support.h"
#include "vt_model.h"
#include "sys.h"

using namespace vt;

// A signal raised just before or just after the program's next tcsetattr,
// which is this one (it comes before the system's in the search order):
// a signal that comes while the session changes the terminal's mode.
struct signal_at_mode_change {
    int sig = 0;
    bool after = false;
};
static signal_at_mode_change at_next_mode_change;

extern "C" int tcsetattr(int fd, int when, const termios* mode) noexcept {
    using tcsetattr_fn = int (*)(int, int, const termios*);
    static const auto next = reinterpret_cast<tcsetattr_fn>(dlsym(RTLD_NEXT, "tcsetattr"));
    const signal_at_mode_change s = at_next_mode_change;
    at_next_mode_change = {};
    if (s.sig && !s.after) raise(s.sig);
    const int done = next(fd, when, mode);
    if (s.sig && s.after) raise(s.sig);
    return done;
}

namespace {

// Descriptors 0 and 2 on a new terminal for the life of the object; the
// test types at `master` and reads there what the program shows.
class on_terminal {
public:
    on_terminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        char name[64];
        if (ptsname_r(master, name, sizeof name) != 0) return;
        slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) return;
        saved_in_ = dup(STDIN_FILENO);
        saved_err_ = dup(STDERR_FILENO);
        std::fflush(stderr);
        ok_ = saved_in_ >= 0 && saved_err_ >= 0 && dup2(slave_, STDIN_FILENO) == STDIN_FILENO &&
              dup2(slave_, STDERR_FILENO) == STDERR_FILENO;
    }
    on_terminal(const on_terminal&) = delete;
    on_terminal& operator=(const on_terminal&) = delete;
    ~on_terminal() {
        std::fflush(stderr);
        if (saved_in_ >= 0) dup2(saved_in_, STDIN_FILENO), close(saved_in_);
        if (saved_err_ >= 0) dup2(saved_err_, STDERR_FILENO), close(saved_err_);
        std::clearerr(stdin);
        if (slave_ >= 0) close(slave_);
        if (master >= 0) close(master);
    }
    bool ok() const { return ok_; }

    bool type(const std::string& keys) const {
        return write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }
    // Everything shown so far.
    std::string shown() const {
        std::string all;
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 100) > 0) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            all.append(buf, static_cast<std::size_t>(n));
        }
        return all;
    }
    bool in_line_mode() const { return mode().c_lflag & ICANON; }
    termios mode() const {
        termios mode{};
        tcgetattr(slave_, &mode);
        return mode;
    }

    int master = -1;

private:
    int slave_ = -1;
    int saved_in_ = -1;
    int saved_err_ = -1;
    bool ok_ = false;
};

class TerminalTest : public fresh_state {};

// Types the steps' keys at the master, each after its pause, while it reads
// what the program shows there, until the object is destroyed.
class typist {
public:
    struct step {
        int pause_ms;
        std::string keys;
    };
    typist(int master, std::vector<step> steps) : master_(master) {
        thread_ = std::thread([this, steps = std::move(steps)] {
            for (const step& s : steps) {
                read_for(s.pause_ms);
                if (write(master_, s.keys.data(), s.keys.size()) < 0) return;
            }
            while (!done_) read_for(10);
        });
    }
    typist(const typist&) = delete;
    typist& operator=(const typist&) = delete;
    ~typist() { stop(); }
    // Everything shown, once the typing has ended.
    std::string shown() {
        stop();
        return shown_;
    }

private:
    void read_for(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return;
            char buf[4096];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) return;
            shown_.append(buf, static_cast<std::size_t>(n));
        }
    }
    void stop() {
        if (!thread_.joinable()) return;
        done_ = true;
        thread_.join();
    }
    int master_;
    std::string shown_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// What lines_read hands over, one call.
std::string read_once() {
    char buf[512];
    const std::size_t n = lines_read(stdin, buf, sizeof buf);
    return std::string(buf, n);
}

int open_descriptors() {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) != -1) ++n;
    return n;
}

// Ending the editor frees all it made (LeakSanitizer looks at the end of the
// test program), opens nothing, and the terminal has its own mode back.
TEST_F(TerminalTest, AnEditorStartedAndEndedLeavesNothingBehind) {
    on_terminal t;
    ASSERT_TRUE(t.ok());
    const termios before = t.mode();
    const int descriptors = open_descriptors();
    for (int session = 0; session < 3; ++session) {
        ASSERT_TRUE(terminal_start("d "));
        EXPECT_FALSE(t.in_line_mode());
        EXPECT_EQ(open_descriptors(), descriptors);
        {
            typist keys(t.master, {{0, "1+2\n"}});
            EXPECT_EQ(read_once(), "1+2\n");
        }
        lines_reset();
        EXPECT_TRUE(t.in_line_mode());
        const termios after = t.mode();
        EXPECT_TRUE(before.c_iflag == after.c_iflag && before.c_oflag == after.c_oflag &&
                    before.c_lflag == after.c_lflag &&
                    std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) == 0);
    }
    EXPECT_EQ(open_descriptors(), descriptors);
}

// Ctrl-D at the end of a line hands it over without a newline, and keys
// typed ahead, read together with the line before them, are kept for the
// lines after it.
TEST_F(TerminalTest, LinesAreHandedOverAsTyped) {
    on_terminal t;
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(terminal_start("d "));
    typist keys(t.master, {{0, "22\x04"}, {100, "3\n4\n\t\xff\n"}});
    EXPECT_EQ(read_once(), "22");
    EXPECT_EQ(read_once(), "3\n");
    EXPECT_EQ(read_once(), "4\n");
    EXPECT_EQ(read_once(), "\t\xff\n");
    lines_reset();
}

void read_a_line(void*) { read_once(); }

// The editor's memory comes from the allocation seam; when it cannot have
// it, the keys that need it are refused with the bell and the session
// goes on: a short line needs none beyond what the editor holds.
TEST_F(TerminalTest, TheEditorsMemoryComesFromTheSeam) {
    on_terminal t;
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(terminal_start("d "));
    typist keys(t.master, {{0, std::string(3000, '7')}, {100, "\x15" "1\n"}});
    vemo_alloc_budget = 0;
    EXPECT_EQ(read_once(), "1\n");
    vemo_alloc_budget = -1;
    lines_end(0);
    const std::string shown = keys.shown();
    EXPECT_NE(shown.find('\a'), std::string::npos) << shown;
    EXPECT_EQ(shown.find("77"), std::string::npos) << shown;
    EXPECT_TRUE(t.in_line_mode());
    lines_reset();
}

// What the terminal was sent, without the turning on and off of bracketed
// paste, which the screen model does not take.
std::string without_paste_mode(std::string text) {
    for (const char* mode : {"\x1b[?2004h", "\x1b[?2004l"})
        for (std::size_t at; (at = text.find(mode)) != std::string::npos;) text.erase(at, 8);
    return text;
}

// A hinter for the tests: the hint is "=" and the line; every call is kept.
std::vector<std::string> hinted;
bool test_hinter(std::string_view line, editor_bytes& text) {
    hinted.emplace_back(line);
    if (line.empty()) return false;
    text.assign(1, '=');
    text.append(line.data(), line.size());
    return true;
}

// The hint is worked out only once typing pauses: never for keys that are
// waiting, and never while the hint is off (Ctrl-O).
TEST_F(TerminalTest, TheHintWaitsForAPauseInTyping) {
    on_terminal t;
    ASSERT_TRUE(t.ok());
    hinted.clear();
    terminal_set_hinter(test_hinter);
    ASSERT_TRUE(terminal_start("d "));
    terminal_set_prompt("d ");
    std::string shown;
    {
        typist keys(t.master, {{0, "12"}, {200, "3"}, {200, "\x0f"}, {200, "4"}, {200, "\x0f"},
                               {200, "5\n"}});
        EXPECT_EQ(read_once(), "12345\n");
        shown = keys.shown();
    }
    EXPECT_EQ(hinted, (std::vector<std::string>{"12", "123", "1234"}));
    EXPECT_NE(shown.find("=123"), std::string::npos) << shown;
    // Once the line is handed over, the screen shows it and nothing of the
    // hint row: the cursor stands at the start of the row under it.
    vtm::screen screen(80, 24);
    screen.feed(without_paste_mode(shown));
    EXPECT_EQ(screen.error, "");
    EXPECT_EQ(screen.text(0), "d 12345");
    EXPECT_EQ(screen.text(1), "");
    EXPECT_EQ(screen.y, 1);
    EXPECT_EQ(screen.x, 0);
    // Keys typed together, Enter among them: no hint at all.
    hinted.clear();
    {
        typist keys(t.master, {{0, "6+7\n"}});
        EXPECT_EQ(read_once(), "6+7\n");
    }
    EXPECT_TRUE(hinted.empty());
    lines_reset();
}

// What a session on a window of 80x3 shows for two lines typed with pauses,
// with and without a hinter.
std::string two_lines_on_three_rows(terminal_hint_fn hinter) {
    on_terminal t;
    if (!t.ok()) return "no terminal";
    winsize size{3, 80, 0, 0};
    ioctl(t.master, TIOCSWINSZ, &size);
    hinted.clear();
    terminal_set_hinter(hinter);
    if (!terminal_start("d ")) return "no editor";
    terminal_set_prompt("d ");
    typist keys(t.master, {{0, "12"}, {200, "3\n"}, {100, "4"}, {200, "\n"}});
    read_once();
    read_once();
    lines_reset();
    return keys.shown();
}

// On the bottom row the screen scrolls once when a line begins, to make
// room for the hint row, and never at a key; after Enter the screen, its
// scrolled rows included, is what it is without the hint.
TEST_F(TerminalTest, TheHintRowLeavesTheScreenAsWithoutIt) {
    const std::string with = two_lines_on_three_rows(test_hinter);
    EXPECT_EQ(hinted, (std::vector<std::string>{"12", "4"}));
    const std::string without = two_lines_on_three_rows(nullptr);
    vtm::screen a(80, 3), b(80, 3);
    for (vtm::screen* s : {&a, &b}) s->feed("x\r\n\r\n");  // the cursor on the bottom row
    a.feed(without_paste_mode(with));
    b.feed(without_paste_mode(without));
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(b.error, "");
    EXPECT_NE(with.find("=12"), std::string::npos) << with;
    EXPECT_EQ(a.scrolled, b.scrolled);
    for (long r = 0; r < 3; ++r) EXPECT_EQ(a.text(r), b.text(r)) << "row " << r;
    EXPECT_EQ(b.text(1), "d 4");
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.x, b.x);
}

// A run that ends in the middle of a line (here a failed read) leaves no
// hint row behind, and its message stands on a row of its own.
TEST_F(TerminalTest, AFailureTakesTheHintRowAway) {
    on_terminal t;
    ASSERT_TRUE(t.ok());
    terminal_set_hinter(test_hinter);
    ASSERT_TRUE(terminal_start("d "));
    terminal_set_prompt("d ");
    typist keys(t.master, {{0, "12"}});
    vemo_read_fault = {1, EIO};  // the read after "12", once the hint is shown
    EXPECT_EQ(vemo_guarded(read_a_line, nullptr), 2);
    lines_end(0);
    const std::string shown = keys.shown();
    EXPECT_NE(shown.find("=12"), std::string::npos) << "no hint was shown: " << shown;
    vtm::screen screen(80, 24);
    screen.feed(without_paste_mode(shown));
    EXPECT_EQ(screen.error, "");
    EXPECT_EQ(screen.text(0), "d 12");
    EXPECT_EQ(screen.text(1), "vemo: error reading input: Input/output error");
    EXPECT_EQ(screen.text(2), "");
    lines_reset();
}

// A signal that ends the run while a hint is on the screen: the row is
// erased first, then the signal takes its course.  The session runs in a
// child of its own, which makes the terminal its controlling terminal.
void hinted_until_killed(int master) {
    setsid();
    ioctl(STDIN_FILENO, TIOCSCTTY, 0);
    terminal_set_hinter(test_hinter);
    terminal_set_prompt("d ");
    if (!terminal_start("d ")) _exit(3);
    if (write(master, "12", 2) != 2) _exit(4);
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(getpid(), SIGTERM);
    }).detach();
    read_once();
    _exit(5);
}

TEST_F(TerminalTest, ASignalThatEndsTheRunTakesTheHintRowAway) {
    on_terminal t;
    ASSERT_TRUE(t.ok());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) hinted_until_killed(t.master);
    std::string shown;
    int status = 0;
    for (;;) {
        pollfd p{t.master, POLLIN, 0};
        char buf[4096];
        if (poll(&p, 1, 100) > 0) {
            const ssize_t n = read(t.master, buf, sizeof buf);
            if (n > 0) shown.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (waitpid(child, &status, WNOHANG) == child) break;
    }
    shown += t.shown();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_NE(shown.find("=12"), std::string::npos) << "no hint was shown: " << shown;
    vtm::screen screen(80, 24);
    screen.feed(without_paste_mode(shown));
    EXPECT_EQ(screen.error, "");
    EXPECT_EQ(screen.text(0), "d 12");
    EXPECT_EQ(screen.text(1), "");
    EXPECT_TRUE(t.in_line_mode());
}

// A signal that ends the run and comes while the mode changes, just after
// the start has set the editor's, just before the end gives the
// terminal's back, or while the plain reader reads the queue after Ctrl-C
// in a mode of its own, still ends it with the terminal's own mode.
TEST_F(TerminalTest, ASignalWhileTheModeChangesFindsItGivenBack) {
    enum class change { start, end, plain };
    const struct {
        const char* when;
        change at;
    } cases[] = {{"after the editor's mode is set", change::start},
                 {"before the mode is given back", change::end},
                 {"while the plain reader takes the queue", change::plain}};
    for (const auto& c : cases) {
        on_terminal t;
        ASSERT_TRUE(t.ok());
        const termios before = t.mode();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.at == change::plain) {
                terminal_plain_start();
                raise(SIGINT);  // as Ctrl-C would
                at_next_mode_change = {SIGTERM, true};
                terminal_plain_before_read();
                _exit(5);
            }
            if (c.at == change::start) at_next_mode_change = {SIGTERM, true};
            if (!terminal_start("d ")) _exit(3);
            at_next_mode_change = {SIGTERM, false};
            terminal_end();
            _exit(4);
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << c.when << ": status " << status;
        const termios after = t.mode();
        EXPECT_TRUE(before.c_iflag == after.c_iflag && before.c_lflag == after.c_lflag &&
                    std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) == 0)
            << c.when;
        t.shown();
    }
}

// The tip stands under the session's first prompt until the first key, and
// never again; there is none with an empty prompt or a window of one row.
TEST_F(TerminalTest, TheTipIsShownOnceBeforeTheFirstKey) {
    const std::string tip = "tip: h for help";
    struct tip_case {
        const char* prompt;
        unsigned short rows;
        bool shown;
    };
    for (const tip_case c : {tip_case{"d ", 24, true}, tip_case{"", 24, false}, tip_case{"d ", 1, false}}) {
        SCOPED_TRACE(std::string("prompt \"") + c.prompt + "\", rows " + std::to_string(c.rows));
        on_terminal t;
        ASSERT_TRUE(t.ok());
        winsize size{c.rows, 80, 0, 0};
        ASSERT_EQ(ioctl(t.master, TIOCSWINSZ, &size), 0);
        terminal_set_tip(tip);
        ASSERT_TRUE(terminal_start(c.prompt));
        terminal_set_prompt(c.prompt);
        std::string first, second;
        {
            typist keys(t.master, {{150, "1\n"}});
            EXPECT_EQ(read_once(), "1\n");
            first = keys.shown();
        }
        {
            typist keys(t.master, {{150, "2\n"}});
            EXPECT_EQ(read_once(), "2\n");
            second = keys.shown();
        }
        EXPECT_EQ(first.find(tip) != std::string::npos, c.shown) << first;
        EXPECT_EQ(second.find(tip), std::string::npos) << second;
        lines_reset();
    }
}

// TERM=dumb, and a window too narrow for the prompt: the plain reader.
TEST_F(TerminalTest, ThePlainReaderWhereTheEditorCannotWork) {
    on_terminal t;
    ASSERT_TRUE(t.ok());
    const char* term = std::getenv("TERM");
    const std::string saved = term ? term : "";
    setenv("TERM", "dumb", 1);
    EXPECT_FALSE(terminal_start("d "));
    if (term)
        setenv("TERM", saved.c_str(), 1);
    else
        unsetenv("TERM");
    winsize narrow{24, 2, 0, 0};
    ASSERT_EQ(ioctl(t.master, TIOCSWINSZ, &narrow), 0);
    EXPECT_FALSE(terminal_start("d "));
    EXPECT_TRUE(terminal_start(""));
    lines_reset();
    EXPECT_TRUE(t.in_line_mode());
}

}  // namespace
