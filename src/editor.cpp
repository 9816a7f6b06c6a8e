// The line editor's core: keys in, the line's state and the terminal's
// bytes out.  No system call, no copy of the screen: what was drawn is a few
// numbers in the state (see editor.h), and a redraw lays out the prompt and
// the rows of the line it shows, from the layout kept in pieces beside the
// line (editor_layout).
#include "editor.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "editor_grapheme.h"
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
enum class kind : std::uint8_t {
    text,       // a grapheme cluster of printable characters, and the marks after it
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
    int wide;  // text: the columns it takes (1 for most)
};

editor_gcb gcb_of(std::uint32_t cp) {
    const editor_gcb_range* t = editor_gcb_table;
    const std::size_t n = std::size(editor_gcb_table);
    const editor_gcb_range* r = std::upper_bound(t, t + n, cp, [](std::uint32_t c, const editor_gcb_range& x) { return c < x.first; });
    return r != t && cp <= r[-1].last ? r[-1].value : editor_gcb::other;
}

bool is_modifier(std::uint32_t cp) {
    for (const auto& r : editor_emoji_modifier)
        if (cp >= r.first && cp <= r.last) return true;
    return false;
}

// A character that is a unit of its own, whatever is around it.
bool own_unit(const decoded& d) { return !d.valid || d.cp < 0x20 || d.cp == 0x7f || is_obeyed(d.cp); }

// What the cluster so far says about the next character: its last
// character's break property, whether it ends in an odd run of regional
// indicators, and whether it ends in a pictographic character, extending
// marks and a zero-width joiner (where another pictograph joins).
struct cluster_end {
    editor_gcb last = editor_gcb::other;
    bool ri_odd = false;
    bool pict = false;  // a pictograph and extending marks
    bool pict_zwj = false;
};

// Whether `next` belongs to the cluster so far: the rules of extended
// grapheme clusters, and beyond them every character of no width joins the
// one before it (so a zero-width space or a lone Hangul vowel stays on its
// character, as marks do).  A character that is a unit of its own never
// joins, nor is joined.
bool joins(const cluster_end& c, const decoded& next) {
    if (own_unit(next)) return false;
    if (is_mark(next)) return true;
    using g = editor_gcb;
    const g a = c.last, b = gcb_of(next.cp);
    if (b == g::extend || b == g::zwj || b == g::spacing || a == g::prepend) return true;
    if (a == g::l && (b == g::l || b == g::v || b == g::lv || b == g::lvt)) return true;
    if ((a == g::lv || a == g::v) && (b == g::v || b == g::t)) return true;
    if ((a == g::lvt || a == g::t) && b == g::t) return true;
    if (c.pict_zwj && b == g::pictographic) return true;
    return c.ri_odd && a == g::regional && b == g::regional;
}

void cluster_add(cluster_end& c, std::uint32_t cp) {
    const editor_gcb b = gcb_of(cp);
    c.ri_odd = b == editor_gcb::regional && !c.ri_odd;
    c.pict_zwj = b == editor_gcb::zwj && c.pict;
    c.pict = b == editor_gcb::pictographic || (c.pict && b == editor_gcb::extend);
    c.last = b;
}

// Columns of a printable character on its own.
int char_columns(const decoded& d) { return is_mark(d) ? 0 : in_table(editor_wide, d.cp) ? 2 : 1; }

// The unit that begins at s[i], a unit boundary.  A cluster takes the
// columns of its characters, but a pictograph joined by a zero-width joiner
// and a skin tone after a pictograph take none: terminals draw a joined
// family, and a hand with its skin tone, as one emoji of two columns.  A
// flag (two regional indicators) takes two.
unit unit_at(std::string_view s, std::size_t i) {
    // Printable ASCII with nothing after it that could join it (whatever
    // joins begins with a byte of 0x80 or more).
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7f && (i + 1 == s.size() || static_cast<unsigned char>(s[i + 1]) < 0x80))
        return {1, kind::text, 1};
    const decoded d = decode_at(s, i);
    if (!d.valid) return {1, kind::byte, 1};
    if (d.cp == '\t') return {1, kind::tab, 1};
    if (d.cp < 0x20 || d.cp == 0x7f) return {1, kind::control, 1};
    if (is_obeyed(d.cp)) return {d.len, kind::code, 1};
    const bool mark = is_mark(d);
    cluster_end c;
    cluster_add(c, d.cp);
    int wide = mark ? 1 : char_columns(d);
    std::size_t j = i + d.len;
    while (j < s.size()) {
        const decoded n = decode_at(s, j);
        if (!joins(c, n)) break;
        const bool joined = (c.pict_zwj && gcb_of(n.cp) == editor_gcb::pictographic) || (c.pict && is_modifier(n.cp));
        if (!joined) wide += char_columns(n);
        cluster_add(c, n.cp);
        j += n.len;
    }
    return {j - i, mark ? kind::lone_mark : kind::text, wide};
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

// What the cluster says at its end, for the cluster that ends with the
// character at r, worked out backwards: the runs of regional indicators
// and of extending marks before it.
cluster_end end_at(std::string_view s, std::size_t r) {
    cluster_end c;
    const decoded d = decode_at(s, r);
    c.last = gcb_of(d.cp);
    if (c.last == editor_gcb::regional) {
        bool odd = true;
        for (std::size_t q = r; q > 0;) {
            q = char_before(s, q);
            const decoded x = decode_at(s, q);
            if (!x.valid || gcb_of(x.cp) != editor_gcb::regional) break;
            odd = !odd;
        }
        c.ri_odd = odd;
    }
    // A pictograph and extending marks, up to r (or to the joiner at r).
    std::size_t q = r;
    editor_gcb v = c.last;
    if (v == editor_gcb::zwj) {
        if (q == 0) return c;
        q = char_before(s, q);
        v = gcb_of(decode_at(s, q).cp);
    }
    while (v == editor_gcb::extend && q > 0) {
        q = char_before(s, q);
        const decoded x = decode_at(s, q);
        v = x.valid ? gcb_of(x.cp) : editor_gcb::control;
    }
    const bool pict = v == editor_gcb::pictographic && decode_at(s, q).valid;
    if (c.last == editor_gcb::zwj)
        c.pict_zwj = pict;
    else
        c.pict = pict;
    return c;
}

// The start of a unit that holds the character at q (a character start):
// back while the character before joins the cluster.
std::size_t unit_of_char(std::string_view s, std::size_t q) {
    if (own_unit(decode_at(s, q))) return q;
    while (q > 0) {
        const std::size_t r = char_before(s, q);
        const decoded a = decode_at(s, r);
        if (own_unit(a) || !joins(end_at(s, r), decode_at(s, q))) break;
        q = r;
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
        if (w > 1 && col + w > columns) {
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
            if (u.wide > columns)
                piece("?", {}, 1);
            else
                piece(bytes, {}, u.wide);
            break;
        case kind::lone_mark:
            // The blank and what joined the mark (a prepended character
            // takes the letter after it into its cluster).
            if (u.wide > columns)
                piece("?", {}, 1);
            else
                piece(" ", bytes, u.wide);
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

// The prompt (or the search's), from the block's first place.
void paint_header(const editor_state& e, painter& p) {
    p.row = 0;
    p.col = e.screen.origin;
    if (e.search.active) {
        p.text(e.search.failed ? failed_lead : search_lead);
        p.text(e.search.pattern);
        p.text(search_tail);
    } else {
        p.text(e.edit.prompt);
    }
}

// The prompt and the whole line, unit by unit from the start: what the
// layout kept in pieces must agree with (editor_layout_fault).
void paint(const editor_state& e, painter& p, layout* at) {
    paint_header(e, p);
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

// ---------------------------------------------------------------------------
// The layout kept in pieces (editor_layout)

// Pieces are cut once they hold this many bytes: laying a piece out unit by
// unit, and walking the list of pieces, each cost about a microsecond at
// 40 MB of line.
constexpr std::size_t piece_bytes = 2048;

// The columns of a unit drawn in pieces of one column, or 0 for a unit whose
// layout depends on where it lands (a Tab, a wide character).
std::size_t flat_columns(const unit& u) {
    switch (u.k) {
    case kind::text:
        return u.wide == 1 ? 1 : 0;
    case kind::lone_mark:
        return u.wide == 1 ? 1 : 0;
    case kind::tab:
        return 0;
    case kind::control:
        return 2;
    case kind::code:
        return 6;
    case kind::byte:
        return 4;
    }
    return 0;
}

void add_unit(editor_piece& p, const unit& u) {
    const std::size_t w = flat_columns(u);
    p.len += u.len;
    p.columns += w;
    if (w == 0) p.flat = false;
}

// The line changed: bytes [at, at + removed) of the old line are now
// [at, at + added).  The pieces are cut again from a unit boundary before
// the change (one whose next 4 bytes, all that decide the units up to it,
// did not change) until the walk meets the start of an old piece after the
// change: from a unit boundary on, the units depend only on the bytes that
// follow, so the old pieces from there on hold.
void relayout(editor_state& e, std::size_t at, std::size_t removed, std::size_t added) {
    auto& v = e.lay.pieces;
    const std::string_view s = e.edit.line;
    const std::size_t safe = at > 4 ? at - 4 : 0;
    std::size_t k = 0, start = 0;
    while (k < v.size() && start + v[k].len <= safe) start += v[k++].len;
    std::size_t j = k, old = start;  // old piece j begins at byte `old` of the old line
    // The pieces cut again: a few for an ordinary edit, kept on the stack so
    // that typing needs no memory of its own; more go to the heap.
    constexpr std::size_t few = 4;
    editor_piece nearby[few];
    std::size_t n_nearby = 0;
    std::vector<editor_piece, vemo_allocator<editor_piece>> many;
    auto keep = [&](const editor_piece& q) {
        if (many.empty() && n_nearby < few) {
            nearby[n_nearby++] = q;
            return;
        }
        if (many.empty()) many.assign(nearby, nearby + n_nearby);
        many.push_back(q);
    };
    editor_piece p;
    std::size_t i = start;
    while (i < s.size()) {
        while (j < v.size() && (old < at + removed || old + added < i + removed)) old += v[j++].len;
        if (j < v.size() && old + added == i + removed) break;
        const unit u = unit_at(s, i);
        add_unit(p, u);
        i += u.len;
        if (p.len >= piece_bytes) {
            keep(p);
            p = {};
        }
    }
    if (i >= s.size()) j = v.size();
    if (p.len) {
        // A short piece left at the meeting point goes into the next one.
        if (j < v.size() && p.len + v[j].len < 2 * piece_bytes) {
            p.len += v[j].len;
            p.columns += v[j].columns;
            p.flat = p.flat && v[j].flat;
            ++j;
        }
        keep(p);
    }
    const editor_piece* from = many.empty() ? nearby : many.data();
    const std::size_t count = many.empty() ? n_nearby : many.size();
    // Every allocation comes before the pieces change, so a refused one
    // leaves them describing the line as it was.
    v.reserve(v.size() - (j - k) + count);
    const auto first = v.begin() + static_cast<std::ptrdiff_t>(k);
    v.insert(v.erase(first, v.begin() + static_cast<std::ptrdiff_t>(j)), from, from + count);
    e.lay.bytes = s.size();
}

// The whole line cut again (it was replaced, or an edit was refused its
// memory half way).
void relayout_all(editor_state& e) {
    e.lay.pieces.clear();
    relayout(e, 0, 0, e.edit.line.size());
}

struct spot {
    long row = 0, col = 0;
};

// Where the units of s[from, to) leave a painter that stands at `at`.
spot walk(const editor_state& e, std::size_t from, std::size_t to, spot at) {
    painter m{e.screen.columns};
    m.row = at.row;
    m.col = at.col;
    const std::string_view s = e.edit.line;
    for (std::size_t i = from; i < to;) {
        const unit u = unit_at(s, i);
        m.draw(s, i, u);
        i += u.len;
    }
    return {m.row, m.col};
}

// Walks the pieces from `at` (the line's start) while `more` says so of a
// piece's end (its byte, and its place as a row and a column count from
// that row's start, not yet cut into rows); gives the place where the first
// piece not taken begins, and its first byte in `start`.  Runs of flat
// pieces add their columns and are cut into rows once, when the run ends.
template <class More>
spot over_pieces(const editor_state& e, spot at, std::size_t& start, More more) {
    const long long columns = e.screen.columns;
    // The columns of a line fit: a unit takes at most six columns and at
    // least one byte.
    long long row = at.row, col = at.col;
    start = 0;
    for (const editor_piece& pc : e.lay.pieces) {
        long long nrow = row, ncol = col + static_cast<long long>(pc.columns);
        if (!pc.flat) {
            const spot w = walk(e, start, start + pc.len, {static_cast<long>(row + col / columns), static_cast<long>(col % columns)});
            nrow = w.row;
            ncol = w.col;
        }
        if (!more(start + pc.len, nrow, ncol)) break;
        row = nrow;
        col = ncol;
        start += pc.len;
    }
    return {static_cast<long>(row + col / columns), static_cast<long>(col % columns)};
}

// The place of byte p of the line (a unit boundary), laid out from `from`,
// where the line begins.
spot locate(const editor_state& e, spot from, std::size_t p) {
    std::size_t start = 0;
    const spot at = over_pieces(e, from, start, [p](std::size_t end, long long, long long) { return end <= p; });
    return start >= p ? at : walk(e, start, p, at);
}

// The header and the units of the line that fall on rows [p.lo, p.hi),
// written: the pieces wholly above the rows are passed over, and the
// drawing stops at the first unit under them.
void paint_rows(const editor_state& e, painter& p) {
    paint_header(e, p);
    const std::string_view s = e.edit.line;
    std::size_t start = 0;
    const long long lo = p.lo, columns = e.screen.columns;
    const spot at = over_pieces(e, {p.row, p.col}, start,
                                [lo, columns](std::size_t, long long row, long long col) { return row < lo && col < (lo - row) * columns; });
    p.row = at.row;
    p.col = at.col;
    for (std::size_t i = start; i < s.size() && p.row < p.hi;) {
        const unit u = unit_at(s, i);
        p.draw(s, i, u);
        i += u.len;
    }
}

// The version of `form` that the hint row draws after what `p` has drawn:
// the first that fits the columns left (editor_form_break).  False when
// none does.
bool fitting_version(const painter& p, std::string_view form, std::string_view& version) {
    for (;;) {
        const std::size_t end = form.find(editor_form_or);
        version = form.substr(0, end);
        painter t = p;
        t.out = nullptr;
        t.text(version);
        if (t.row == 0 || (t.row == 1 && t.col == 0)) return true;
        if (end == std::string_view::npos) return false;
        form.remove_prefix(end + 1);
    }
}

// The hint's forms that fit the window's width, on the row where the
// cursor is (its first column); leaves the cursor after what it wrote, and
// says whether that filled the row (the terminal's wrap is then deferred).
bool paint_hint(const editor_state& e, editor_bytes& out) {
    painter p{e.screen.columns};
    p.lo = 0;
    p.hi = 1;
    p.out = &out;
    std::string_view rest = e.hint.text;
    for (bool more = true; more;) {
        const std::size_t end = rest.find(editor_form_break);
        more = end != std::string_view::npos;
        std::string_view version;
        if (!fitting_version(p, rest.substr(0, end), version)) break;
        p.text(version);
        if (more) rest.remove_prefix(end + 1);
    }
    return p.wrote && p.pending;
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
    paint_header(e, m);
    const spot from{m.row, m.col};
    const spot cur = locate(e, from, e.edit.cursor), end = locate(e, from, e.edit.line.size());
    layout at{cur.row, cur.col, end.row, end.col};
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
    paint_rows(e, p);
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
    // What joins the last unit drawn (a mark, the second half of a flag, a
    // joined emoji) changes it: drawn again.
    const std::string_view s = e.edit.line;
    if (e.screen.len > 0 && e.screen.len < s.size()) {
        const std::size_t q = unit_before(s.substr(0, e.screen.len), e.screen.len);
        if (q + unit_at(s, q).len > e.screen.len) return false;
    }
    return true;
}

void append(editor_state& e, editor_bytes& out) {
    const std::string_view s = e.edit.line;
    std::size_t i = e.screen.len;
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
    paint_header(e, m);
    const spot c = locate(e, {m.row, m.col}, e.edit.cursor);
    const layout at{c.row, c.col, 0, 0};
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
    if (e.lay.bytes != e.edit.line.size()) relayout_all(e);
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
    relayout_all(e);
}

// The line given back as it was before a search.
void restore_line(editor_state& e) {
    e.edit.line = e.search.saved;
    e.edit.cursor = e.search.saved_cursor;
    changed(e, 0);
    relayout_all(e);
}

// An insertion or erasure whose layout cannot get its memory is refused
// whole: the line goes back as it was (within its capacity, so with no
// allocation), and relayout left the pieces as they were.
void insert(editor_state& e, const char* bytes, std::size_t n) {
    e.edit.line.insert(e.edit.cursor, bytes, n);
    try {
        relayout(e, e.edit.cursor, 0, n);
    } catch (const std::bad_alloc&) {
        e.edit.line.erase(e.edit.cursor, n);
        throw;
    }
    changed(e, e.edit.cursor);
    e.edit.cursor = boundary_from(e.edit.line, e.edit.cursor + n);
}

void erase(editor_state& e, std::size_t from, std::size_t to) {
    const editor_bytes removed(std::string_view(e.edit.line).substr(from, to - from));
    e.edit.line.erase(from, to - from);
    try {
        relayout(e, from, to - from, 0);
    } catch (const std::bad_alloc&) {
        e.edit.line.insert(from, removed);
        throw;
    }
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

void search_show(editor_state& e, std::size_t k, std::size_t f) {
    if (k != e.search.found_entry) set_line(e, history_entry(e, k));
    e.search.found_entry = k;
    e.search.found_at = f;
    // A match may begin inside a unit (a pattern of a continuation byte);
    // the cursor stands at the start of the unit that holds it.
    const std::string_view line = e.edit.line;
    e.edit.cursor = f < line.size() ? unit_of_char(line, char_holding(line, f)) : line.size();
}

// The search for the pattern's prefixes longer than `s` bytes, from byte
// `bound` of entry `k` (none: its end) back: each one's match is the last
// that begins there or before (in entry k, or in an older one).  From where
// the first s bytes stand, that is where typing the bytes one by one would
// have found each.  The states go into `earlier` (for the lengths
// under the pattern's) and the search's own (for the whole pattern); a
// prefix found nowhere fails, keeping the match of the longest one found.
//
// One pass over each entry finds all of them: the Z-function of the pattern
// gives, at every start g, the longest prefix that matches there (each byte
// of the entry is compared a bounded number of times, amortized); the last
// start of each length, and a running maximum from the longest length down,
// give each prefix its last match.  An entry costs its bytes and the
// lengths it can hold, never their product.
void search_prefixes(editor_state& e, std::size_t s, std::size_t k, std::size_t bound) {
    const std::string_view pat = e.search.pattern;
    const std::size_t m = pat.size();
    using sizes = std::vector<std::size_t, vemo_allocator<std::size_t>>;
    sizes z(m, 0), last(m + 1, none);
    if (m > 0) z[0] = m;
    for (std::size_t i = 1, l = 0, r = 0; i < m; ++i) {
        std::size_t k = i < r ? std::min(z[i - l], r - i) : 0;
        while (i + k < m && pat[k] == pat[i + k]) ++k;
        z[i] = k;
        if (i + k > r) l = i, r = i + k;
    }
    std::size_t done = s;  // the lengths up to this one have their match
    editor_found at{e.search.found_entry, e.search.found_at, false};
    for (; k <= e.hist.lines.size() && done < m; ++k, bound = none) {
        const std::string_view h = history_entry(e, k);
        if (h.size() <= done) continue;
        const std::size_t top = std::min(m, h.size());
        for (std::size_t len = done + 1; len <= top; ++len) last[len] = none;
        const std::size_t gmax = std::min(bound, h.size() - (done + 1));
        for (std::size_t g = 0, l = 0, r = 0; g <= gmax; ++g) {
            // [l, r) of h matches the pattern's first r - l bytes.
            std::size_t len = g < r ? std::min(z[g - l], r - g) : 0;
            while (len < m && g + len < h.size() && h[g + len] == pat[len]) ++len;
            if (g + len > r) l = g, r = g + len;
            if (len > done) last[len] = g;
        }
        std::size_t best = none, found = done;
        for (std::size_t len = top; len > done; --len) {
            if (last[len] != none && (best == none || last[len] > best)) best = last[len];
            last[len] = best;
            if (best != none && found == done) found = len;
        }
        for (std::size_t len = done + 1; len <= found; ++len) {
            at = {k, last[len], false};
            if (len < m) e.search.earlier[len] = at;
        }
        done = found;
    }
    for (std::size_t len = done + 1; len < m; ++len) e.search.earlier[len] = {at.entry, at.at, true};
    e.search.failed = done < m;
    if (at.entry) search_show(e, at.entry, at.at);
}

// The pattern found in entry `k` at or before byte `at`, or in an older one.
bool search_from(editor_state& e, std::size_t k, std::size_t at) {
    const std::size_t m = e.search.pattern.size();
    if (m == 0) return false;
    search_prefixes(e, m - 1, k, at);
    return !e.search.failed;
}

void search_begin(editor_state& e) {
    e.search.saved = e.edit.line;
    e.search.active = true;
    e.search.failed = false;
    e.search.pattern.clear();
    e.search.earlier.clear();
    e.search.found_entry = 0;
    e.search.found_at = 0;
    e.search.saved_cursor = e.edit.cursor;
    e.screen.redraw_all = true;
}

void search_leave(editor_state& e, bool accept) {
    // Swaps, not copies: leaving a search needs no memory.  The pattern and
    // the saved line are not read again before the next search sets them.
    e.search.active = false;
    if (!e.search.pattern.empty()) e.search.last_pattern.swap(e.search.pattern);
    e.search.earlier.clear();
    e.search.earlier.shrink_to_fit();
    e.hist.browse = 0;
    if (!accept) {
        e.edit.line.swap(e.search.saved);
        e.edit.cursor = e.search.saved_cursor;
        changed(e, 0);
        relayout_all(e);
    } else if (e.search.found_entry) {
        // Up and Down go on from the entry found, and Down past the newest
        // gives back the line the search began from.
        e.hist.browse = e.search.found_entry;
        e.hist.typed.swap(e.search.saved);
    }
    e.screen.redraw_all = true;
}

// A search that cannot get its memory is refused whole: the pattern goes
// back to `length` bytes, with the states kept for Backspace and where the
// search stood (the line is set last, by search_show, or not at all).
template <class Search>
void search_refusable(editor_state& e, std::size_t length, Search search) {
    editor_search& q = e.search;
    const std::size_t entry = q.found_entry, at = q.found_at;
    const bool failed = q.failed;
    try {
        search();
    } catch (const std::bad_alloc&) {
        q.pattern.resize(length);  // shorter: no allocation
        if (q.earlier.size() > length) q.earlier.resize(length);
        q.found_entry = entry;
        q.found_at = at;
        q.failed = failed;
        throw;
    }
}

// Bytes typed into the pattern: each first tries the match where it
// stands, so a pattern typed or pasted costs about one comparison a byte
// while it goes on matching there; the rest are searched for together.
// Where the search stood at every length is kept for Backspace.
void search_extend(editor_state& e, const char* bytes, std::size_t n) {
    editor_search& q = e.search;
    const std::size_t s0 = q.pattern.size();
    q.earlier.reserve(s0 + n);
    q.pattern.append(bytes, n);
    q.earlier.resize(s0 + n);
    e.screen.redraw_all = true;
    for (std::size_t len = s0; len < s0 + n; ++len) {
        q.earlier[len] = {q.found_entry, q.found_at, q.failed};
        if (q.failed) continue;
        if (q.found_entry) {
            const std::string_view h = history_entry(e, q.found_entry);
            if (q.found_at + len < h.size() && h[q.found_at + len] == q.pattern[len]) continue;
        }
        search_refusable(e, s0, [&] {
            if (q.found_entry)
                search_prefixes(e, len, q.found_entry, q.found_at);
            else
                search_prefixes(e, len, 1, none);
        });
        return;
    }
}

void search_again(editor_state& e) {
    e.screen.redraw_all = true;
    if (e.search.pattern.empty()) {
        if (e.search.last_pattern.empty()) return;
        search_refusable(e, 0, [&] {
            e.search.pattern = e.search.last_pattern;
            e.search.earlier.assign(e.search.pattern.size(), editor_found{});
            search_prefixes(e, 0, 1, none);
        });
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

// Backspace: the pattern loses its last unit, and the search goes back to
// where it stood with the shorter pattern (searched again only for a
// pattern that Ctrl-R brought back whole).
void search_shorten(editor_state& e) {
    e.screen.redraw_all = true;
    if (e.search.pattern.empty()) return;
    const std::size_t n = unit_before(e.search.pattern, e.search.pattern.size());
    const editor_found was = e.search.earlier[n];
    // The line is set first: what may need memory comes before anything
    // changes, so a refused Backspace leaves the search as it was.
    if (was.entry) {
        search_show(e, was.entry, was.at);
    } else {
        // Nothing was found with the shorter pattern: the line searched from.
        restore_line(e);
        e.search.found_entry = 0;
        e.search.found_at = 0;
    }
    e.search.pattern.resize(n);
    e.search.earlier.resize(n);
    e.search.failed = was.failed;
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
    e.lay.pieces.clear();
    e.lay.bytes = 0;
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
        insert(e, e.edit.kill.data(), e.edit.kill.size());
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
    relayout(e, start, end - start, swapped.size());
    e.edit.cursor = boundary_from(e.edit.line, end);
}

// History recall and search; false for any other action.
bool act_history(editor_state& e, action a) {
    switch (a) {
    case a_prev:
        if (e.hist.browse < e.hist.lines.size()) {
            if (e.hist.browse == 0) e.hist.typed = e.edit.line;
            set_line(e, history_entry(e, e.hist.browse + 1));
            ++e.hist.browse;
        }
        return true;
    case a_next:
        if (e.hist.browse > 0) {
            set_line(e, e.hist.browse == 1 ? std::string_view(e.hist.typed) : history_entry(e, e.hist.browse - 1));
            --e.hist.browse;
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
        // A terminal that keeps the cleared screen in its scrollback must
        // not keep the hint row there.
        if (e.screen.drawn && e.screen.hint_shown) erase_hint(e, out);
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
    if (e.search.active && a != a_search && a != a_cancel && a != a_backspace && a != a_escape) {
        search_leave(e, !(a == a_intr || a == a_quit || a == a_susp));
        // The intr key abandons the search and the line, whatever the line
        // was: a fresh prompt, never the end of the session.
        if (a == a_intr) {
            e.edit.last_kill = false;
            discard_line(e, out);
            return;
        }
    }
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

// The finals of rxvt's modified keys: Shift ('$'), Control ('^') and both
// ('@') after the number of the key, where other terminals send '~'.
bool keypad_final(unsigned char final) { return final == '~' || final == '$' || final == '^' || final == '@'; }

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
    if (!keypad_final(final)) return arrow_action(final, alt || word_modifier(p[1]));
    if (final != '~' && p[0] == 200) return a_ignore;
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

// SS3 keys: the keypad's arrows, Home and End, with a modifier in the
// parameters in older xterms (ESC O 5 D).
action ss3_action(const unsigned char* params, std::size_t n, unsigned char c, bool alt) {
    long mod = -1;
    for (std::size_t i = 0; i < n; ++i) {
        if (params[i] < '0' || params[i] > '9') return a_ignore;
        if (mod < 0) mod = 0;
        if (mod < 100000) mod = mod * 10 + (params[i] - '0');
    }
    alt = alt || word_modifier(mod);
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
    if (b == '[' && n > p + 1 && s[p + 1] == '[') {
        // The Linux console's function keys: ESC [ [ and one letter.
        if (n == p + 2) return seq_result::more;
        if (s[p + 2] < 0x40 || s[p + 2] > 0x7e) return seq_result::abort;
        a = a_ignore;
        return seq_result::done;
    }
    if (b == '[' || b == 'O') {
        // Parameter bytes, intermediates, then a final byte (ECMA-48).  A
        // '$' right after the parameters is the final of rxvt's shifted
        // keys: no key sends an intermediate byte.
        for (std::size_t j = p + 1; j < n; ++j) {
            const unsigned char x = s[j];
            const bool rxvt = b == '[' && x == '$' && (j == p + 1 || s[j - 1] <= 0x3f);
            if ((x >= 0x40 && x <= 0x7e) || rxvt) {
                a = b == '[' ? csi_action(s + p + 1, j - p - 1, x, alt) : ss3_action(s + p + 1, j - p - 1, x, alt);
                return seq_result::done;
            }
            if (x < 0x20 || x > 0x3f) return seq_result::abort;
        }
        return seq_result::more;
    }
    if (alt) return seq_result::abort;  // Alt-Escape, then the byte on its own
    if (b >= 0x80) {
        // Alt with a character beyond ASCII: the whole character is the
        // key (a byte that begins none is one).
        const std::size_t need = b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 : b >= 0xf0 && b <= 0xf4 ? 4 : 1;
        if (n - p > 1 && !continuation(s[n - 1])) return seq_result::abort;
        if (n - p < need) return seq_result::more;
        a = a_ignore;
        return seq_result::done;
    }
    if (e.input.keymap[b] == a_intr || e.input.keymap[b] == a_quit || e.input.keymap[b] == a_susp) return seq_result::abort;
    a = alt_action(b);
    return seq_result::done;
}

bool is_csi(const editor_state& e) {
    const auto introducer = [](unsigned char c) { return c == '[' || c == 'O'; };
    return (e.input.seq_len >= 2 && introducer(e.input.seq[1])) ||
           (e.input.seq_len >= 3 && e.input.seq[1] == esc && introducer(e.input.seq[2]));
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
        // A zero byte would end the calculator's input: a pasted one is dropped.
        if (c == 0) return 1;
        if (e.search.active) search_leave(e, true);
        std::size_t j = 1;
        while (j < n && k[j] != '\r' && k[j] != '\n' && k[j] != esc && k[j] != 0) ++j;
        insert(e, reinterpret_cast<const char*>(k), j);
        e.edit.last_kill = false;
        return j;
    }
    if (e.input.quote) {
        e.input.quote = false;
        if (c == 0) {
            e.input.refused = true;  // nor is a quoted one taken
            return 1;
        }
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
        std::size_t j = 1;
        while (j < n && e.input.keymap[k[j]] == a_insert) ++j;
        search_extend(e, reinterpret_cast<const char*>(k), j);
        return j;
    }
    std::size_t j = 1;
    while (j < n && e.input.keymap[k[j]] == a_insert) ++j;
    insert(e, reinterpret_cast<const char*>(k), j);
    return j;
}

// The bytes a refused step used: the run of text that step() inserts in
// one go (typed or pasted), otherwise one byte.
std::size_t refused_run(const editor_state& e, const unsigned char* k, std::size_t n) {
    if (e.input.seq_len || e.input.seq_skip || e.input.quote) return 1;
    std::size_t j = 1;
    if (e.input.paste) {
        const auto text = [](unsigned char c) { return c != '\r' && c != '\n' && c != esc && c != 0; };
        if (!text(k[0])) return 1;
        while (j < n && text(k[j])) ++j;
    } else if (!e.search.active && e.input.keymap[k[0]] == a_insert) {
        while (j < n && e.input.keymap[k[j]] == a_insert) ++j;
    }
    return j;
}

// A step whose edit cannot get the memory it needs is refused: every edit
// leaves the line, the kill, the history and the search as they were when
// an allocation fails (they change only once what they need is had), and
// what a key had drawn is taken back, the screen to be drawn again.  The
// key is used up, and a run of text typed or pasted at once with it.
std::size_t guarded_step(editor_state& e, const unsigned char* k, std::size_t n, editor_event& ev, editor_bytes& out) {
    const std::size_t mark = out.size();
    const editor_screen was = e.screen;
    const std::size_t run = refused_run(e, k, n);
    try {
        return step(e, k, n, ev, out);
    } catch (const std::bad_alloc&) {
        // Drawn in part (Ctrl-C and Ctrl-L draw): the screen as it was
        // before the key, to be drawn again.  Otherwise only the marks of
        // what changed may differ, and they stay (bytes of a paste's end
        // marker that another byte broke are in the line before that byte
        // is refused).
        if (out.size() > mark) {
            out.resize(mark);
            e.screen = was;
            e.screen.redraw_all = was.drawn;
        }
        ev = editor_event::more;
        e.input.refused = true;
        return run;
    }
}

// The screen brought up to date; when the bytes of the quick way (typing at
// the end writes every new byte) cannot be had, the rows in view are drawn
// again, which needs no more than the window holds.
void update_within_memory(editor_state& e, editor_bytes& out) {
    const std::size_t mark = out.size();
    const editor_screen was = e.screen;
    try {
        update(e, out);
    } catch (const std::bad_alloc&) {
        out.resize(mark);
        e.screen = was;
        full(e, out, !was.drawn);
    }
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
// change drops the hint, and the screen is then drawn again in full, which
// erases the row in the same write as the change's echo (and lays the line
// out again for the rows the row gives back); the line's own hint comes
// after the pause (editor_hint_pause_ms).  Keys that only move the cursor
// keep it.  Without a hinter the row is what editor_set_hint drew, and
// stays.  Called before the screen is brought up to date.
void outdate_hint(editor_state& e, bool changed_line) {
    if (!changed_line || !e.hint.hints) return;
    e.hint.due = true;
    if (e.hint.text.empty()) return;
    e.hint.text.clear();  // no allocation
    if (e.screen.hint_shown) e.screen.redraw_all = true;
}

void reset_line(editor_state& e) {
    e.edit.line.clear();
    e.lay.pieces.clear();
    e.lay.bytes = 0;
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

// Bytes into a buffer of the caller's, cut at its end: for bytes made
// ahead of the time they are written, where nothing may be allocated.
struct fixed_writer {
    char* buf;
    std::size_t size;
    std::size_t len = 0;
    void text(std::string_view t) {
        for (const char c : t)
            if (len < size) buf[len++] = c;
    }
    void csi(long n, char final) {
        if (n <= 0) return;
        char digits[24];
        int d = 0;
        while (n) {
            digits[d++] = static_cast<char>('0' + n % 10);
            n /= 10;
        }
        text("\x1b[");
        if (!(d == 1 && digits[0] == '1'))
            while (d) text(std::string_view(&digits[--d], 1));
        text(std::string_view(&final, 1));
    }
};

}  // namespace

void editor_start(editor_state& e, editor_signal_keys keys, int columns, int rows) {
    e = editor_state{};
    e.input.signal = keys;
    e.screen.columns = columns > 0 ? columns : 80;
    e.screen.rows = rows > 0 ? rows : 24;
    build_keymap(e);
    // Room for the pieces of any line up to a few KiB, taken at the start
    // of the session, so that a short line's edits need no memory.
    e.lay.pieces.reserve(8);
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
    while (i < n && ev == editor_event::more) i += guarded_step(e, k + i, n - i, ev, out);
    used = i;
    outdate_hint(e, line_may_have_changed(e));
    update_within_memory(e, out);
    if (e.input.refused) {
        e.input.refused = false;
        try {
            out += '\a';
        } catch (const std::bad_alloc&) {
        }
    }
    keys_taken(e, ev, out);
    return ev;
}

bool editor_pending(const editor_state& e) { return e.input.seq_len > 0 || e.input.seq_skip; }

bool editor_pending_times_out(const editor_state& e) { return editor_pending(e) && !e.input.paste; }

editor_event editor_timeout(editor_state& e, editor_bytes& out) {
    // What may begin a paste's end marker waits for the rest however long
    // it takes: the paste ends only there.
    if (e.input.paste) return editor_event::more;
    if (e.input.seq_len == 1 && e.search.active) {
        search_leave(e, false);
    }
    e.input.seq_len = 0;
    e.input.seq_skip = false;
    outdate_hint(e, line_may_have_changed(e));
    update(e, out);
    return editor_event::more;
}

void editor_resize(editor_state& e, int columns, int rows, editor_bytes& out) {
    const bool drawn = e.screen.drawn;
    const long was = e.screen.columns;
    e.screen.columns = columns > 0 ? columns : 80;
    e.screen.rows = rows > 0 ? rows : 24;
    e.screen.origin = std::min<long>(e.screen.origin, e.screen.columns - 1);
    if (!drawn) return;
    // Where the line's first row is now depends on the terminal: one that
    // reflows has moved the wrapped rows with their text (the cursor's row
    // is then its place in the line at the new width), one that does not
    // has left them (the cursor's row is what it was).  Going up the fewer
    // of the two never reaches a row above the line, so no earlier output
    // is written over; at worst rows of the old drawing stay above the new
    // one (widening where the terminal does not reflow, narrowing where it
    // does).
    const long up = e.screen.row - e.screen.top;
    const long cells = up * was + e.screen.col;
    csi(out, std::min(up, cells / e.screen.columns), 'A');
    out += '\r';
    csi(out, e.screen.origin, 'C');
    e.screen.drawn = false;
    e.screen.hint_shown = false;
    full(e, out, true);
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
    // After a partial line, an interrupt, or a finish with no event (the
    // run ends in the middle of a line) the cursor stays after the line.
    if (ended != editor_event::line && ended != editor_event::eof) {
        e.screen.origin = e.screen.col;
    } else {
        e.screen.origin = 0;
        if ((ended == editor_event::line || ended == editor_event::eof) && !(e.screen.col == 0 && e.screen.row > 0)) out += "\r\n";
    }
    // An interrupt leaves the session on the same line, which stays what
    // it was.
    if (ended != editor_event::interrupt) e.hint.rest = ended == editor_event::partial;
    if (!e.edit.line.empty() && (ended == editor_event::line || ended == editor_event::partial)) {
        // Without the memory for one more entry the line is not kept.
        try {
            history_add(e, std::move(e.edit.line));
        } catch (const std::bad_alloc&) {
        }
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

void editor_continue_at(editor_state& e, int columns, int rows, editor_bytes& out) {
    e.screen.columns = columns > 0 ? columns : 80;
    e.screen.rows = rows > 0 ? rows : 24;
    editor_continue(e, out);
}

std::size_t editor_leaving(const editor_state& e, char* buf, std::size_t size) {
    fixed_writer w{buf, size};
    if (e.screen.drawn) {
        // Down to the block's last row, then to a row of its own: the hint's
        // row when there is one, erased with whatever is below it.
        w.csi(e.screen.top + e.screen.block - 1 - e.screen.row, 'B');
        w.text("\r\n\x1b[J");
    } else if (e.screen.origin > 0) {
        w.text("\r\n");  // after a partial line: the cursor stands after it
    }
    return w.len;
}

std::string_view editor_line(const editor_state& e) { return e.edit.done; }

std::string_view editor_text(const editor_state& e) { return e.edit.line; }

std::string editor_layout_fault(const editor_state& e) {
    const std::string_view s = e.edit.line;
    if (e.lay.bytes != s.size()) return "the pieces cover " + std::to_string(e.lay.bytes) + " bytes of " + std::to_string(s.size());
    std::size_t start = 0;
    for (const editor_piece& pc : e.lay.pieces) {
        if (pc.len == 0) return "an empty piece";
        editor_piece fresh;
        for (std::size_t i = start; i < start + pc.len;) {
            const unit u = unit_at(s, i);
            add_unit(fresh, u);
            i += u.len;
        }
        if (fresh.len != pc.len) return "a piece at byte " + std::to_string(start) + " ends inside a unit";
        if (fresh.flat != pc.flat || (pc.flat && fresh.columns != pc.columns))
            return "the piece at byte " + std::to_string(start) + " has other columns than its units";
        start += pc.len;
    }
    if (start != s.size()) return "the pieces do not end at the line's end";
    painter m{e.screen.columns};
    layout at;
    paint(e, m, &at);
    painter h{e.screen.columns};
    paint_header(e, h);
    const spot from{h.row, h.col};
    const spot cur = locate(e, from, e.edit.cursor), end = locate(e, from, s.size());
    if (cur.row != at.crow || cur.col != at.ccol) return "the cursor's place differs from the line laid out from its start";
    if (end.row != at.erow || end.col != at.ecol) return "the line's end differs from the line laid out from its start";
    return "";
}
