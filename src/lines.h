// The line source: how the scanner reads a stream, one line at a time, through
// the line editor, a read-ahead block or getc.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>


// Reads at most `max` characters of one line of `f` into `dst`, the newline
// included; returns how many.  0 means end of file.  Standard output is
// flushed before every read that may wait.
std::size_t lines_read(FILE* f, char* dst, std::size_t max);

// Lines of a terminal on standard input are read through the line editor
// once the program entry has started a terminal session (`terminal_start`),
// which then writes the prompt and the hint row too.

// Called however the run ends.  A seekable standard input is moved back
// over the bytes read ahead and not handed to the scanner, and over the
// `held` bytes the scanner was handed but holds beyond the last line it took
// (yy_held_after_line), so that it stands where a reader of one line at a
// time would have left it (a pipe or a terminal cannot take bytes back); a
// terminal that the line editor held in its mode gets its own mode back.
void lines_end(std::size_t held);

// Back to the state before the first read: nothing read ahead, no editor.
void lines_reset();
