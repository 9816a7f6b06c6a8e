// Help and version texts.  Each line is plain text written as it stands: the
// '%' of the precedence line and the backslash of the command forms are
// characters, not directives.  The words must stay exactly as they are, the
// misspellings ("explicitely", "Swithing", "vairables") included.
#include "arg1.h"

#include <cstring>
#include <string_view>

#include "sys.h"

arg1_counts arg1_written;

namespace {

void write_lines(const char* const* lines, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        out_text(lines[i]);
        out_text("\n");
    }
}

}  // namespace

void usage() {
    static constexpr const char* lines[] = {
        "Usage: vemo [-bodxnsfp] [FILE] | [-h] | [-V]",
        "       vemo -[bodxnsfp]e EXPR",
        "  -h --help    shows usage and exits",
        "  -V --version shows version info and exits",
        "  -b start in I/O mode binary",
        "  -o start in I/O mode octal",
        "  -d start in I/O mode decimal (default)",
        "  -x start in I/O mode hexadecimal",
        "  -n start in calculation mode unsigned (natural number)",
        "  -s start in calculation mode signed   (default)",
        "  -f start in calculation mode floating-point",
        "  -p toggle prompt",
        "  -e treat the rest of command line as expression",
        "",
        "Command line calculator for 32-bit integers and floats.",
        "Accepts the following constructs from stdin or input FILE if specified",
        "or directly as command line arguments after as -e EXPR:",
        "- math expressions built of .0-9a-f, _ $x |&+-*/^ @x ~ (), eg. 2*(2-5)",
        "  a-f are used for numbers in hexadecimal mode",
        "  _   is the result of the last operation",
        "- $[a-z0-9_]+ are user-defined variables",
        "- operator precedence: (), ~, ^, */%&, +-|",
        "- math functions @s @c @a @l @e @r: sin cos atan log exp sqrt",
        "- assignments to variables $x in form of $foo=expr",
        "- Commands",
        "- Compounds of statements and leading or trailing commands",
        "- whitespaces are ignored (not allowed within numbers)",
        "- Comments between # and end-of-line",
        "",
        "Incomplete expressions and assignments (desktop calculator workflow):",
        "  Missing numbers are replaced by _ (last result), e.g x=*(+2) means x=_*(_+2)",
        "  Unary minus is ~expr (tilde), -expr is interpreted as _-expr.",
        "",
        "Floating point support:",
        "  Floating-point numbers are accepted only in non-scientific form.",
        "  vemo stays in integer mode, until you explicitely switch to float mode",
        "  with command F, or implicitly enter a float-format number (e.g. 2.3)",
        "  as part of an expression. A division does NOT switch to float mode.",
        "  Operator ^ (power) switches to float if the 2nd operand is negative.",
        "  Swithing to float activates decimal I/O mode implicitly.",
        "",
        "Commands:",
        "  Single upper-case letters, same as the command line options, except V.",
        "  V prints all user-defined vairables with values.",
        "  Alternative forms: G .. Z, \\a .. z",
        "  Use command Q or ^D (EOF on Unix) or ^C (interrupt) to exit.",
        "",
        "See man vemo for more details.",
        "Report bugs to the vemo authors through the project's issue tracker.",
    };
    static_assert(std::size(lines) == 49);
    ++arg1_written.help;
    write_lines(lines, std::size(lines));
}

// VEMO_VERSION is the project version, handed in by the build.  The source
// tree and a CMake install carry the licence as LICENSE; the Debian package
// carries it as its copyright file, as Debian packages do.  The
// parentheses tell clang that the two literals are one line on purpose.
void version() {
    static constexpr const char* lines[] = {
        ("vemo " VEMO_VERSION),
        "",
        "Copyright (c) 2026 the vemo authors; distributed under the MIT License.",
        "Terms: the file LICENSE; in the Debian package /usr/share/doc/vemo/copyright.",
    };
    ++arg1_written.version;
    write_lines(lines, std::size(lines));
}

void arg1_eval(const char* arg1) {
    if (std::strstr(arg1, "-h") || std::strstr(arg1, "--help")) {
        usage();
        vemo_exit(0);
    }
    if (std::strstr(arg1, "-V") || std::strstr(arg1, "--version")) {
        version();
        vemo_exit(0);
    }
}
