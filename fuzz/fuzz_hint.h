// The hint row under the fuzzer (fuzz_hint.cpp).
#pragma once

#include <string>

// After vemo_reset and before a run at a terminal: the hint's child hands
// its coverage back, and with `check` every hint is checked against what
// Enter prints for its line.
void fuzz_hint_setup(bool check);

// Everything in the file `fd` from its start.
std::string fuzz_read_all(int fd);
