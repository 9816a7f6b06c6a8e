// The bottom layer: standard output and error, diagnostics, the print flags,
// ending the run, and allocation.
#include "sys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int print_req = 0;
int prompt = 0;
long vemo_alloc_budget = -1;

namespace {

struct stream_state {
    // Whether standard output and standard error are one file, pipe or
    // terminal: then standard output is flushed before each write to
    // standard error, so the two keep the order of a flush after every line.
    // Apart, their relative order cannot be seen, and standard output waits
    // for the next read.
    bool shared = true;
    bool out_failed = false;  // the write failure has been reported
};
stream_state streams;

bool same_file(int a, int b) {
    struct stat sa, sb;
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void report_out_failure(int err) {
    if (streams.out_failed) return;
    streams.out_failed = true;
    std::string line = msg::write_failed;
    line += std::strerror(err);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

[[noreturn]] void out_failure(int err) {
    report_out_failure(err);
    vemo_exit(2);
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
#ifdef __GLIBC__
    // Single-threaded: the stream lock is pure cost on the per-line path,
    // and a result line is short enough to go into the buffer a character
    // at a time for less than a call of fwrite costs.
    if (text.size() <= 16) {
        for (char c : text)
            if (putc_unlocked(c, stdout) == EOF) out_failure(errno);
        return;
    }
    if (fwrite_unlocked(text.data(), 1, text.size(), stdout) != text.size()) out_failure(errno);
#else
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) out_failure(errno);
#endif
}

void out_flush() {
    if (std::fflush(stdout) != 0) out_failure(errno);
}

void err_text(std::string_view text) {
    if (streams.shared) out_flush();
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void diag(std::string_view text) {
    std::string line(text);
    line += '\n';
    err_text(line);
}

void diag_with(std::string_view message, std::string_view name) {
    std::string line(message);
    std::size_t at = line.find("%s");
    if (at != std::string::npos) line.replace(at, 2, name);
    diag(line);
}

int yyerror(const char* s) {
    diag(s);
    return 0;
}

void sys_fatal(std::string_view text) {
    diag(text);
    vemo_exit(2);
}

// ---------------------------------------------------------------------------
// Ending the run and allocation

void vemo_exit(int status) { throw vemo_exit_request{status}; }

void* vemo_alloc(std::size_t size) { return take_allocation() ? std::malloc(size ? size : 1) : nullptr; }

void* vemo_realloc(void* p, std::size_t size) {
    return take_allocation() ? std::realloc(p, size ? size : 1) : nullptr;
}

void vemo_free(void* p) { std::free(p); }

// ---------------------------------------------------------------------------
// Start, finish, reset

void sys_start() {
    static char out_buffer[1 << 16];
    static bool buffered = false;
    if (!buffered) {
        std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
        buffered = true;
    }
    streams.shared = same_file(STDOUT_FILENO, STDERR_FILENO);
}

int sys_finish(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        report_out_failure(errno);
        return 2;
    }
    return status;
}

void sys_reset() {
    print_req = 0;
    prompt = 0;
    vemo_alloc_budget = -1;
    streams = stream_state{};
    std::clearerr(stdout);
}
