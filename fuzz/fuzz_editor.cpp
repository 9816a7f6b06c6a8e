// The line editor's core under the fuzzer: random keys, resizes, hint
// texts and the hint policy's pauses at random window sizes, every call's
// output fed into the screen model of the unit tests (tests/unit/vt_model.h), which rejects any
// sequence it does not know.  After every call the screen must show the
// prompt and the line as the display rule lays them out (all their rows,
// or a window of the screen's height around the cursor), the hint under
// them, nothing below, and the cursor at its place; the layout the editor
// keeps in pieces agrees with the line laid out from its start; and what a call writes
// must stay within a constant times what it can show for each of its
// redraws (one, and one for every ^C) and a constant for each key, so
// that no key costs a redraw of the line.
//
// Input layout (after the byte that chose this mode in fuzz_vemo.cpp):
//   byte 0, 1   the window's columns and rows, each one of `sizes`
//   byte 2      bit 0: the signal keys ^C ^\ ^Z (else none, as with -isig);
//               bit 1: hints and the first prompt's tip, as the terminal
//               layer sets them (a key is waiting at the first prompt when
//               the first command is keys);
//               bits 2-3: the prompt, one of `prompts`;
//               bits 4-7: with bit 4, allocations are refused after the
//               number in bits 5-7 times 8
//   the rest    commands, each one byte c and its data:
//     c < 0x40          keys: the next c % 64 + 1 bytes in one call
//     0x40 <= c < 0x80  the same keys, one call a byte
//     0x80 <= c < 0xa0  the next (c % 8 + 1) bytes typed 2^(c / 8 % 4 * 3)
//                       times in one call (up to 512 repeats: long lines;
//                       a run types at most 4 KiB so)
//     0xa0 <= c < 0xc0  resize to the sizes of the next two bytes
//     0xc0 <= c < 0xe0  the hint: the next c % 32 bytes (0: none)
//     0xe0              the keys' timeout
//     0xe1              a redraw (editor_redraw)
//     0xe2              typing pauses: a hint the core asks for is answered
//                       with one made of the line (the part before the
//                       cursor, after "= "; a blank begins a form, a
//                       comma a shorter version), none for an empty line
//     0xe3              the program stopped (editor_hide_hint)
//     0xe4              the program continued (editor_continue)
//     0xe5              the program continued in a window of the sizes of
//                       the next two bytes (editor_continue_at)
//     0xe6              a signal ends the run: the bytes its handler writes
//                       (editor_leaving) are fed into a copy of the screen,
//                       which must then have no hint row, and the cursor at
//                       the start of an empty row with nothing below it
//     0xe7              the next c2 % 8 + 1 bytes, one call a byte, with no
//                       memory to be had: a call that rings the bell (a
//                       refused key) leaves the line and the cursor as
//                       they were, and no call lets an allocation failure
//                       out
//     other             ignored
// A line that ends is handed over as the layer above does it: finish,
// then begin again (with no prompt after a partial line).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "editor.h"
#include "sys.h"
#include "vt_model.h"

namespace {

constexpr long sizes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 13, 20, 24, 40, 80, 1000, 65535};
constexpr std::size_t typed_limit = 1 << 12;
constexpr std::string_view prompts[4] = {"> ", "", "d ", "\xe6\x97\xa5\xcc\x81\t\xff calc> "};

struct run {
    editor_state e;
    vtm::screen s;
    editor_bytes out;
    std::string_view prompt;

    run(long c, long r) : s(c, r) {}

    // The finding, with the screen and what the editor thinks was drawn.
    [[noreturn]] void fail(const std::string& what) {
        std::fprintf(stderr, "fuzz_editor: %s\n", what.c_str());
        std::fprintf(stderr, "window %ldx%ld, cursor %ld,%ld; drawn: top %ld block %ld row %ld col %ld hint %d\n",
                     s.columns, s.rows, s.y, s.x, e.screen.top, e.screen.block, e.screen.row, e.screen.col, e.screen.hint_shown);
        std::fprintf(stderr, "line of %zu bytes, cursor at %zu, origin %ld, searching %d\n", e.edit.line.size(), e.edit.cursor,
                     e.screen.origin, e.search.active);
        for (long y = 0; y < std::min(s.rows, 30L); ++y) std::fprintf(stderr, "|%.200s|\n", s.text(y).c_str());
        std::abort();
    }

    // The bytes a call may write: a constant for the moves, and for each
    // byte shown (prompt, line, pattern, hint) or key taken at most the
    // widest unit a byte makes (a Tab's eight blanks, a C1 escape) and a
    // wide character's padding.
    // The most a redraw can show: the prompt, the hint, and the longest
    // text a key can bring into the line (the line, the kill, what was
    // typed before a history recall or a search, a history line).
    std::size_t longest_entry = 0;
    std::size_t shown_now() const {
        const std::size_t text = std::max({e.edit.line.size(), e.edit.kill.size(), e.hist.typed.size(), e.search.saved.size(), longest_entry});
        return e.edit.prompt.size() + e.search.pattern.size() + e.hint.text.size() + 32 + 2 * text;
    }
    std::size_t shown_before = 0;
    // The call redraws once at its end, and once more for every ^C on a
    // line that holds something (the line with ^C after it, then a new
    // prompt); any key may add a few moves.
    void bound(const char* keys, std::size_t n, std::size_t before) {
        std::size_t redraws = 1;
        for (std::size_t i = 0; i < n; ++i) redraws += static_cast<unsigned char>(keys[i]) == e.input.signal.intr;
        const std::size_t shown = std::max(shown_now(), shown_before);
        if (out.size() - before > 512 + 10 * shown * redraws + 64 * n) {
            fail("wrote " + std::to_string(out.size() - before) + " bytes for " + std::to_string(shown) +
                 " shown, " + std::to_string(redraws) + " redraws and " + std::to_string(n) + " keys");
        }
    }

    // The window changed to the sizes these bytes choose, told to the core
    // by `tell` (a resize, or a continuation in the new size).
    void new_window(void (*tell)(editor_state&, int, int, editor_bytes&), std::uint8_t cols, std::uint8_t rows);

    void flush() {
#ifdef FUZZ_EDITOR_TRACE
        std::string shown;
        for (unsigned char c : out) shown += c < 32 ? "\\x" + std::to_string(c) : std::string(1, static_cast<char>(c));
        std::fprintf(stderr, "out [%s]\n", shown.c_str());
#endif
        s.feed(out);
        out.clear();
        const std::string wrong = vtm::check_editor(e, s);
        if (!wrong.empty()) fail(wrong);
        // The layout kept in pieces against the line laid out from its
        // start (the check above costs the line once too).
        const std::string layout = editor_layout_fault(e);
        if (!layout.empty()) fail(layout);
        check_policy();
    }

    void handle(editor_event ev) {
        if (ev == editor_event::line || ev == editor_event::partial || ev == editor_event::eof ||
            ev == editor_event::interrupt) {
            const std::string_view line = editor_line(e);
            longest_entry = std::max(longest_entry, line.size());
            if (ev == editor_event::line && (line.empty() || line.back() != '\n')) fail("a line without its newline");
            editor_finish(e, out);
            flush();
            editor_begin(e, ev == editor_event::partial ? "" : prompt, out);
            flush();
        }
    }

    // The policy's rules that the screen cannot show: no hint is asked for
    // on a window of one row or while a key sequence waits, and none is
    // shown on one row.  (And, checked after each call of keys: no hint
    // row stays on the screen once the keys changed the line.)
    void check_policy() {
        if (s.rows == 1 && editor_hint_wanted(e)) fail("a hint asked for on a window of one row");
        if (editor_pending(e) && editor_hint_wanted(e)) fail("a hint asked for while a key sequence waits");
        if (s.rows == 1 && editor_hint_shown(e)) fail("a hint row on a window of one row");
    }

    // A signal's handler writes the bytes made ahead for the screen as it
    // stands.
    void leaving() {
        char buf[64];
        const std::size_t n = editor_leaving(e, buf, sizeof buf);
        vtm::screen after = s;
        after.forget();
        after.feed(std::string_view(buf, n));
        if (!after.error.empty()) fail("the bytes for a signal: " + after.error);
        if (after.pending || after.x != 0) fail("a signal leaves the cursor inside a row");
        for (long y = after.y; y < after.rows; ++y)
            if (!after.text(y).empty()) fail("a signal leaves row " + std::to_string(y) + " under the cursor: " + after.text(y));
    }

    // Keys with no memory to be had.  The drawing needs none beyond what
    // `out` holds already.
    void without_memory(const char* keys, std::size_t n) {
        out.reserve(1 << 20);
        const long budget = vemo_alloc_budget;
        for (std::size_t k = 0; k < n; ++k) {
            const std::string line(editor_text(e));
            const std::size_t cursor = e.edit.cursor;
            // In a paste, bytes that began its end marker go into the line
            // as text when the byte after them breaks it, refused or not.
            std::string flushed = line;
            if (e.input.paste && e.input.seq_len)
                flushed.insert(cursor, reinterpret_cast<const char*>(e.input.seq), e.input.seq_len);
            const long bells = s.bells;
            std::size_t used = 0;
            vemo_alloc_budget = 0;
            editor_event ev;
            try {
                ev = editor_feed(e, keys + k, 1, used, out);
            } catch (const std::bad_alloc&) {
                fail("a key let an allocation failure out");
            }
            vemo_alloc_budget = budget;
            flush();
            if (s.bells > bells && !(editor_text(e) == line && e.edit.cursor == cursor) && editor_text(e) != flushed)
                fail("a refused key changed the line");
            handle(ev);
        }
    }

    // What the terminal layer does once typing pauses.
    std::string answer;
    void pause() {
        check_policy();
        if (!editor_hint_wanted(e)) return;
        const std::string_view line = editor_text(e);
        answer.clear();
        // The hint row's forms: a blank in the line begins a form, a comma
        // a shorter version.
        if (!line.empty()) answer = "= ";
        for (char c : line.substr(0, std::min(e.edit.cursor, std::size_t{64}))) {
            if (c == ' ') answer += editor_form_break;
            answer += c == ',' ? editor_form_or : c;
        }
        const std::size_t before = out.size();
        shown_before = shown_now() + answer.size();
        editor_hint_answer(e, answer, out);
        bound(nullptr, 0, before);
        flush();
        if (editor_hint_wanted(e)) fail("a hint still asked for after its answer");
    }

    // ^U ^Y ^Y doubles a line, so a few dozen keys could ask for more
    // memory than there is (which the program reports as out of memory):
    // a run yanks at most 8 times, and a later ^Y is typed as 'y'.
    std::size_t yanks = 0;
    std::string filtered;
    void type(const char* raw, std::size_t n, bool bytewise) {
        filtered.assign(raw, n);
        for (auto& c : filtered) {
            if (c == '\x19' && ++yanks > 8) c = 'y';
        }
        const char* keys = filtered.data();
        std::size_t at = 0;
        while (at < n) {
            std::size_t used = 0;
            const std::size_t take = bytewise ? 1 : n - at;
            const std::size_t before = out.size();
            shown_before = shown_now();
            const std::string line_before(editor_text(e));
            const editor_event ev = editor_feed(e, keys + at, take, used, out);
            if (used == 0 || used > take) fail("used " + std::to_string(used) + " of " + std::to_string(take));
            bound(keys + at, used, before);
            flush();
            if (e.hint.hints && editor_hint_shown(e) && editor_text(e) != line_before)
                fail("a hint row outlived a change to the line");
            at += used;
            handle(ev);
        }
    }
};

long size_of(unsigned b) { return sizes[b % 16]; }

void run::new_window(void (*tell)(editor_state&, int, int, editor_bytes&), std::uint8_t cols, std::uint8_t rows) {
    const long nc = size_of(cols), nr = size_of(rows);
    s.resize(nc, nr);
    const std::size_t before = out.size();
    shown_before = shown_now();
    tell(e, static_cast<int>(nc), static_cast<int>(nr), out);
    bound(nullptr, 0, before);
    flush();
}

}  // namespace

int fuzz_editor(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const long columns = size_of(data[0]), rows = size_of(data[1]);
    const unsigned flags = data[2];
    run r(columns, rows);
    r.prompt = prompts[flags >> 2 & 3];
    const editor_signal_keys keys = flags & 1 ? editor_signal_keys{3, 28, 26} : editor_signal_keys{};
    editor_start(r.e, keys, static_cast<int>(columns), static_cast<int>(rows));
    if (flags & 2) editor_use_hints(r.e, true, "h: help\x1f   q or Ctrl-D: quit\x1f   Ctrl-O: hint on/off");
    if (flags & 16) vemo_alloc_budget = static_cast<long>(flags >> 5) * 8;
    try {
        editor_begin(r.e, r.prompt, r.out, size > 3 && data[3] < 0xa0);
        r.flush();
        std::string repeated;
        std::size_t typed = 0;
        for (std::size_t i = 3; i < size;) {
            const unsigned c = data[i++];
            const char* rest = reinterpret_cast<const char*>(data + i);
            const std::size_t left = size - i;
            if (c < 0x80) {
                const std::size_t n = std::min<std::size_t>(c % 64 + 1, left);
                r.type(rest, n, c >= 0x40);
                i += n;
            } else if (c < 0xa0) {
                const std::size_t n = std::min<std::size_t>(c % 8 + 1, left);
                std::size_t times = std::size_t{1} << (c / 8 % 4 * 3);
                // Long lines, but not so long that a run takes seconds:
                // every call checks all of the display.
                if (typed + times * n > typed_limit) times = 1;
                typed += times * n;
                repeated.clear();
                for (std::size_t k = 0; k < times; ++k) repeated.append(rest, n);
                r.type(repeated.data(), repeated.size(), false);
                i += n;
            } else if (c < 0xc0) {
                if (left < 2) break;
                r.new_window(editor_resize, data[i], data[i + 1]);
                i += 2;
            } else if (c < 0xe0) {
                const std::size_t n = std::min<std::size_t>(c % 32, left);
                const std::size_t before = r.out.size();
                r.shown_before = r.shown_now();
                editor_set_hint(r.e, std::string_view(rest, n), r.out);
                r.bound(nullptr, 0, before);
                r.flush();
                i += n;
            } else if (c == 0xe0) {
                const std::string line_before(editor_text(r.e));
                editor_timeout(r.e, r.out);
                r.flush();
                if (r.e.hint.hints && editor_hint_shown(r.e) && editor_text(r.e) != line_before)
                    r.fail("a hint row outlived a change to the line at a timeout");
            } else if (c == 0xe1) {
                editor_redraw(r.e, r.out);
                r.flush();
            } else if (c == 0xe2) {
                r.pause();
            } else if (c == 0xe3) {
                editor_hide_hint(r.e, r.out);
                r.flush();
                if (editor_hint_shown(r.e)) r.fail("a hint row left when the program stops");
            } else if (c == 0xe5) {
                if (left < 2) break;
                r.new_window(editor_continue_at, data[i], data[i + 1]);
                i += 2;
            } else if (c == 0xe6) {
                r.leaving();
            } else if (c == 0xe7) {
                if (left < 1) break;
                const std::size_t n = std::min<std::size_t>(data[i] % 8 + 1, left - 1);
                r.without_memory(rest + 1, n);
                i += 1 + n;
            } else if (c == 0xe4) {
                const std::size_t before = r.out.size();
                r.shown_before = r.shown_now();
                editor_continue(r.e, r.out);
                r.bound(nullptr, 0, before);
                r.flush();
            }
        }
    } catch (const std::bad_alloc&) {
        if (!(flags & 16)) r.fail("out of memory with no limit");
    }
    vemo_alloc_budget = -1;
    editor_stop(r.e);
    return 0;
}
