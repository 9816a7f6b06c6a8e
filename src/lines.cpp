// The line source.  `lines_read` picks one of three readers:
//   - the line editor, for standard input once a terminal session has
//     started it;
//   - the read-ahead block, for a stream with a file descriptor: the
//     descriptor is read with read(2) in blocks of 64 KiB and lines are cut
//     from the block;
//   - getc, for a stream without one (a memory stream).
#include "lines.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "num.h"
#include "output.h"
#include "sys.h"

#ifdef VEMO_HAVE_LIBEDIT
#include <histedit.h>
#ifdef VEMO_LIBEDIT_SONAME
#include <dlfcn.h>
#endif
#endif

namespace {

[[noreturn]] void read_failed(int err) { sys_fatal_with(msg::read_failed, std::strerror(err)); }

// ---------------------------------------------------------------------------
// The read-ahead block

struct read_ahead {
    FILE* stream = nullptr;  // the stream the block holds bytes of
    int fd = -1;             // its descriptor; -1 for a stream without one
    std::size_t pos = 0;     // the next byte of the block to hand out
    std::size_t len = 0;     // bytes in the block
    bool eof = false;        // the descriptor reported end of file
};
read_ahead ahead;
char ahead_block[65536];  // the bytes that `ahead` describes

// Refills the block from the descriptor; false at end of file.
bool refill_ahead(int fd) {
    out_flush();
    for (;;) {
        long n = vemo_read(fd, ahead_block, sizeof ahead_block);
        if (n > 0) {
            ahead.pos = 0;
            ahead.len = static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) return false;
        if (errno != EINTR) read_failed(errno);
    }
}

std::size_t read_from_ahead(int fd, char* dst, std::size_t max) {
    std::size_t n = 0;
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
        if (nl) break;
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
        if (vemo_fault_now(vemo_read_fault)) read_failed(errno);
        int c = getc(f);
        if (c == EOF) {
            if (ferror(f)) read_failed(errno ? errno : EIO);
            break;
        }
        dst[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    return n;
}

// ---------------------------------------------------------------------------
// The line editor

#ifdef VEMO_HAVE_LIBEDIT
// The line editor's entry points, looked up when a terminal session starts:
// in the library loaded then (it stays loaded for the life of the process),
// or, where the build links the library, in the program itself.
struct editline_api {
    decltype(&el_init) init;
    decltype(&el_gets) gets;
    decltype(&el_set) set;
    decltype(&el_end) end;
    decltype(&::history_init) hinit;
    decltype(&::history) hist;
    decltype(&::history_end) hend;
};
editline_api el{};

bool load_editline() {
    if (el.init) return true;
#ifndef VEMO_LIBEDIT_SONAME
    el = {&el_init, &el_gets, &el_set, &el_end, &::history_init, &::history, &::history_end};
    return true;
#else
    void* lib = dlopen(VEMO_LIBEDIT_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    editline_api api;
    api.init = reinterpret_cast<decltype(api.init)>(dlsym(lib, "el_init"));
    api.gets = reinterpret_cast<decltype(api.gets)>(dlsym(lib, "el_gets"));
    api.set = reinterpret_cast<decltype(api.set)>(dlsym(lib, "el_set"));
    api.end = reinterpret_cast<decltype(api.end)>(dlsym(lib, "el_end"));
    api.hinit = reinterpret_cast<decltype(api.hinit)>(dlsym(lib, "history_init"));
    api.hist = reinterpret_cast<decltype(api.hist)>(dlsym(lib, "history"));
    api.hend = reinterpret_cast<decltype(api.hend)>(dlsym(lib, "history_end"));
    if (!api.init || !api.gets || !api.set || !api.end || !api.hinit || !api.hist ||
        !api.hend) {
        dlclose(lib);
        return false;
    }
    el = api;
    return true;
#endif
}

// One terminal session's editor.
struct editor_state {
    EditLine* editor = nullptr;
    History* history = nullptr;
    std::string line;     // the line the editor returned
    std::size_t pos = 0;  // how much of it the scanner has taken
};
editor_state ed;

const char* editor_prompt(EditLine*) { return prompt ? prompts[num_mode(output.type, output.base)] : ""; }

bool read_edited() {
    out_flush();
    int count = 0;
    const char* line = el.gets(ed.editor, &count);
    if (!line || count <= 0) return false;
    ed.line.assign(line, static_cast<std::size_t>(count));
    ed.pos = 0;
    // A line ended by end of file rather than Enter does not exist.
    if (ed.line.back() != '\n') return false;
    if (ed.line.size() > 1) {
        HistEvent ev;
        el.hist(ed.history, &ev, H_ENTER, ed.line.c_str());
    }
    return true;
}

std::size_t read_from_editor(char* dst, std::size_t max) {
    if (ed.pos == ed.line.size() && !read_edited()) {
        ed.line.clear();
        ed.pos = 0;
        return 0;
    }
    const char* src = ed.line.data() + ed.pos;
    std::size_t n = std::min(max, ed.line.size() - ed.pos);
    const char* nl = static_cast<const char*>(std::memchr(src, '\n', n));
    if (nl) n = static_cast<std::size_t>(nl - src) + 1;
    std::memcpy(dst, src, n);
    ed.pos += n;
    return n;
}
#endif

}  // namespace

std::size_t lines_read(FILE* f, char* dst, std::size_t max) {
    // The block holds bytes of one stream; reading another drops them.
    if (f != ahead.stream) ahead = read_ahead{f, fileno(f)};
#ifdef VEMO_HAVE_LIBEDIT
    if (ed.editor && f == stdin) return read_from_editor(dst, max);
#endif
    if (ahead.fd < 0) return read_with_getc(f, dst, max);
    return read_from_ahead(ahead.fd, dst, max);
}

bool yy_use_line_editing() {
#ifdef VEMO_HAVE_LIBEDIT
    if (!ed.editor) {
        if (!load_editline()) return false;
        ed.editor = el.init("vemo", stdin, stderr, stderr);
        if (!ed.editor) return false;
        ed.history = el.hinit();
        HistEvent ev;
        el.hist(ed.history, &ev, H_SETSIZE, 1000);
        el.set(ed.editor, EL_HIST, el.hist, ed.history);
        el.set(ed.editor, EL_PROMPT, editor_prompt);
        el.set(ed.editor, EL_EDITOR, "emacs");
        el.set(ed.editor, EL_SIGNAL, 1);
    }
    return true;
#else
    return false;
#endif
}

bool yy_editor_prompts() {
#ifdef VEMO_HAVE_LIBEDIT
    return ed.editor != nullptr;
#else
    return false;
#endif
}

void lines_reset() {
    ahead = read_ahead{};
#ifdef VEMO_HAVE_LIBEDIT
    if (ed.editor) {
        el.end(ed.editor);
        el.hend(ed.history);
    }
    ed = editor_state{};
#endif
}
