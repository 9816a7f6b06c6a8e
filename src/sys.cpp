// The bottom layer: standard output and error, diagnostics, ending the run and its last handler, and the seams for allocation, reading
// and writing.
#include "sys.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <new>

long vemo_alloc_budget = -1;
vemo_fault vemo_read_fault;
vemo_fault vemo_write_fault;

namespace {

struct stream_state {
    // Whether standard output and standard error are one file, pipe or
    // terminal: then standard output is flushed before each write to
    // standard error, so the two keep the order of a flush after every line.
    // Apart, their relative order cannot be seen, and standard output waits
    // for the next read.
    bool shared = true;
    bool out_failed = false;  // a write has failed; nothing more is written
    std::size_t out_len = 0;  // bytes held in out_buffer
    // Diagnostic lines written (or tried), counted where they are written.
    unsigned long diagnostics = 0;
};
stream_state streams;
char out_buffer[1 << 16];  // standard output's bytes not yet written

bool same_file(int a, int b) {
    struct stat sa, sb;
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Waits until fd takes more bytes; false (with the reason in err) when the
// wait itself fails.
bool wait_writable(int fd, int& err) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        if (poll(&p, 1, -1) >= 0) return true;
        if (errno != EINTR) {
            err = errno;
            return false;
        }
    }
}

// Writes all of [p, p + n) to fd: a short write goes on with the rest, an
// interrupted one is repeated and one that would block waits.  False, with
// the reason in err, on any other failure.
bool write_all(int fd, const char* p, std::size_t n, int& err) {
    while (n > 0) {
        long w = vemo_write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_writable(fd, err)) return false;
        } else {
            err = w < 0 ? errno : EIO;
            return false;
        }
    }
    return true;
}

// Standard error, a line from its pieces.  A short line is put together on
// the stack and written at once; a long one piece after piece.  A failure to
// write a diagnostic has nowhere to be reported and is ignored.
void err_pieces(std::initializer_list<std::string_view> pieces) {
    char line[512];
    std::size_t total = 0;
    for (std::string_view piece : pieces) total += piece.size();
    int err = 0;
    if (total <= sizeof line) {
        char* p = line;
        for (std::string_view piece : pieces) p = std::copy(piece.begin(), piece.end(), p);
        write_all(STDERR_FILENO, line, total, err);
        return;
    }
    for (std::string_view piece : pieces)
        if (!write_all(STDERR_FILENO, piece.data(), piece.size(), err)) return;
}

// A message with its "%s" replaced by `name`, and a newline.
void err_message(std::string_view message, std::string_view name) {
    ++streams.diagnostics;
    std::size_t at = message.find("%s");
    if (at == std::string_view::npos)
        err_pieces({message, "\n"});
    else
        err_pieces({message.substr(0, at), name, message.substr(at + 2), "\n"});
}

// Writes [p, p + n) to standard output; false after a failure, which is
// reported the first time.
bool out_write(const char* p, std::size_t n) {
    if (streams.out_failed) return false;
    int err = 0;
    if (write_all(STDOUT_FILENO, p, n, err)) return true;
    streams.out_failed = true;
    err_message(msg::write_failed, std::strerror(err));
    return false;
}

// Writes what standard output holds and empties the buffer, whether or not
// the write succeeds.
bool out_drain() {
    std::size_t n = streams.out_len;
    streams.out_len = 0;
    return n == 0 ? !streams.out_failed : out_write(out_buffer, n);
}

// The last handler's line.  Standard output is written first when the two
// streams are one, without ending the run when that fails.
void last_words(std::string_view message, std::string_view reason) {
    if (streams.shared) out_drain();
    err_message(message, reason);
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
    if (text.size() > sizeof out_buffer - streams.out_len) {
        out_flush();
        if (text.size() >= sizeof out_buffer) {
            if (!out_write(text.data(), text.size())) vemo_exit(2);
            return;
        }
    }
    std::memcpy(out_buffer + streams.out_len, text.data(), text.size());
    streams.out_len += text.size();
}

void out_flush() {
    if (!out_drain()) vemo_exit(2);
}

char* out_room(std::size_t n) {
    return n <= sizeof out_buffer - streams.out_len ? out_buffer + streams.out_len : nullptr;
}

void out_advance(std::size_t k) { streams.out_len += k; }

void err_text(std::string_view text) {
    if (streams.shared) out_flush();
    err_pieces({text});
}

void diag(std::string_view text) {
    if (streams.shared) out_flush();
    ++streams.diagnostics;
    err_pieces({text, "\n"});
}

void diag_with(std::string_view message, std::string_view name) {
    if (streams.shared) out_flush();
    err_message(message, name);
}

unsigned long sys_diagnostics() { return streams.diagnostics; }

int yyerror(const char* s) {
    diag(s);
    return 0;
}

void sys_fatal(std::string_view text) {
    diag(text);
    vemo_exit(2);
}

void sys_fatal_with(std::string_view message, std::string_view name) {
    diag_with(message, name);
    vemo_exit(2);
}

void sys_read_failed(int err) { sys_fatal_with(msg::read_failed, std::strerror(err)); }

// ---------------------------------------------------------------------------
// Ending the run

void vemo_exit(int status) { throw vemo_exit_request{status}; }

int vemo_guarded(void (*body)(void*), void* context) {
    try {
        body(context);
        return 0;
    } catch (const vemo_exit_request& e) {
        return e.status;
    } catch (const std::bad_alloc&) {
        last_words(msg::out_of_memory, {});
    } catch (const std::exception& e) {
        last_words(msg::internal_error, e.what());
    } catch (...) {
        last_words(msg::internal_error, "unknown exception");
    }
    return 2;
}

// ---------------------------------------------------------------------------
// Seams

void* vemo_alloc(std::size_t size) { return take_allocation() ? std::malloc(size ? size : 1) : nullptr; }

void* vemo_realloc(void* p, std::size_t size) {
    return take_allocation() ? std::realloc(p, size ? size : 1) : nullptr;
}

void vemo_free(void* p) { std::free(p); }

bool vemo_fault_now(vemo_fault& fault) {
    if (fault.countdown < 0) return false;
    if (fault.countdown-- > 0) return false;
    errno = fault.error;
    return true;
}

long vemo_read(int fd, void* buffer, std::size_t size) {
    if (vemo_fault_now(vemo_read_fault)) return -1;
    return ::read(fd, buffer, size);
}

void vemo_wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

long vemo_write(int fd, const void* buffer, std::size_t size) {
    if (vemo_fault_now(vemo_write_fault)) return -1;
    return ::write(fd, buffer, size);
}

// ---------------------------------------------------------------------------
// Start, finish, reset

void sys_start() { streams.shared = same_file(STDOUT_FILENO, STDERR_FILENO); }

int sys_finish(int status) { return out_drain() ? status : 2; }

void sys_reset() {
    vemo_alloc_budget = -1;
    vemo_read_fault = vemo_fault{};
    vemo_write_fault = vemo_fault{};
    streams = stream_state{};
}
