// The line source: how the scanner reads a stream, one line at a time, through
// the line editor, a read-ahead block or getc.
#pragma once

#include <cstddef>
#include <cstdio>

// Reads at most `max` characters of one line of `f` into `dst`, the newline
// included; returns how many.  0 means end of file.  Standard output is
// flushed before every read that may wait.
std::size_t lines_read(FILE* f, char* dst, std::size_t max);

// Lines of a terminal on standard input are read through the line editor
// when the program was built with one; returns whether it is in use.
bool yy_use_line_editing();
// Whether the line editor writes the prompt (then nobody else does).
bool yy_editor_prompts();

// Back to the state before the first read: nothing read ahead, no editor.
void lines_reset();
