// The program's seams to the system: diagnostics that need no memory, the
// last handler that turns any exception into a message, standard output
// under signals, non-blocking descriptors and injected faults, and injected
// read faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "grammar.h"
#include "patterns.h"
#include "support.h"
#include "sys.h"

using namespace vt;

// Every operator new of the test program is counted, so that a test can show
// that a call needs none.
namespace {
std::atomic<long> news{0};
}

void* operator new(std::size_t size) {
    ++news;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

class IoTest : public fresh_state {};

// A text of n bytes that shows where a byte was lost, doubled or moved.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

// Writes `text` through out_text in pieces of 1 to 997 bytes, with a few
// pieces larger than the buffer, then flushes.
void write_in_pieces(const std::string& text) {
    std::size_t i = 0, k = 0;
    while (i < text.size()) {
        std::size_t n = ++k % 50 == 0 ? 200000 : k % 997 + 1;
        n = std::min(n, text.size() - i);
        out_text(std::string_view(text).substr(i, n));
        i += n;
    }
    out_flush();
}

// ---------------------------------------------------------------------------
// Diagnostics

TEST_F(IoTest, DiagnosticsCopyNothingWhateverTheirSize) {
    const std::string shortname = "$x";
    const std::string longname = "$" + std::string(3000000, 'q');
    for (const std::string* name : {&shortname, &longname}) {
        long before = 0, after = 0;
        vemo_alloc_budget = 0;
        streams io = capture([&] {
            before = news;
            diag_with(msg::var_undefined, *name);
            diag_with(msg::var_alloc, *name);
            diag(msg::syntax_error);
            after = news;
        });
        vemo_alloc_budget = -1;
        EXPECT_EQ(after - before, 0) << name->size();
        EXPECT_EQ(io.err, "variable " + *name + " undefined\nunable to allocate vaiable " + *name +
                              "\nsyntax error\n");
    }
}

// ---------------------------------------------------------------------------
// The last handler

struct guarded_case {
    const char* name;
    void (*body)(void*);
    int status;
    const char* err;
};

void pending_then(void* what) {
    out_text("pending\n");
    switch (*static_cast<int*>(what)) {
    case 0: return;
    case 1: vemo_exit(3);
    case 2: throw std::bad_alloc();
    case 3: throw std::runtime_error("a broken invariant");
    default: throw 42;
    }
}

TEST_F(IoTest, NoExceptionLeavesTheGuardedRun) {
    const struct {
        int what;
        int status;
        const char* err;
    } cases[] = {
        {0, 0, ""},
        {1, 3, ""},
        {2, 2, "vemo: out of memory\n"},
        {3, 2, "vemo: internal error: a broken invariant\n"},
        {4, 2, "vemo: internal error: unknown exception\n"},
    };
    for (const auto& c : cases) {
        int status = -1;
        int what = c.what;
        streams io = capture([&] { status = vemo_guarded(pending_then, &what); });
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(io.err, c.err) << c.what;
        // what was written before is not lost
        EXPECT_EQ(io.out, "pending\n") << c.what;
        vemo_reset();
    }
}

// ---------------------------------------------------------------------------
// Standard output: faults injected through the seam

TEST_F(IoTest, InterruptedAndRefusedWritesAreRepeated) {
    const std::string text = pattern(700000);
    for (int error : {EINTR, EAGAIN}) {
        for (long countdown : {0L, 1L, 5L}) {
            vemo_reset();
            vemo_write_fault = {countdown, error};
            streams io = capture([&] { write_in_pieces(text); });
            EXPECT_EQ(vemo_write_fault.countdown, -1) << "the fault was not reached";
            EXPECT_EQ(io.err, "") << error << " at " << countdown;
            EXPECT_TRUE(io.out == text) << error << " at " << countdown << ": " << io.out.size() << " bytes";
        }
    }
}

TEST_F(IoTest, AFailedWriteIsReportedOnceAndEndsTheRun) {
    const std::string text = pattern(300000);
    vemo_write_fault = {1, EIO};  // the first buffer goes out, the second fails
    streams io = capture_exit([&] {
        for (std::size_t i = 0; i < text.size(); i += 100) out_text(std::string_view(text).substr(i, 100));
        out_flush();
    });
    EXPECT_EQ(io.exit_status, 2);
    EXPECT_EQ(io.err, "vemo: error writing standard output: Input/output error\n");
    // the first buffer, whole and once
    EXPECT_EQ(io.out.size(), 65500u);
    EXPECT_TRUE(text.compare(0, io.out.size(), io.out) == 0);
    // nothing more is written, and the failure is not reported again
    io = capture_exit([] {
        out_text("more");
        out_flush();
    });
    EXPECT_EQ(io.exit_status, 2);
    EXPECT_EQ(io.err, "");
    EXPECT_EQ(io.out, "");
}

// ---------------------------------------------------------------------------
// Standard output: a real pipe with a real signal storm or a non-blocking
// descriptor

// Standard output replaced by a pipe whose reader, a thread of its own, takes
// everything until the end; the pause between its reads keeps the pipe full
// so that the writer waits.
class piped_stdout {
public:
    explicit piped_stdout(bool nonblocking, std::chrono::microseconds pause) {
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        if (nonblocking) fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        saved_ = dup(STDOUT_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        reader_ = std::thread([this, fd = fds[0], pause] {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);  // signals go to the writer
            char buf[4096];
            for (;;) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0) {
                    got_.append(buf, static_cast<std::size_t>(n));
                    std::this_thread::sleep_for(pause);
                } else if (n == 0 || errno != EINTR) {
                    break;
                }
            }
            close(fd);
        });
    }
    // Gives standard output back and returns what the reader got.
    std::string finish() {
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        reader_.join();
        return got_;
    }

private:
    int saved_;
    std::thread reader_;
    std::string got_;
};

std::atomic<long> signals{0};
void count_signal(int) { ++signals; }

TEST_F(IoTest, ASignalStormDuringALargeOutputLosesAndDoublesNothing) {
    // A handler installed without SA_RESTART: every signal that arrives while
    // a write waits for the reader interrupts it (EINTR, or a short write).
    struct sigaction sa {}, old {};
    sa.sa_handler = count_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    const std::string text = pattern(6 << 20);
    signals = 0;
    piped_stdout pipe_out(false, std::chrono::microseconds(20));
    itimerval storm{{0, 50}, {0, 50}};
    setitimer(ITIMER_REAL, &storm, nullptr);
    bool ended = false;
    try {
        write_in_pieces(text);
    } catch (const vemo_exit_request&) {
        ended = true;
    }
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    std::string got = pipe_out.finish();
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_FALSE(ended);
    EXPECT_GT(signals.load(), 100);
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text);
}

TEST_F(IoTest, ANonBlockingPipeWithASlowReaderGetsEverything) {
    const std::string text = pattern(2 << 20);
    piped_stdout pipe_out(true, std::chrono::microseconds(100));
    bool ended = false;
    try {
        write_in_pieces(text);
    } catch (const vemo_exit_request&) {
        ended = true;
    }
    std::string got = pipe_out.finish();
    EXPECT_FALSE(ended);
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text);
}

// ---------------------------------------------------------------------------
// Reading: faults injected through the seam, on a descriptor and on a
// stream read with getc

TEST_F(IoTest, InjectedReadFaults) {
    const char* text = "1\n2+3\n";
    const struct {
        bool descriptor;
        long countdown;
        int error;
        const char* out;
        const char* err;
        int status;
    } cases[] = {
        {true, 0, EINTR, "1\n5\n\r", "", 0},  // an interrupted read is repeated
        {true, 1, EAGAIN, "1\n5\n\r", "", 0},  // a read that would block waits
        {false, 0, EINTR, "1\n5\n\r", "", 0},
        {false, 3, EAGAIN, "1\n5\n\r", "", 0},
        {true, 0, EIO, "", "vemo: error reading input: Input/output error\n", 2},
        {true, 1, EIO, "1\n5\n", "vemo: error reading input: Input/output error\n", 2},
        {false, 0, EIO, "", "vemo: error reading input: Input/output error\n", 2},
        {false, 2, EIO, "1\n", "vemo: error reading input: Input/output error\n", 2},
        {false, 5, EBADF, "1\n", "vemo: error reading input: Bad file descriptor\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.descriptor ? "descriptor" : "getc") + ", fault at " +
                     std::to_string(c.countdown));
        vemo_reset();
        std::FILE* f = c.descriptor ? std::tmpfile() : fmemopen(const_cast<char*>(text), 6, "r");
        ASSERT_NE(f, nullptr);
        if (c.descriptor) {
            std::fputs(text, f);
            std::rewind(f);
        }
        yyin = f;
        vemo_read_fault = {c.countdown, c.error};
        streams io = capture_exit([] {
            yyparse();
            out_text("\r");
        });
        EXPECT_EQ(vemo_read_fault.countdown, -1) << "the fault was not reached";
        EXPECT_EQ(io.out, c.out);
        EXPECT_EQ(io.err, c.err);
        EXPECT_EQ(io.exit_status.value_or(0), c.status);
        yyin = nullptr;
        std::fclose(f);
    }
}

}  // namespace
