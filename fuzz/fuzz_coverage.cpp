// A child process's coverage, kept however the child ends.  fuzz_vemo.cpp
// runs the program in a child at a terminal of its own, where it may die of
// a signal: no exit handler runs then, and the counters in its memory go
// with it.  So the child's first act is to put the pages that hold the
// counters (libFuzzer's inline 8-bit counters, and a coverage build's
// profile counters) into a shared memory file, which the parent reads once
// the child has gone.  Those pages hold a few other variables too (the
// sections do not start or end on a page): the child is the only process
// that has them mapped shared, and a process the child forks (the hint's
// child) gets a private copy again, made while the fork is under way, so
// that the two never write each other's variables.
#include "fuzz_coverage.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

// Each absent (null) in a build without it.
extern "C" {
__attribute__((weak)) extern std::uint8_t __start___sancov_cntrs[];
__attribute__((weak)) extern std::uint8_t __stop___sancov_cntrs[];
__attribute__((weak)) extern std::uint64_t __start___llvm_prf_cnts[];
__attribute__((weak)) extern std::uint64_t __stop___llvm_prf_cnts[];
}

namespace {

// Whole pages around the counters; at most two runs of them.
struct page_run {
    std::uintptr_t start = 0;
    std::size_t size = 0;
    std::size_t offset = 0;  // in the memory file
};

// On the heap, so that none of it lies in the pages it shares: the pointer
// is set once in the parent and only read after.
struct shared_pages {
    page_run runs[2];
    int count = 0;
    int file = -1;                // the memory file, laid out run after run
    const std::uint8_t* view = nullptr;  // the parent's read-only map of it
    std::size_t total = 0;
    int copy = -1;  // in the child, while it forks: the copy for the new process
};
shared_pages* pages = nullptr;

__attribute__((no_sanitize("coverage"))) void add_run(std::uintptr_t from, std::uintptr_t to, std::size_t page) {
    if (from >= to) return;
    page_run r;
    r.start = from / page * page;
    r.size = (to + page - 1) / page * page - r.start;
    for (int i = 0; i < pages->count; ++i) {
        page_run& o = pages->runs[i];
        if (r.start <= o.start + o.size && o.start <= r.start + r.size) {  // they touch: one run
            const std::uintptr_t end = std::max(o.start + o.size, r.start + r.size);
            o.start = std::min(o.start, r.start);
            o.size = end - o.start;
            return;
        }
    }
    pages->runs[pages->count++] = r;
}

// Raw system calls: the sanitizers' wrappers would check the bytes around
// the counters, which are not all the program's to read.
__attribute__((no_sanitize("coverage"))) bool write_pages(int fd) {
    for (int i = 0; i < pages->count; ++i) {
        const page_run& r = pages->runs[i];
        std::size_t done = 0;
        while (done < r.size) {
            const long n = syscall(SYS_pwrite64, fd, r.start + done, r.size - done, r.offset + done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
    }
    return true;
}

__attribute__((no_sanitize("coverage"))) bool map_pages(int fd, int sharing) {
    for (int i = 0; i < pages->count; ++i) {
        const page_run& r = pages->runs[i];
        void* at = reinterpret_cast<void*>(r.start);
        if (mmap(at, r.size, PROT_READ | PROT_WRITE, sharing | MAP_FIXED, fd, static_cast<off_t>(r.offset)) != at)
            return false;
    }
    return true;
}

// pthread_atfork's three: the copy is made before the new process exists.
__attribute__((no_sanitize("coverage"))) void before_fork() {
    pages->copy = memfd_create("vemo-coverage-copy", MFD_CLOEXEC);
    if (pages->copy >= 0 && (ftruncate(pages->copy, static_cast<off_t>(pages->total)) != 0 || !write_pages(pages->copy))) {
        close(pages->copy);
        pages->copy = -1;
    }
}

__attribute__((no_sanitize("coverage"))) void after_fork_parent() {
    if (pages->copy >= 0) close(pages->copy);
    pages->copy = -1;
}

__attribute__((no_sanitize("coverage"))) void after_fork_child() {
    // Without its copy the new process would write the child's variables.
    if (pages->copy < 0 || !map_pages(pages->copy, MAP_PRIVATE)) _exit(127);
    close(pages->copy);
    pages->copy = -1;
}

}  // namespace

__attribute__((no_sanitize("coverage"))) bool coverage_prepare() {
    if (pages) return pages->file >= 0;
    pages = new shared_pages;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (__start___sancov_cntrs && __stop___sancov_cntrs)
        add_run(reinterpret_cast<std::uintptr_t>(__start___sancov_cntrs),
                reinterpret_cast<std::uintptr_t>(__stop___sancov_cntrs), page);
    if (__start___llvm_prf_cnts && __stop___llvm_prf_cnts)
        add_run(reinterpret_cast<std::uintptr_t>(__start___llvm_prf_cnts),
                reinterpret_cast<std::uintptr_t>(__stop___llvm_prf_cnts), page);
    // Two runs may have come to touch after both were added.
    if (pages->count == 2) {
        page_run second = pages->runs[1];
        pages->count = 1;
        add_run(second.start, second.start + second.size, page);
    }
    for (int i = 0; i < pages->count; ++i) {
        pages->runs[i].offset = pages->total;
        pages->total += pages->runs[i].size;
    }
    if (pages->total == 0) return false;
    const int fd = memfd_create("vemo-coverage", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(pages->total)) != 0) {
        if (fd >= 0) close(fd);
        return false;
    }
    void* view = mmap(nullptr, pages->total, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        close(fd);
        return false;
    }
    pages->view = static_cast<const std::uint8_t*>(view);
    pages->file = fd;
    return true;
}

__attribute__((no_sanitize("coverage"))) void coverage_share_in_child() {
    if (!pages || pages->file < 0) return;
    // A child that cannot share would lose its coverage silently.
    if (!write_pages(pages->file) || !map_pages(pages->file, MAP_SHARED)) _exit(127);
    if (pthread_atfork(before_fork, after_fork_parent, after_fork_child) != 0) _exit(127);
}

namespace {

template <class T>
__attribute__((no_sanitize("coverage"))) void take_larger(T* own, T* end) {
    if (!own || !end) return;
    const auto at = reinterpret_cast<std::uintptr_t>(own);
    for (int i = 0; i < pages->count; ++i) {
        const page_run& r = pages->runs[i];
        if (at < r.start || at >= r.start + r.size) continue;
        const T* child = reinterpret_cast<const T*>(pages->view + r.offset + (at - r.start));
        for (; own < end; ++own, ++child)
            if (*child > *own) *own = *child;
        return;
    }
}

}  // namespace

__attribute__((no_sanitize("coverage"))) void coverage_take_from_child() {
    if (!pages || pages->file < 0) return;
    take_larger(__start___sancov_cntrs, __stop___sancov_cntrs);
    take_larger(__start___llvm_prf_cnts, __stop___llvm_prf_cnts);
}
