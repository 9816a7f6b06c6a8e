// The line source: how the scanner reads a stream, one line at a time, through
// the line editor, a read-ahead block or getc.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "editor.h"

// Reads at most `max` characters of one line of `f` into `dst`, the newline
// included; returns how many.  0 means end of file.  Standard output is
// flushed before every read that may wait.
std::size_t lines_read(FILE* f, char* dst, std::size_t max);

// Lines of a terminal on standard input (standard error a terminal too) are
// read through the line editor, unless TERM is dumb or the window is too
// narrow for `first_prompt`; returns whether it is in use.
bool lines_start_editor(std::string_view first_prompt);
// Whether the line editor writes the prompt (then nobody else does).
bool lines_editor_prompts();
// The prompt the editor shows before the next line it reads ("" for none).
// The text must stay valid until the next call.
void lines_set_prompt(std::string_view text);

// The hint row under the line being edited.  The hinter turns the line as
// it stands into the hint's text, or returns false for no hint; it is asked
// only once typing has paused, never while keys are waiting.  The tip is
// shown under the first prompt of the session until the first key (not
// with an empty prompt); its text must stay valid.  Both are set before the
// session starts and kept until lines_reset.
using lines_hint_fn = bool (*)(std::string_view line, editor_bytes& text);
void lines_set_hinter(lines_hint_fn fn);
void lines_set_tip(std::string_view tip);

// Called however the run ends.  A seekable standard input is moved back
// over the bytes read ahead and not handed to the scanner, and over the
// `held` bytes the scanner was handed but holds beyond the last line it took
// (yy_held_after_line), so that it stands where a reader of one line at a
// time would have left it (a pipe or a terminal cannot take bytes back); a
// terminal that the line editor held in its mode gets its own mode back.
void lines_end(std::size_t held);

// Back to the state before the first read: nothing read ahead, no editor.
void lines_reset();
