/*
 * Passes the command line to vemo_main, whose result becomes the exit status.
 */
#include "vemo.h"

int main(int argc, char** argv) { return vemo_main(argc, argv); }
