// The bottom layer: what every module uses and none of them owns.  The
// message texts, the diagnostic writer, the standard-output writer, ending
// the run, the last handler, and the seams for allocation, reading and
// writing.  It holds no calculator state.  It includes no other module of the
// program.
#pragma once

#include <cstddef>
#include <new>
#include <string_view>

// Every message the calculator writes, in one place.  They are plain text,
// never formats; "%s" in the messages written with diag_with marks where the
// name or the reason goes.
// The texts must stay exactly as they are, "vaiable" included: scripts and
// tests compare them byte for byte.
namespace msg {
inline constexpr const char* parse_number = "unable to parse number";
inline constexpr const char* division_by_zero = "division by zero";
inline constexpr const char* float_modulo = "float modulo";
inline constexpr const char* na_negative = "n.a. for negative";
inline constexpr const char* na_zero = "n.a. for zero";
inline constexpr const char* unknown_function = "unknown function";
inline constexpr const char* var_alloc = "unable to allocate vaiable %s";
inline constexpr const char* var_undefined = "variable %s undefined";
inline constexpr const char* unknown_command = "unknown command";
inline constexpr const char* cannot_open = "Cannot open input file";
inline constexpr const char* syntax_error = "syntax error";
inline constexpr const char* memory_exhausted = "memory exhausted";
inline constexpr const char* buffer_overflow = "fatal error - scanner input buffer overflow";
inline constexpr const char* create_buffer = "out of dynamic memory in yy_create_buffer()";
inline constexpr const char* scan_buffer = "out of dynamic memory in yy_scan_buffer()";
inline constexpr const char* expression_memory = "out of dynamic memory for the expression text";
inline constexpr const char* read_failed = "vemo: error reading input: %s";
inline constexpr const char* write_failed = "vemo: error writing standard output: %s";
inline constexpr const char* out_of_memory = "vemo: out of memory";
inline constexpr const char* internal_error = "vemo: internal error: %s";
}  // namespace msg

// Diagnostics: one line on standard error, kept in order with standard
// output.  Nothing is copied: a line is written from its pieces (in one write
// when it is short), so a diagnostic needs no memory whatever its size.
void diag(std::string_view text);
// A diagnostic built from a message with one "%s" and the text that replaces it.
void diag_with(std::string_view message, std::string_view name);
// The parser's name for `diag`.
int yyerror(const char* s);
// How many diagnostic lines have been written since the start or the reset,
// the last handler's and a failed write's included; a failure to write one
// does not matter.  The hint's child tells by it whether its line got one.
unsigned long sys_diagnostics();
// Text on standard error without a newline (the prompt).
void err_text(std::string_view text);
// A diagnostic that ends the run with status 2.
[[noreturn]] void sys_fatal(std::string_view text);
// The same for a message with one "%s" and the text that replaces it.
[[noreturn]] void sys_fatal_with(std::string_view message, std::string_view name);
// A read of the input that failed with `err` (an errno value): its message
// with the system's reason, and the end of the run.
[[noreturn]] void sys_read_failed(int err);

// Standard output, written with write(2) from the program's own buffer.
// Results are buffered and flushed only when the program may wait for input,
// before anything goes to standard error, and at the end.  An interrupted
// write is retried and a descriptor that would block is waited for, so a
// signal or a non-blocking descriptor loses or doubles nothing.  Any other
// failure reports the system's reason once and ends the run with status 2.
void out_text(std::string_view text);
void out_flush();
// Where `n` more bytes fit at the end of standard output's buffer, or null
// when fewer do (then out_text, which flushes exactly when it must);
// out_advance(k) takes the first k of them as written.  Nothing may be
// written to either stream in between.
char* out_room(std::size_t n);
void out_advance(std::size_t k);

// Ending the run.  The real program and the fuzzing harness alike end every
// run here; `vemo_main` catches the request, flushes and returns the status.
struct vemo_exit_request {
    int status;
};
[[noreturn]] void vemo_exit(int status);

// The last handler.  Runs body(context) and turns every way it ends into an
// exit status: 0 when it returns, the status of a vemo_exit, and 2 after a
// one-line message for any exception (out of memory or another), so that
// none leaves the program.
int vemo_guarded(void (*body)(void*), void* context);

// Allocation seam: every heap block of the calculator's own state comes from
// here.  `vemo_alloc_budget` is the number of allocations that may still
// succeed; negative means no limit.  Tests set it to make a path fail.
extern long vemo_alloc_budget;
void* vemo_alloc(std::size_t size);
void* vemo_realloc(void* p, std::size_t size);
void vemo_free(void* p);

// A standard-library allocator over the seam, for containers of the
// calculator's own state: a refused allocation throws std::bad_alloc, which
// the last handler reports as "vemo: out of memory" with status 2.
template <class T>
struct vemo_allocator {
    using value_type = T;
    vemo_allocator() = default;
    template <class U>
    vemo_allocator(const vemo_allocator<U>&) {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        void* p = vemo_alloc(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) { vemo_free(p); }
    template <class U>
    bool operator==(const vemo_allocator<U>&) const { return true; }
};

// Input and output seams: every read of an input descriptor goes through
// vemo_read, every write of standard output and standard error through
// vemo_write.  A fault makes the call after `countdown` more calls fail once
// with `error`, as the system call would; a negative countdown never fails.
struct vemo_fault {
    long countdown = -1;
    int error = 0;
};
extern vemo_fault vemo_read_fault;
extern vemo_fault vemo_write_fault;
// Whether this call is the one that fails; errno is then set to its error.
bool vemo_fault_now(vemo_fault& fault);
long vemo_read(int fd, void* buffer, std::size_t size);
// Waits until `fd` has bytes to read (or its end, or an error for the read
// to report): a descriptor that another program left non-blocking answers
// a read with EAGAIN instead of waiting.
void vemo_wait_readable(int fd);
long vemo_write(int fd, const void* buffer, std::size_t size);

// A run's start: the streams are looked at.  Its finish: the last flush;
// returns `status`, or 2 when standard output could not be written.  The
// reset puts the layer back into its start-up state: the output buffer and
// the seams.
void sys_start();
int sys_finish(int status);
void sys_reset();
