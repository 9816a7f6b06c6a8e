// The terminal layer of the line editor: the only place with its system
// calls.  It holds the terminal (standard input and standard error) in the
// editor's mode for a whole session, reads the keys, hands them to the core
// (`editor`), writes what the core draws to standard error, and looks after
// the window's size, the signals and bracketed paste, and measures the
// pauses: the core says when it wants a hint, the terminal layer asks the
// hinter once typing has paused and hands the answer back.  It knows nothing
// of numbers or the grammar, and decides nothing about the hint row.
#pragma once

#include <string_view>

#include "editor.h"

// Turns the line as it stands into its hint text; false for no hint.  The
// one type of a hinter: the program entry hands `hint_line` over as one.
using terminal_hint_fn = bool (*)(std::string_view line, editor_bytes& text);

// Starts a session on standard input and standard error, which must both be
// terminals; `prompt` is the first line's prompt (its text must stay valid).  False (nothing changed)
// when lines are to be read by the terminal's own line discipline instead:
// TERM=dumb, a window too narrow for the prompt, or a mode that cannot be
// set.
bool terminal_start(std::string_view prompt);
// Whether a session is on.
bool terminal_active();

// The prompt of the lines from the next one on (the plain reader's too,
// which shows it again after Ctrl-C); its text must stay valid until the
// next call.
void terminal_set_prompt(std::string_view prompt);
// Reads one line after the prompt (none for the rest of a line that Ctrl-D
// handed over).  True with the line's bytes in `line`, valid until the next
// call; false at the end of the input.  A failed read ends the run with the
// read-failure message.
bool terminal_read_line(std::string_view& line);

// The terminal gets the mode it had at the start (and bracketed paste off);
// the session's keys and history stay until terminal_stop.
void terminal_end();
// Ends the session and releases everything it holds.
void terminal_stop();
// The same, and the hinter and the tip are forgotten.
void terminal_reset();

// The plain reader at a terminal, when no session is on (the terminal's own
// line discipline edits): Ctrl-C follows the editor's rule.  It drops the
// line being typed and shows the prompt again on a new row; on an empty
// line it ends the run as the signal does.  Start installs a handler for
// SIGINT (unless the signal is ignored or handled already) and has the
// terminal keep the typed line in its queue when Ctrl-C comes (NOFLSH);
// the other signals that end the run (where their action is the default)
// get handlers that put NOFLSH back before it; terminal_end puts all back.
void terminal_plain_start();
// Before every read of the plain reader: a Ctrl-C that came is served.
void terminal_plain_before_read();

// The hint row's content: the function that works out a line's hint, and the
// tip shown under the first prompt of the session before any key (its text
// must stay valid).  They are kept until terminal_reset.
void terminal_set_hinter(terminal_hint_fn fn);
void terminal_set_tip(std::string_view tip);
