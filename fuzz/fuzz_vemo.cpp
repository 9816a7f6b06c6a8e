// libFuzzer harness: runs the whole program in process on each input.
//
// Input layout:
//   byte 0        bits 0-1: how the text reaches the program: standard input
//                 from a memory stream (0), a named file (1), or the words
//                 of an expression after the option letter e (2, 3);
//                 bit 2: limit the number of allocations to byte 1;
//                 bit 3: repeat a fragment of the text (three bytes follow);
//                 bit 4: fail a read, bit 5: fail a write (two bytes follow);
//                 bits 6-7: the error of the failing call: EIO, EINTR,
//                 EAGAIN or ENOSPC
//   byte 1        the allocation limit, when bit 2 is set
//   [3 bytes]     with bit 3: e, s, l: the l + 1 bytes of the text from
//                 offset s are repeated in place, up to a text of 1 MiB, so
//                 that short inputs reach the long-input paths (buffer
//                 growth, long numbers, names and comments): e % 16 + 1 times
//                 for e below 240, else 2^(e - 235) times (32 to 2^20).  A
//                 long text costs a hundred short ones, so only a few runs
//                 have one.
//   [2 bytes]     with bit 4 or 5: the number of calls before the failing
//                 one, little-endian
//   up to '\n'    the option word's letters (at most 32 bytes)
//   the rest      the input text
// The allocation limit counts allocations of every kind made during the run:
// those of the program's seam and every operator new (which throws
// std::bad_alloc when the limit is reached).  Every run starts from the
// start-up state, and every way the program ends (quit, a fatal scanner
// error, a missing file, an exception) comes back as a status.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "sys.h"
#include "vemo.h"

namespace {

// Allocations are counted only while the program runs, and only on its thread.
thread_local bool in_run = false;

constexpr std::size_t repeat_limit = 1 << 20;
constexpr int fault_errors[4] = {EIO, EINTR, EAGAIN, ENOSPC};

// Reads the bytes of the header; a missing byte reads as 0.
struct header_reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
    unsigned next() { return at < size ? data[at++] : 0u; }
};

// The text with its fragment [start, start + len) repeated `times` times in
// place, the result at most repeat_limit bytes.  Built by doubling, so that
// the harness's own instrumented loops stay short.
std::string repeat_fragment(const std::string& text, std::size_t start, std::size_t len, std::size_t times) {
    if (start >= text.size()) return text;
    len = std::min(len, text.size() - start);
    std::size_t rest = text.size() - len;
    if (rest >= repeat_limit) return text;
    const std::size_t total = len * std::max<std::size_t>(1, std::min(times, (repeat_limit - rest) / len));
    std::string run = text.substr(start, len);
    run.reserve(total);
    while (run.size() * 2 <= total) run += run;
    run.append(run, 0, total - run.size());
    return text.substr(0, start) + run + text.substr(start + len);
}

// The words of an expression text: split at every blank and zero byte.
void split_words(const std::string& text, std::vector<std::string>& words) {
    std::size_t from = 0;
    for (;;) {
        std::size_t at = text.find_first_of(std::string_view(" \0", 2), from);
        words.push_back(text.substr(from, at - from));
        if (at == std::string::npos) return;
        from = at + 1;
    }
}

// Takes one allocation from the budget of a run; false when it is used up.
bool counted_allocation() {
    if (!in_run || vemo_alloc_budget < 0) return true;
    if (vemo_alloc_budget == 0) return false;
    --vemo_alloc_budget;
    return true;
}

void* allocate(std::size_t size) {
    if (!counted_allocation()) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* allocate_nothrow(std::size_t size) noexcept {
    return counted_allocation() ? std::malloc(size ? size : 1) : nullptr;
}

}  // namespace

// Every operator new of the process takes from the same budget as the
// program's allocation seam during a run.  All the forms are replaced, so
// that each delete meets a block of its own new.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Results go nowhere; the program writes descriptor 1 itself.
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) return 1;
    close(null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    header_reader h{data, size, 0};
    const unsigned flags = h.next();
    const int mode = flags & 3;
    const long budget = h.next();
    std::size_t rep_times = 1, rep_start = 0, rep_len = 0;
    if (flags & 8) {
        unsigned e = h.next();
        rep_times = e < 240 ? e % 16 + 1 : std::size_t{1} << (e - 235);
        rep_start = h.next();
        rep_len = h.next() + 1;
    }
    long fault_at = 0;
    if (flags & 48) {
        fault_at = h.next();
        fault_at |= static_cast<long>(h.next()) << 8;
    }
    std::size_t i = h.at;
    std::string option = "-";
    while (i < size && data[i] != '\n' && option.size() <= 32) {
        if (data[i]) option += static_cast<char>(data[i]);
        ++i;
    }
    if (i < size && data[i] == '\n') ++i;
    std::string text(reinterpret_cast<const char*>(data + std::min(i, size)), size - std::min(i, size));
    if (flags & 8) text = repeat_fragment(text, rep_start, rep_len, rep_times);

    vemo_reset();
    std::vector<std::string> words{"vemo", option};
    FILE* saved_stdin = stdin;
    FILE* memory = nullptr;
    int fd = -1;
    if (mode >= 2) {
        words[1] += 'e';
        split_words(text, words);
    } else if (mode == 1) {
        fd = memfd_create("vemo-input", 0);
        if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            if (fd >= 0) close(fd);
            return 0;
        }
        words.push_back("/proc/self/fd/" + std::to_string(fd));
    } else {
        memory = text.empty() ? std::fopen("/dev/null", "r") : fmemopen(text.data(), text.size(), "r");
        if (!memory) return 0;
        stdin = memory;
    }
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const vemo_fault fault{fault_at, fault_errors[flags >> 6]};
    if (flags & 16) vemo_read_fault = fault;
    if (flags & 32) vemo_write_fault = fault;
    if (flags & 4) vemo_alloc_budget = budget;

    in_run = true;
    vemo_main(static_cast<int>(argv.size() - 1), argv.data());
    in_run = false;

    vemo_reset();
    if (memory) {
        stdin = saved_stdin;
        std::fclose(memory);
    }
    if (fd >= 0) close(fd);
    return 0;
}
