// Measuring launcher for the benchmark harness.
//
//     launch RESULTS COUNT TIMEOUT_S PROGRAM [ARG...]
//
// Runs PROGRAM COUNT times, one after the other, with the launcher's own
// standard streams (standard input is rewound before every start), and
// appends one line per start to the file RESULTS:
//
//     wall_ns user_us peak_kib status
//
// status is 0 for a normal exit with 0, "exit N", "signal N" or "timeout".
// The launcher is tiny on purpose: a child's peak memory as the kernel
// reports it can never be below the size of the process it was forked from,
// so a large parent (the harness itself) would hide the figure of a small
// program such as the floor.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t child_pid = 0;
static volatile sig_atomic_t timed_out = 0;

static void on_alarm(int)
{
    timed_out = 1;
    if (child_pid > 0)
        kill(child_pid, SIGKILL);
}

static long long now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int main(int argc, char **argv)
{
    if (argc < 5) {
        fputs("usage: launch RESULTS COUNT TIMEOUT_S PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    FILE *results = fopen(argv[1], "a");
    if (!results) {
        perror(argv[1]);
        return 2;
    }
    long count = strtol(argv[2], nullptr, 10);
    unsigned timeout = (unsigned)strtoul(argv[3], nullptr, 10);

    struct sigaction sa = {};
    sa.sa_handler = on_alarm;
    sigaction(SIGALRM, &sa, nullptr);

    for (long i = 0; i < count; ++i) {
        lseek(0, 0, SEEK_SET);  // fails harmlessly on a pipe or terminal
        timed_out = 0;
        long long t0 = now_ns();
        pid_t pid = fork();
        if (pid < 0) {
            perror("fork");
            return 2;
        }
        if (pid == 0) {
            execvp(argv[4], argv + 4);
            perror(argv[4]);
            _exit(127);
        }
        child_pid = pid;
        if (timeout)
            alarm(timeout);
        int status = 0;
        rusage ru = {};
        while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
        }
        long long t1 = now_ns();
        alarm(0);
        child_pid = 0;

        long long user_us = ru.ru_utime.tv_sec * 1000000LL + ru.ru_utime.tv_usec;
        fprintf(results, "%lld %lld %ld ", t1 - t0, user_us, ru.ru_maxrss);
        if (timed_out)
            fputs("timeout\n", results);
        else if (WIFSIGNALED(status))
            fprintf(results, "signal %d\n", WTERMSIG(status));
        else if (WEXITSTATUS(status))
            fprintf(results, "exit %d\n", WEXITSTATUS(status));
        else
            fputs("0\n", results);
        fflush(results);
        if (timed_out)
            break;
    }
    fclose(results);
    return 0;
}
