// A small model of a VT100-style terminal for the line editor's tests and
// its fuzz target, and the display the editor must show, worked out here on
// its own from the display rule.
//
// The screen takes exactly the sequences the editor may write and rejects
// every other one (`error` then says what came), so an unexpected output
// fails a test: printable UTF-8 (widths from the editor's table), the
// deferred wrap at the last column, CR, LF (scrolling at the bottom row),
// BS, CUU/CUD/CUF/CUB/CHA, EL 0, ED 0 and 2, CUP, SGR (ignored) and the
// cursor's hiding and showing (ignored).  Rows are kept only where
// something was written, so a window of 65535x65535 costs what is on it.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "editor.h"
#include "editor_grapheme.h"
#include "editor_width.h"

namespace vtm {

inline bool in_ranges(const editor_range* t, std::size_t n, std::uint32_t cp) {
    std::size_t lo = 0, hi = n;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (cp < t[mid].first)
            hi = mid;
        else if (cp > t[mid].last)
            lo = mid + 1;
        else
            return true;
    }
    return false;
}

// Columns of a printable code point: 0, 1 or 2.
inline int cp_width(std::uint32_t cp) {
    if (in_ranges(editor_zero, std::size(editor_zero), cp)) return 0;
    if (in_ranges(editor_wide, std::size(editor_wide), cp)) return 2;
    return 1;
}

inline editor_gcb gcb(std::uint32_t cp) {
    std::size_t lo = 0, hi = std::size(editor_gcb_table);
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (cp < editor_gcb_table[mid].first)
            hi = mid;
        else if (cp > editor_gcb_table[mid].last)
            lo = mid + 1;
        else
            return editor_gcb_table[mid].value;
    }
    return editor_gcb::other;
}

inline bool skin_tone(std::uint32_t cp) {
    for (const auto& r : editor_emoji_modifier)
        if (cp >= r.first && cp <= r.last) return true;
    return false;
}

// What a terminal joins to the emoji it has just drawn: a pictograph after
// a pictograph (with extending marks) and a zero-width joiner, a skin tone
// after a pictograph.  `pict`: the last cell is a pictograph and extending
// marks; `zwj`: and a joiner after them.
struct emoji_join {
    bool pict = false, zwj = false;
    // Whether cp joins, then the state after it.
    bool take(std::uint32_t cp) {
        const editor_gcb g = gcb(cp);
        const bool joined = (zwj && g == editor_gcb::pictographic) || (pict && skin_tone(cp));
        zwj = pict && g == editor_gcb::zwj;
        pict = g == editor_gcb::pictographic || (pict && g == editor_gcb::extend);
        return joined;
    }
    void reset() { pict = zwj = false; }
};

// One UTF-8 character at s[i]: its length and code point, or length 0 when
// the byte begins no valid sequence.
struct utf8 {
    std::size_t len;
    std::uint32_t cp;
};

inline utf8 utf8_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned c = b(0);
    if (c < 0x80) return {1, c};
    std::size_t n = c >= 0xf8 ? 0 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return {0, 0};
    std::uint32_t cp = c & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xc0) != 0x80) return {0, 0};
        cp = cp << 6 | (b(k) & 0x3f);
    }
    static constexpr std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) return {0, 0};
    return {n, cp};
}

// ---------------------------------------------------------------------------
// The screen

struct screen {
    long columns;
    long rows;
    long x = 0, y = 0;
    bool pending = false;  // a character was written in the last column
    long scrolled = 0;     // rows gone off the top
    std::map<long, std::vector<std::string>> cells;  // by scrolled + row; "" is a wide character's right half
    std::string error;
    long bells = 0;  // BEL written
    // What a terminal that keeps a cleared screen in its scrollback (tmux,
    // VTE) keeps there: the rows on the screen at each ED 2.
    std::vector<std::string> cleared;
    emoji_join joining;  // of the characters written since the cursor last moved otherwise

    screen(long c, long r) : columns(c), rows(r) {}

    // The last row looked up (map nodes stay where they are until erased).
    long cached_key = LONG_MIN;
    std::vector<std::string>* cached = nullptr;
    void forget() { cached_key = LONG_MIN; }

    std::vector<std::string>& row_cells(long r) {
        if (cached_key != scrolled + r) {
            cached = &cells[scrolled + r];
            cached_key = scrolled + r;
        }
        return *cached;
    }
    std::string cell(long r, long c) const {
        const std::vector<std::string>* row = nullptr;
        if (cached_key == scrolled + r) {
            row = cached;
        } else {
            auto it = cells.find(scrolled + r);
            if (it != cells.end()) row = &it->second;
        }
        if (!row || c >= static_cast<long>(row->size())) return " ";
        return (*row)[static_cast<std::size_t>(c)];
    }
    void set(long r, long c, std::string v) {
        auto& row = row_cells(r);
        if (static_cast<long>(row.size()) <= c) row.resize(static_cast<std::size_t>(c) + 1, " ");
        row[static_cast<std::size_t>(c)] = std::move(v);
    }
    void blank_at(long r, long c) {
        // Half of a wide character goes with the other half.
        if (cell(r, c).empty() && c > 0) set(r, c - 1, " ");
        if (c + 1 < columns && cell(r, c + 1).empty()) set(r, c + 1, " ");
        set(r, c, " ");
    }
    void erase_row_from(long r, long c) {
        auto it = cells.find(scrolled + r);
        if (it == cells.end()) return;
        if (c > 0 && c < static_cast<long>(it->second.size()) && it->second[static_cast<std::size_t>(c)].empty())
            it->second[static_cast<std::size_t>(c) - 1] = " ";
        if (static_cast<long>(it->second.size()) > c) it->second.resize(static_cast<std::size_t>(c));
    }
    void line_feed() {
        if (y + 1 < rows) {
            ++y;
            return;
        }
        forget();
        cells.erase(scrolled);
        ++scrolled;
    }
    void fail(std::string what) {
        if (error.empty()) error = std::move(what);
    }

    void put(std::string_view ch, int w) {
        if (w == 0) {
            long c = x;
            if (!pending) c = x - 1;
            if (c < 0) return fail("a mark with no character before it");
            if (cell(y, c).empty()) --c;
            set(y, c, cell(y, c) + std::string(ch));
            return;
        }
        if (pending) {
            x = 0;
            pending = false;
            line_feed();
        }
        if (w == 2 && x + 2 > columns) return fail("a wide character at the last column");
        blank_at(y, x);
        if (w == 2) blank_at(y, x + 1);
        set(y, x, std::string(ch));
        if (w == 2) set(y, x + 1, "");
        x += w;
        if (x >= columns) {
            x = columns - 1;
            pending = true;
        }
    }

    void csi(std::string_view params, char final) {
        const bool priv = !params.empty() && params[0] == '?';
        if (priv) {
            if ((params == "?25" && (final == 'l' || final == 'h'))) return;
            return fail("CSI " + std::string(params) + final);
        }
        long p[2] = {-1, -1};
        int k = 0;
        for (char c : params) {
            if (c >= '0' && c <= '9') {
                if (p[k] < 0) p[k] = 0;
                p[k] = p[k] * 10 + (c - '0');
            } else if (c == ';' && k == 0) {
                k = 1;
            } else {
                return fail("CSI " + std::string(params) + final);
            }
        }
        const long n = p[0] < 1 ? 1 : p[0];
        switch (final) {
        case 'A': y = std::max(0L, y - n); break;
        case 'B': y = std::min(rows - 1, y + n); break;
        case 'C': x = std::min(columns - 1, x + n); break;
        case 'D': x = std::max(0L, x - n); break;
        case 'G': x = std::min(columns - 1, n - 1); break;
        case 'H':
            y = std::min(rows - 1, (p[0] < 1 ? 1 : p[0]) - 1);
            x = std::min(columns - 1, (p[1] < 1 ? 1 : p[1]) - 1);
            break;
        case 'K':
            if (p[0] > 0) return fail("EL " + std::string(params));
            erase_row_from(y, x);
            break;
        case 'J':
            forget();
            if (p[0] == 2) {
                // The rows that hold something: a window of 65535 rows
                // keeps no more than the few drawn.
                for (const auto& [at, row] : cells)
                    if (at >= scrolled && at < scrolled + rows) cleared.push_back(text(at - scrolled));
                cells.clear();
            } else if (p[0] <= 0) {
                erase_row_from(y, x);
                for (auto it = cells.upper_bound(scrolled + y); it != cells.end();) it = cells.erase(it);
            } else {
                return fail("ED " + std::string(params));
            }
            break;
        case 'm': return;
        default: return fail("CSI " + std::string(params) + final);
        }
        pending = false;
    }

    void feed(std::string_view s) {
        for (std::size_t i = 0; i < s.size() && error.empty();) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c < 0x20 || c == 0x7f) joining.reset();
            if (c == 0x1b) {
                if (i + 1 >= s.size() || s[i + 1] != '[') return fail("ESC not followed by [");
                std::size_t j = i + 2;
                while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';' || s[j] == '?')) ++j;
                if (j >= s.size()) return fail("CSI cut short");
                csi(s.substr(i + 2, j - i - 2), s[j]);
                i = j + 1;
            } else if (c == '\r') {
                x = 0;
                pending = false;
                ++i;
            } else if (c == '\n') {
                line_feed();
                pending = false;
                ++i;
            } else if (c == 0x07) {
                ++bells;
                ++i;
            } else if (c == '\b') {
                if (x > 0 && !pending) --x;
                pending = false;
                ++i;
            } else if (c < 0x20 || c == 0x7f) {
                return fail("control byte " + std::to_string(c));
            } else {
                const utf8 u = utf8_at(s, i);
                if (u.len == 0) return fail("invalid UTF-8 at byte " + std::to_string(i));
                if ((u.cp >= 0x80 && u.cp < 0xa0) || (u.cp >= 0x202a && u.cp <= 0x202e) || (u.cp >= 0x2066 && u.cp <= 0x2069) ||
                    u.cp == 0x61c || u.cp == 0x200e || u.cp == 0x200f)
                    return fail("a C1 control or a mark of text direction written");
                const bool joined = joining.take(u.cp);
                put(s.substr(i, u.len), joined ? 0 : cp_width(u.cp));
                i += u.len;
            }
        }
    }

    // A window's new size, as a terminal that does not reflow takes it:
    // rows cut to the new width, the screen moved up to keep the cursor.
    void resize(long c, long r) {
        forget();
        for (auto& [key, row] : cells) {
            if (static_cast<long>(row.size()) <= c) continue;
            // A wide character cut in half is gone.
            const bool cut = c > 0 && row[static_cast<std::size_t>(c)].empty();
            row.resize(static_cast<std::size_t>(c));
            if (cut) row.back().assign(1, ' ');
        }
        if (y >= r) {
            const long k = y - r + 1;
            for (long i = 0; i < k; ++i) cells.erase(scrolled + i);
            scrolled += k;
            y -= k;
        }
        for (auto it = cells.lower_bound(scrolled + r); it != cells.end();) it = cells.erase(it);
        columns = c;
        rows = r;
        x = std::min(x, c - 1);
        pending = false;
    }

    // Row r as text from column `from`, the right halves left out and the
    // blanks at its end dropped.
    std::string text(long r, long from = 0) const {
        std::string out;
        auto it = cells.find(scrolled + r);
        if (it == cells.end()) return out;
        for (std::size_t c = static_cast<std::size_t>(from); c < it->second.size(); ++c) out += it->second[c];
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }
};

// ---------------------------------------------------------------------------
// The display: what the prompt and the line must look like

struct display {
    std::vector<std::string> rows;  // as screen::text gives them (row 0 from `origin`)
    long crow = 0, ccol = 0;        // the cursor
};

inline bool obeyed(std::uint32_t cp) {
    return (cp >= 0x80 && cp < 0xa0) || cp == 0x61c || cp == 0x200e || cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// A character shown as an escape or a blank, never joined: an invalid
// byte, a control, a C1 control or a mark of text direction.
inline bool shown_alone(const utf8& u) { return u.len == 0 || u.cp < 0x20 || u.cp == 0x7f || obeyed(u.cp); }
inline bool zero_width(const utf8& u) { return !shown_alone(u) && u.cp >= 0xa0 && cp_width(u.cp) == 0; }

struct cluster {
    std::size_t len;
    long width;
};

// The extended grapheme cluster at s[i] (a character that is not shown
// alone), with every character of no width joined to the one before, and
// the columns a terminal draws it in: a flag in two, a joined emoji and a
// skin tone in those of the first emoji.
inline cluster cluster_at(std::string_view s, std::size_t i) {
    using G = editor_gcb;
    const utf8 first = utf8_at(s, i);
    G prev = gcb(first.cp);
    long regional = prev == G::regional ? 1 : 0;
    emoji_join em;
    em.take(first.cp);
    long width = zero_width(first) ? 1 : cp_width(first.cp);
    std::size_t j = i + first.len;
    while (j < s.size()) {
        const utf8 v = utf8_at(s, j);
        if (shown_alone(v)) break;
        const G g = gcb(v.cp);
        const bool hangul = (prev == G::l && (g == G::l || g == G::v || g == G::lv || g == G::lvt)) ||
                            ((prev == G::lv || prev == G::v) && (g == G::v || g == G::t)) ||
                            ((prev == G::lvt || prev == G::t) && g == G::t);
        const bool join = zero_width(v) || g == G::extend || g == G::zwj || g == G::spacing || prev == G::prepend || hangul ||
                          (em.zwj && g == G::pictographic) || (prev == G::regional && g == G::regional && regional % 2 == 1);
        if (!join) break;
        if (!em.take(v.cp)) width += cp_width(v.cp);
        regional = g == G::regional ? regional + 1 : 0;
        prev = g;
        j += v.len;
    }
    return {j - i, width};
}

// Lays `segments` out from column `origin` of row 0 on rows of `columns`:
// each segment's clusters on their own (nothing joins across them); the
// cursor goes before byte `cursor` of the last segment.
inline display lay_out(const std::vector<std::string_view>& segments, std::size_t cursor, long columns, long origin) {
    display d;
    d.rows.emplace_back();
    long col = origin;
    auto cell = [&](std::string_view text, long w) {
        if (w > 1 && col + w > columns) {
            while (col != 0) {
                d.rows.back() += ' ';
                if (++col == columns) {
                    col = 0;
                    d.rows.emplace_back();
                }
            }
        }
        d.rows.back() += text;
        col += w;
        if (col == columns) {
            col = 0;
            d.rows.emplace_back();
        }
    };
    static const char hexdigits[] = "0123456789abcdef";
    for (std::size_t seg = 0; seg < segments.size(); ++seg) {
        const std::string_view s = segments[seg];
        const bool last = seg + 1 == segments.size();
        for (std::size_t i = 0; i < s.size();) {
            const utf8 u = utf8_at(s, i);
            if (last && i == cursor) {
                d.crow = static_cast<long>(d.rows.size()) - 1;
                d.ccol = col;
            }
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (u.len == 0) {
                const char x[] = {'\\', 'x', hexdigits[c >> 4], hexdigits[c & 15]};
                for (char ch : x) cell(std::string_view(&ch, 1), 1);
                i += 1;
            } else if (u.cp == '\t') {
                const long n = std::min(8 - col % 8, columns - col);
                for (long k = 0; k < n; ++k) cell(" ", 1);
                i += 1;
            } else if (u.cp < 0x20 || u.cp == 0x7f) {
                const char x[] = {'^', u.cp == 0x7f ? '?' : static_cast<char>(u.cp + 0x40)};
                for (char ch : x) cell(std::string_view(&ch, 1), 1);
                i += 1;
            } else if (obeyed(u.cp)) {
                // C1 controls and the marks of text direction
                const char x[] = {'\\', 'u', hexdigits[u.cp >> 12], hexdigits[u.cp >> 8 & 15], hexdigits[u.cp >> 4 & 15],
                                  hexdigits[u.cp & 15]};
                for (char ch : x) cell(std::string_view(&ch, 1), 1);
                i += u.len;
            } else {
                const cluster k = cluster_at(s, i);
                const std::string_view bytes = s.substr(i, k.len);
                if (k.width > columns)
                    cell("?", 1);
                else if (zero_width(u))
                    cell(" " + std::string(bytes), k.width);  // marks with nothing to sit on
                else
                    cell(bytes, k.width);
                i += k.len;
            }
        }
        if (last && cursor >= s.size()) {
            d.crow = static_cast<long>(d.rows.size()) - 1;
            d.ccol = col;
        }
    }
    for (auto& r : d.rows) {
        while (!r.empty() && r.back() == ' ') r.pop_back();
    }
    return d;
}

// ---------------------------------------------------------------------------
// The editor's screen checked against the display

// What is wrong with the screen after a call of the editor, or "" when
// nothing is: the rows of the line (all of them, or a window of the
// screen's height around the cursor when it is taller), the hint under
// them, nothing below, the cursor at its place and not left to the
// terminal's deferred wrap.
inline std::string check_editor(const editor_state& e, const screen& s) {
    if (!s.error.empty()) return "rejected: " + s.error;
    if (!e.screen.drawn) return "";
    if (s.pending) return "the cursor is left at a deferred wrap";
    std::vector<std::string_view> segments;
    if (e.search.active) {
        segments = {e.search.failed ? "failed search '" : "search '", e.search.pattern, "': ", e.edit.line};
    } else {
        segments = {e.edit.prompt, e.edit.line};
    }
    const display d = lay_out(segments, e.edit.cursor, e.screen.columns, e.screen.origin);
    if (s.x != d.ccol) return "cursor column " + std::to_string(s.x) + ", not " + std::to_string(d.ccol);
    const bool hint = !e.hint.text.empty() && e.screen.rows >= 2;
    const long n = static_cast<long>(d.rows.size());
    const long h = e.screen.rows - (hint ? 1 : 0);
    long first = d.crow - s.y;  // the layout row on the screen's first row
    long from, to;              // layout rows shown
    if (n <= h) {
        from = 0;
        to = n;
        if (first > 0) return "the line's first row is off the screen";
    } else {
        from = first;
        to = first + h;
        if (from < 0 || to > n) return "the window of rows is out of the line";
    }
    for (long r = from; r < to; ++r) {
        const long sr = r - first;
        const std::string got = s.text(sr, r == 0 ? e.screen.origin : 0);
        if (got != d.rows[static_cast<std::size_t>(r)])
            return "row " + std::to_string(sr) + " shows \"" + got + "\", not \"" + d.rows[static_cast<std::size_t>(r)] + "\"";
    }
    long below = to - first;  // the first screen row under the line
    if (hint) {
        // The forms in order, each in the first of its versions that fits
        // the row (ends on it, or at its very end), up to the first form
        // with none that fits.
        std::vector<std::string_view> shown;
        std::string_view rest = e.hint.text;
        for (bool more = true; more;) {
            const std::size_t end = rest.find(editor_form_break);
            more = end != std::string_view::npos;
            std::string_view form = rest.substr(0, end);
            bool found = false;
            for (bool other = true; other && !found;) {
                const std::size_t bar = form.find(editor_form_or);
                other = bar != std::string_view::npos;
                shown.push_back(form.substr(0, bar));
                const display t = lay_out(shown, shown.back().size(), e.screen.columns, 0);
                found = t.crow == 0 || (t.crow == 1 && t.ccol == 0);
                if (!found) shown.pop_back();
                if (other) form.remove_prefix(bar + 1);
            }
            if (!found) break;
            if (more) rest.remove_prefix(end + 1);
        }
        const std::string want = shown.empty() ? "" : lay_out(shown, 0, e.screen.columns, 0).rows[0];
        const std::string got = s.text(below);
        if (got != want) return "hint \"" + got + "\", not \"" + want + "\"";
        ++below;
    }
    for (auto it = s.cells.lower_bound(s.scrolled + below); it != s.cells.end(); ++it) {
        if (it->first - s.scrolled >= s.rows) break;
        if (!s.text(it->first - s.scrolled).empty())
            return "row " + std::to_string(it->first - s.scrolled) + " under the line is not blank";
    }
    return "";
}

}  // namespace vtm
