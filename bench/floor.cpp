// The I/O floor for the benchmark: the least work a line calculator can do.
// It reads standard input one character at a time with getc and writes, for
// every input line, the count of characters on that line as a decimal number
// and a newline, through ordinary stdio buffering (no flush per line).  A last
// line without a newline is counted as well.

#include <cstdio>

int main()
{
    long count = 0;
    bool pending = false;
    int c;
    while ((c = getc(stdin)) != EOF) {
        if (c == '\n') {
            printf("%ld\n", count);
            count = 0;
            pending = false;
        } else {
            ++count;
            pending = true;
        }
    }
    if (pending)
        printf("%ld\n", count);
    return ferror(stdin) ? 1 : 0;
}
