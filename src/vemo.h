// The main unit, the top of the program: its entry, the command table and
// the writing of a line's result.  The grammar calls back into it for the
// commands and for `print`; nothing else below includes it.
#pragma once

// At the end of a line: the result line if the print request is set, the
// prompt if it is on and the line editor does not write it.
void print();

// Command handlers and the table indexed by letter - 'a'.
using t_callback = void (*)();
extern const t_callback commands[26];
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

// Program entry; returns the exit status.  `vemo_reset` puts every module back
// into its start-up state, so that a process can run the program many times.
int vemo_main(int argc, char** argv);
void vemo_reset();
