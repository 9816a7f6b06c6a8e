// What the unit tests of the whole program share, on top of records.h: the
// history, a fixture that starts every test from the start-up state, and the
// ways of handing a text to the scanner.
#pragma once

#include <cstdio>
#include <string_view>
#include <vector>

#include "num.h"
#include "output.h"
#include "patterns.h"
#include "records.h"
#include "sys.h"
#include "commands.h"
#include "vemo.h"

namespace vt {

// Makes `r` the result and pushes it on the history.
inline void push(const num& r) {
    output = r;
    output_push();
}

// ---------------------------------------------------------------------------
// Fixture

// Every test starts and ends with the calculator as it is at start-up.
class fresh_state : public testing::Test {
protected:
    void SetUp() override { vemo_reset(); }
    void TearDown() override { vemo_reset(); }
};

// ---------------------------------------------------------------------------
// Input for the scanner

// A text in memory made the scanner's current buffer and scanned in place:
// its bytes followed by the two zero bytes that yy_scan_buffer wants.
class memory_text {
public:
    explicit memory_text(std::string_view text) : bytes_(text.begin(), text.end()) {
        bytes_.push_back('\0');
        bytes_.push_back('\0');
        buffer_ = yy_scan_buffer(bytes_.data(), bytes_.size());
    }
    memory_text(const memory_text&) = delete;
    memory_text& operator=(const memory_text&) = delete;
    ~memory_text() {
        if (buffer_) yy_delete_buffer(buffer_);
    }
    bool ok() const { return buffer_ != nullptr; }
    const char* text() const { return bytes_.data(); }

private:
    std::vector<char> bytes_;
    YY_BUFFER_STATE buffer_ = nullptr;
};

// A stream without a file descriptor whose bytes come from `read`.
// Unbuffered, so every byte the scanner takes is a call of `read` at that
// moment.  Null when it cannot be opened.
inline FILE* open_unbuffered(void* cookie, cookie_read_function_t* read) {
    cookie_io_functions_t io{};
    io.read = read;
    FILE* stream = fopencookie(cookie, "r", io);
    if (stream) std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

}  // namespace vt
