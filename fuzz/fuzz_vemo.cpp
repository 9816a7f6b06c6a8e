// libFuzzer harness: runs the whole program in process on each input.
//
// Input layout:
//   byte 0        how the text reaches the program: bits 0-1 select standard
//                 input from a memory stream (0), a named file (1), or the
//                 words of an expression after the option letter e (2, 3);
//                 bit 2 limits the number of allocations to byte 1
//   byte 1        the allocation limit, when bit 2 is set
//   up to '\n'    the option word's letters (at most 32 bytes)
//   the rest      the input text
// Every run starts from the start-up state, and every way the program ends
// (quit, a fatal scanner error, a missing file) comes back as a status.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sys.h"
#include "vemo.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int mode = data[0] & 3;
    const bool limited = data[0] & 4;
    const long budget = data[1];
    std::size_t i = 2;
    std::string option = "-";
    while (i < size && data[i] != '\n' && option.size() <= 32) {
        if (data[i]) option += static_cast<char>(data[i]);
        ++i;
    }
    if (i < size && data[i] == '\n') ++i;
    std::string text(reinterpret_cast<const char*>(data + i), size - i);

    vemo_reset();
    std::vector<std::string> words{"vemo", option};
    FILE* saved_stdin = stdin;
    FILE* memory = nullptr;
    int fd = -1;
    if (mode >= 2) {
        words[1] += 'e';
        std::string word;
        for (char c : text) {
            if (c == ' ' || c == '\0') {
                words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        words.push_back(word);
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
    if (limited) vemo_alloc_budget = budget;

    vemo_main(static_cast<int>(argv.size() - 1), argv.data());

    vemo_reset();
    if (memory) {
        stdin = saved_stdin;
        std::fclose(memory);
    }
    if (fd >= 0) close(fd);
    return 0;
}
