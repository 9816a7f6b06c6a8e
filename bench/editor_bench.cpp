// The line editor's core driven in process, for the scaling benchmark:
//
//     vemo_editor_bench WORKLOAD N
//
// paste-end     N bytes pasted at the end of an empty line, handed in as a
//               terminal's reads deliver them (4 KiB a call), then Enter;
// paste-middle  a line of N characters, the cursor sent to its middle, and N
//               bytes pasted there (bracketed, all waiting: one call);
// search        a history that holds a line of N bytes among others, and
//               Ctrl-R with that whole line as the pattern (one call).
//
// The text is pseudo-random calculator input (digits, operators, blanks), the
// same for every run; the window is 80x24.  What the core writes is counted
// and dropped.  N = 0 runs everything but the work, the baseline that
// scaling.py subtracts.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "editor.h"

namespace {

std::string text(std::size_t n, unsigned seed) {
    static constexpr char alphabet[] = "0123456789+-*/ ()abcdef";
    std::string s(n, ' ');
    unsigned x = seed;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = alphabet[(x >> 16) % (sizeof alphabet - 1)];
    }
    return s;
}

struct session {
    editor_state e;
    editor_bytes out;
    std::size_t written = 0;

    session() {
        editor_start(e, {3, 28, 26}, 80, 24);
        editor_begin(e, "> ", out);
    }
    ~session() { editor_stop(e); }

    void drain() {
        written += out.size();
        out.clear();
    }
    void feed(std::string_view keys, std::size_t chunk = static_cast<std::size_t>(-1)) {
        std::size_t at = 0;
        while (at < keys.size()) {
            std::size_t used = 0;
            const std::size_t n = std::min(chunk, keys.size() - at);
            const editor_event ev = editor_feed(e, keys.data() + at, n, used, out);
            at += used;
            if (ev != editor_event::more) {
                editor_finish(e, out);
                editor_begin(e, "> ", out);
            }
            drain();
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vemo_editor_bench paste-end|paste-middle|search N\n");
        return 2;
    }
    const std::string_view workload = argv[1];
    const std::size_t n = std::strtoul(argv[2], nullptr, 10);
    session s;
    if (workload == "paste-end") {
        s.feed(text(n, 1) + "\r", 4096);
    } else if (workload == "paste-middle") {
        s.feed(text(n, 1), 4096);
        s.feed("\x01" + std::string(n / 2, '\x06'));
        s.feed("\x1b[200~" + text(n, 2) + "\x1b[201~\r");
    } else if (workload == "search") {
        for (unsigned i = 0; i < 50; ++i) s.feed(text(40, 100 + i) + "\r");
        const std::string line = text(n, 7);
        s.feed(line + "\r", 4096);
        for (unsigned i = 0; i < 50; ++i) s.feed(text(40, 200 + i) + "\r");
        s.feed("\x12" + line + "\r");
    } else {
        std::fprintf(stderr, "vemo_editor_bench: no workload %s\n", argv[1]);
        return 2;
    }
    std::printf("%zu bytes written\n", s.written);
    return 0;
}
