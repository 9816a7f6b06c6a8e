// The line editor's core driven in process, for the scaling benchmark:
//
//     vemo_editor_bench WORKLOAD N
//
// paste-end     N bytes pasted at the end of an empty line, handed in as a
//               terminal's reads deliver them (4 KiB a call), then Enter;
// paste-middle  a line of N characters, the cursor sent to its middle, and N
//               bytes pasted there (bracketed, all waiting: one call);
// search        a history that holds a line of N bytes among others, and
//               Ctrl-R with that whole line as the pattern (one call);
// search-back   a history line of N bytes of `1`, Ctrl-R, N/2 `1` typed
//               in one call, then `2`, ten Backspaces and `2`, a key a
//               call;
// search-miss   a history of N/8192 lines of 8 KiB of `1`, Ctrl-R and 4 KiB
//               of `1` in one call, then `2`: a pattern that fails at its
//               last byte everywhere;
// keys          a line of N bytes, then each of the keys Left, Right (the
//               cursor in the middle), Home, End, an insertion and a
//               Backspace in the middle, a resize and Ctrl-L, a key a call,
//               each timed 21 times: prints the median of each in
//               nanoseconds ("key left 1234"), the figures scaling.py shows.
//
// The text is pseudo-random calculator input (digits, operators, blanks), the
// same for every run; the window is 80x24.  What the core writes is counted
// and dropped.  N = 0 runs everything but the work, the baseline that
// scaling.py subtracts.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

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

long long now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The median time of `act`, done 21 times (after `prepare` each time, which
// is not timed).
template <class Prepare, class Act>
long long median_ns(Prepare prepare, Act act) {
    std::vector<long long> t;
    for (int k = 0; k < 21; ++k) {
        prepare();
        const long long start = now_ns();
        act();
        t.push_back(now_ns() - start);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void keys(session& s, std::size_t n) {
    s.feed("\x1b[200~" + text(n, 1) + "\x1b[201~");
    const auto key = [&](std::string_view k) { return [&s, k] { s.feed(k); }; };
    const auto nothing = [] {};
    const auto middle = [&] { s.feed("\x01" + std::string(n / 2, '\x06')); };
    middle();
    std::printf("key left %lld\n", median_ns([&] { s.feed("\x06"); }, key("\x02")));
    std::printf("key right %lld\n", median_ns([&] { s.feed("\x02"); }, key("\x06")));
    std::printf("key insert %lld\n", median_ns(nothing, key("x")));
    std::printf("key backspace %lld\n", median_ns(nothing, key("\x7f")));
    std::printf("key home %lld\n", median_ns(key("\x05"), key("\x01")));
    std::printf("key end %lld\n", median_ns(key("\x01"), key("\x05")));
    int columns = 80;
    std::printf("key resize %lld\n", median_ns(nothing, [&] {
                    columns = columns == 80 ? 81 : 80;
                    editor_resize(s.e, columns, 24, s.out);
                    s.drain();
                }));
    std::printf("key clear %lld\n", median_ns(nothing, key("\x0c")));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vemo_editor_bench paste-end|paste-middle|search|search-back|search-miss|keys N\n");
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
    } else if (workload == "search-back") {
        s.feed(std::string(n, '1') + "\r", 4096);
        s.feed("\x12");
        s.feed(std::string(n / 2, '1'));
        long long start = now_ns();
        s.feed("2");
        std::printf("key 2 %lld\n", now_ns() - start);
        for (int i = 0; i < 10; ++i) {
            start = now_ns();
            s.feed("\x7f");
            std::printf("key backspace %lld\n", now_ns() - start);
        }
        start = now_ns();
        s.feed("2");
        std::printf("key 2 %lld\n", now_ns() - start);
        s.feed("\x07");
    } else if (workload == "search-miss") {
        const std::string entry(8192, '1');
        for (std::size_t i = 0; i < n / 8192; ++i) s.feed(entry + "\r");
        if (n) {
            s.feed("\x12" + std::string(4095, '1'));
            const long long start = now_ns();
            s.feed("2");
            std::printf("key 2 %lld\n", now_ns() - start);
            s.feed("\x07");
        }
    } else if (workload == "keys") {
        keys(s, n);
    } else {
        std::fprintf(stderr, "vemo_editor_bench: no workload %s\n", argv[1]);
        return 2;
    }
    std::printf("%zu bytes written\n", s.written);
    return 0;
}
