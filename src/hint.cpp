// The hint row's text.  A child process evaluates the line with the scanner
// and grammar on its copy of the calculator's state, as Enter would, and
// reports through pipes: standard output (the line's result line is its
// last), standard error (a newline there is a diagnostic; the prompt has
// none) and a report with the result's type and base and its forms in the
// four bases, printed by num_print as B, O, D and X print them.  The parent
// only waits, reads and reaps: it calls nothing of the calculator, so its
// state cannot change.
#include "hint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

#include "commands.h"
#include "grammar.h"
#include "num.h"
#include "output.h"
#include "patterns.h"
#include "sys.h"

hint_settings hint_setup;

namespace {

constexpr std::string_view tip = "h: help   q or Ctrl-D: quit   Ctrl-O: hint on/off";

// The bases in the order the report holds their forms.
constexpr std::int8_t report_bases[4] = {2, 8, 10, 16};

// ---------------------------------------------------------------------------
// The child

// Evaluates `line` and a newline on the child's copy of the state, exactly
// as the line source's hand-over at Enter would have the scanner read it,
// with standard output on `out_fd`; then writes the report on `report_fd`:
// two bytes (whether the result is a float, and its base) and the result's
// form in each base of `report_bases`, one line each.  A line that ends the
// program (q, or a fatal error) or runs out of memory gets no report.  This
// is the only place that touches the calculator.
[[noreturn]] void evaluate_in_child(std::string_view line, int out_fd, int report_fd) {
    bool reported = false;
    try {
        // Whatever standard output held when the child was made goes to
        // /dev/null, which is standard output until here.
        out_flush();
        if (dup2(out_fd, STDOUT_FILENO) < 0) _exit(1);
        // A print request already raised means a line handed over in part
        // (Ctrl-D) is being continued: Enter would evaluate this text in the
        // middle of that line, so it gets no hint.
        if (!print_req) {
            std::string text;
            text.reserve(line.size() + 3);
            text.append(line);
            text += '\n';
            text += '\0';
            text += '\0';
            YY_BUFFER_STATE buffer = yy_scan_buffer(text.data(), text.size());
            if (buffer) {
                yy_switch_to_buffer(buffer);
                int rc = yyparse();
                out_flush();
                if (rc == 0 && dup2(report_fd, STDOUT_FILENO) >= 0) {
                    const char mode[2] = {output.type == NUM_FLOAT, static_cast<char>(output.base)};
                    if (write(report_fd, mode, sizeof mode) == sizeof mode) {
                        for (std::int8_t base : report_bases) num_print(output, 1, 0, base);
                        out_flush();
                        reported = true;
                    }
                }
                yy_delete_buffer(buffer);
            }
        }
    } catch (const vemo_exit_request&) {
    } catch (...) {
    }
    _exit(reported ? 0 : 1);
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
// give the terminal its mode back), no signal is blocked, standard input
// and output are /dev/null until the evaluation takes standard output, and
// standard error is the error channel.  It ends only with _exit, so no exit
// handler, destructor or stdio buffer of the parent runs here.
[[noreturn]] void run_child(std::string_view line, channel& out, channel& err, channel& report) {
    close_fd(out.read);
    close_fd(err.read);
    close_fd(report.read);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 || dup2(null_fd, STDOUT_FILENO) < 0 ||
        dup2(err.write, STDERR_FILENO) < 0)
        _exit(1);
    if (null_fd > STDERR_FILENO) close(null_fd);
    close_fd(err.write);
    evaluate_in_child(line, out.write, report.write);
}

// ---------------------------------------------------------------------------
// The parent

// Standard output of the evaluation, read as it comes: however much the line
// writes (a long variable listing), only the last line is kept.
struct output_lines {
    static constexpr std::size_t keep = 64;  // a result line has at most 35 characters
    char current[keep];
    std::size_t current_len = 0;  // the line so far, counted beyond `keep`
    char last[keep];
    std::size_t last_len = 0;
    bool any = false;   // at least one whole line
    bool help = false;  // a line of the help text

    void take(const char* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (p[i] != '\n') {
                if (current_len < keep) current[current_len] = p[i];
                ++current_len;
                continue;
            }
            // The help text is the only output whose lines begin so: the
            // variable listing's begin with '$', the forms with digits.
            constexpr std::string_view help_start = "Usage: ";
            if (current_len >= help_start.size() && std::string_view(current, help_start.size()) == help_start)
                help = true;
            std::memcpy(last, current, std::min(current_len, keep));
            last_len = current_len;
            current_len = 0;
            any = true;
        }
    }
};

struct child_reports {
    output_lines out;
    bool diagnostic = false;  // standard error got a newline
    char report[256];
    std::size_t report_len = 0;
    bool report_overflow = false;
};

// The milliseconds left until `deadline`, at least 0.
int left_until(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// Reads the three channels until the child has closed them all (true), the
// time is up or a key comes in (false).
bool gather(channel& out, channel& err, channel& report, child_reports& got) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(hint_setup.time_limit_ms);
    int* fds[3] = {&out.read, &err.read, &report.read};
    char chunk[4096];
    for (;;) {
        pollfd p[4];
        int count = 0;
        for (int* fd : fds) p[count++] = {*fd, POLLIN, 0};
        if (out.read < 0 && err.read < 0 && report.read < 0) return true;
        if (hint_setup.keys_fd >= 0) p[count++] = {hint_setup.keys_fd, POLLIN, 0};
        int ready = poll(p, static_cast<nfds_t>(count), left_until(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (ready == 0) return false;
        if (count == 4 && p[3].revents) return false;
        for (int i = 0; i < 3; ++i) {
            if (!p[i].revents) continue;
            long n = read(*fds[i], chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close_fd(*fds[i]);
                continue;
            }
            const auto len = static_cast<std::size_t>(n);
            if (i == 0) {
                got.out.take(chunk, len);
            } else if (i == 1) {
                if (std::memchr(chunk, '\n', len)) got.diagnostic = true;
            } else if (len > sizeof got.report - got.report_len) {
                got.report_overflow = true;
            } else {
                std::memcpy(got.report + got.report_len, chunk, len);
                got.report_len += len;
            }
        }
    }
}

// The child is gone when this returns: killed first unless it has ended.
// A parent that lets the system reap its children (SIGCHLD ignored) gets
// ECHILD, which is the same.
void reap(pid_t pid, bool kill_first) {
    if (kill_first) kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// The forms of the report, by base: pointers into the report's text.
struct forms {
    bool is_float = false;
    std::int8_t base = 0;
    std::string_view by_base[4];  // in the order of report_bases
};

bool read_report(const child_reports& got, forms& f) {
    if (got.report_overflow || got.report_len < 2) return false;
    f.is_float = got.report[0] != 0;
    f.base = static_cast<std::int8_t>(got.report[1]);
    std::string_view rest(got.report + 2, got.report_len - 2);
    for (std::string_view& form : f.by_base) {
        std::size_t nl = rest.find('\n');
        if (nl == std::string_view::npos) return false;
        form = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
    }
    return rest.empty();
}

std::string_view form_in(const forms& f, std::int8_t base) {
    for (std::size_t i = 0; i < std::size(report_bases); ++i)
        if (report_bases[i] == base) return f.by_base[i];
    return {};
}

// An integer's binary form without its leading groups of eight zeros; the
// last group always stays.
std::string_view short_binary(std::string_view bits) {
    constexpr std::string_view zeros = "00000000,";
    while (bits.size() > zeros.size() && bits.substr(0, zeros.size()) == zeros) bits.remove_prefix(zeros.size());
    return bits;
}

void compose(std::string_view result, const forms& f, editor_bytes& text) {
    struct label {
        std::int8_t base;
        std::string_view name;
    };
    static constexpr label integer_labels[] = {{16, "hex"}, {10, "dec"}, {8, "oct"}, {2, "bin"}};
    static constexpr label float_labels[] = {{16, "hex"}, {2, "bin"}};
    text.assign("= ");
    text.append(result);
    const bool is_float = f.is_float;
    auto add = [&](const label& l) {
        if (l.base == f.base) return;
        std::string_view form = form_in(f, l.base);
        if (l.base == 2 && !is_float) form = short_binary(form);
        text.append("  ");
        text.append(l.name);
        text.append(" ");
        text.append(form);
    };
    if (is_float)
        for (const label& l : float_labels) add(l);
    else
        for (const label& l : integer_labels) add(l);
}

}  // namespace

std::string_view hint_tip() { return tip; }

bool hint_line(std::string_view line, editor_bytes& text) {
    text.clear();
    // An empty line prints no result; a line with a newline of its own is
    // several lines at Enter.
    if (line.empty() || line.find('\n') != std::string_view::npos) return false;
    channel out, err, report;
    child_reports got;
    bool finished = false;
    pid_t pid = -1;
    if (open_channel(out) && open_channel(err) && open_channel(report)) {
        pid = fork();
        if (pid == 0) run_child(line, out, err, report);
    }
    close_fd(out.write);
    close_fd(err.write);
    close_fd(report.write);
    if (pid > 0) {
        finished = gather(out, err, report, got);
        reap(pid, !finished);
    }
    close_fd(out.read);
    close_fd(err.read);
    close_fd(report.read);
    if (!finished || got.diagnostic || !got.out.any || got.out.help || got.out.current_len != 0 ||
        got.out.last_len > output_lines::keep)
        return false;
    forms f;
    if (!read_report(got, f)) return false;
    compose(std::string_view(got.out.last, got.out.last_len), f, text);
    return true;
}
