// The hint row: what Enter would print for the line being edited, worked out
// while the user types, and the tip of a session's first prompt.  It sits
// above the grammar and below the program entry, which hands `hint_line` to
// the terminal layer; the editor never sees a number.
//
// A hint is worked out by the code that evaluates the line at Enter, in a
// child process that evaluates it on its copy of the calculator's state and
// ends with _exit, so nothing the line does (U, $x=..., P, Q, ...) reaches
// the calculator, the terminal or anything written.
#pragma once

#include <string_view>
#include <type_traits>

#include "editor.h"
#include "terminal.h"

// The hint's text for `line` as it stands (without its newline), in forms
// of the hint row (editor_form_break): "= " and the result line Enter would
// print; the marks "wrapped" (an operation of the line, or a number text in
// it, gave a value its integer type cannot hold) and "inexact" (an integer
// or a number text lost value on its way into a float); then, for an
// integer, its bits read with the other signedness when that reads another
// value ("signed" or "unsigned") and the value in the three other bases,
// and for a float its exact decimal when that is not the value printed
// ("exact", with a shortened version for a narrow window) and its bits in
// hexadecimal and binary; each after a label.  For example, in a wide
// window,
//     = 255  hex ff  oct 377  bin 11111111
//     = -1  unsigned 4294967295  hex ffffffff  oct 37777777777  bin 11111111,11111111,11111111,11111111
//     = 0  wrapped  hex 0  oct 0  bin 00000000
//     = 0.1  inexact  exact 0.100000001490116119384765625  hex 3dcccccd  bin 0,01111011,10011001100110011001101
// The forms are those that B, O, D and X print for the result's type; the
// other-base binary form of an integer leaves out its leading groups of
// eight zeros.  False (and `text` empty) when Enter would write no result
// line, when the line gets a diagnostic, writes the help text or ends the
// program, when it holds a newline of its own, and when the work takes too
// long or a key comes in meanwhile.
bool hint_line(std::string_view line, editor_bytes& text);
static_assert(std::is_same_v<decltype(&hint_line), terminal_hint_fn>);

// The first prompt's tip: how to get help and how to quit.
std::string_view hint_tip();

// How hints are worked out: the longest wait for one (milliseconds), and a
// descriptor whose readiness (a key typed) ends the wait at once, -1 for
// none.  The program watches standard input; tests may wait longer.
//
// Starting the child costs the parent the fork, which grows with the
// process (its page tables are copied): a key typed meanwhile waits for
// it.  Every fork is timed (the processor time it took); after one that
// took longer than `fork_limit_us`
// no hint is worked out for a while (one second, doubled after every
// further fork over the limit, at most a minute), then the next hint
// times the fork again.  `child_ends`, when set, is called in the child
// just before it ends (the fuzzing harness hands the child's coverage back
// there); `answered`, when set, is told each line whose record came back
// and the hint it gave (empty for none).
struct hint_settings {
    int time_limit_ms = 50;
    int keys_fd = -1;
    long fork_limit_us = 2000;
    void (*child_ends)() = nullptr;
    void (*answered)(std::string_view line, std::string_view hint) = nullptr;
};
extern hint_settings hint_setup;

// A child is never waited for: one that was killed, or that has sent its
// record and is ending, is reaped at a later hint once it is gone.  This
// reaps those that are gone, without waiting, and says how many are left.
int hint_reap_children();
// The processor time the last fork took in the parent, in microseconds
// (-1 before the first), and whether hints are held back for a fork over
// the limit.
long hint_last_fork_us();
bool hint_forks_held_back();
