// The hint row's text.  A child process evaluates the line with the scanner
// and grammar on its copy of the calculator's state, as Enter would, and
// reports on one pipe a record of what the calculator itself counted and
// kept (hint_record.h): the diagnostics written, the help or version
// asked for, the result line print() wrote and its value in the four
// bases, printed by num_line as B, O, D and X print them.  The parent only
// waits, reads and reaps: it calls nothing of the calculator, so its state
// cannot change.
#include "hint.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

#include "arg1.h"
#include "commands.h"
#include "grammar.h"
#include "hint_record.h"
#include "num.h"
#include "num_facts.h"
#include "patterns.h"
#include "sys.h"

hint_settings hint_setup;

namespace {

// In three forms, so that a narrow window shows the first ones whole.
constexpr std::string_view tip = "h: help\x1f   q or Ctrl-D: quit\x1f   Ctrl-O: hint on/off";
static_assert(tip[7] == editor_form_break && tip[28] == editor_form_break);

static_assert(hint_signedness_room >= num_other_signedness_size && hint_exact_room >= num_exact_decimal_size);

// ---------------------------------------------------------------------------
// The child

// The calculator's counts of what has been written, taken before and after
// the line: the record holds what the line added.
struct written {
    unsigned long diagnostics = sys_diagnostics();
    unsigned long help = arg1_written.help;
    unsigned long version = arg1_written.version;
    unsigned long results = last_printed.count;
};

std::uint32_t added(unsigned long before, unsigned long after) {
    return static_cast<std::uint32_t>(std::min<unsigned long>(after - before, UINT32_MAX));
}

// The exact decimal of `f` cut after hint_exact_short_digits significant
// digits with "..." in place of the rest, written at `out` as
// num_exact_decimal writes a value, except that a cut before the point
// takes the form with an exponent, so that no place is lost from the
// integer part (1.15292150460...e+18).  Empty when no digit is left out.
std::string_view exact_shortened(float f, char (&out)[hint_exact_short_room]) {
    constexpr int n = hint_exact_short_digits;
    // At most a sign, "0.000" (x is -4 at least) or a point, the digits,
    // "..." and an exponent "e-45".
    static_assert(hint_exact_short_room >= 1 + 5 + n + 3 + 4);
    num_decimal d;
    num_exact_digits(f, d);
    if (d.count <= n) return {};
    char* p = out;
    if (d.neg) *p++ = '-';
    const int x = d.exp10 - 1;  // the decimal exponent of the first digit
    auto digits = [&](int from, int to) { p = std::copy(d.digits + from, d.digits + to, p); };
    if (x < -4 || x >= n - 1) {
        *p++ = d.digits[0];
        *p++ = '.';
        digits(1, n);
        p = std::copy_n("...e", 4, p);
        *p++ = x < 0 ? '-' : '+';
        const int ax = x < 0 ? -x : x;  // at most 45
        *p++ = static_cast<char>('0' + ax / 10);
        *p++ = static_cast<char>('0' + ax % 10);
    } else {
        if (x >= 0) {
            digits(0, x + 1);
            *p++ = '.';
            digits(x + 1, n);
        } else {
            p = std::copy_n("0.", 2, p);
            p = std::fill_n(p, -x - 1, '0');
            digits(0, n);
        }
        p = std::copy_n("...", 3, p);
    }
    return {out, static_cast<std::size_t>(p - out)};
}

// What the value hides: the other signedness of an integer that reads
// another value with it, the exact decimal of a float that is not the
// value printed.  False when a text does not fit its room.
bool take_hidden(const num& value, hint_record& r) {
    bool fits = true;
    if (num_signedness_differs(value)) {
        char text[num_other_signedness_size];
        const char* end = num_other_signedness(text, value);
        fits = r.signedness.assign({text, static_cast<std::size_t>(end - text)});
    }
    if (value.type == NUM_FLOAT && num_exact_differs(value.f())) {
        char text[num_exact_decimal_size];
        const char* end = num_exact_decimal(text, value.f());
        char cut[hint_exact_short_room];
        fits = r.exact.assign({text, static_cast<std::size_t>(end - text)}) &&
               r.exact_short.assign(exact_shortened(value.f(), cut)) && fits;
    }
    return fits;
}

// The line's result as print() wrote it, and its value's forms.  False when
// a text does not fit its room, which no value of the calculator makes.
bool take_result(hint_record& r) {
    const num& value = last_printed.value;
    num_line_text printed;
    num_line(value, 0, printed);
    std::string_view line = printed.view();
    if (!line.empty()) line.remove_suffix(1);  // the newline
    bool fits = r.result.assign(line);
    r.type = value.type;
    r.base = value.base;
    for (std::size_t i = 0; i < std::size(hint_form_bases); ++i) {
        num_line_text form;
        num_line(value, hint_form_bases[i], form);
        std::string_view text = form.view();
        text.remove_suffix(1);
        fits = r.forms[i].assign(text) && fits;
    }
    return take_hidden(value, r) && fits;
}

// Scans and parses `line` and a newline on the child's copy of the state,
// exactly as the line source's hand-over at Enter would have the scanner
// read it, and notes in `r` how it ended.  A print request already raised
// means a line handed over in part (Ctrl-D) is being continued: Enter would
// evaluate this text in the middle of that line, so it is left alone.
void evaluate(std::string_view line, hint_record& r) {
    try {
        if (print_req) {
            r.continued = 1;
            return;
        }
        std::string text;
        text.reserve(line.size() + 3);
        text.append(line);
        text += '\n';
        text += '\0';
        text += '\0';
        YY_BUFFER_STATE buffer = yy_scan_buffer(text.data(), text.size());
        if (!buffer) return;
        yy_switch_to_buffer(buffer);
        r.evaluated = 1;
        r.parsed = static_cast<std::int8_t>(yyparse());
        yy_delete_buffer(buffer);
    } catch (const vemo_exit_request&) {
        r.ended = 1;
    } catch (...) {
        r.ended = 1;
    }
}

// The child's end: only _exit, after the harness's hook when there is one.
[[noreturn]] void end_child(int status) {
    if (hint_setup.child_ends) hint_setup.child_ends();
    _exit(status);
}

// Evaluates `line` and writes the record on `record_fd`.  This is the only
// place that touches the calculator; what it writes on standard output and
// error goes to /dev/null, and only the counts and the flags tell.
[[noreturn]] void evaluate_in_child(std::string_view line, int record_fd) {
    hint_record r;
    const written before;
    num_sticky = {};
    evaluate(line, r);
    r.wrapped = num_sticky.wrapped;
    r.inexact = num_sticky.inexact;
    const written after;
    r.diagnostics = added(before.diagnostics, after.diagnostics);
    r.help = added(before.help, after.help);
    r.version = added(before.version, after.version);
    r.results = added(before.results, after.results);
    if (r.results > 0 && !take_result(r)) end_child(1);
    end_child(hint_record_send(record_fd, r) ? 0 : 1);
}

// A descriptor moved above the three standard ones, so that the child's
// dup2 onto them never closes one it still needs.  -1 on failure (and `fd`
// closed).
int above_stdio(int fd) {
    if (fd > STDERR_FILENO) return fd;
    int moved = fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

struct channel {
    int read = -1;
    int write = -1;
};

bool open_channel(channel& c) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    c.read = above_stdio(fds[0]);
    c.write = above_stdio(fds[1]);
    return c.read >= 0 && c.write >= 0;
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// The child's side of the fork.  Nothing of it may reach the terminal or
// take it over: every signal has its default action (the parent's handlers
// give the terminal its mode back) before any is let through (the fork
// came with every signal blocked), no signal is blocked then, and standard
// input, output and error are /dev/null, so that what standard output still
// held from the parent, written when the child's buffer fills or flushes,
// goes nowhere.  It ends only with _exit, so no exit handler, destructor or
// stdio buffer of the parent runs here.
[[noreturn]] void run_child(std::string_view line, channel& record) {
    close_fd(record.read);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 || dup2(null_fd, STDOUT_FILENO) < 0 ||
        dup2(null_fd, STDERR_FILENO) < 0)
        _exit(1);
    if (null_fd > STDERR_FILENO) close(null_fd);
    evaluate_in_child(line, record.write);
}

// ---------------------------------------------------------------------------
// The parent

// The milliseconds left until `deadline`, at least 0.
int left_until(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// The children not reaped yet, and the timing of the forks.  A child that
// was killed or has sent its record may take a while to go (its copy of
// the address space is given back first): it is reaped at a later hint,
// so that no key waits for it.  While `max_children` are still going, no
// more are started.
constexpr int max_children = 16;
struct hint_children {
    pid_t pids[max_children] = {};
    int count = 0;
    long last_fork_us = -1;
    std::chrono::steady_clock::time_point held_until{};
    std::chrono::milliseconds hold{0};
};
hint_children children;

constexpr std::chrono::milliseconds first_hold{1000};
constexpr std::chrono::milliseconds longest_hold{60000};

// The fork of a hint's child took `us`: over the limit, hints are held
// back for a while, twice as long as the last time.
void note_fork(long us, std::chrono::steady_clock::time_point now) {
    children.last_fork_us = us;
    if (us <= hint_setup.fork_limit_us) {
        children.hold = std::chrono::milliseconds{0};
        return;
    }
    children.hold = children.hold.count() == 0 ? first_hold : std::min(longest_hold, 2 * children.hold);
    children.held_until = now + children.hold;
}

// The processor time this thread has used, in microseconds; -1 where the
// clock is missing.
long thread_cpu_us() {
    timespec t;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return -1;
    return static_cast<long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Forks with every signal blocked, so that no handler of the parent's runs
// in the child before run_child has put the default actions back; the
// parent's mask is restored at once.  The fork's cost is noted as the
// processor time it took (copying the page tables is the parent's work):
// a machine busy with other programs makes the fork wait longer, but not
// cost more, and holds no hint back.
pid_t start_child(std::string_view line, channel& record) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const long start = thread_cpu_us();
    const pid_t pid = fork();
    if (pid == 0) run_child(line, record);
    const long end = thread_cpu_us();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid > 0 && start >= 0 && end >= 0) note_fork(end - start, std::chrono::steady_clock::now());
    return pid;
}

// An integer's binary form without its leading groups of eight zeros; the
// last group always stays.
std::string_view short_binary(std::string_view bits) {
    constexpr std::string_view zeros = "00000000,";
    while (bits.size() > zeros.size() && bits.substr(0, zeros.size()) == zeros) bits.remove_prefix(zeros.size());
    return bits;
}

std::string_view form_in(const hint_record& r, std::int8_t base) {
    for (std::size_t i = 0; i < std::size(hint_form_bases); ++i)
        if (hint_form_bases[i] == base) return r.forms[i].view();
    return {};
}

// "= " and the result line, the marks of what it hides, then the other
// forms, each after its label: an integer's other signedness and other
// bases, a float's exact decimal (or, in a narrow window, the shortened
// one) and its bits.  Each is a form of the hint row (editor_form_break),
// parted from the one before by two blanks.
void compose(const hint_record& r, editor_bytes& text) {
    struct label {
        std::int8_t base;
        std::string_view name;
    };
    static constexpr label integer_labels[] = {{16, "hex"}, {10, "dec"}, {8, "oct"}, {2, "bin"}};
    static constexpr label float_labels[] = {{16, "hex"}, {2, "bin"}};
    text.assign("= ");
    text.append(r.result.view());
    auto version = [&](std::string_view name, std::string_view value) {
        text.append("  ");
        text.append(name);
        if (value.empty()) return;
        text += ' ';
        text.append(value);
    };
    auto form = [&](std::string_view name, std::string_view value = {}) {
        text += editor_form_break;
        version(name, value);
    };
    if (r.wrapped) form("wrapped");
    if (r.inexact) form("inexact");
    const bool is_float = r.type == NUM_FLOAT;
    if (is_float && !r.exact.view().empty()) {
        form("exact", r.exact.view());
        if (!r.exact_short.view().empty()) {
            text += editor_form_or;
            version("exact", r.exact_short.view());
        }
    }
    if (!is_float && !r.signedness.view().empty())
        form(r.type == NUM_SIGNED ? "unsigned" : "signed", r.signedness.view());
    for (const label& l : is_float ? std::span<const label>(float_labels) : std::span<const label>(integer_labels)) {
        if (l.base == r.base) continue;
        std::string_view value = form_in(r, l.base);
        if (l.base == 2 && !is_float) value = short_binary(value);
        form(l.name, value);
    }
}

// A hint is due when Enter would write the line's result line and nothing
// that has no hint: no diagnostic, no help or version text, no end of the
// program, and not the middle of a line handed over in part.
bool hint_due(const hint_record& r) {
    return r.evaluated && !r.continued && !r.ended && r.parsed == parse_accepted && r.diagnostics == 0 &&
           r.help == 0 && r.version == 0 && r.results > 0;
}

bool is_flag(std::uint8_t f) { return f <= 1; }

}  // namespace

// ---------------------------------------------------------------------------
// The record

bool hint_record_valid(const hint_record& r) {
    if (!is_flag(r.evaluated) || !is_flag(r.continued) || !is_flag(r.ended) || !is_flag(r.wrapped) ||
        !is_flag(r.inexact))
        return false;
    if (r.parsed < -1 || r.parsed > parse_exhausted || !r.result.fits() || !r.signedness.fits() || !r.exact.fits() ||
        !r.exact_short.fits())
        return false;
    for (const auto& form : r.forms)
        if (!form.fits()) return false;
    return r.results == 0 ||
           (r.type >= NUM_UNSIGNED && r.type <= NUM_FLOAT && num_base_index(r.base) >= 0);
}

bool hint_record_send(int fd, const hint_record& r) {
    for (;;) {
        long n = write(fd, &r, sizeof r);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<long>(sizeof r);
    }
}

hint_receipt hint_record_receive(int fd, hint_record& r) {
    static_assert(std::is_trivially_copyable_v<hint_record>);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(hint_setup.time_limit_ms);
    // One byte more than a record: anything beyond it is counted, not kept.
    char bytes[sizeof(hint_record) + 1];
    std::size_t got = 0;
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {hint_setup.keys_fd, POLLIN, 0}};
        const nfds_t count = hint_setup.keys_fd >= 0 ? 2 : 1;
        int ready = poll(p, count, left_until(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (count == 2 && p[1].revents)) return hint_receipt::unfinished;
        const std::size_t at = std::min(got, sizeof(hint_record));
        long n = read(fd, bytes + at, sizeof bytes - at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return hint_receipt::unfinished;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != sizeof(hint_record)) return hint_receipt::broken;
    std::memcpy(&r, bytes, sizeof r);
    return hint_record_valid(r) ? hint_receipt::received : hint_receipt::broken;
}

// ---------------------------------------------------------------------------
// The hint

std::string_view hint_tip() { return tip; }

int hint_reap_children() {
    int kept = 0;
    for (int i = 0; i < children.count; ++i) {
        const pid_t pid = children.pids[i];
        int status;
        pid_t got;
        do {
            got = waitpid(pid, &status, WNOHANG);
        } while (got < 0 && errno == EINTR);
        // 0: not gone yet.  ECHILD: the system reaped it (SIGCHLD ignored)
        // or a handler of the program's did, which is the same.
        if (got == 0) children.pids[kept++] = pid;
    }
    children.count = kept;
    return kept;
}

long hint_last_fork_us() { return children.last_fork_us; }

bool hint_forks_held_back() {
    return children.last_fork_us > hint_setup.fork_limit_us && std::chrono::steady_clock::now() < children.held_until;
}

bool hint_line(std::string_view line, editor_bytes& text) {
    text.clear();
    // An empty line prints no result; a line with a newline of its own is
    // several lines at Enter.
    if (line.empty() || line.find('\n') != std::string_view::npos) return false;
    // Typing has paused: the children of earlier hints that are gone are
    // reaped now.
    if (hint_reap_children() >= max_children || hint_forks_held_back()) return false;
    channel record;
    hint_record r;
    hint_receipt got = hint_receipt::unfinished;
    pid_t pid = -1;
    if (open_channel(record)) pid = start_child(line, record);
    close_fd(record.write);
    if (pid > 0) {
        got = hint_record_receive(record.read, r);
        if (got == hint_receipt::unfinished) kill(pid, SIGKILL);
        children.pids[children.count++] = pid;
        hint_reap_children();  // one that sent its record is often gone already
    }
    close_fd(record.read);
    if (got != hint_receipt::received) return false;
    const bool due = hint_due(r);
    if (due) compose(r, text);
    if (hint_setup.answered) hint_setup.answered(line, text);
    return due;
}
