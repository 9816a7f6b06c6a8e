// The block-reading floor for the benchmark: what a line calculator that
// reads well cannot go below.  It reads standard input in blocks of 64 KiB
// with read(2), finds every newline with memchr and writes, for every input
// line, the count of its characters as a decimal number and a newline into
// its own 64 KiB output buffer, written with write(2) when it fills and at
// the end.  A last line without a newline is counted as well.

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr size_t block = 65536;
char in[block];
char out[block];
size_t used = 0;

bool flush()
{
    size_t done = 0;
    while (done < used) {
        ssize_t n = write(1, out + done, used - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    used = 0;
    return true;
}

// Writes `count` and a newline; 21 characters are always room enough.
bool put(unsigned long count)
{
    if (block - used < 21 && !flush())
        return false;
    char digits[20];
    char* p = digits + sizeof digits;
    do {
        *--p = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count);
    size_t len = static_cast<size_t>(digits + sizeof digits - p);
    std::memcpy(out + used, p, len);
    used += len;
    out[used++] = '\n';
    return true;
}

}  // namespace

int main()
{
    unsigned long count = 0;  // characters of the current line so far
    for (;;) {
        ssize_t n = read(0, in, block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 1;
        if (n == 0)
            break;
        const char* p = in;
        const char* end = in + n;
        while (const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) {
            if (!put(count + static_cast<unsigned long>(nl - p)))
                return 1;
            count = 0;
            p = nl + 1;
        }
        count += static_cast<unsigned long>(end - p);
    }
    if (count && !put(count))
        return 1;
    return flush() ? 0 : 1;
}
