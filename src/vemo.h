// The program entry, the top of the program: the command line, the choice of
// input, the single run of the grammar and the end of the run.  Nothing
// includes it but main and the harnesses that run the program in process.
#pragma once

// Program entry; returns the exit status.  `vemo_reset` puts every module back
// into its start-up state, so that a process can run the program many times.
int vemo_main(int argc, char** argv);
void vemo_reset();
