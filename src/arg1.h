// Help and version texts, and the first argument's requests for them.
#pragma once

void arg1_eval(const char* arg1);
void usage();
void version();
