// Help and version texts, and the first argument's requests for them.
#pragma once

void arg1_eval(const char* arg1);
void usage();
void version();

// How often each text has been written since the program started: the
// hint's child tells by them whether its line asked for one.
struct arg1_counts {
    unsigned long help = 0;
    unsigned long version = 0;
};
extern arg1_counts arg1_written;
