// The line editor's core: keys in, the line's state and the terminal's
// bytes out.  No system call, no copy of the screen: what was drawn is a few
// numbers in the state (see editor.h), and every redraw lays the prompt and
// the line out again from their bytes.
#include "editor.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "editor_width.h"

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);
constexpr unsigned char esc = 0x1b;

// ---------------------------------------------------------------------------
// Characters and units

struct decoded {
    std::size_t len;
    std::uint32_t cp;
    bool valid;
};

// The character that begins at s[0] (n >= 1): a valid UTF-8 sequence, or
// one byte that begins none (overlong, surrogate, beyond U+10FFFF, cut
// short, a stray continuation byte).
decoded decode(const unsigned char* s, std::size_t n) {
    const unsigned c = s[0];
    if (c < 0x80) return {1, c, true};
    std::size_t need;
    std::uint32_t cp;
    if (c >= 0xc2 && c <= 0xdf) {
        need = 2;
        cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        need = 3;
        cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        need = 4;
        cp = c & 0x07;
    } else {
        return {1, c, false};
    }
    if (n < need) return {1, c, false};
    for (std::size_t k = 1; k < need; ++k) {
        if ((s[k] & 0xc0) != 0x80) return {1, c, false};
        cp = cp << 6 | (s[k] & 0x3f);
    }
    if (need == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) return {1, c, false};
    if (need == 4 && (cp < 0x10000 || cp > 0x10ffff)) return {1, c, false};
    return {need, cp, true};
}

decoded decode_at(std::string_view s, std::size_t i) {
    return decode(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
}

template <std::size_t N>
bool in_table(const editor_range (&table)[N], std::uint32_t cp) {
    const editor_range* r = std::upper_bound(table, table + N, cp, [](std::uint32_t c, const editor_range& x) { return c < x.first; });
    return r != table && cp <= r[-1].last;
}

// Valid UTF-8 that a terminal takes as an order: the C1 controls, and the
// marks of text direction (which could show the line in another order
// than its bytes).
bool is_obeyed(std::uint32_t cp) {
    return (cp >= 0x80 && cp < 0xa0) || cp == 0x061c || cp == 0x200e || cp == 0x200f ||
           (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

// A printable character that takes no column of its own.
bool is_mark(const decoded& d) { return d.valid && !is_obeyed(d.cp) && d.cp >= 0xa0 && in_table(editor_zero, d.cp); }
// A printable character that marks can sit on.
bool is_base(const decoded& d) {
    return d.valid && d.cp >= 0x20 && d.cp != 0x7f && !is_obeyed(d.cp) && !is_mark(d);
}

enum class kind : std::uint8_t {
    text,       // a printable character and the marks after it
    lone_mark,  // marks with nothing to sit on: drawn on a blank
    tab,        // blanks to the next tab stop
    control,    // C0 or DEL: ^X
    code,       // a character a terminal would obey, not show: \u0085, \u202e
    byte,       // a byte that begins no character: \xff
};

// One unit of the display: what the cursor moves over as a whole.
struct unit {
    std::size_t len;
    kind k;
    int wide;  // text: 2 for an East Asian wide character, else 1
};

bool takes_marks(kind k) { return k == kind::text || k == kind::lone_mark; }

std::size_t marks_after(std::string_view s, std::size_t j) {
    while (j < s.size()) {
        const decoded m = decode_at(s, j);
        if (!is_mark(m)) break;
        j += m.len;
    }
    return j;
}

// The unit that begins at s[i], a unit boundary.
unit unit_at(std::string_view s, std::size_t i) {
    // Printable ASCII with no mark after it (a mark's first byte is 0x80 or more).
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7f && (i + 1 == s.size() || static_cast<unsigned char>(s[i + 1]) < 0x80))
        return {1, kind::text, 1};
    const decoded d = decode_at(s, i);
    if (!d.valid) return {1, kind::byte, 1};
    if (d.cp == '\t') return {1, kind::tab, 1};
    if (d.cp < 0x20 || d.cp == 0x7f) return {1, kind::control, 1};
    if (is_obeyed(d.cp)) return {d.len, kind::code, 1};
    const bool mark = is_mark(d);
    const int wide = !mark && in_table(editor_wide, d.cp) ? 2 : 1;
    return {marks_after(s, i + d.len) - i, mark ? kind::lone_mark : kind::text, wide};
}

bool continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The start of the character that ends at p (p > 0, a character boundary).
// Every lead byte that begins a valid sequence is a boundary of the forward
// decoding, so looking back at most three bytes finds the same characters.
std::size_t char_before(std::string_view s, std::size_t p) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    if (!continuation(b[p - 1])) return p - 1;
    for (std::size_t k = 2; k <= 4 && k <= p; ++k) {
        if (continuation(b[p - k])) continue;
        const decoded d = decode(b + p - k, k);
        return d.valid && d.len == k ? p - k : p - 1;
    }
    return p - 1;
}

// The start of a unit that holds the character at q (a character start).
std::size_t unit_of_char(std::string_view s, std::size_t q) {
    if (!is_mark(decode_at(s, q))) return q;
    while (q > 0) {
        const std::size_t r = char_before(s, q);
        const decoded d = decode_at(s, r);
        if (is_mark(d)) {
            q = r;
            continue;
        }
        if (is_base(d)) q = r;
        break;
    }
    return q;
}

// The start of the unit that ends at p (p > 0, a unit boundary).
std::size_t unit_before(std::string_view s, std::size_t p) { return unit_of_char(s, char_before(s, p)); }

// The start of the character that holds byte p (p < size).
std::size_t char_holding(std::string_view s, std::size_t p) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t k = 1; k <= 3 && k <= p; ++k) {
        if (continuation(b[p - k])) continue;
        const decoded d = decode(b + p - k, s.size() - (p - k));
        return d.valid && p - k + d.len > p ? p - k : p;
    }
    return p;
}

// p moved forward to the next unit boundary (an edit can join bytes into a
// character, or a character to the marks after it).
std::size_t boundary_from(std::string_view s, std::size_t p) {
    if (p == 0 || p >= s.size()) return std::min(p, s.size());
    const std::size_t start = unit_of_char(s, char_holding(s, p));
    if (start == p) return p;
    return start + unit_at(s, start).len;
}

// The end of s may still become another character when bytes are added.
bool open_tail(std::string_view s) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t k = 1; k <= 3 && k <= s.size(); ++k) {
        const unsigned c = b[s.size() - k];
        if (continuation(static_cast<unsigned char>(c))) continue;
        const std::size_t need = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 1;
        return c >= 0xc2 && c <= 0xf4 && need > k;
    }
    return false;
}

bool word_unit(std::string_view s, std::size_t i, const unit& u) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (u.k == kind::byte || u.k == kind::text || u.k == kind::lone_mark)
        return c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
    return false;
}

std::size_t word_left(std::string_view s, std::size_t p) {
    while (p > 0) {
        const std::size_t q = unit_before(s, p);
        if (word_unit(s, q, unit_at(s, q))) break;
        p = q;
    }
    while (p > 0) {
        const std::size_t q = unit_before(s, p);
        if (!word_unit(s, q, unit_at(s, q))) break;
        p = q;
    }
    return p;
}

std::size_t word_right(std::string_view s, std::size_t p) {
    while (p < s.size()) {
        const unit u = unit_at(s, p);
        if (word_unit(s, p, u)) break;
        p += u.len;
    }
    while (p < s.size()) {
        const unit u = unit_at(s, p);
        if (!word_unit(s, p, u)) break;
        p += u.len;
    }
    return p;
}

// ---------------------------------------------------------------------------
// Laying out and writing

constexpr char hex[] = "0123456789abcdef";

// Lays units out on rows of `columns`, from layout row `row`, column `col`,
// and writes the pieces that fall on rows [lo, hi) to `out` (none without
// one).  Every piece is one or two columns; a wide character that does not
// fit at a row's end is put on the next row after blanks, so no terminal's
// own choice there matters.
struct painter {
    long columns;
    long lo = LONG_MIN;
    long hi = LONG_MAX;
    editor_bytes* out = nullptr;
    long row = 0;
    long col = 0;
    bool wrote = false;
    bool pending = false;  // the last piece written ended a row: the terminal's wrap is deferred
    long trow = 0;         // where the next piece written goes (after `pending`'s wrap)
    long tcol = 0;

    void piece(std::string_view a, std::string_view b, long w) {
        if (w == 2 && col + 2 > columns) {
            while (col != 0) piece(" ", {}, 1);
        }
        const bool in = out && row >= lo && row < hi;
        if (in) {
            out->append(a);
            out->append(b);
        }
        col += w;
        if (col >= columns) {
            row += col / columns;
            col %= columns;
        }
        if (in) {
            wrote = true;
            pending = col == 0;
            trow = row;
            tcol = col;
        }
    }

    void draw(std::string_view s, std::size_t i, const unit& u) {
        const std::string_view bytes = s.substr(i, u.len);
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (u.k) {
        case kind::text:
            if (u.wide == 2 && columns < 2)
                piece("?", bytes.substr(decode_at(s, i).len), 1);
            else
                piece(bytes, {}, u.wide);
            break;
        case kind::lone_mark:
            piece(" ", bytes, 1);
            break;
        case kind::tab: {
            const long n = std::min(8 - col % 8, columns - col);
            for (long k = 0; k < n; ++k) piece(" ", {}, 1);
            break;
        }
        case kind::control: {
            const char x = c == 0x7f ? '?' : static_cast<char>(c + 0x40);
            piece("^", {}, 1);
            piece(std::string_view(&x, 1), {}, 1);
            break;
        }
        case kind::code: {
            const std::uint32_t v = decode_at(s, i).cp;
            piece("\\", {}, 1);
            piece("u", {}, 1);
            for (int shift = 12; shift >= 0; shift -= 4) piece(std::string_view(&hex[v >> shift & 15], 1), {}, 1);
            break;
        }
        case kind::byte:
            piece("\\", {}, 1);
            piece("x", {}, 1);
            piece(std::string_view(&hex[c >> 4], 1), {}, 1);
            piece(std::string_view(&hex[c & 15], 1), {}, 1);
            break;
        }
    }

    void text(std::string_view s) {
        for (std::size_t i = 0; i < s.size();) {
            const unit u = unit_at(s, i);
            draw(s, i, u);
            i += u.len;
        }
    }
};

void csi(editor_bytes& out, long n, char final) {
    if (n <= 0) return;
    char buf[24];
    int k = 0;
    buf[k++] = '\x1b';
    buf[k++] = '[';
    if (n != 1) {
        char digits[20];
        int d = 0;
        while (n) {
            digits[d++] = static_cast<char>('0' + n % 10);
            n /= 10;
        }
        while (d) buf[k++] = digits[--d];
    }
    buf[k++] = final;
    out.append(buf, static_cast<std::size_t>(k));
}

// From one place of the block to another (both on rows that are drawn).
void move(editor_bytes& out, long from_row, long from_col, long to_row, long to_col) {
    if (to_row < from_row) csi(out, from_row - to_row, 'A');
    if (to_row > from_row) csi(out, to_row - from_row, 'B');
    if (to_col == from_col) return;
    if (to_col == 0) {
        out += '\r';
    } else if (to_col > from_col) {
        csi(out, to_col - from_col, 'C');
    } else {
        csi(out, from_col - to_col, 'D');
    }
}

constexpr std::string_view search_lead = "search '";
constexpr std::string_view failed_lead = "failed search '";
constexpr std::string_view search_tail = "': ";

bool hint_drawable(const editor_state& e) { return !e.hint.text.empty() && e.screen.rows >= 2; }
// The rows the line's block may take.
long height(const editor_state& e) { return e.screen.rows - (hint_drawable(e) ? 1 : 0); }

struct layout {
    long crow = 0, ccol = 0;  // the cursor
    long erow = 0, ecol = 0;  // the line's end
};

// The prompt (or the search's) and the line, from the block's first place.
void paint(const editor_state& e, painter& p, layout* at) {
    p.row = 0;
    p.col = e.screen.origin;
    if (e.search.active) {
        p.text(e.search.failed ? failed_lead : search_lead);
        p.text(e.search.pattern);
        p.text(search_tail);
    } else {
        p.text(e.edit.prompt);
    }
    const std::string_view s = e.edit.line;
    for (std::size_t i = 0; i < s.size();) {
        if (at && i == e.edit.cursor) {
            at->crow = p.row;
            at->ccol = p.col;
        }
        const unit u = unit_at(s, i);
        p.draw(s, i, u);
        i += u.len;
    }
    if (at) {
        if (e.edit.cursor >= s.size()) {
            at->crow = p.row;
            at->ccol = p.col;
        }
        at->erow = p.row;
        at->ecol = p.col;
    }
}

// The hint cut to the window's width, on the row where the cursor is (its
// first column); leaves the cursor after what it wrote, `pending` when it
// filled the row.
bool paint_hint(const editor_state& e, editor_bytes& out) {
    const long columns = e.screen.columns;
    const std::string_view s = e.hint.text;
    painter m{columns};
    bool fits = true;
    for (std::size_t i = 0; i < s.size() && fits;) {
        const unit u = unit_at(s, i);
        m.draw(s, i, u);
        fits = m.row == 0 || (m.row == 1 && m.col == 0);
        i += u.len;
    }
    painter p{columns};
    p.lo = 0;
    p.hi = 1;
    p.out = &out;
    if (fits) {
        p.text(s);
        return p.wrote && p.pending;
    }
    // Units while they leave a column for the mark.
    for (std::size_t i = 0; i < s.size();) {
        const unit u = unit_at(s, i);
        painter t = p;
        t.out = nullptr;
        t.draw(s, i, u);
        if (t.row > 0) break;
        p.draw(s, i, u);
        i += u.len;
    }
    p.piece("\xe2\x80\xa6", {}, 1);
    return p.pending;
}

void draw_hint(editor_state& e, editor_bytes& out) {
    const long last = e.screen.top + e.screen.block - 1;
    out += "\x1b[?25l";
    csi(out, last - e.screen.row, 'B');
    out += "\r\n\x1b[2m";
    const bool full = paint_hint(e, out);
    out += "\x1b[m";
    if (!full) out += "\x1b[K";
    out += '\r';
    csi(out, last + 1 - e.screen.row, 'A');
    csi(out, e.screen.col, 'C');
    out += "\x1b[?25h";
    e.screen.hint_shown = true;
}

void erase_hint(editor_state& e, editor_bytes& out) {
    const long down = e.screen.top + e.screen.block - e.screen.row;
    csi(out, down, 'B');
    out += "\r\x1b[K";
    csi(out, down, 'A');
    csi(out, e.screen.col, 'C');
    e.screen.hint_shown = false;
}

void drawn_now(editor_state& e) {
    e.screen.dirty = none;
    e.screen.redraw_all = false;
    e.screen.len = e.edit.line.size();
    e.screen.drawn_cursor = e.edit.cursor;
    e.screen.at_end = e.edit.cursor == e.edit.line.size();
}

// Everything again: from the block's first place (`here`: the cursor is
// there already), the rows of a window that holds the cursor, the rest of
// the screen cleared, the cursor put back, the hint drawn.
void full(editor_state& e, editor_bytes& out, bool here) {
    painter m{e.screen.columns};
    layout at;
    paint(e, m, &at);
    const long total = at.erow + 1;
    const long h = height(e);
    long top = e.screen.drawn ? e.screen.top : 0;
    if (total <= h) {
        top = 0;
    } else {
        if (at.crow < top) top = at.crow;
        if (at.crow >= top + h) top = at.crow - h + 1;
        top = std::min(top, total - h);
    }
    if (!here) {
        csi(out, e.screen.row - e.screen.top, 'A');
        out += '\r';
        if (top == 0) csi(out, e.screen.origin, 'C');
    } else if (top > 0 && e.screen.origin > 0) {
        out += '\r';  // a window's rows begin at the first column
    }
    painter p{e.screen.columns};
    p.lo = top;
    p.hi = top + h;
    p.out = &out;
    paint(e, p, nullptr);
    long trow = top, tcol = top == 0 ? e.screen.origin : 0;
    if (p.wrote) {
        trow = p.trow;
        tcol = p.tcol;
    }
    if (p.wrote && p.pending) {
        if (trow < top + h) {
            out += "\r\n\x1b[J";
        } else {
            // The window's last row is full and the line goes on below it.
            out += '\r';
            --trow;
        }
    } else {
        out += "\x1b[J";
    }
    move(out, trow, tcol, at.crow, at.ccol);
    e.screen.drawn = true;
    e.screen.top = top;
    e.screen.block = std::min(total - top, h);
    e.screen.row = at.crow;
    e.screen.col = at.ccol;
    e.screen.hint_shown = false;
    drawn_now(e);
    if (hint_drawable(e)) draw_hint(e, out);
}

// Typing at the end: only the new bytes, from the cached end.
bool can_append(const editor_state& e) {
    if (!(e.screen.dirty >= e.screen.len && e.screen.at_end && e.edit.cursor == e.edit.line.size() && e.edit.line.size() >= e.screen.len)) return false;
    const std::string_view old = std::string_view(e.edit.line).substr(0, e.screen.len);
    if (open_tail(old)) return false;
    // Marks that join the last unit drawn must follow it on its row.
    if (e.screen.len > 0 && e.screen.len < e.edit.line.size() && e.screen.col == 0 && is_mark(decode_at(e.edit.line, e.screen.len))) return false;
    return true;
}

void append(editor_state& e, editor_bytes& out) {
    const std::string_view s = e.edit.line;
    std::size_t i = e.screen.len;
    if (i > 0 && i < s.size()) {
        const std::size_t q = unit_before(s.substr(0, i), i);
        if (takes_marks(unit_at(s.substr(0, i), q).k)) {
            const std::size_t j = marks_after(s, i);
            out.append(s.substr(i, j - i));
            i = j;
        }
    }
    painter p{e.screen.columns};
    p.out = &out;
    p.row = e.screen.row;
    p.col = e.screen.col;
    for (; i < s.size();) {
        const unit u = unit_at(s, i);
        p.draw(s, i, u);
        i += u.len;
    }
    if (p.wrote && p.pending) out += "\r\n";
    const long old_last = e.screen.top + e.screen.block - 1;
    const long h = height(e);
    e.screen.row = p.row;
    e.screen.col = p.col;
    if (e.screen.row - e.screen.top + 1 > h) e.screen.top = e.screen.row - h + 1;
    e.screen.block = e.screen.row - e.screen.top + 1;
    drawn_now(e);
    if (e.screen.hint_shown && e.screen.row > old_last) {
        out += "\x1b[K";
        draw_hint(e, out);
    }
}

// Only the cursor moved.
void move_cursor(editor_state& e, editor_bytes& out) {
    painter m{e.screen.columns};
    layout at;
    paint(e, m, &at);
    if (at.crow < e.screen.top || at.crow >= e.screen.top + e.screen.block) {
        full(e, out, false);
        return;
    }
    move(out, e.screen.row, e.screen.col, at.crow, at.ccol);
    e.screen.row = at.crow;
    e.screen.col = at.ccol;
    drawn_now(e);
}

// The screen brought up to date with the state.
void update(editor_state& e, editor_bytes& out) {
    if (!e.screen.drawn) {
        full(e, out, true);
    } else if (e.screen.redraw_all) {
        full(e, out, false);
    } else if (e.screen.dirty == none) {
        if (e.edit.cursor != e.screen.drawn_cursor) move_cursor(e, out);
    } else if (can_append(e)) {
        append(e, out);
    } else {
        full(e, out, false);
    }
}

// ---------------------------------------------------------------------------
// Editing

enum action : unsigned char {
    a_insert,
    a_enter,
    a_ctrl_d,
    a_left,
    a_right,
    a_home,
    a_end,
    a_word_left,
    a_word_right,
    a_backspace,
    a_delete,
    a_kill_end,
    a_kill_start,
    a_kill_word_back,
    a_kill_word_fwd,
    a_yank,
    a_set_mark,
    a_copy_region,
    a_transpose,
    a_quote,
    a_clear,
    a_prev,
    a_next,
    a_search,
    a_cancel,
    a_hint,
    a_intr,
    a_quit,
    a_susp,
    a_escape,
    a_paste_start,
    a_ignore,
};

void changed(editor_state& e, std::size_t from) { e.screen.dirty = std::min(e.screen.dirty, from); }

void set_line(editor_state& e, std::string_view text) {
    e.edit.line.assign(text.data(), text.size());
    e.edit.cursor = e.edit.line.size();
    changed(e, 0);
}

void insert(editor_state& e, const char* bytes, std::size_t n) {
    e.edit.line.insert(e.edit.cursor, bytes, n);
    changed(e, e.edit.cursor);
    e.edit.cursor = boundary_from(e.edit.line, e.edit.cursor + n);
}

void erase(editor_state& e, std::size_t from, std::size_t to) {
    e.edit.line.erase(from, to - from);
    changed(e, from);
    e.edit.cursor = boundary_from(e.edit.line, from);
}

void kill(editor_state& e, std::size_t from, std::size_t to, bool backwards) {
    if (from >= to) return;
    const std::string_view text = std::string_view(e.edit.line).substr(from, to - from);
    if (!e.edit.last_kill)
        e.edit.kill.assign(text.data(), text.size());
    else if (backwards)
        e.edit.kill.insert(0, text.data(), text.size());
    else
        e.edit.kill.append(text);
    erase(e, from, to);
}

// History entry k back from the newest (1 is the newest).
const editor_bytes& history_entry(const editor_state& e, std::size_t k) {
    const std::size_t n = e.hist.lines.size();
    return e.hist.lines[(e.hist.first + n - k) % n];
}

void history_add(editor_state& e, editor_bytes&& text) {
    if (e.hist.lines.size() < editor_history_size) {
        e.hist.lines.push_back(std::move(text));
    } else {
        e.hist.lines[e.hist.first] = std::move(text);
        e.hist.first = (e.hist.first + 1) % editor_history_size;
    }
}

// The pattern found in entry `k` at or before byte `at`, or in an older one.
bool search_from(editor_state& e, std::size_t k, std::size_t at) {
    const std::string_view pat = e.search.pattern;
    for (; k <= e.hist.lines.size(); ++k, at = none) {
        const std::string_view h = history_entry(e, k);
        if (pat.size() > h.size()) continue;
        const std::size_t f = h.rfind(pat, at);
        if (f == std::string_view::npos) continue;
        if (k != e.search.found_entry) set_line(e, h);
        e.search.found_entry = k;
        e.search.found_at = f;
        e.edit.cursor = f;
        return true;
    }
    return false;
}

void search_begin(editor_state& e) {
    e.search.active = true;
    e.search.failed = false;
    e.search.pattern.clear();
    e.search.found_entry = 0;
    e.search.found_at = 0;
    e.search.saved = e.edit.line;
    e.search.saved_cursor = e.edit.cursor;
    e.screen.redraw_all = true;
}

void search_leave(editor_state& e, bool accept) {
    e.search.active = false;
    if (!e.search.pattern.empty()) e.search.last_pattern = e.search.pattern;
    if (!accept) {
        e.edit.line = e.search.saved;
        e.edit.cursor = e.search.saved_cursor;
        changed(e, 0);
    }
    e.hist.browse = 0;
    e.screen.redraw_all = true;
}

// Extending the pattern first tries the match where it stands, so a pattern
// typed or pasted costs about one comparison a byte.
void search_extend(editor_state& e, char c) {
    e.search.pattern += c;
    e.screen.redraw_all = true;
    if (e.search.failed) return;
    if (e.search.found_entry) {
        const std::string_view h = history_entry(e, e.search.found_entry);
        const std::size_t at = e.search.found_at + e.search.pattern.size() - 1;
        if (at < h.size() && h[at] == c) return;
    }
    if (!search_from(e, e.search.found_entry ? e.search.found_entry : 1, e.search.found_entry ? e.search.found_at : none)) e.search.failed = true;
}

void search_again(editor_state& e) {
    e.screen.redraw_all = true;
    if (e.search.pattern.empty()) {
        if (e.search.last_pattern.empty()) return;
        e.search.pattern = e.search.last_pattern;
        e.search.failed = !search_from(e, 1, none);
        return;
    }
    if (e.search.failed) return;
    bool found;
    if (e.search.found_entry == 0)
        found = search_from(e, 1, none);
    else if (e.search.found_at > 0)
        found = search_from(e, e.search.found_entry, e.search.found_at - 1);
    else
        found = search_from(e, e.search.found_entry + 1, none);
    if (!found) e.search.failed = true;
}

void search_shorten(editor_state& e) {
    e.screen.redraw_all = true;
    if (e.search.pattern.empty()) return;
    e.search.pattern.resize(unit_before(e.search.pattern, e.search.pattern.size()));
    e.search.failed = false;
    e.search.found_entry = 0;
    if (e.search.pattern.empty()) {
        e.edit.line = e.search.saved;
        e.edit.cursor = e.search.saved_cursor;
        changed(e, 0);
        return;
    }
    if (!search_from(e, 1, none)) e.search.failed = true;
}

void end_line(editor_state& e, editor_event& ev, editor_event what) {
    e.edit.done = e.edit.line;
    if (what == editor_event::line) e.edit.done += '\n';
    e.edit.ended = what;
    ev = what;
}

// A new block at the cursor, which stands at the origin: room made for a
// hint row first when the line may have one.
void start_block(editor_state& e, editor_bytes& out) {
    if (e.hint.room && e.screen.rows >= 2) {
        out += "\r\n\x1b[A";
        csi(out, e.screen.origin, 'C');
    }
    full(e, out, true);
}

// Ctrl-C on a line that holds something: ^C after it, and the prompt again.
void discard_line(editor_state& e, editor_bytes& out) {
    e.edit.cursor = e.edit.line.size();
    update(e, out);
    if (e.screen.hint_shown) erase_hint(e, out);
    e.hint.text.clear();  // the thrown-away line's: not drawn under the new prompt
    out += "^C\r\n";
    e.edit.line.clear();
    e.edit.cursor = 0;
    e.hist.browse = 0;
    e.screen.origin = 0;
    e.screen.drawn = false;
    e.screen.dirty = none;
    start_block(e, out);
}

// The keys that move the cursor; false for any other action.
bool act_move(editor_state& e, action a) {
    const std::string_view s = e.edit.line;
    const std::size_t c = e.edit.cursor;
    switch (a) {
    case a_left:
        if (c > 0) e.edit.cursor = unit_before(s, c);
        return true;
    case a_right:
        if (c < s.size()) e.edit.cursor = c + unit_at(s, c).len;
        return true;
    case a_home:
        e.edit.cursor = 0;
        return true;
    case a_end:
        e.edit.cursor = s.size();
        return true;
    case a_word_left:
        e.edit.cursor = word_left(s, c);
        return true;
    case a_word_right:
        e.edit.cursor = word_right(s, c);
        return true;
    default:
        return false;
    }
}

// The keys that kill, yank and mark; false for any other action.  Kills
// that follow each other join in the kill buffer.
bool act_kill(editor_state& e, action a, bool was_kill) {
    const std::string_view s = e.edit.line;
    const std::size_t c = e.edit.cursor;
    std::size_t from = 0, to = 0;
    bool backwards = false;
    switch (a) {
    case a_kill_end:
        from = c, to = s.size();
        break;
    case a_kill_start:
        to = c, backwards = true;
        break;
    case a_kill_word_back:
        from = word_left(s, c), to = c, backwards = true;
        break;
    case a_kill_word_fwd:
        from = c, to = word_right(s, c);
        break;
    case a_yank:
        if (!e.edit.kill.empty()) {
            const editor_bytes text = e.edit.kill;
            insert(e, text.data(), text.size());
        }
        return true;
    case a_set_mark:
        e.edit.mark = c;
        return true;
    case a_copy_region: {
        const std::size_t m = std::min(e.edit.mark, s.size());
        from = std::min(m, c), to = std::max(m, c);
        e.edit.kill.assign(s.data() + from, to - from);
        return true;
    }
    default:
        return false;
    }
    e.edit.last_kill = was_kill;
    kill(e, from, to, backwards);
    e.edit.last_kill = true;
    return true;
}

// Ctrl-T: the two units before the cursor change places, or at the end of
// the line the two last ones.
void transpose(editor_state& e) {
    const std::string_view s = e.edit.line;
    const std::size_t c = e.edit.cursor;
    if (c == 0 || s.size() < 2) return;
    std::size_t mid = c, end = c;
    if (c == s.size()) {
        mid = unit_before(s, c);
        if (mid == 0) return;
    } else {
        end = c + unit_at(s, c).len;
    }
    const std::size_t start = unit_before(s, mid);
    editor_bytes swapped(s.substr(mid, end - mid));
    swapped.append(s.substr(start, mid - start));
    e.edit.line.replace(start, end - start, swapped);
    changed(e, start);
    e.edit.cursor = boundary_from(e.edit.line, end);
}

// History recall and search; false for any other action.
bool act_history(editor_state& e, action a) {
    switch (a) {
    case a_prev:
        if (e.hist.browse < e.hist.lines.size()) {
            if (e.hist.browse == 0) e.hist.typed = e.edit.line;
            ++e.hist.browse;
            set_line(e, history_entry(e, e.hist.browse));
        }
        return true;
    case a_next:
        if (e.hist.browse > 0) {
            --e.hist.browse;
            set_line(e, e.hist.browse == 0 ? std::string_view(e.hist.typed) : history_entry(e, e.hist.browse));
        }
        return true;
    case a_search:
        if (!e.search.active)
            search_begin(e);
        else
            search_again(e);
        return true;
    case a_cancel:
        if (e.search.active) search_leave(e, false);
        return true;
    default:
        return false;
    }
}

// The keys that end the line or raise an event, and the rest of the
// editing keys.
void act_other(editor_state& e, action a, editor_event& ev, editor_bytes& out) {
    const std::string_view s = e.edit.line;
    const std::size_t c = e.edit.cursor;
    switch (a) {
    case a_enter:
        end_line(e, ev, editor_event::line);
        break;
    case a_ctrl_d:
        if (s.empty())
            end_line(e, ev, editor_event::eof);
        else if (c == s.size())
            end_line(e, ev, editor_event::partial);
        else
            erase(e, c, c + unit_at(s, c).len);
        break;
    case a_backspace:
        if (e.search.active)
            search_shorten(e);
        else if (c > 0)
            erase(e, unit_before(s, c), c);
        break;
    case a_delete:
        if (c < s.size()) erase(e, c, c + unit_at(s, c).len);
        break;
    case a_transpose:
        transpose(e);
        break;
    case a_quote:
        e.input.quote = true;
        break;
    case a_clear:
        out += "\x1b[H\x1b[2J";
        e.screen.origin = 0;
        e.screen.drawn = false;
        e.screen.hint_shown = false;
        break;
    case a_hint:
        ev = editor_event::hint_key;
        break;
    case a_intr:
        if (e.edit.line.empty())
            ev = e.edit.ended = editor_event::interrupt;
        else
            discard_line(e, out);
        break;
    case a_quit:
        ev = editor_event::quit;
        break;
    case a_susp:
        ev = editor_event::suspend;
        break;
    default:  // insert, escape, ignore and the start of a paste: nothing here
        break;
    }
}

void act(editor_state& e, action a, editor_event& ev, editor_bytes& out) {
    // Any key but the search's own ends a search: the signal keys give the
    // line back as it was, the others take the line found.
    if (e.search.active && a != a_search && a != a_cancel && a != a_backspace && a != a_escape)
        search_leave(e, !(a == a_intr || a == a_quit || a == a_susp));
    const bool was_kill = e.edit.last_kill;
    e.edit.last_kill = false;
    if (act_move(e, a) || act_kill(e, a, was_kill) || act_history(e, a)) return;
    act_other(e, a, ev, out);
}

// ---------------------------------------------------------------------------
// Escape sequences

// The modifier of a CSI key (its second parameter) asks for a word move.
bool word_modifier(long mod) { return mod >= 2 && ((mod - 1) & 14) != 0; }

// The arrows, Home and End, as the final byte of a CSI or SS3 sequence;
// `word` (a modifier, or Escape before the sequence) makes Left and Right
// word moves.
action arrow_action(unsigned char final, bool word) {
    switch (final) {
    case 'A':
        return a_prev;
    case 'B':
        return a_next;
    case 'C':
        return word ? a_word_right : a_right;
    case 'D':
        return word ? a_word_left : a_left;
    case 'H':
        return a_home;
    case 'F':
        return a_end;
    default:
        return a_ignore;
    }
}

action csi_action(const unsigned char* params, std::size_t n, unsigned char final, bool alt) {
    long p[2] = {-1, -1};
    int k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = params[i];
        if (c >= '0' && c <= '9') {
            if (p[k] < 0) p[k] = 0;
            if (p[k] < 100000) p[k] = p[k] * 10 + (c - '0');
        } else if (c == ';' && k == 0) {
            k = 1;
        } else {
            return a_ignore;  // private markers, intermediates, more parameters
        }
    }
    if (final != '~') return arrow_action(final, alt || word_modifier(p[1]));
    switch (p[0]) {
    case 1:
    case 7:
        return a_home;
    case 4:
    case 8:
        return a_end;
    case 3:
        return a_delete;
    case 200:
        return a_paste_start;
    default:
        return a_ignore;
    }
}

action ss3_action(unsigned char c, bool alt) {
    switch (c) {
    case 'c':
        return a_word_right;
    case 'd':
        return a_word_left;
    default:
        return arrow_action(c, alt);
    }
}

action alt_action(unsigned char c) {
    switch (c) {
    case 'b':
    case 'B':
        return a_word_left;
    case 'f':
    case 'F':
        return a_word_right;
    case 'd':
    case 'D':
        return a_kill_word_fwd;
    case 0x7f:
    case 0x08:
        return a_kill_word_back;
    case 'w':
    case 'W':
        return a_copy_region;
    default:
        return a_ignore;
    }
}

constexpr unsigned char paste_end[] = {esc, '[', '2', '0', '1', '~'};

enum class seq_result { more, done, abort };

// The sequence in e.input.seq, whose last byte just came: still open, complete
// (`a` says what it does), or broken by its last byte, which is then read
// again on its own (what came before it is consumed).
seq_result seq_parse(const editor_state& e, action& a) {
    const unsigned char* s = e.input.seq;
    const std::size_t n = e.input.seq_len;
    std::size_t p = 1;
    bool alt = false;
    if (n > 1 && s[1] == esc) {
        alt = true;
        p = 2;
    }
    if (n == p) return seq_result::more;
    const unsigned char b = s[p];
    if (b == '[') {
        for (std::size_t j = p + 1; j < n; ++j) {
            const unsigned char x = s[j];
            if (x >= 0x40 && x <= 0x7e) {
                a = csi_action(s + p + 1, j - p - 1, x, alt);
                return seq_result::done;
            }
            if (x < 0x20 || x > 0x3f) return seq_result::abort;
        }
        return seq_result::more;
    }
    if (b == 'O') {
        if (n == p + 1) return seq_result::more;
        const unsigned char x = s[p + 1];
        if (x < 0x40 || x > 0x7e) return seq_result::abort;
        a = ss3_action(x, alt);
        return seq_result::done;
    }
    if (alt) return seq_result::abort;  // Alt-Escape, then the byte on its own
    if (e.input.keymap[b] == a_intr || e.input.keymap[b] == a_quit || e.input.keymap[b] == a_susp) return seq_result::abort;
    a = alt_action(b);
    return seq_result::done;
}

bool is_csi(const editor_state& e) {
    return (e.input.seq_len >= 2 && e.input.seq[1] == '[') || (e.input.seq_len >= 3 && e.input.seq[1] == esc && e.input.seq[2] == '[');
}

void insert_seq_as_text(editor_state& e) {
    insert(e, reinterpret_cast<const char*>(e.input.seq), e.input.seq_len);
    e.input.seq_len = 0;
}

// One byte of a sequence in progress; false when the byte is to be read
// again on its own.
bool seq_byte(editor_state& e, unsigned char c, editor_event& ev, editor_bytes& out) {
    if (e.input.seq_skip) {
        if (c >= 0x40 && c <= 0x7e) {
            e.input.seq_skip = false;
            return true;
        }
        if (c >= 0x20 && c <= 0x3f) return true;
        e.input.seq_skip = false;
        return false;
    }
    if (e.input.paste) {
        if (c == paste_end[e.input.seq_len]) {
            e.input.seq[e.input.seq_len++] = c;
            if (e.input.seq_len == sizeof paste_end) {
                e.input.seq_len = 0;
                e.input.paste = false;
                e.input.paste_cr = false;
            }
            return true;
        }
        insert_seq_as_text(e);
        return false;
    }
    e.input.seq[e.input.seq_len++] = c;
    action a = a_ignore;
    switch (seq_parse(e, a)) {
    case seq_result::more:
        if (e.input.seq_len == sizeof e.input.seq) {
            if (is_csi(e)) e.input.seq_skip = true;
            e.input.seq_len = 0;
        }
        return true;
    case seq_result::abort:
        e.input.seq_len = 0;
        return false;
    case seq_result::done:
        e.input.seq_len = 0;
        if (a == a_paste_start) {
            if (e.search.active) search_leave(e, true);
            e.input.paste = true;
            e.input.paste_cr = false;
            return true;
        }
        act(e, a, ev, out);
        return true;
    }
    return true;
}

void build_keymap(editor_state& e) {
    static constexpr struct {
        unsigned char key;
        action a;
    } bound[] = {
        {0x00, a_set_mark},  {0x01, a_home},      {0x02, a_left},     {0x04, a_ctrl_d},
        {0x05, a_end},       {0x06, a_right},     {0x07, a_cancel},   {0x08, a_backspace},
        {0x0a, a_enter},     {0x0b, a_kill_end},  {0x0c, a_clear},    {0x0d, a_enter},
        {0x0e, a_next},      {0x0f, a_hint},      {0x10, a_prev},     {0x12, a_search},
        {0x14, a_transpose}, {0x15, a_kill_start}, {0x16, a_quote},   {0x17, a_kill_word_back},
        {0x19, a_yank},      {0x1b, a_escape},    {0x7f, a_backspace},
    };
    std::memset(e.input.keymap, a_insert, sizeof e.input.keymap);
    for (const auto& b : bound) e.input.keymap[b.key] = b.a;
    const int signal_keys[3] = {e.input.signal.intr, e.input.signal.quit, e.input.signal.susp};
    constexpr action signal_actions[3] = {a_intr, a_quit, a_susp};
    for (int k = 0; k < 3; ++k)
        if (signal_keys[k] >= 0 && signal_keys[k] < 256) e.input.keymap[signal_keys[k]] = signal_actions[k];
}

// One step of the keys: returns the bytes it took (at least one).
std::size_t step(editor_state& e, const unsigned char* k, std::size_t n, editor_event& ev, editor_bytes& out) {
    const unsigned char c = k[0];
    if (e.input.seq_len || e.input.seq_skip) {
        if (seq_byte(e, c, ev, out)) return 1;
    }
    if (e.input.paste) {
        if (e.input.paste_cr) {
            e.input.paste_cr = false;
            if (c == '\n') return 1;
        }
        if (c == '\r' || c == '\n') {
            e.input.paste_cr = c == '\r';
            act(e, a_enter, ev, out);
            return 1;
        }
        if (c == esc) {
            e.input.seq[0] = c;
            e.input.seq_len = 1;
            return 1;
        }
        if (e.search.active) search_leave(e, true);
        std::size_t j = 1;
        while (j < n && k[j] != '\r' && k[j] != '\n' && k[j] != esc) ++j;
        insert(e, reinterpret_cast<const char*>(k), j);
        e.edit.last_kill = false;
        return j;
    }
    if (e.input.quote) {
        e.input.quote = false;
        insert(e, reinterpret_cast<const char*>(k), 1);
        return 1;
    }
    const action a = static_cast<action>(e.input.keymap[c]);
    if (a == a_escape) {
        e.input.seq[0] = c;
        e.input.seq_len = 1;
        return 1;
    }
    if (a == a_backspace && !e.search.active) {
        // A run of them is one erase, so that keys waiting in the middle of
        // a long line cost no more than the line once.
        std::size_t j = 1;
        while (j < n && e.input.keymap[k[j]] == a_backspace) ++j;
        std::size_t from = e.edit.cursor;
        for (std::size_t m = 0; m < j && from > 0; ++m) from = unit_before(e.edit.line, from);
        e.edit.last_kill = false;
        if (from < e.edit.cursor) erase(e, from, e.edit.cursor);
        return j;
    }
    if (a != a_insert) {
        act(e, a, ev, out);
        return 1;
    }
    e.edit.last_kill = false;
    if (e.search.active) {
        search_extend(e, static_cast<char>(c));
        return 1;
    }
    std::size_t j = 1;
    while (j < n && e.input.keymap[k[j]] == a_insert) ++j;
    insert(e, reinterpret_cast<const char*>(k), j);
    return j;
}

// ---------------------------------------------------------------------------
// The hint policy

// A hint row is possible for this line.
bool hint_possible(const editor_state& e) { return e.hint.on && e.screen.rows >= 2 && !e.hint.rest; }

void hide_hint(editor_state& e, editor_bytes& out) {
    e.hint.tip_shown = false;
    if (!e.hint.text.empty()) editor_set_hint(e, {}, out);
}

// After keys, the screen drawn for them: the first key takes the tip away
// for good, the line asks for its hint again, and Ctrl-O turns hints off
// (the row goes at once) or on (the hint comes after the next pause).
void keys_taken(editor_state& e, editor_event ev, editor_bytes& out) {
    if (e.hint.tip_shown) hide_hint(e, out);
    e.hint.due = true;
    if (ev != editor_event::hint_key) return;
    e.hint.on = !e.hint.on;
    if (!e.hint.on) hide_hint(e, out);
}

// Whether the keys since the last drawing may have changed the line (or
// what stands in its place: a search's pattern, a new line after Ctrl-C).
// Asked before the screen is brought up to date; a motion of the cursor
// alone is no change.
bool line_may_have_changed(const editor_state& e) {
    return e.screen.dirty != none || e.screen.redraw_all || !e.screen.drawn;
}

// The hint row never shows the value of a line that is no longer there: a
// change takes the row away in the same write as the change's echo, and
// the line's own hint comes after the pause (editor_hint_pause_ms).  Keys
// that only move the cursor keep it.  Without a hinter the row is what
// editor_set_hint drew, and stays.
void outdate_hint(editor_state& e, bool changed_line, editor_bytes& out) {
    if (!changed_line || !e.hint.hints) return;
    e.hint.due = true;
    hide_hint(e, out);
}

void reset_line(editor_state& e) {
    e.edit.line.clear();
    e.edit.cursor = 0;
    e.hist.browse = 0;
    e.search.active = false;
    e.search.failed = false;
    e.search.pattern.clear();
    e.search.found_entry = 0;
    e.screen.dirty = none;
    e.screen.redraw_all = false;
    e.screen.drawn = false;
}

}  // namespace

void editor_start(editor_state& e, editor_signal_keys keys, int columns, int rows) {
    e = editor_state{};
    e.input.signal = keys;
    e.screen.columns = columns > 0 ? columns : 80;
    e.screen.rows = rows > 0 ? rows : 24;
    build_keymap(e);
}

void editor_stop(editor_state& e) { e = editor_state{}; }

void editor_begin(editor_state& e, std::string_view prompt, editor_bytes& out, bool keys_waiting) {
    editor_hint& h = e.hint;
    // The tip stands under the first prompt of the session, when no key is
    // waiting yet.
    const bool tip = editor_tip_due(e, prompt) && !keys_waiting;
    h.tip_due = false;
    if (h.rest) prompt = {};
    // The hint row needs a row under the prompt: it is made when the line
    // begins (on the bottom row the screen scrolls once, there, and never
    // at a key).
    h.room = hint_possible(e) && (tip || h.hints);
    e.edit.prompt.assign(prompt.data(), prompt.size());
    reset_line(e);
    e.screen.origin = std::min<long>(e.screen.origin, e.screen.columns - 1);
    start_block(e, out);
    if (tip) {
        editor_set_hint(e, h.tip, out);
        h.tip_shown = true;
    }
    h.due = false;
}

editor_event editor_feed(editor_state& e, const char* keys, std::size_t n, std::size_t& used, editor_bytes& out) {
    const auto* k = reinterpret_cast<const unsigned char*>(keys);
    editor_event ev = editor_event::more;
    std::size_t i = 0;
    while (i < n && ev == editor_event::more) i += step(e, k + i, n - i, ev, out);
    used = i;
    const bool changed_line = line_may_have_changed(e);
    update(e, out);
    keys_taken(e, ev, out);
    outdate_hint(e, changed_line, out);
    return ev;
}

bool editor_pending(const editor_state& e) { return e.input.seq_len > 0 || e.input.seq_skip; }

editor_event editor_timeout(editor_state& e, editor_bytes& out) {
    if (e.input.paste && e.input.seq_len) {
        insert_seq_as_text(e);
    } else if (e.input.seq_len == 1 && e.search.active) {
        search_leave(e, false);
    }
    e.input.seq_len = 0;
    e.input.seq_skip = false;
    const bool changed_line = line_may_have_changed(e);
    update(e, out);
    outdate_hint(e, changed_line, out);
    return editor_event::more;
}

void editor_resize(editor_state& e, int columns, int rows, editor_bytes& out) {
    const bool drawn = e.screen.drawn;
    e.screen.columns = columns > 0 ? columns : 80;
    e.screen.rows = rows > 0 ? rows : 24;
    e.screen.origin = std::min<long>(e.screen.origin, e.screen.columns - 1);
    if (drawn) full(e, out, false);
}

void editor_redraw(editor_state& e, editor_bytes& out) {
    out += '\r';
    e.screen.origin = 0;
    e.screen.drawn = false;
    e.screen.hint_shown = false;
    full(e, out, true);
}

void editor_set_hint(editor_state& e, std::string_view text, editor_bytes& out) {
    if (text == std::string_view(e.hint.text) && (e.screen.hint_shown || !hint_drawable(e))) return;
    const bool was = hint_drawable(e);
    e.hint.text.assign(text.data(), text.size());
    if (!e.screen.drawn) return;
    if (hint_drawable(e)) {
        if (!was && e.screen.block > height(e))
            full(e, out, false);
        else
            draw_hint(e, out);
    } else if (e.screen.hint_shown) {
        // A line taller than the screen takes the hint's row back.
        if (e.screen.top > 0 || e.screen.block == e.screen.rows - 1)
            full(e, out, false);
        else
            erase_hint(e, out);
    }
}

void editor_finish(editor_state& e, editor_bytes& out) {
    if (e.screen.drawn && e.screen.hint_shown) erase_hint(e, out);
    e.hint.text.clear();
    e.hint.tip_shown = false;
    if (e.screen.drawn) {
        e.edit.cursor = e.edit.line.size();
        update(e, out);
    }
    const editor_event ended = e.edit.ended;
    if (ended == editor_event::partial || ended == editor_event::interrupt) {
        e.screen.origin = e.screen.col;
    } else {
        e.screen.origin = 0;
        if ((ended == editor_event::line || ended == editor_event::eof) && !(e.screen.col == 0 && e.screen.row > 0)) out += "\r\n";
    }
    // An interrupt leaves the session on the same line, which stays what
    // it was.
    if (ended != editor_event::interrupt) e.hint.rest = ended == editor_event::partial;
    if (!e.edit.line.empty() && (ended == editor_event::line || ended == editor_event::partial)) {
        history_add(e, std::move(e.edit.line));
    }
    reset_line(e);
    e.edit.ended = editor_event::more;
}

void editor_use_hints(editor_state& e, bool hints, std::string_view tip) {
    e.hint.hints = hints;
    e.hint.tip.assign(tip.data(), tip.size());
}

bool editor_tip_due(const editor_state& e, std::string_view prompt) {
    return e.hint.tip_due && !e.hint.tip.empty() && !prompt.empty() && hint_possible(e);
}

bool editor_hint_wanted(const editor_state& e) {
    return e.hint.due && e.hint.hints && hint_possible(e) && !editor_pending(e);
}

void editor_hint_answer(editor_state& e, std::string_view text, editor_bytes& out) {
    e.hint.due = false;
    if (!hint_possible(e)) return;
    if (text.empty()) {
        hide_hint(e, out);
    } else {
        editor_set_hint(e, text, out);
        e.hint.tip_shown = false;
    }
}

bool editor_hint_shown(const editor_state& e) { return e.screen.hint_shown; }

void editor_hide_hint(editor_state& e, editor_bytes& out) { hide_hint(e, out); }

void editor_continue(editor_state& e, editor_bytes& out) {
    editor_redraw(e, out);
    e.hint.due = true;
}

std::string_view editor_line(const editor_state& e) { return e.edit.done; }

std::string_view editor_text(const editor_state& e) { return e.edit.line; }
