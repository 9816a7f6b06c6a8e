// The line editor in process: a terminal session on a pseudo-terminal whose
// slave side is standard input and standard error for the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lines.h"
#include "support.h"
#include "sys.h"

using namespace vt;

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
    bool in_line_mode() const {
        termios mode;
        return tcgetattr(slave_, &mode) == 0 && (mode.c_lflag & ICANON);
    }

    int master = -1;

private:
    int slave_ = -1;
    int saved_in_ = -1;
    int saved_err_ = -1;
    bool ok_ = false;
};

class TerminalTest : public fresh_state {};

#ifdef VEMO_HAVE_LIBEDIT
// Ending the editor frees all it made (LeakSanitizer looks at the end of the
// test program), and the terminal has its own mode back.
TEST_F(TerminalTest, AnEditorStartedAndEndedLeavesNothingBehind) {
    on_terminal t;
    ASSERT_TRUE(t.ok());
    for (int session = 0; session < 3; ++session) {
        ASSERT_TRUE(lines_start_editor());
        EXPECT_FALSE(t.in_line_mode());
        lines_reset();
        EXPECT_TRUE(t.in_line_mode());
    }
}

// What lines_read hands over from a session on `t` after `keys` are typed.
std::string read_line(const on_terminal& t, const std::string& keys) {
    EXPECT_TRUE(t.type(keys));
    char buf[256];
    const std::size_t n = lines_read(stdin, buf, sizeof buf);
    return std::string(buf, n);
}

// The editor's copies of a line (its bytes and its history entry) grow with
// the longest line so far and come from the allocation seam; when they
// cannot, the run ends with the out-of-memory message.
TEST_F(TerminalTest, TheEditorsCopyOfALineComesFromTheSeam) {
    on_terminal t;
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(lines_start_editor());
    EXPECT_EQ(read_line(t, "1\n"), "1\n");
    EXPECT_EQ(read_line(t, "123456789\n"), "123456789\n");
    EXPECT_EQ(read_line(t, "22\x04"), "22");  // Ctrl-D hands it over without a newline
    EXPECT_EQ(read_line(t, "\n"), "\n");
    t.shown();
    struct budget_case {
        long budget;
        const char* what;
    };
    for (const budget_case c : {budget_case{0, "the bytes"}, budget_case{1, "the history entry"}}) {
        SCOPED_TRACE(c.what);
        // Longer than every line so far, so both copies must grow.
        ASSERT_TRUE(t.type(std::string(300, '7') + "\n"));
        vemo_alloc_budget = c.budget;
        int status = -1;
        char buf[512];
        try {
            lines_read(stdin, buf, sizeof buf);
        } catch (const vemo_exit_request& e) {
            status = e.status;
        }
        vemo_alloc_budget = -1;
        EXPECT_EQ(status, 2);
        const std::string shown = t.shown();
        EXPECT_NE(shown.find("vemo: out of memory\r\n"), std::string::npos) << shown;
    }
    lines_reset();
}
#endif

}  // namespace
