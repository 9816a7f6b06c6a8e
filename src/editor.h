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
    // (defined by the core)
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
// `interrupt`): the hint row is erased and the cursor put after the line's
// end; for `line` and `eof` a new row is begun.  Lines that hold something
// go into the history.
void editor_finish(editor_state& e, editor_bytes& out);

// The bytes of the line that ended, exactly as typed apart from what the
// editing keys did.
std::string_view editor_line(const editor_state& e);
// The line being edited, as it stands (for a hint).
std::string_view editor_text(const editor_state& e);
