// The line source.  `lines_read` picks one of three readers:
//   - the line editor, for standard input once a terminal session has
//     started it: the terminal layer (`terminal`) hands over one line at a
//     time, and the scanner takes it in pieces;
//   - the read-ahead block, for a stream with a file descriptor: the
//     descriptor is read with read(2) in blocks of 64 KiB and lines are cut
//     from the block.  Unless the descriptor is a terminal, a fill that ends
//     with a newline also takes the whole lines after it that are already in
//     the block and fit, so the scanner is filled once for many short lines;
//     a line that does not fit or is not whole in the block waits for the
//     next fill, which reads it as a fill of one line would;
//   - getc, for a stream without one (a memory stream).
// A descriptor that another program left non-blocking is waited for in
// poll, never taken for a failed read.
#include "lines.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sys.h"
#include "terminal.h"

namespace {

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
        if (fd == STDIN_FILENO) terminal_plain_before_read();
        long n = vemo_read(fd, ahead_block, sizeof ahead_block);
        if (n > 0) {
            ahead.pos = 0;
            ahead.len = static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) return false;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            vemo_wait_readable(fd);
        else if (errno != EINTR)
            sys_read_failed(errno);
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
        const bool fault = vemo_fault_now(vemo_read_fault);
        const int c = fault ? EOF : getc(f);
        if (c == EOF && !fault && !ferror(f)) break;
        if (c == EOF) {
            const int err = errno ? errno : EIO;
            if (err != EINTR && err != EAGAIN && err != EWOULDBLOCK) sys_read_failed(err);
            // Interrupted, or nothing yet on a stream left non-blocking:
            // wait for it and go on.
            clearerr(f);
            if (err != EINTR && fileno(f) >= 0) vemo_wait_readable(fileno(f));
            continue;
        }
        dst[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    return n;
}

// ---------------------------------------------------------------------------
// The line editor

// The line the terminal layer handed over, and how much of it the scanner
// has taken.
struct edited_line {
    std::string_view bytes;
    std::size_t pos = 0;
};
edited_line edited;

std::size_t read_from_editor(char* dst, std::size_t max) {
    if (edited.pos == edited.bytes.size()) {
        out_flush();
        edited.pos = 0;
        if (!terminal_read_line(edited.bytes)) {
            edited.bytes = {};
            return 0;
        }
    }
    const char* src = edited.bytes.data() + edited.pos;
    std::size_t n = std::min(max, edited.bytes.size() - edited.pos);
    const char* nl = static_cast<const char*>(std::memchr(src, '\n', n));
    if (nl) n = static_cast<std::size_t>(nl - src) + 1;
    std::memcpy(dst, src, n);
    edited.pos += n;
    return n;
}

}  // namespace

std::size_t lines_read(FILE* f, char* dst, std::size_t max) {
    // The block holds bytes of one stream; reading another drops them.
    if (f != ahead.stream) {
        const int fd = fileno(f);
        ahead = read_ahead{f, fd};
        ahead.many = fd >= 0 && !isatty(fd);
    }
    if (f == stdin && terminal_active()) return read_from_editor(dst, max);
    if (ahead.fd < 0) return read_with_getc(f, dst, max);
    return read_from_ahead(ahead.fd, dst, max);
}

void lines_end(std::size_t held) {
    if (ahead.stream == stdin && ahead.fd >= 0 && !ahead.given_back &&
        (ahead.pos < ahead.len || held)) {
        const auto back = static_cast<off_t>(ahead.len - ahead.pos + held);
        if (::lseek(ahead.fd, -back, SEEK_CUR) >= 0) {
            ahead.pos = ahead.len = 0;
            ahead.given_back = true;
        }
    }
    terminal_end();
}

void lines_reset() {
    ahead = read_ahead{};
    edited = edited_line{};
    terminal_reset();
}
