// The hint row under the fuzzer, for the runs at a terminal (fuzz_vemo.cpp,
// mode 3).  Two things the in-process harness would otherwise miss:
//   - the hint's child ends with _exit, and its coverage with it: the
//     child copies its coverage counters into a shared block before its
//     record goes (hint_setup.child_ends), and the parent takes the larger
//     of each count once the record has come back, so the fuzzer sees the
//     child's paths as its own; a coverage build (VEMO_COVERAGE) has the
//     child write its profile there too;
//   - the property the row promises: every hint whose record came back is
//     checked against what Enter prints for its line from the same state.
//     A second child evaluates the line as the scanner gets it at Enter
//     (the line and its newline), with standard output and error in
//     memory files; the hint must be "= " and the last result line it
//     printed (then nothing or two blanks and the other forms) exactly when
//     Enter prints a result line, no help text, no diagnostic and does not
//     end the program; otherwise there must be none.  A mismatch aborts,
//     which the fuzzer reports as a finding.
#include "fuzz_hint.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "grammar.h"
#include "hint.h"
#include "patterns.h"
#include "sys.h"

// The inline 8-bit counters of -fsanitize-coverage, which the linker puts
// between these symbols, and the profile writer of a coverage build; each
// absent (null) in a build without them.
extern "C" {
__attribute__((weak)) extern std::uint8_t __start___sancov_cntrs[];
__attribute__((weak)) extern std::uint8_t __stop___sancov_cntrs[];
__attribute__((weak)) int __llvm_profile_write_file();
}

namespace {

struct shared_coverage {
    std::uint8_t* counters = nullptr;  // a MAP_SHARED copy, as long as the counters
    std::size_t size = 0;
    volatile std::uint8_t* ready = nullptr;  // 1 once a child has filled it
};
shared_coverage coverage;
bool checking = false;

__attribute__((no_sanitize("coverage"))) void open_shared() {
    if (coverage.ready || !__start___sancov_cntrs || !__stop___sancov_cntrs) return;
    coverage.size = static_cast<std::size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
    void* block = mmap(nullptr, coverage.size + 1, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return;
    coverage.counters = static_cast<std::uint8_t*>(block);
    coverage.ready = coverage.counters + coverage.size;
}

// In a child, just before it ends.
__attribute__((no_sanitize("coverage"))) void hand_back() {
    if (__llvm_profile_write_file) __llvm_profile_write_file();
    if (!coverage.counters) return;
    std::memcpy(coverage.counters, __start___sancov_cntrs, coverage.size);
    *coverage.ready = 1;
}

// In the parent, once the child has handed its counters back: each count
// the larger of the two (the child began with the parent's).
__attribute__((no_sanitize("coverage"))) void take_back() {
    if (!coverage.counters || !*coverage.ready) return;
    std::uint8_t* own = __start___sancov_cntrs;
    for (std::size_t i = 0; i < coverage.size; ++i)
        if (coverage.counters[i] > own[i]) own[i] = coverage.counters[i];
    *coverage.ready = 0;
}

[[noreturn]] void not_enter(std::string_view line, std::string_view hint, const std::string& out,
                           const std::string& err, bool ended) {
    std::fprintf(stderr, "fuzz_hint: the hint is not what Enter prints\n  line [%.*s]\n  hint [%.*s]\n"
                 "  Enter: out [%s] err [%s]%s\n",
                 static_cast<int>(line.size()), line.data(), static_cast<int>(hint.size()), hint.data(),
                 out.c_str(), err.c_str(), ended ? " and the program ends" : "");
    std::abort();
}

// The child that presses Enter: the line's output in `out_fd` and
// `err_fd`, one byte on `done_fd` (1 when the line ends the program).
[[noreturn]] void enter_in_child(std::string_view line, int out_fd, int err_fd, int done_fd) {
    const int null_fd = open("/dev/null", O_RDWR);
    // What standard output still held from before goes nowhere.
    if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 || dup2(null_fd, STDOUT_FILENO) < 0) _exit(1);
    char ended = 0;
    try {
        out_flush();
        if (dup2(out_fd, STDOUT_FILENO) < 0 || dup2(err_fd, STDERR_FILENO) < 0) _exit(1);
        std::string text(line);
        text += '\n';
        text += '\0';
        text += '\0';
        YY_BUFFER_STATE buffer = yy_scan_buffer(text.data(), text.size());
        if (!buffer) _exit(1);
        yy_switch_to_buffer(buffer);
        yyparse();
        out_flush();
    } catch (...) {
        ended = 1;
        try {
            out_flush();
        } catch (...) {
        }
    }
    if (write(done_fd, &ended, 1) != 1) _exit(1);
    hand_back();
    _exit(0);
}

// The last line of a text of whole lines, without its newline.
std::string last_line(const std::string& out) {
    if (out.empty() || out.back() != '\n') return "";
    const std::size_t end = out.size() - 1;
    const std::size_t start = out.rfind('\n', end - (end > 0 ? 1 : 0));
    const std::size_t from = start == std::string::npos || start >= end ? 0 : start + 1;
    return out.substr(from, end - from);
}

void check_against_enter(std::string_view line, std::string_view hint) {
    // The hint leaves a line that continues one handed over in part alone.
    if (print_req) {
        if (!hint.empty()) not_enter(line, hint, "(a line handed over in part)", "", false);
        return;
    }
    const int out_fd = memfd_create("enter-out", 0), err_fd = memfd_create("enter-err", 0);
    int done[2] = {-1, -1};
    if (out_fd < 0 || err_fd < 0 || pipe(done) != 0) {
        for (int fd : {out_fd, err_fd, done[0], done[1]})
            if (fd >= 0) close(fd);
        return;
    }
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = fork();
    if (pid == 0) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        close(done[0]);
        enter_in_child(line, out_fd, err_fd, done[1]);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    close(done[1]);
    char ended = 0;
    bool finished = false;
    if (pid > 0) {
        // The hint's child finished within its time limit; Enter's gets far
        // more, for a loaded machine.
        // libFuzzer's timer interrupts the wait every second.
        pollfd p{done[0], POLLIN, 0};
        int n;
        while ((n = poll(&p, 1, 10000)) < 0 && errno == EINTR) {
        }
        finished = n > 0 && read(done[0], &ended, 1) == 1;
        if (!finished) kill(pid, SIGKILL);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        take_back();
    }
    const std::string out = fuzz_read_all(out_fd), err = fuzz_read_all(err_fd);
    for (int fd : {out_fd, err_fd, done[0]}) close(fd);
    if (!finished) return;
    const bool help = out.find("Usage: ") != std::string::npos;
    const bool due = !ended && !help && err.empty() && !out.empty();
    if (!due) {
        if (!hint.empty()) not_enter(line, hint, out, err, ended);
        return;
    }
    // The row's first form is "= " and the result line; the others follow
    // it after editor_form_break.
    const std::string head = "= " + last_line(out);
    const std::string_view first = hint.substr(0, hint.find(editor_form_break));
    if (first != head) not_enter(line, hint, out, err, ended);
}

void answered(std::string_view line, std::string_view hint) {
    take_back();
    if (checking) check_against_enter(line, hint);
}

}  // namespace

std::string fuzz_read_all(int fd) {
    std::string s;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return s;
        s.append(buf, static_cast<std::size_t>(n));
    }
}

void fuzz_hint_setup(bool check) {
    open_shared();
    checking = check;
    hint_setup.child_ends = hand_back;
    hint_setup.answered = answered;
    // A sanitized process of the fuzzer's size forks slowly; hints are
    // never held back here.
    hint_setup.fork_limit_us = 1L << 40;
}
