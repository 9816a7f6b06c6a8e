// The calculator's commands and the end of a line: the table of one-letter
// commands and their handlers, the print request and the prompt flag, and
// `print`, which writes a line's result and the next prompt.  Below the
// grammar, which runs the handlers and calls `print`; the program entry
// applies the option letters through the same table.
#pragma once

#include <array>
#include <string_view>

#include "num.h"

// Print control.  The parser raises the print request at a line's first
// token that is not its newline; `print` writes the result when it is set
// and the prompt when the prompt flag is on, then clears the request.
struct print_control {
    int request = 0;  // a result line is due at the end of the line
    int prompt = 0;   // the prompt is shown
};
extern print_control print_flags;
inline int& print_req = print_flags.request;
inline int& prompt = print_flags.prompt;
inline void print_on() { print_req = 1; }

// At the end of a line: the result line if the print request is set, the
// prompt if it is on and the line editor does not write it (the editor is
// handed it instead).  At the start of a run, with no request, it writes
// the first prompt.
void print();
// The value of the last result line `print` wrote, and how many it has
// written since the program started: the hint's child reports them, so that
// the hint is the line Enter prints (num_line of the value, the text
// num_print writes) without reading it back.
struct printed_result {
    num value;
    unsigned long count = 0;
};
extern printed_result last_printed;
// The prompt for the next line in the current mode; empty with the prompt
// off.
std::string_view prompt_text();

// What every normal end of a run writes on standard output.
inline constexpr std::string_view quit_text = "\r";

// Command handlers and the table indexed by letter - 'a'.
using t_callback = void (*)();
extern const std::array<t_callback, 26> commands;
void na();  // letters without a command
void bin();
void oct();
void dec();
void hex();
void natn();
void sign();
void fltn();
void prmt();
void quit();
void vars();
void undo();

// The option word's letters: every letter that names a command (whose entry
// is not `na`) is an option letter, and does what the command does.  They
// act once each, in alphabetical order, whatever their order or repetition
// in the word; every other character is passed over.
bool commands_option_letter(char letter);
void commands_apply_options(const char* option_word);

// Start-up state of the flags.
void commands_reset();
