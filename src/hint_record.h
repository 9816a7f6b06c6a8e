// The hint's record: what the child that evaluates a line reports to the
// parent, the calculator's own facts about what the line did.  It is one
// plain struct of fixed size, written with one write() on one pipe and read
// back whole; parent and child are one program (a fork), so the bytes need
// no format of their own.  To add a fact, add a field (a flag, a number, a
// hint_text of the room it needs), fill it in the child and check it in
// hint_record_valid; the record must stay within PIPE_BUF, which a pipe
// takes in one piece.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

// A text of at most N bytes.  `len` is checked before the text is read:
// bytes that come from a pipe are not trusted.
template <std::size_t N>
struct hint_text {
    std::uint16_t len = 0;
    char bytes[N] = {};

    // False, and the text left empty, when `s` does not fit.
    bool assign(std::string_view s) {
        len = 0;
        if (s.size() > N) return false;
        for (std::size_t i = 0; i < s.size(); ++i) bytes[i] = s[i];
        len = static_cast<std::uint16_t>(s.size());
        return true;
    }
    bool fits() const { return len <= N; }
    std::string_view view() const { return {bytes, fits() ? len : std::size_t{0}}; }
};

// The forms' bases, in the order `forms` holds them.
inline constexpr std::int8_t hint_form_bases[4] = {2, 8, 10, 16};

// Room for a result line or a form without its newline: 32 bits in groups
// of eight are 35 characters.
inline constexpr std::size_t hint_line_room = 40;

// Room for an integer's other signedness, "-2147483648", and for a
// float's exact decimal: a sign, 112 digits, a point and "e-45".
inline constexpr std::size_t hint_signedness_room = 11;
inline constexpr std::size_t hint_exact_room = 120;
// The significant digits of a shortened exact decimal, and its room: a
// sign, "0.000" or a point, the digits, "..." and "e-45".
inline constexpr int hint_exact_short_digits = 12;
inline constexpr std::size_t hint_exact_short_room = 32;

struct hint_record {
    // How the evaluation ended.  Flags are 0 or 1.
    std::uint8_t evaluated = 0;  // the line was scanned and parsed
    std::uint8_t continued = 0;  // the print request was raised already: the
                                 // line continues one handed over in part
                                 // (Ctrl-D), and was not evaluated
    std::uint8_t ended = 0;      // the line ends the program (q, Q, a fatal
                                 // error, an exception for the last handler)
    std::int8_t parsed = -1;     // yyparse's parse_result; -1 when it did not return
    // What the line wrote, counted where it is written.
    std::uint32_t diagnostics = 0;  // diagnostic lines (sys_diagnostics)
    std::uint32_t help = 0;         // help texts (arg1_written)
    std::uint32_t version = 0;      // version texts (arg1_written)
    std::uint32_t results = 0;      // result lines written by print()
    // The last result line print() wrote, without its newline, and the type
    // and base of the value it shows; empty and 0 when there was none.
    hint_text<hint_line_room> result;
    std::int8_t type = 0;
    std::int8_t base = 0;
    // That value as num_line writes it in each base of hint_form_bases,
    // without the newline: what B, O, D and X print for its type.
    hint_text<hint_line_room> forms[4];
    // What the result hides, gathered by the calculator while it evaluated
    // the line (num_sticky): an operation or a number text gave a value its
    // integer type cannot hold; an integer or a number text lost value on
    // its way into a float.  Flags, 0 or 1.
    std::uint8_t wrapped = 0;
    std::uint8_t inexact = 0;
    // An integer's bits read with the other signedness, in decimal, when
    // that reads another value (its top bit set); empty otherwise.
    hint_text<hint_signedness_room> signedness;
    // A float's exact decimal value when it differs from the value of the
    // result printed; empty otherwise.  `exact_short` is the same value cut
    // after hint_exact_short_digits significant digits, marked with "...",
    // when it has more; empty otherwise.
    hint_text<hint_exact_room> exact;
    hint_text<hint_exact_short_room> exact_short;
};
static_assert(sizeof(hint_record) <= PIPE_BUF, "the record must reach the parent in one piece");

// Whether the record's bytes make sense: every flag 0 or 1, every text
// within its room, a result's type and base those of a calculator value.
bool hint_record_valid(const hint_record& r);

// The child's side: the record in one write.  False when it was not
// written whole.
bool hint_record_send(int fd, const hint_record& r);

// The parent's side: reads `fd` until the writer closes it, within the
// time limit of hint_setup and until a key comes in on its descriptor.
//   received:   exactly one whole, valid record, now in `r`;
//   broken:     read to its end, but not that (nothing, a part, too much,
//               nonsense): the writer died or is not the child;
//   unfinished: not read to its end (the time ran out, a key came in, the
//               read failed): the writer may still be running.
enum class hint_receipt { received, broken, unfinished };
hint_receipt hint_record_receive(int fd, hint_record& r);
