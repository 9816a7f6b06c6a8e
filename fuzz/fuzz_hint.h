// The hint row under the fuzzer (fuzz_hint.cpp).
#pragma once

// After vemo_reset and before a run at a terminal: the hint's child hands
// its coverage back, and with `check` every hint is checked against what
// Enter prints for its line.
void fuzz_hint_setup(bool check);
