// What every unit test shares, the number tests included: records built from
// their parts, captured output, and a fixture that starts with the bottom
// layer as it is at start-up.  Needs only the numbers and the bottom layer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "num.h"
#include "sys.h"

// Failure messages show a record as its bits, type and base, and a float
// also as its value.  Global, so that the printer finds it next to `num`.
inline void PrintTo(const num& r, std::ostream* os) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{0x%08x type %d base %d", static_cast<unsigned>(r.val), r.type, r.base);
    *os << buf;
    if (r.type == NUM_FLOAT) *os << " (" << r.f() << ")";
    *os << "}";
}

namespace vt {

// ---------------------------------------------------------------------------
// Records

inline num rec(std::uint32_t val, int type, int base) {
    num r;
    r.val = val;
    r.type = static_cast<std::int8_t>(type);
    r.base = static_cast<std::int8_t>(base);
    return r;
}
inline num u(std::uint32_t v, int base = 10) { return rec(v, NUM_UNSIGNED, base); }
inline num s(std::int32_t v, int base = 10) { return rec(static_cast<std::uint32_t>(v), NUM_SIGNED, base); }
inline num f(float v) {
    num r;
    r.set_f(v);
    r.type = NUM_FLOAT;
    r.base = 10;
    return r;
}
inline num fbits(std::uint32_t bits) { return rec(bits, NUM_FLOAT, 10); }

inline const num start{};  // signed decimal zero

// A record as its value (in decimal) and the prompt letter of its type and
// base: 5d is signed decimal 5, 255x signed 255 in hexadecimal, 255X unsigned
// hexadecimal 255, 7D unsigned decimal 7, 1.5f the float 1.5.
// The letter is the first of the mode's prompt.
inline std::string show(const num& r) {
    if (r.type < 0 || r.type > 2 || num_base_index(r.base) < 0) return "bad record";
    char buf[64];
    if (r.type == 0)
        std::snprintf(buf, sizeof buf, "%u", r.n());
    else if (r.type == 1)
        std::snprintf(buf, sizeof buf, "%d", r.s());
    else
        std::snprintf(buf, sizeof buf, "%g", static_cast<double>(r.f()));
    return buf + std::string(1, prompts[num_mode(r.type, r.base)][0]);
}

// ---------------------------------------------------------------------------
// Captured output

struct streams {
    std::string out, err;
    std::optional<int> exit_status;  // set when the call ended the run (capture_exit only)
};

namespace detail {

// Writes what standard output holds.  After a failed write the writer has
// reported it and writes nothing more; that is not the caller's concern here.
inline void flush_held_output() {
    try {
        out_flush();
    } catch (const vemo_exit_request&) {
    }
}

template <bool record_exit, class F>
streams run_captured(F&& f) {
    streams r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        if constexpr (record_exit) {
            try {
                f();
            } catch (const vemo_exit_request& e) {
                r.exit_status = e.status;
            }
        } else {
            f();
        }
    } catch (...) {
        flush_held_output();
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        throw;
    }
    flush_held_output();
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

}  // namespace detail

// Runs f with both output streams captured.  A call that ends the run fails
// the test.
template <class F>
streams capture(F&& f) {
    return detail::run_captured<false>(std::forward<F>(f));
}

// The same for a call that may end the run: the status it ends with is kept
// in `exit_status`.
template <class F>
streams capture_exit(F&& f) {
    return detail::run_captured<true>(std::forward<F>(f));
}

// ---------------------------------------------------------------------------
// Fixture

// Every test starts and ends with the streams, flags and allocation seam as
// they are at start-up.
class fresh_streams : public testing::Test {
protected:
    void SetUp() override { sys_reset(); }
    void TearDown() override { sys_reset(); }
};

}  // namespace vt
