// The line editor's core with no terminal: keys go in, what it writes goes
// into the screen model, and the screen is compared with what the user must
// see.  After every call the model's check holds (vt_model.h): the rows
// show the prompt and the line, the hint is under them, the cursor at its
// place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor.h"
#include "sys.h"
#include "vt_model.h"

namespace {

using namespace std::string_literals;

// One session on a screen of the model.  Lines that end are handed over
// as the layer above does it: finish, then begin again (with no prompt
// after a partial line).
struct term {
    editor_state e;
    vtm::screen s;
    // What the editor has written since the last flush; the model has not seen it yet.
    editor_bytes out;
    std::string prompt;
    std::vector<std::string> lines;  // the lines handed over
    std::vector<editor_event> events;  // the other events

    term(long columns, long rows, std::string p = "> ", editor_signal_keys keys = {3, 28, 26})
        : s(columns, rows), prompt(std::move(p)) {
        editor_start(e, keys, static_cast<int>(columns), static_cast<int>(rows));
        editor_begin(e, prompt, out);
        flush();
    }
    // A session with hints and a tip, as the terminal layer starts one.
    term(long columns, long rows, std::string_view tip, bool keys_waiting) : s(columns, rows), prompt("> ") {
        editor_start(e, {3, 28, 26}, static_cast<int>(columns), static_cast<int>(rows));
        editor_use_hints(e, true, tip);
        editor_begin(e, prompt, out, keys_waiting);
        flush();
    }
    ~term() { editor_stop(e); }
    term(const term&) = delete;
    term& operator=(const term&) = delete;

    std::string written;  // every byte the core wrote

    void flush() {
        written += out;
        s.feed(out);
        out.clear();
        const std::string wrong = vtm::check_editor(e, s);
        ASSERT_EQ(wrong, "");
        ASSERT_EQ(editor_layout_fault(e), "");
    }
    void handle(editor_event ev) {
        if (ev == editor_event::more) return;
        if (ev == editor_event::line || ev == editor_event::partial || ev == editor_event::eof ||
            ev == editor_event::interrupt) {
            if (ev == editor_event::interrupt) events.push_back(ev);
            lines.emplace_back(editor_line(e));
            editor_finish(e, out);
            flush();
            editor_begin(e, ev == editor_event::partial ? "" : prompt, out);
            flush();
        } else {
            events.push_back(ev);
        }
    }
    // The keys in one call (or one call a byte), every event handled.
    void type(std::string_view keys, bool bytewise = false) {
        std::size_t at = 0;
        while (at < keys.size()) {
            std::size_t used = 0;
            const std::size_t n = bytewise ? 1 : keys.size() - at;
            const editor_event ev = editor_feed(e, keys.data() + at, n, used, out);
            flush();
            at += used;
            handle(ev);
        }
    }
    void timeout() {
        editor_timeout(e, out);
        flush();
    }
    void resize(long columns, long rows) {
        s.resize(columns, rows);
        editor_resize(e, static_cast<int>(columns), static_cast<int>(rows), out);
        flush();
    }
    void hint(std::string_view text) {
        editor_set_hint(e, text, out);
        flush();
    }
    // Typing pauses: a hint the core asks for is worked out ("= " and the
    // line, none for an empty line) and handed back.
    int asked = 0;
    void pause() {
        if (!editor_hint_wanted(e)) return;
        ++asked;
        const std::string_view line = editor_text(e);
        editor_hint_answer(e, line.empty() ? "" : "= " + std::string(line), out);
        flush();
        ASSERT_FALSE(editor_hint_wanted(e));
    }
    void continued() {
        editor_continue(e, out);
        flush();
    }
    void hide() {
        editor_hide_hint(e, out);
        flush();
    }
    std::vector<std::string> rows(long from, long n) const {
        std::vector<std::string> r;
        for (long i = from; i < from + n; ++i) r.push_back(s.text(i));
        return r;
    }
};

// ---------------------------------------------------------------------------
// What the screen shows

struct screen_case {
    const char* name;
    long columns, rows;
    std::string keys;
    // Only as many rows as are listed here get compared; an empty string at the end demands that
    // the row below the text is blank.
    std::vector<std::string> shown;  // screen rows from the first
    long y, x;                       // the cursor
};

// The prompt takes columns 0 and 1, so "1+2" leaves the cursor at 5. A tab after "a" goes from
// column 3 to 8, and "b" ends at 9. At 20 columns, 17 letters leave one cell, too few for a wide
// character, which moves to the next row whole. In the one-column window it cannot fit at all and
// shows as "?". Fifty q's at 10 columns need six rows, of which three are visible. Literals are
// split where a hex digit follows a hex escape, which would otherwise swallow it.
const screen_case screen_cases[] = {
    {"ascii", 80, 24, "1+2", {"> 1+2", ""}, 0, 5},
    {"e acute", 80, 24, "caf\xc3\xa9", {"> caf\xc3\xa9"}, 0, 6},
    {"wide", 80, 24, "\xe6\x97\xa5\xe6\x9c\xac", {"> \xe6\x97\xa5\xe6\x9c\xac"}, 0, 6},
    {"combining mark, cursor over it as one", 80, 24, "e\xcc\x81x\x1b[D\x1b[D", {"> e\xcc\x81x"}, 0, 2},
    {"lone mark drawn on a blank", 80, 24, "\xcc\x81", {">  \xcc\x81"}, 0, 3},
    {"invalid bytes", 80, 24, "\xff\xc3(\xed\xa0\x80", {"> \\xff\\xc3(\\xed\\xa0\\x80"}, 0, 23},
    {"overlong and stray", 80, 24, "\xc0\xaf\x80", {"> \\xc0\\xaf\\x80"}, 0, 14},
    {"tab to the next stop", 80, 24, "a\tb", {"> a     b"}, 0, 9},
    {"controls", 80, 24, "a\x18\x1e\x1d", {"> a^X^^^]"}, 0, 9},
    {"quoted DEL and ESC", 80, 24, "\x16\x7f\x16\x1b", {"> ^?^["}, 0, 6},
    {"C1 control", 80, 24, "\xc2\x85", {"> \\u0085"}, 0, 8},
    {"marks of text direction", 80, 24, "a\xe2\x80\xae" "b\xe2\x81\xa6", {"> a\\u202eb\\u2066"}, 0, 16},
    {"zero-width joiner joins", 80, 24, "a\xe2\x80\x8d" "b", {"> a\xe2\x80\x8d" "b"}, 0, 4},
    {"wraps at 20", 20, 5, std::string(30, 'x'), {"> " + std::string(18, 'x'), std::string(12, 'x')}, 1, 12},
    {"fills the row exactly", 20, 5, std::string(18, 'x'), {"> " + std::string(18, 'x'), ""}, 1, 0},
    {"wide at the last column", 20, 5, std::string(17, 'a') + "\xe6\x97\xa5", {"> " + std::string(17, 'a'), "\xe6\x97\xa5"}, 1, 2},
    {"escape split over rows", 6, 5, "ab\xff", {"> ab\\x", "ff"}, 1, 2},
    {"wraps at 80", 80, 24, std::string(100, '7'), {"> " + std::string(78, '7'), std::string(22, '7')}, 1, 22},
    {"cursor in a wrapped line", 20, 5, std::string(30, 'x') + "\x01\x1b[C\x1b[C", {"> " + std::string(18, 'x'), std::string(12, 'x')}, 0, 4},
    {"one column", 1, 4, "a\xe6\x97\xa5", {"", "a", "?", ""}, 3, 0},
    {"tall line: a window around the cursor", 10, 3, std::string(50, 'q'), {std::string(10, 'q'), std::string(10, 'q'), "qq"}, 2, 2},
    {"tall line, cursor home", 10, 3, std::string(50, 'q') + "\x01", {"> " + std::string(8, 'q'), std::string(10, 'q'), std::string(10, 'q')}, 0, 2},
    {"unbound sequences leave nothing", 80, 24, "1\x1b[1;5P\x1b[99~\x1bOZ\x1bx\x1b[?1;2c2", {"> 12"}, 0, 4},
    {"ctrl-l", 80, 24, "1\r2\x0c", {"> 2", ""}, 0, 3},
    {"a character completed by the next bytes", 80, 24, "\xe2\x82\xac!", {"> \xe2\x82\xac!"}, 0, 4},
    {"a mark after the row's last character", 20, 5, std::string(17, 'x') + "e\xcc\x81\xcc\x82y",
     {"> " + std::string(17, 'x') + "e\xcc\x81\xcc\x82", "y"}, 1, 1},
    {"search prompt", 80, 24, "abc\r\x12" "b", {"> abc", "search 'b': abc"}, 1, 13},
    {"failed search", 80, 24, "abc\r\x12" "bx", {"> abc", "failed search 'bx': abc"}, 1, 21},
    {"paste", 80, 24, "\x1b[200~\t\x1b\x01\x1b[201~", {">       ^[^A"}, 0, 12},
};

TEST(editor_screen, shows_what_was_typed) {
    for (const auto& c : screen_cases) {
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bytewise ? " (a byte a call)" : ""));
            term t(c.columns, c.rows);
            t.type(c.keys, bytewise);
            if (t.e.input.seq_len) t.timeout();
            EXPECT_EQ(t.rows(0, static_cast<long>(c.shown.size())), c.shown);
            EXPECT_EQ(t.s.y, c.y);
            EXPECT_EQ(t.s.x, c.x);
        }
    }
}

// ---------------------------------------------------------------------------
// The bytes handed over

struct line_case {
    const char* name;
    std::string keys;
    // Enter is handed over as "\n", whether "\r" or "\n" was typed; a line ended by Ctrl-D has no
    // newline.
    std::vector<std::string> lines;
};

// These are strings rather than plain literals so that `"ac" + left` joins them. They must stand
// before the table, whose entries are built from them when the program starts.
const std::string left = "\x1b[D", right = "\x1b[C", up = "\x1b[A", down = "\x1b[B";

const line_case line_cases[] = {
    {"plain bytes as typed", "1+2 # caf\xc3\xa9\t\xff\x1e\x80\r", {"1+2 # caf\xc3\xa9\t\xff\x1e\x80\n"}},
    {"lf is enter too", "1\n2\r", {"1\n", "2\n"}},
    {"left, right, insert", "ac" + left + "b" + right + "d\r", {"abcd\n"}},
    {"ctrl-b ctrl-f", "ac\x02" "b\x06" "d\r", {"abcd\n"}},
    {"home and end, every form", "b\x1b[Ha\x1b[Fc\x1b[1~0\x1b[4~1\x1b[7~2\x1b[8~3\x1bOH4\x1bOF5\x01" "6\x05" "7\r",
     {"6420abc1357\n"}},
    {"left over a wide character and a mark", "\xe6\x97\xa5" "e\xcc\x81" + left + left + "x\r", {"x\xe6\x97\xa5" "e\xcc\x81\n"}},
    {"left over an invalid byte", "a\xff" + left + "b\r", {"ab\xff\n"}},
    {"backspace: ^H and DEL, a unit at a time", "ab\xe6\x97\xa5" "e\xcc\x81\x7f\x7f\x08" "c\r", {"ac\n"}},
    {"delete", "abc\x01\x1b[3~\r", {"bc\n"}},
    {"ctrl-d inside deletes", "abc\x01\x04\r", {"bc\n"}},
    {"ctrl-d at the end hands over the line", "12\x04" "3\r", {"12", "3\n"}},
    {"ctrl-d on an empty line", "\x04", {""}},
    {"word moves", "ab cd ef\x1b" "b\x1b" "bX\x1b[1;5CY\x1b[1;3CZ\x1b[1;5DW\x1b\x1b[DU\x1b" "fV\r",
     {"ab XcdY UWefZV\n"}},
    {"rxvt word moves", "ab cd\x1bOdX\x1bOcY\r", {"ab XcdY\n"}},
    {"ctrl-w and alt-backspace", "1+abc+de\x17\x1b\x7f" "9\r", {"1+9\n"}},
    {"alt-d", "ab cd\x01\x1b" "d\r", {" cd\n"}},
    {"ctrl-k and ctrl-y", "abcd" + left + left + "\x0b\x01\x19\r", {"cdab\n"}},
    {"ctrl-u and ctrl-y", "abcd" + left + "\x15\x05\x19\r", {"dabc\n"}},
    {"consecutive kills join", "ab cd ef\x17\x17\x19\r", {"ab cd ef\n"}},
    {"mark and copy region", "12\x00" "34\x1bw\x19\r"s, {"123434\n"}},
    {"ctrl-t swaps units", "a\xe6\x97\xa5" "\x14\r", {"\xe6\x97\xa5" "a\n"}},
    {"ctrl-t inside", "abc" + left + "\x14\r", {"acb\n"}},
    {"ctrl-t at the start does nothing", "ab\x01\x14\r", {"ab\n"}},
    {"ctrl-v: the next byte as it is", "\x16\r\x16\n\x16\x03\x16\x1b\x16\x16\r", {"\r\n\x03\x1b\x16\n"}},
    {"unbound sequences are consumed whole", "1\x1b[1;5P\x1b[200;5;7x\x1bOZ\x1bq\x1b[?25h2\r", {"12\n"}},
    {"escape then a byte that is no sequence", "1\x1b[1\x01" "2\r", {"21\n"}},
    {"ss3 with a modifier: older xterms' ctrl-left and ctrl-right", "ab cd\x1bO5DX\x1bO5CY\x1bO2Z\r", {"ab XcdY\n"}},
    {"the linux console's function keys", "1\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E2\r", {"12\n"}},
    {"rxvt's shifted and control keys end in $, ^ and @",
     "b\x1b[7$a\x1b[8$c\x1b[7^0\x1b[8^1\x1b[7@2\x1b[3$\x1b[2$\x1b[5^\r", {"2abc1\n"}},
    {"alt with a character beyond ascii is one key",
     "1\x1b\xc3\xa9\x1b\xe6\x97\xa5\x1b\xf0\x9f\x98\x80\x1b\xff\x1b\x80" "2\r", {"12\n"}},
    {"alt with a character cut short: the byte that breaks it is read again", "1\x1b\xe6" "a2\r", {"1a2\n"}},
    {"a pasted zero byte is dropped", "\x1b[200~1\x00" "2\x00\x1b[201~\r"s, {"12\n"}},
    {"a quoted zero byte is refused", "1\x16\x00" "2\r"s, {"12\n"}},
    {"a long garbage sequence is consumed", "1\x1b[" + std::string(100, '9') + "~2\r", {"12\n"}},
    {"history up and down", "1\r2\r" + up + up + down + "\r", {"1\n", "2\n", "2\n"}},
    {"history keeps what was typed", "1\r3" + up + down + "4\r", {"1\n", "34\n"}},
    {"ctrl-p ctrl-n", "1\r2\r\x10\x10\x10\x0e\r", {"1\n", "2\n", "2\n"}},
    {"up past the oldest stays", "1\r" + up + up + up + "\r", {"1\n", "1\n"}},
    {"ss3 arrows", "1\r\x1bOA\x1bOD0\r", {"1\n", "01\n"}},
    {"search", "abc\rxyz\rab\x12" "b\r", {"abc\n", "xyz\n", "abc\n"}},
    {"search again finds an older match", "a1\ra2\r\x12" "a\x12\r", {"a1\n", "a2\n", "a1\n"}},
    {"ctrl-g leaves the search", "abc\rq\x12" "ab\x07" "w\r", {"abc\n", "qw\n"}},
    {"an editing key accepts the match", "abc\r\x12" "b\x05" "d\r", {"abc\n", "abcd\n"}},
    {"a failed search keeps the last match", "abc\r\x12" "bz\r", {"abc\n", "abc\n"}},
    {"backspace in a search", "abc\rxbd\r\x12" "bc\x7f\x7f" "c\r", {"abc\n", "xbd\n", "abc\n"}},
    {"ctrl-r again on an empty pattern", "ab\r\x12" "b\r\x12\x12\r", {"ab\n", "ab\n", "ab\n"}},
    {"up and down go on from the entry found", "11\r22\r33\r44\r\x12" "22" + up + "\r\x12" "22" + down + "\r",
     {"11\n", "22\n", "33\n", "44\n", "11\n", "33\n"}},
    {"down past the newest after a search gives the line back", "1\r2\rx\x12" "1" + down + down + "\r",
     {"1\n", "2\n", "x\n"}},
    {"backspace goes back to the shorter pattern's match", "ab\rb\rac\r\x12" "b\x12" "c\x7f\r",
     {"ab\n", "b\n", "ac\n", "ab\n"}},
    {"backspace after a failure goes back to the match", "ab\rb\r\x12" "bzz\x7f\x7f\x12\r", {"ab\n", "b\n", "ab\n"}},
    {"backspace over a pattern ctrl-r brought back", "ab\rb\r\x12" "ab\r\x12\x12\x7f\r", {"ab\n", "b\n", "ab\n", "ab\n"}},
    {"bracketed paste", "\x1b[200~1\r2\r\n3\n\x1b[3~\x1b[201~4\r", {"1\n", "2\n", "3\n", "\x1b[3~4\n"}},
    {"an unbracketed paste is keys", "1\r2\r\n", {"1\n", "2\n", "\n"}},
    {"paste into a search ends it", "ab\r\x12" "a\x1b[200~x\x1b[201~\r", {"ab\n", "xab\n"}},
};

TEST(editor_keys, hand_over_the_bytes) {
    for (const auto& c : line_cases) {
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bytewise ? " (a byte a call)" : ""));
            term t(80, 24);
            t.type(c.keys, bytewise);
            if (c.lines.empty()) {
                ASSERT_EQ(t.lines.size(), 1u);
                EXPECT_EQ(t.lines[0], c.keys);
            } else {
                EXPECT_EQ(t.lines, c.lines);
            }
        }
    }
}

// Lines whose units are extended grapheme clusters: the byte offsets where
// Left stops, and the columns the line takes.
struct cluster_case {
    const char* name;
    std::string text;
    std::vector<std::size_t> stops;  // from the end, without 0 and the end
    long columns;
};

const cluster_case cluster_cases[] = {
    {"a flag: two regional indicators", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", {}, 2},
    {"two flags and a lone indicator", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab\xf0\x9f\x87\xb7\xf0\x9f\x87\xab", {16, 8}, 5},
    {"a family joined by zero-width joiners",
     "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", {}, 2},
    {"a hand with a skin tone, then a letter", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd" "a", {8}, 3},
    {"Hangul jamo L V T", "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8", {}, 2},
    {"a Hangul syllable LV and a final T, then L", "\xea\xb0\x80\xe1\x86\xa8\xe1\x84\x80", {6}, 4},
    {"combining marks on a letter", "e\xcc\x81\xcc\x82" "b", {5}, 2},
    {"a spacing mark", "\xe0\xa4\x95\xe0\xa4\xbf" "a", {6}, 3},
    {"a prepended mark joins what follows", "1\xd8\x80" "2", {}, 2},
    {"a joiner after a letter joins nothing to it", "a\xe2\x80\x8d\xf0\x9f\x91\xa9", {4}, 3},
    {"invalid bytes next to a flag", "\xff\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xff", {9, 1}, 10},
    {"an invalid byte after a joiner", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xff\xcc\x81", {8, 7}, 7},
    {"a control between a letter and its mark", "e\x1e\xcc\x81", {2, 1}, 4},
};

TEST(editor_keys, the_cursor_moves_and_deletes_by_cluster) {
    for (const auto& c : cluster_cases) {
        SCOPED_TRACE(c.name);
        term t(80, 24);
        t.type(c.text);
        EXPECT_EQ(t.s.x, 2 + c.columns);
        std::vector<std::size_t> stops;
        for (;;) {
            t.type(left);
            if (t.e.edit.cursor == 0) break;
            stops.push_back(t.e.edit.cursor);
            ASSERT_LT(stops.size(), 20u);
        }
        EXPECT_EQ(stops, c.stops);
        // Right stops at the same places, Backspace takes a unit at a time.
        t.type(right);
        EXPECT_EQ(t.e.edit.cursor, c.stops.empty() ? c.text.size() : c.stops.back());
        t.type("\x05\x7f");
        EXPECT_EQ(std::string(editor_text(t.e)), c.text.substr(0, c.stops.empty() ? 0 : c.stops.front()));
    }
    // A flag typed a half at a time: the second half joins the first.
    term t(80, 24);
    t.type("\xf0\x9f\x87\xa9");
    EXPECT_EQ(t.s.x, 3);
    t.type("\xf0\x9f\x87\xaa" + left);
    EXPECT_EQ(t.e.edit.cursor, 0u);
    EXPECT_EQ(t.s.x, 2);
    // At a row's end a cluster of two columns goes to the next row whole.
    term narrow(5, 4);
    narrow.type("ab\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa");
    EXPECT_EQ(narrow.rows(0, 2), (std::vector<std::string>{"> ab", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa"}));
}

TEST(editor_keys, escape_alone_waits_for_its_timeout) {
    term t(80, 24);
    t.type("ab\x1b");
    // A lone Escape cannot yet be told from the start of a sequence, so it is held back.
    EXPECT_TRUE(editor_pending(t.e));
    t.timeout();
    EXPECT_FALSE(editor_pending(t.e));
    // The timeout has dropped the Escape, so this c is plain text and not the second half of an
    // Alt key.
    t.type("c\r");
    EXPECT_EQ(t.lines, std::vector<std::string>{"abc\n"});
    // A lone Escape leaves a search and gives the line back.
    t.type("x\x12" "ab\x1b");
    // While the Escape waits, the search is still on and its match is the line's text; only the
    // timeout brings back the x typed before it.
    EXPECT_EQ(std::string(editor_text(t.e)), "abc");
    t.timeout();
    EXPECT_EQ(std::string(editor_text(t.e)), "x");
    EXPECT_EQ(t.rows(1, 1), std::vector<std::string>{"> x"});
}

TEST(editor_keys, a_paste_ends_at_its_end_marker_however_late) {
    // The marker's bytes wait with no timeout; a byte that breaks the
    // marker shows what came before it as pasted text.
    term t(80, 24);
    t.type("\x1b[200~1+1\r2+2\x1b[2");
    EXPECT_TRUE(editor_pending(t.e));
    EXPECT_FALSE(editor_pending_times_out(t.e));
    t.timeout();
    t.type("01~");
    EXPECT_FALSE(editor_pending(t.e));
    // Out of the paste: the keys are keys again.
    t.type("x\x1b[D\x03");
    EXPECT_EQ(t.lines, std::vector<std::string>{"1+1\n"});
    EXPECT_EQ(t.rows(1, 2), (std::vector<std::string>{"> 2+2x^C", ">"}));
    t.type("\x1b[200~a\x1b[2x\x1b\x1b[201~\r");
    EXPECT_EQ(t.lines, (std::vector<std::string>{"1+1\n", "a\x1b[2x\x1b\n"}));
    // Outside a paste, a sequence cut short still times out.
    t.type("\x1b[2");
    EXPECT_TRUE(editor_pending_times_out(t.e));
    t.timeout();
    EXPECT_FALSE(editor_pending(t.e));
}

TEST(editor_keys, sequence_cut_between_calls) {
    term t(80, 24);
    // Ctrl-Left, "\x1b[1;5D", arrives in four pieces with no timeout between them. It must still
    // count as one key: the cursor goes before the 1, and the 2 is inserted there.
    t.type("1\x1b");
    t.type("[");
    t.type("1;5");
    t.type("D2\r");
    EXPECT_EQ(t.lines, std::vector<std::string>{"21\n"});
}

TEST(editor_keys, signal_keys) {
    {
        term t(80, 24);
        t.type("1+2\x03");
        EXPECT_EQ(t.rows(0, 2), (std::vector<std::string>{"> 1+2^C", ">"}));
        EXPECT_TRUE(t.lines.empty());
        t.type("\x03");
        EXPECT_EQ(t.events, std::vector<editor_event>{editor_event::interrupt});
        t.type("\x1c\x1a");
        EXPECT_EQ(t.events, (std::vector<editor_event>{editor_event::interrupt, editor_event::quit, editor_event::suspend}));
    }
    {
        // isig was off: plain characters.
        term t(80, 24, "> ", {-1, -1, -1});
        t.type("\x03\x1c\x1a\r");
        EXPECT_EQ(t.lines, std::vector<std::string>{"\x03\x1c\x1a\n"});
        EXPECT_TRUE(t.events.empty());
    }
    {
        // In a search the intr key abandons the search and the line, even
        // when the line searched from was empty: a fresh prompt, and the
        // session goes on.
        term t(80, 24);
        t.type("$x=42\r22\r\x12" "2\x03");
        EXPECT_TRUE(t.events.empty());
        EXPECT_EQ(t.rows(2, 2), (std::vector<std::string>{"> ^C", ">"}));
        EXPECT_FALSE(t.e.search.active);
        t.type("\x12" "42\x03");
        EXPECT_TRUE(t.events.empty());
        EXPECT_EQ(t.rows(3, 2), (std::vector<std::string>{"> ^C", ">"}));
        t.type("5\r");
        EXPECT_EQ(t.lines, (std::vector<std::string>{"$x=42\n", "22\n", "5\n"}));
    }
    {
        // The history stays after a thrown-away line.
        term t(80, 24);
        t.type("7\r8\x03" + up + "\r");
        EXPECT_EQ(t.lines, (std::vector<std::string>{"7\n", "7\n"}));
    }
    {
        term t(80, 24);
        t.type("1\x0f" "2");
        EXPECT_EQ(t.events, std::vector<editor_event>{editor_event::hint_key});
        EXPECT_EQ(std::string(editor_text(t.e)), "12");
    }
}

TEST(editor_keys, search_matches_as_a_naive_search_typed_a_byte_at_a_time) {
    // Histories and patterns over two letters, typed in one call or a byte
    // a call, with Backspace and Ctrl-R: the match is where the plain
    // search of each byte in turn puts it, and Backspace goes back to it.
    struct naive {
        std::size_t entry = 0, at = 0;
        bool failed = false;
    };
    unsigned x = 7;
    const auto rnd = [&](unsigned n) {
        x = x * 1103515245u + 12345u;
        return (x >> 16) % n;
    };
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> hist;
        std::string keys;
        for (unsigned i = 0, n = 1 + rnd(5); i < n; ++i) {
            std::string h;
            for (unsigned j = 0, len = 1 + rnd(12); j < len; ++j) h += "ab"[rnd(2)];
            hist.push_back(h);
            keys += h + "\r";
        }
        std::string search = "\x12";
        for (unsigned i = 0, n = 1 + rnd(10); i < n; ++i) {
            const unsigned c = rnd(8);
            search += c < 5 ? "ab"[c % 2] : c < 7 ? '\x7f' : '\x12';
        }
        // The plain search, a byte at a time.
        std::string pat;
        naive now;
        std::vector<naive> stack;
        const auto find = [&](std::size_t k, std::size_t bound) {
            for (; k <= hist.size(); ++k, bound = std::string::npos) {
                const std::size_t f = hist[hist.size() - k].rfind(pat, bound);
                if (f != std::string::npos) return naive{k, f, false};
            }
            return naive{now.entry, now.at, true};
        };
        for (char c : search.substr(1)) {
            if (c == '\x7f') {
                if (pat.empty()) continue;
                pat.pop_back();
                now = stack.back();
                stack.pop_back();
            } else if (c == '\x12') {
                if (!now.failed && !pat.empty()) now = now.at > 0 ? find(now.entry, now.at - 1) : find(now.entry + 1, std::string::npos);
            } else {
                stack.push_back(now);
                pat += c;
                if (!now.failed) now = find(now.entry ? now.entry : 1, now.entry ? now.at : std::string::npos);
            }
        }
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(testing::PrintToString(keys + search) + (bytewise ? " a byte a call" : ""));
            term t(80, 24);
            t.type(keys);
            t.type(search, bytewise);
            ASSERT_EQ(std::string(t.e.search.pattern), pat);
            EXPECT_EQ(t.e.search.failed, now.failed);
            EXPECT_EQ(t.e.search.found_entry, now.entry);
            if (now.entry) {
                EXPECT_EQ(t.e.search.found_at, now.at);
                EXPECT_EQ(std::string(editor_text(t.e)), hist[hist.size() - now.entry]);
            } else {
                EXPECT_EQ(std::string(editor_text(t.e)), "");
            }
        }
    }
}

TEST(editor_keys, partial_line_goes_on_on_its_row) {
    term t(80, 24);
    t.type("12\x04" "34\r");
    EXPECT_EQ(t.lines, (std::vector<std::string>{"12", "34\n"}));
    // The second part begins without a prompt at the place where the first one stopped, so two
    // handed-over pieces share one row.
    EXPECT_EQ(t.rows(0, 2), (std::vector<std::string>{"> 1234", ">"}));
}

TEST(editor_keys, history_holds_the_last_thousand) {
    term t(80, 24);
    std::string keys;
    for (int i = 0; i < 1005; ++i) keys += std::to_string(i) + "\r";
    t.type(keys);
    std::string ups;
    for (int i = 0; i < 1010; ++i) ups += up;
    t.type(ups + "\r");
    EXPECT_EQ(t.lines.back(), "5\n");
}

// ---------------------------------------------------------------------------
// Window sizes and resizing

TEST(editor_window, resize_with_the_cursor_in_a_wrapped_line) {
    term t(40, 10);
    // The cursor ends up 50 characters into the line, at cell 52 counting the prompt. At 20
    // columns that is row 2, column 12.
    t.type(std::string(100, '2') + "\x01" + std::string(50, '\x06'));
    t.resize(20, 10);
    EXPECT_EQ(t.s.y, 2);
    EXPECT_EQ(t.s.x, 12);
    // Left moves to character 49 and the backspace removes the one before it, so 48 characters
    // stay before the x and 51 after it.
    t.type(left + "\x7f" "x");
    t.resize(100, 10);
    t.type("\r");
    EXPECT_EQ(t.lines, std::vector<std::string>{std::string(48, '2') + "x" + std::string(51, '2') + "\n"});
}

TEST(editor_window, sizes_from_one_cell_to_the_largest) {
    // The sizes run from one cell to 65535, the largest 16-bit value, and the resize below swaps
    // columns and rows. The model is checked after each step, so this also covers the drawing,
    // while the final line shows that no size affects the text.
    for (auto [c, r] : {std::pair{1L, 1L}, {2L, 1L}, {1L, 2L}, {3L, 2L}, {65535L, 65535L}, {65535L, 1L}, {1L, 65535L}}) {
        SCOPED_TRACE(std::to_string(c) + "x" + std::to_string(r));
        term t(c, r);
        t.type("ab\xe6\x97\xa5\t\xff" + left + left + "x\x01y\x05");
        t.hint("= 3");
        t.type("1234567\x7f" + left);
        t.resize(r, c);
        t.type("\r");
        EXPECT_EQ(t.lines, std::vector<std::string>{"yab\xe6\x97\xa5x\t\xff" "123456\n"});
    }
}

TEST(editor_window, unknown_size_is_80_by_24) {
    editor_state e;
    editor_start(e, {}, 0, 0);
    EXPECT_EQ(e.screen.columns, 80);
    EXPECT_EQ(e.screen.rows, 24);
    editor_stop(e);
}

TEST(editor_window, tall_line_keeps_the_cursor_on_the_screen) {
    term t(10, 4);
    t.type(std::string(100, 'a') + "\x01");
    EXPECT_EQ(t.s.y, 0);
    // Moves to cell 47, which is row 4 of the line at 10 columns. The window showed rows 0 to 3
    // after the Ctrl-A, so it has to follow the cursor down.
    t.type(std::string(45, '\x06'));
    t.type("\x05" "b");
    t.resize(7, 3);
    t.type("\x01" "c\r");
    EXPECT_EQ(t.lines, std::vector<std::string>{"c" + std::string(100, 'a') + "b\n"});
}

// ---------------------------------------------------------------------------
// The hint row

TEST(editor_hint, drawn_under_the_line_and_the_cursor_stays) {
    term t(20, 6);
    t.type("1+2");
    t.hint("= 3");
    EXPECT_EQ(t.rows(0, 3), (std::vector<std::string>{"> 1+2", "= 3", ""}));
    EXPECT_EQ(t.s.y, 0);
    EXPECT_EQ(t.s.x, 5);
    // The forms that fit whole.
    t.hint("hex 0x3\x1f  dec 3\x1f  oct 03\x1f  bin 11");
    EXPECT_EQ(t.rows(1, 1), std::vector<std::string>{"hex 0x3  dec 3"});
    // The line grows onto the hint's row, and shrinks again.
    t.type(std::string(20, '+'));
    EXPECT_EQ(t.s.y, 1);
    t.type("\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f");
    EXPECT_EQ(t.s.y, 0);
    t.type("\x15");
    EXPECT_EQ(t.rows(0, 3), (std::vector<std::string>{">", "hex 0x3  dec 3", ""}));
    t.hint("");
    EXPECT_EQ(t.rows(0, 2), (std::vector<std::string>{">", ""}));
    // Gone at the end of the line.
    t.hint("= 0");
    t.type("5\r");
    EXPECT_EQ(t.rows(0, 3), (std::vector<std::string>{"> 5", ">", ""}));
}

TEST(editor_hint, on_the_bottom_row_and_with_a_tall_line) {
    term t(10, 3);
    t.type("\r\r");
    EXPECT_EQ(t.s.y, 2);
    t.hint("tip: h\x1f for help");
    EXPECT_EQ(t.s.y, 1);
    EXPECT_EQ(t.rows(1, 2), (std::vector<std::string>{">", "tip: h"}));
    t.type(std::string(40, 'z'));
    t.type("\x01");
    t.hint("= 1");
    t.resize(5, 2);
    t.hint("= 22222222");
    t.type("\r");
}

// The row is made of forms (editor_form_break), each shown whole, in the
// first of its versions (editor_form_or) that fits, or left out with all
// that follows; no mark stands for what is left out.
TEST(editor_hint, forms_whole_or_left_out) {
    const std::string marks = "= 4294967295\x1f  wrapped\x1f  signed -1\x1f  hex ffffffff";
    const std::string digits = "1.40129846432481707092372958328991613128026194187651577175706828388979108268586060148663818836212158203125e-45";
    const std::string exact = "= 1.4013e-45\x1f  exact " + digits + "\x1e  exact 1.40129846432...e-45\x1f  hex 1";
    const std::string wide = "= 1\x1f  \xe6\x97\xa5\x1f  \xe6\x9c\xac\x1f  x";  // = 1  日  本  x
    struct form_case {
        const std::string* text;
        long columns;
        std::string row;
    };
    const form_case cases[] = {
        {&marks, 80, "= 4294967295  wrapped  signed -1  hex ffffffff"},
        {&marks, 46, "= 4294967295  wrapped  signed -1  hex ffffffff"},  // to the last column
        {&marks, 45, "= 4294967295  wrapped  signed -1"},
        {&marks, 31, "= 4294967295  wrapped"},
        {&marks, 21, "= 4294967295  wrapped"},
        {&marks, 20, "= 4294967295"},
        {&marks, 11, ""},  // not even the first form
        {&exact, 140, "= 1.4013e-45  exact " + digits + "  hex 1"},
        {&exact, 130, "= 1.4013e-45  exact " + digits},
        {&exact, 129, "= 1.4013e-45  exact 1.40129846432...e-45  hex 1"},  // the shorter version
        {&exact, 45, "= 1.4013e-45  exact 1.40129846432...e-45"},
        {&exact, 39, "= 1.4013e-45"},
        {&wide, 14, "= 1  \xe6\x97\xa5  \xe6\x9c\xac  x"},
        {&wide, 11, "= 1  \xe6\x97\xa5  \xe6\x9c\xac"},  // the wide character in the last two columns
        {&wide, 10, "= 1  \xe6\x97\xa5"},                // it would straddle the edge
        {&wide, 7, "= 1  \xe6\x97\xa5"},
        {&wide, 6, "= 1"},
    };
    for (const form_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns, row \"" + c.row + "\"");
        term t(c.columns, 4);
        t.type("1");
        t.written.clear();
        t.hint(*c.text);
        EXPECT_EQ(t.rows(1, 1), std::vector<std::string>{c.row});
        EXPECT_EQ(t.s.y, 0);
        EXPECT_EQ(t.s.x, 3);
        // Nothing but the forms' own characters: no mark of any width.
        for (unsigned char ch : t.written) {
            if (ch >= 0x80) {
                EXPECT_NE(c.text->find(static_cast<char>(ch)), std::string::npos) << t.written;
            }
        }
    }
    // A resize lays the row out again for the new width.
    term t(80, 4);
    t.type("1");
    t.hint(marks);
    t.resize(25, 4);
    EXPECT_EQ(t.rows(1, 1), std::vector<std::string>{"= 4294967295  wrapped"});
    t.resize(46, 4);
    EXPECT_EQ(t.rows(1, 1), std::vector<std::string>{"= 4294967295  wrapped  signed -1  hex ffffffff"});
}

TEST(editor_hint, room_made_when_the_line_begins) {
    term t(10, 3);
    t.type("\r\r");
    editor_use_hints(t.e, true, {});
    t.type("\r");
    EXPECT_EQ(t.s.y, 1);
    t.hint("= 1");
    EXPECT_EQ(t.s.y, 1);
}

// ---------------------------------------------------------------------------
// The hint policy: when the hint row is asked for, shown and hidden, as the
// terminal layer drives it (a pause stands for typing that stopped long
// enough).

// One thing the layer above does: keys typed in one call (`k`), a pause
// (`p`), a resize to `columns` x `rows` (`r`), the program continued (`c`)
// or stopped (`s`).
struct policy_step {
    char op;
    std::string keys;
    long columns = 0, rows = 0;
};
policy_step keys(std::string k) { return {'k', std::move(k)}; }
const policy_step pause{'p', {}};
policy_step resize(long c, long r) { return {'r', {}, c, r}; }
const policy_step continued{'c', {}};
const policy_step stopped{'s', {}};

struct policy_case {
    const char* name;
    long columns, rows;
    bool keys_waiting;  // at the first prompt
    std::vector<policy_step> steps;
    std::vector<std::string> shown;  // screen rows from the first
    int asked;                       // hints asked for
};

const std::string tip = "h: help";

const policy_case policy_cases[] = {
    {"tip at the first prompt", 20, 6, false, {}, {">", "h: help", ""}, 0},
    {"no tip when a key is waiting", 20, 6, true, {}, {">", ""}, 0},
    {"no tip under the second prompt", 20, 6, false, {keys("\r")}, {">", ">", ""}, 0},
    {"the first key takes the tip away", 20, 6, false, {keys("1")}, {"> 1", ""}, 0},
    {"a pause before any key keeps the tip", 20, 6, false, {pause}, {">", "h: help", ""}, 0},
    {"no hint before a pause", 20, 6, true, {keys("1+2")}, {"> 1+2", ""}, 0},
    {"hint after a pause", 20, 6, true, {keys("1+2"), pause}, {"> 1+2", "= 1+2", ""}, 1},
    {"asked once for keys that came together", 20, 6, true, {keys("1"), keys("2"), pause, pause}, {"> 12", "= 12", ""}, 1},
    {"asked again after more keys", 20, 6, true, {keys("1"), pause, keys("2"), pause}, {"> 12", "= 12", ""}, 2},
    {"a hint for no line hides the row", 20, 6, true, {keys("1"), pause, keys("\x7f"), pause}, {">", ""}, 2},
    {"a change takes the hint away with its echo", 20, 6, true, {keys("1"), pause, keys("2")}, {"> 12", ""}, 1},
    {"a deletion too", 20, 6, true, {keys("12"), pause, keys("\x02\x7f")}, {"> 2", ""}, 1},
    {"a cursor motion keeps it", 20, 6, true, {keys("12"), pause, keys("\x02\x01\x05")}, {"> 12", "= 12", ""}, 1},
    {"a history recall takes it away", 20, 6, true, {keys("7\r1"), pause, keys("\x10")}, {"> 7", "> 7", ""}, 1},
    {"ctrl-o hides the hint", 20, 6, true, {keys("1"), pause, keys("\x0f")}, {"> 1", ""}, 1},
    {"ctrl-o off: no hint asked", 20, 6, true, {keys("\x0f" "1"), pause, keys("2"), pause}, {"> 12", ""}, 0},
    {"ctrl-o off stays for the next line", 20, 6, true, {keys("\x0f" "1\r2"), pause}, {"> 1", "> 2", ""}, 0},
    {"ctrl-o on again", 20, 6, true, {keys("1"), pause, keys("\x0f"), keys("\x0f"), pause}, {"> 1", "= 1", ""}, 2},
    {"ctrl-o takes the tip away", 20, 6, false, {keys("\x0f")}, {">", ""}, 0},
    {"enter takes the hint away", 20, 6, true, {keys("1"), pause, keys("\r"), pause}, {"> 1", ">", ""}, 1},
    {"ctrl-c on a line: asked again", 20, 6, true, {keys("12"), pause, keys("\x03"), pause}, {"> 12^C", ">", ""}, 2},
    {"ctrl-c: the hint goes with the line", 20, 6, true, {keys("12"), pause, keys("\x03")}, {"> 12^C", ">", ""}, 1},
    {"no hint while a key sequence waits for its end", 20, 6, true, {keys("1\x1b"), pause}, {"> 1", ""}, 0},
    {"resize redraws the hint", 20, 6, true, {keys("1+2"), pause, resize(10, 4)}, {"> 1+2", "= 1+2", ""}, 1},
    {"resize to one row hides the hint", 20, 6, true, {keys("1"), pause, resize(20, 1)}, {"> 1"}, 1},
    {"one row: no hint asked", 20, 6, true, {keys("1"), resize(20, 1), pause, keys("2"), pause}, {"> 12"}, 0},
    {"one row and back", 20, 6, true, {keys("1"), pause, resize(20, 1), keys("2"), pause, resize(20, 6), pause},
     {"> 12", "= 12", ""}, 2},
    {"one row from the start: no tip, no hint", 20, 1, false, {pause, keys("1"), pause}, {"> 1"}, 0},
    {"ctrl-d: no hint for the rest of the line", 20, 6, true, {keys("12"), pause, keys("\x04" "3"), pause},
     {"> 123", ""}, 1},
    {"ctrl-d, then the next line has hints", 20, 6, true, {keys("12\x04" "3\r4"), pause}, {"> 123", "> 4", "= 4", ""}, 1},
    {"stopped: the row goes", 20, 6, true, {keys("1"), pause, stopped}, {"> 1", ""}, 1},
    {"continued: asked again", 20, 6, true, {keys("1"), pause, stopped, continued, pause}, {"> 1", "= 1", ""}, 2},
    {"stopped at the first prompt: the tip goes", 20, 6, false, {stopped}, {">", ""}, 0},
};

TEST(editor_policy, when_the_hint_row_shows) {
    for (const auto& c : policy_cases) {
        SCOPED_TRACE(c.name);
        term t(c.columns, c.rows, tip, c.keys_waiting);
        for (const policy_step& s : c.steps) {
            switch (s.op) {
            case 'k':
                t.type(s.keys);
                break;
            case 'p':
                t.pause();
                break;
            case 'r':
                t.resize(s.columns, s.rows);
                break;
            case 'c':
                t.continued();
                break;
            case 's':
                t.hide();
                break;
            }
        }
        EXPECT_EQ(t.rows(0, static_cast<long>(c.shown.size())), c.shown);
        EXPECT_EQ(t.asked, c.asked);
    }
}

// The row for the hint is made when the line begins, so the screen scrolls
// there and not at the pause; the tip needs none on a window of one row.
TEST(editor_policy, room_for_the_hint_is_made_at_the_prompt) {
    term t(20, 3, tip, true);
    t.type("\r\r");
    EXPECT_EQ(t.s.y, 1);  // the bottom row left for the hint
    t.type("1");
    t.pause();
    EXPECT_EQ(t.s.y, 1);
    EXPECT_EQ(t.rows(1, 2), (std::vector<std::string>{"> 1", "= 1"}));
}

// ---------------------------------------------------------------------------
// Cost and memory

TEST(editor_cost, typing_at_the_end_writes_only_the_new_characters) {
    term t(80, 24);
    t.type(std::string(1000, 'a'));
    editor_bytes out;
    std::size_t used;
    // Called directly instead of through type(), which would pass the bytes to the model and clear
    // them before they could be counted. The cursor is at cell 1002, column 42, so no row end adds
    // to the output.
    editor_feed(t.e, "b", 1, used, out);
    EXPECT_EQ(std::string(out), "b");
    // The model needs this byte too, or the check at the end would compare different lines.
    t.s.feed(out);
    // A paste of 100,000 bytes at the end writes about that much.
    out.clear();
    const std::string paste(100000, 'c');
    for (std::size_t at = 0; at < paste.size(); at += 4096) {
        editor_feed(t.e, paste.data() + at, std::min<std::size_t>(4096, paste.size() - at), used, out);
    }
    // Allows the 100000 characters themselves, four extra bytes for each of the 1250 rows they
    // fill, and 64 more: 105064 in all. Redrawing earlier text for each block would exceed it.
    EXPECT_LT(out.size(), 100000u + 100000u / 80 * 4 + 64);
    t.s.feed(out);
    EXPECT_EQ(vtm::check_editor(t.e, t.s), "");
}

TEST(editor_cost, keys_waiting_in_the_middle_of_a_line_cost_one_redraw) {
    term t(80, 24);
    t.type(std::string(10000, 'a'));
    t.type("\x01" + std::string(5000, '\x06'));
    editor_bytes out;
    std::size_t used;
    // The 3000 deletions take back part of the 10000 insertions, so 7000 new characters remain and
    // the line is 17000 long.
    const std::string keys = std::string(10000, 'b') + std::string(3000, '\x7f');
    editor_feed(t.e, keys.data(), keys.size(), used, out);
    EXPECT_EQ(used, keys.size());
    // One drawing of the whole line plus 500 bytes for cursor movement. A redraw for each of the
    // 13000 keys would not fit.
    EXPECT_LT(out.size(), 17000u + 500u);
    t.s.feed(out);
    EXPECT_EQ(vtm::check_editor(t.e, t.s), "");
}

TEST(editor_cost, a_long_line_edited_in_the_middle_lays_out_as_from_its_start) {
    // Text that lays out by adding columns, and units that do not (Tab, wide
    // characters, a wide one at a row's end), with marks, controls and
    // invalid bytes among them: every call is checked against the line laid
    // out from its start (flush), and writes no more than the window holds.
    const std::string bits[] = {"12+34 ", "\t", "\xe6\x97\xa5", "e\xcc\x81", "\xff", "\x01", "abcdefg", "\xc2\x85"};
    std::string line;
    for (unsigned x = 1; line.size() < 30000;) {
        x = x * 1103515245u + 12345u;
        line += bits[(x >> 16) % 8];
    }
    term t(41, 9);
    t.type("\x1b[200~" + line + "\x1b[201~");
    const std::string steps[] = {
        "\x01" + std::string(9000, '\x06'), "\xe6\x97\xa5\t", "\x7f", "\xcc\x81", "\x1b[3~\x1b[3~\x1b[3~", std::string(3000, '\x02'),
        "\xff", "\x0b", "\x01", "\x19", "x", "\x05", "\x7f", "\x0c", left, "\x17", "\x14",
    };
    for (const std::string& k : steps) {
        SCOPED_TRACE(testing::PrintToString(k.substr(0, 8)));
        editor_bytes out;
        std::size_t used;
        editor_feed(t.e, k.data(), k.size(), used, out);
        EXPECT_LT(out.size(), 41u * 9 * 6 + 200);
        t.out = out;
        t.flush();
    }
    for (const auto& [c, r] : {std::pair{40L, 9L}, {7L, 30L}, {80L, 24L}, {1L, 3L}}) {
        t.resize(c, r);
        t.type(left + right);
    }
}

TEST(editor_cost, a_refused_allocation_throws_and_breaks_nothing) {
    // Every allocation of a session in turn is refused, until one is enough.
    bool threw = true;
    // Starts as if the last round had thrown, and ends with the first budget under which the whole
    // session runs through.
    for (long budget = 0; threw; ++budget) {
        SCOPED_TRACE(budget);
        editor_state e;
        editor_start(e, {3, 28, 26}, 20, 5);
        editor_bytes out;
        std::size_t used = 0;
        // Chosen to reach many parts of the editor: a line for the history, a search and its
        // match, an insertion of 300 characters that makes the line grow, a kill and a yank.
        const std::string keys = "1+2\r3\x12" "1\x05" "4" + std::string(300, '5') + "\x0b\x19\r";
        // Set only after editor_start, so the refusals fall on the work after the start.
        vemo_alloc_budget = budget;
        threw = false;
        try {
            editor_begin(e, "> ", out);
            std::size_t at = 0;
            while (at < keys.size()) {
                const editor_event ev = editor_feed(e, keys.data() + at, keys.size() - at, used, out);
                at += used;
                if (ev == editor_event::line) {
                    editor_finish(e, out);
                    editor_begin(e, "> ", out);
                }
            }
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        // Lifts the limit before the checks, which need memory themselves.
        vemo_alloc_budget = -1;
        if (budget == 0) {
            // With no allocation allowed the session must fail; otherwise the budget would not
            // reach the editor and the loop would prove nothing.
            EXPECT_TRUE(threw);
        }
        // Still a working session.
        editor_feed(e, "9\r", 2, used, out);
        // What an interrupted session leaves in the line depends on the point of failure, so only
        // the newline at the end is checked, not the text.
        EXPECT_EQ(editor_line(e).back(), '\n');
        editor_stop(e);
    }
}

// Each key needs more memory than there is (the budget is 0 while it is
// typed): the line, the cursor and what the screen shows stay, the bell
// rings, and with memory back the session goes on from the same state.
struct refusal_case {
    const char* name;
    std::string before;  // typed with memory
    std::string key;     // typed without
};

const std::string long_text = std::string(300, '7');

const refusal_case refusal_cases[] = {
    {"typing a run of keys", "1", std::string(400, '2')},
    {"a paste", "1", "\x1b[200~" + std::string(400, '3')},
    {"yank at the end", long_text + "\x01\x0b" + long_text, "\x19"},
    {"yank inside", long_text + "\x01\x0b" + long_text + "\x01", "\x19"},
    {"a kill", long_text + "\x01", "\x0b"},
    {"history recall", long_text + "\r1", "\x1b[A"},
    {"a search that finds a longer line", long_text + "\r1\x12", "7"},
    {"a search again for the last pattern", long_text + "\r1\x12" "7\x07\x12", "\x12"},
    {"enter", long_text, "\r"},
};

TEST(editor_memory, an_edit_that_cannot_get_memory_is_refused) {
    for (const auto& c : refusal_cases) {
        for (bool hint : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (hint ? " (hint shown)" : ""));
            term t(40, 12);
            t.type(c.before);
            if (hint) t.hint("= 1");
            const std::string line(editor_text(t.e));
            const std::size_t cursor = t.e.edit.cursor;
            const std::vector<std::string> shown = t.rows(0, 12);
            const bool search = t.e.search.active;
            const std::string pattern(t.e.search.pattern);
            const std::size_t handed = t.lines.size();
            vemo_alloc_budget = 0;
            t.type(c.key);
            vemo_alloc_budget = -1;
            EXPECT_EQ(t.s.bells, 1);
            EXPECT_EQ(std::string(editor_text(t.e)), line);
            EXPECT_EQ(t.e.edit.cursor, cursor);
            EXPECT_EQ(t.e.search.active, search);
            EXPECT_EQ(std::string(t.e.search.pattern), pattern);
            EXPECT_EQ(t.lines.size(), handed);
            EXPECT_EQ(t.rows(0, 12), shown);
            // Memory back: the same key now works, and the line goes on.
            t.type(c.key + "\x1b[200~\x1b[201~\x07\x05Z\r");
            ASSERT_GT(t.lines.size(), handed);
            EXPECT_EQ(t.lines.back().back(), '\n');
            EXPECT_EQ(t.lines.back()[t.lines.back().size() - 2], 'Z');
        }
    }
}

TEST(editor_memory, a_refused_byte_after_a_broken_paste_marker) {
    // The marker's bytes become text when the next byte breaks it, even
    // when that byte is refused; the screen shows them (found by the
    // fuzzer).
    term t(40, 3);
    t.type("\x1b[200~" + std::string(20, '1') + "\x1b[");
    vemo_alloc_budget = 0;
    t.type(std::string(400, 'A'));
    vemo_alloc_budget = -1;
    EXPECT_EQ(t.s.bells, 1);
    EXPECT_EQ(std::string(editor_text(t.e)), std::string(20, '1') + "\x1b[");
}

TEST(editor_memory, drawing_what_was_typed_needs_no_more_than_the_window) {
    // Typing at the end writes every new byte; when those bytes cannot be
    // had, the rows in view are drawn instead.
    term t(20, 4);
    t.type("1");
    vemo_alloc_budget = -1;
    editor_bytes big;
    const std::string run(5000, '8');
    std::size_t used = 0;
    t.e.edit.line.reserve(8000);
    t.out.reserve(600);
    vemo_alloc_budget = 0;
    const editor_event ev = editor_feed(t.e, run.data(), run.size(), used, t.out);
    vemo_alloc_budget = -1;
    EXPECT_EQ(ev, editor_event::more);
    EXPECT_LT(t.out.size(), 600u);
    t.flush();
    EXPECT_EQ(editor_text(t.e).size(), 5001u);
    EXPECT_EQ(t.s.bells, 0);
}

TEST(editor_screen, ctrl_l_leaves_no_hint_in_the_scrollback) {
    term t(20, 6);
    t.type("1\r2+2");
    t.hint("= 4");
    t.type("\x0c");
    ASSERT_FALSE(t.s.cleared.empty());
    for (const auto& row : t.s.cleared) EXPECT_EQ(row.find("= 4"), std::string::npos) << row;
    EXPECT_EQ(t.rows(0, 2), (std::vector<std::string>{"> 2+2", "= 4"}));
}

// What a handler of a signal that ends the run writes: the hint row (or the
// tip) gone, the cursor at the start of a row of its own under the line.
TEST(editor_screen, the_bytes_for_a_fatal_signal) {
    struct when {
        const char* name;
        std::string keys;
        bool hint;
    };
    const when cases[] = {
        {"an empty line", "", false},
        {"a line with its hint", "1+2", true},
        {"the cursor inside a wrapped line", std::string(30, '4') + "\x01", true},
        {"a line that fills its last row", std::string(18, '5'), false},
        {"after a partial line", "6\x04", false},
        {"on the bottom row", "1\r2\r3\r4\r5\r6\r7", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        term t(20, 6, "> ", {3, 28, 26});
        t.type(c.keys);
        if (c.hint) t.hint("= 123");
        char buf[64];
        const std::size_t n = editor_leaving(t.e, buf, sizeof buf);
        const long line_end = t.s.y + (t.e.screen.drawn ? t.e.screen.top + t.e.screen.block - 1 - t.e.screen.row : 0);
        const long below = t.s.scrolled + line_end + 1;
        t.s.feed(std::string_view(buf, n));
        EXPECT_EQ(t.s.error, "");
        EXPECT_EQ(t.s.x, 0);
        EXPECT_FALSE(t.s.pending);
        for (long r = 0; r < 6; ++r) EXPECT_EQ(t.s.text(r).find("= 123"), std::string::npos);
        if (!(c.keys.empty() || c.keys.back() == '\x04')) {
            EXPECT_EQ(t.s.scrolled + t.s.y, below);
        }
        EXPECT_EQ(t.s.text(t.s.y), "");
    }
}

TEST(editor_window, continued_in_a_window_that_changed) {
    term t(30, 6);
    t.type("1+2+3+4+5+6+7+8+9");
    t.hint("= 45");
    // Stopped; the window narrows meanwhile; continued.
    t.s.resize(12, 6);
    editor_continue_at(t.e, 12, 6, t.out);
    t.flush();
    EXPECT_EQ(t.rows(0, 3), (std::vector<std::string>{"> 1+2+3+4+5+", "6+7+8+9", "= 45"}));
}

}  // namespace
