// The line editor's core: a pure state machine.  Editing state and keys go
// in; the new state and the bytes to write to the terminal come out.  It
// makes no system call and knows nothing of numbers or the grammar: the
// terminal layer (`terminal`) reads the keys, writes what comes out, and
// tells it the window's size.
//
// Display rule, whatever the locale: valid UTF-8 is drawn as the characters
// themselves at their width (two columns for East Asian wide characters, zero
// for combining marks), a byte that does not begin a valid sequence as one
// visible unit `\xNN`, a control character as `^X`, Tab as blanks to the
// next tab stop.  The cursor moves over each unit as a whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sys.h"

// Bytes held by the editor; every block comes from the allocation seam.
using editor_bytes = std::basic_string<char, std::char_traits<char>, vemo_allocator<char>>;

// The terminal's signal keys, taken from the mode the session found, and
// only while its `isig` was on; -1 where a key has no signal meaning.
struct editor_signal_keys {
    int intr = -1;
    int quit = -1;
    int susp = -1;
};

// What a call of `editor_feed` ended with.
enum class editor_event {
    more,       // every key was used; the line goes on
    line,       // Enter, or a line end in a paste: editor_line() ends in '\n'
    partial,    // Ctrl-D at the end of a line that holds something: no '\n'
    eof,        // Ctrl-D on an empty line
    interrupt,  // the intr key on an empty line
    quit,       // the quit key
    suspend,    // the susp key
    hint_key,   // the hint key (Ctrl-O): the layer above turns the hint on or off
};

// History recall keeps the lines of this run, at most this many.
inline constexpr std::size_t editor_history_size = 1000;

// All of one terminal session's editing: the line, the cursor, the kill
// buffer, the history, an incremental search, escape-sequence bytes still
// waiting for their end, a paste in progress, the window's size and what
// was last drawn (the core never keeps a copy of the screen, so its memory
// does not grow with the window).  Only the core reads or writes its fields.
struct editor_state {
    editor_signal_keys keys;
    unsigned char keymap[256]{};  // what each byte does outside a sequence
    int columns = 80;             // the window's size, never 0
    int rows = 24;
    // Set by the layer above: editor_begin makes room for a hint row under
    // the prompt (it writes CR LF and goes back up once, so the screen
    // scrolls then and never at a key when the prompt is on the bottom row).
    bool hint_room = false;

    editor_bytes prompt;  // this line's prompt
    editor_bytes line;    // the line being edited
    std::size_t cursor = 0;  // byte offset in `line`, always between units
    editor_bytes done;       // the line handed over by the last event
    editor_event ended = editor_event::more;  // that event, for editor_finish
    editor_bytes kill;       // the last kill (consecutive kills join)
    bool last_kill = false;  // the key before was a kill
    std::size_t mark = 0;    // Ctrl-@; clamped to the line when used
    editor_bytes hint;       // the hint row's text, empty for none

    // History: a ring of at most editor_history_size lines, oldest at
    // `history_first`.  `browse` counts back from the newest (0: the line
    // being typed, kept in `typed` while older ones are shown).
    std::vector<editor_bytes, vemo_allocator<editor_bytes>> history;
    std::size_t history_count = 0;
    std::size_t history_first = 0;
    std::size_t browse = 0;
    editor_bytes typed;

    // Incremental search backwards: the pattern, where it was found
    // (history entry counted back from the newest, 1-based; byte offset),
    // and the line it started from, given back by Ctrl-G or Escape.
    bool searching = false;
    bool search_failed = false;
    editor_bytes pattern;
    editor_bytes last_pattern;  // Ctrl-R on an empty pattern searches it again
    std::size_t found_entry = 0;
    std::size_t found_at = 0;
    editor_bytes saved;
    std::size_t saved_cursor = 0;

    // Keys in progress: an escape sequence so far (at most 32 bytes kept;
    // the rest of a longer one is skipped to its final byte), Ctrl-V's
    // next byte, a bracketed paste (which lasts across lines), and a CR
    // that ended a pasted line (an LF right after it belongs to it).
    unsigned char seq[32]{};
    std::size_t seq_len = 0;
    bool seq_skip = false;
    bool quote = false;
    bool paste = false;
    bool paste_cr = false;

    // What was drawn.  The screen holds a block of rows: layout rows
    // [top, top + block) of the prompt and line wrapped at `columns`
    // (layout row 0 begins at column `origin`), the hint under it when
    // `hint_shown`.  The cursor stands at layout row `row`, column `col`.
    // `len` is how much of the line was drawn then; `at_end` says the
    // cursor was at its end (the position typing at the end goes on from).
    bool drawn = false;
    long origin = 0;
    long top = 0;
    long block = 0;
    long row = 0;
    long col = 0;
    std::size_t len = 0;
    std::size_t drawn_cursor = 0;
    bool at_end = false;
    bool hint_shown = false;
    // Since the last drawing: the first byte offset of the line that
    // changed (SIZE_MAX when none), and whether the prompt changed.
    std::size_t dirty = static_cast<std::size_t>(-1);
    bool redraw_all = false;
};

// A session.  `columns` and `rows` are the window's size; 0 stands for
// unknown (80 columns, 24 rows).
void editor_start(editor_state& e, editor_signal_keys keys, int columns, int rows);
// Releases everything the session holds.
void editor_stop(editor_state& e);

// A new line: `prompt` (plain text, possibly empty) is drawn at the start of
// the cursor's row.  History recall starts again from the newest line.
void editor_begin(editor_state& e, std::string_view prompt, editor_bytes& out);

// Applies keys until they are used up or one of them ends the line (an
// event other than `more`); `used` says how many bytes were taken, and the
// rest belong to the next line.  The screen is brought up to date once, at
// the end of the call, so keys that are already waiting cost one redraw.
// Typing at the end of the line writes only the new characters.  A key
// sequence cut off at the end of `keys` is kept until the next call.
editor_event editor_feed(editor_state& e, const char* keys, std::size_t n, std::size_t& used,
                         editor_bytes& out);
// Whether a key sequence is waiting for more bytes (a lone Escape so far).
bool editor_pending(const editor_state& e);
// No more bytes came in time: a waiting sequence is taken as typed so far
// (a lone Escape leaves a search and is otherwise ignored).
editor_event editor_timeout(editor_state& e, editor_bytes& out);

// The window's new size; the line is drawn again to fit it.
void editor_resize(editor_state& e, int columns, int rows, editor_bytes& out);
// Draws the prompt and the line again from the start of the cursor's row
// (after the program was continued, or when the screen was disturbed).
void editor_redraw(editor_state& e, editor_bytes& out);

// The hint row: `text` (plain UTF-8, empty for none) drawn dim on the row
// under the line, cut to the window's width with a mark where it is cut.
// The cursor the user sees does not move.
void editor_set_hint(editor_state& e, std::string_view text, editor_bytes& out);

// Ctrl-C on a line that holds something, Ctrl-L, Ctrl-V and every other
// editing key are the core's own business and end in `more`.

// After an event that ends the line (`line`, `partial`, `eof`,
// `interrupt`): the hint row is erased (and its text dropped: the layer
// above sets it again for the next line) and the cursor put after the
// line's end; for `line` and `eof` a new row is begun (unless the cursor
// already stands at the start of an empty row under a line that filled its
// last row), for `partial` and `interrupt` it stays, and the next line
// begins there.  Lines that hold something go into the history.
void editor_finish(editor_state& e, editor_bytes& out);

// The bytes of the line that ended, exactly as typed apart from what the
// editing keys did.
std::string_view editor_line(const editor_state& e);
// The line being edited, as it stands (for a hint).
std::string_view editor_text(const editor_state& e);
