// The token scanner: input text, from a stream read one line at a time or
// from a text in memory, becomes tokens for the grammar.  A token is a plain
// value: its code, its text (a view into the buffer being scanned) and its
// value.  Nothing is written into a buffer's text but what a fill brings in.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "num.h"
#include "output.h"

enum yytokentype {
    COMMAND = 258,  // u8: command letter index 0..25
    OPADD = 259,    // u8: + - |
    OPMUL = 260,    // u8: * / % &
    OPPOW = 261,    // u8: ^
    OPPRE = 262,    // u8: ~ or the function letter after @
    VAR = 263,      // id: the variable table's copy of the name
    NUMBER = 264,   // n: a copy of `output` after reading the number
};

// The value of a token.  Only the member named for the token is meaningful.
union YYSTYPE {
    char u8;
    char* id;
    num n;
    YYSTYPE() : u8(0) {}
};

// One token.  Its text stays valid until the next token is asked for.  Its
// value is meaningful only in the member named for its code (see
// yytokentype); character tokens carry none.
struct token {
    int code = 0;           // 0 at the end of the input (and for a zero byte)
    std::string_view text;  // empty at the end of the input
    YYSTYPE value;
};

using yy_size_t = std::uint64_t;

// A text being scanned: a stream's buffer, or a text in memory.
struct yy_buffer_state {
    char* text = nullptr;     // capacity + 2 bytes
    yy_size_t capacity = 0;   // characters, not counting the two end bytes
    yy_size_t count = 0;      // characters held; two zero bytes follow them
    yy_size_t pos = 0;        // where scanning resumes
    FILE* stream = nullptr;   // where a stream buffer is filled from
    bool from_stream = false; // a stream buffer: its text is the scanner's, freed
                              // with it, and refilled from `stream`
    bool eof_pending = false; // the stream ended inside a token
    // text[p, newline_free) holds no newline, for every p from where the last
    // failed search for one began; scanning only moves forward, so a comment
    // that starts later need not look there again.
    yy_size_t newline_free = 0;
};
using YY_BUFFER_STATE = yy_buffer_state*;

// The scanner's state: the buffer being scanned, the stream buffer it made
// (and deletes), the stream that buffer reads, and what `yylex` last handed
// its caller.  A reset is an assignment of a new record.
struct scanner {
    yy_buffer_state* current = nullptr;  // null before the first token
    yy_buffer_state* stream = nullptr;
    FILE* in = nullptr;  // standard input when still unset at the first token
    // A zero byte of the input was scanned: it ends the input as its end
    // does, so what follows it is never read.
    bool zero_byte = false;
    // The last token of yylex: its text and length, and its value (only the
    // member named for the token is written, as it is returned).
    const char* text = nullptr;
    int leng = 0;
    YYSTYPE lval;
};
extern scanner yy_scanner;

// The names by which the grammar's interface knows the scanner's state.
inline FILE*& yyin = yy_scanner.in;
inline YYSTYPE& yylval = yy_scanner.lval;
inline const char*& yytext = yy_scanner.text;
inline int& yyleng = yy_scanner.leng;

// The next token's code; its text and value are left in yytext, yyleng and
// yylval.
int yylex();

// What a character at the start of a token means to `yylex_next`: the code of
// a token of that one character with its operator value or command index
// (-1: none), or one of the codes below 1: yy_number for a character of a
// number, yy_skip for a character scanning passes over, yy_at for '@', 0 for
// any other token that only yylex_rest can scan.
struct yy_start_char {
    std::int16_t code;
    std::int16_t value;
};
inline constexpr std::int16_t yy_number = -1;
inline constexpr std::int16_t yy_skip = -2;
inline constexpr std::int16_t yy_at = -3;
extern const std::array<yy_start_char, 256> yy_start_chars;
// What a character means inside a number: its digit value (0 to 15), 98 for
// the other characters of a number ('.' and ','), 99 for one that ends it.
extern const std::array<std::uint8_t, 256> yy_number_digits;
inline constexpr std::uint8_t yy_number_end = 99;

// In an integer mode a text of at most this many digits of the current base
// cannot reach 2^63, so its value accumulated in 64 bits has exactly the low
// 32 bits that num_parse gives it.
inline constexpr yy_size_t yy_exact_digits = 15;

// The digit loop of every number: the digits of `radix` from s[p] on, at
// most yy_exact_digits of them, accumulated into `acc`; `p` ends where it
// stopped.  Returns what the character there means inside a number (see
// yy_number_digits): yy_number_end when the number ends there (the zero byte
// at the end of a buffer among them).
inline unsigned yy_digits(const char* s, yy_size_t& p, unsigned radix, std::uint64_t& acc) {
    const yy_size_t limit = p + yy_exact_digits;
    unsigned d;
    while ((d = yy_number_digits[static_cast<unsigned char>(s[p])]) < radix) {
        acc = acc * radix + d;
        if (++p == limit) return yy_number_digits[static_cast<unsigned char>(s[p])];
    }
    return d;
}

// The function rule: '@' at s[at] and a lower-case letter after it make a
// prefix operator whose value is the letter.  The caller has made sure that
// s[at + 1] is a character of the input.
inline bool yy_function(const char* s, yy_size_t at, token& t) {
    const char letter = s[at + 1];
    if (letter < 'a' || letter > 'z') return false;
    t.code = OPPRE;
    t.text = std::string_view(s + at, 2);
    t.value.u8 = letter;
    return true;
}

// The tokens that `yylex_next` leaves to it: every token that needs more
// than its first character to be decided, comments, refills, the end of the
// input, and the numbers that are not simple.
int yylex_rest(yy_buffer_state* b, token& t);
// A number in float mode from b->pos, in one pass: its digits' value and
// where its point stands are taken on the way.  A plain decimal text (at
// most 15 digits and one point, see num_plain_decimal) ended inside the
// buffer is converted from them at once; any other text of digits and
// points is num_parse_decimal's; a text that goes on with other characters
// of a number, or to the end of the buffer, is read as every number is.
int yylex_float(yy_buffer_state* b, token& t);
// Makes the stream buffer current when no buffer is, as the first token
// would: from then on yy_scanner.current is never null for yylex_next.
void yylex_begin();

// The next token, into `t`; returns its code.  The one definition of
// scanning, inline in the parser (into its lookahead token) and behind
// yylex.  The commonest tokens (one character that
// nothing can extend, an integer-mode number of at most yy_exact_digits
// digits ended inside the buffer, a function) are taken straight from the
// buffer here; every other token is yylex_rest's.  yylex_begin must have
// run.  Without `with_text` (for the parser, which reads only the code it
// returns and the value) the tokens taken here leave `t.code` and `t.text`
// as they were.
template <bool with_text = true>
inline int yylex_next(token& t) {
    yy_buffer_state* b = yy_scanner.current;
    const char* s = b->text;
    yy_size_t pos = b->pos;
    // The character at `count` is one of the zero bytes after the text,
    // which is left to yylex_rest.
    yy_start_char one = yy_start_chars[static_cast<unsigned char>(s[pos])];
    while (one.code == yy_skip) one = yy_start_chars[static_cast<unsigned char>(s[++pos])];
    // The rest of the tokens, from the first character that is not skipped.
    auto rest = [&] {
        b->pos = pos;
        return yylex_rest(b, t);
    };
    if (one.code > 0) {
        // The value is meaningful only for the codes that carry one.
        t.value.u8 = static_cast<char>(one.value);
        b->pos = pos + 1;
        if constexpr (!with_text) return one.code;
        t.text = std::string_view(s + pos, 1);
        return t.code = one.code;
    }
    if (one.code == yy_number) {
        if (output.type == NUM_FLOAT) {
            b->pos = pos;
            return yylex_float(b, t);
        }
        std::uint64_t acc = 0;
        yy_size_t end = pos;
        // A character of the number that is no digit of the base, a digit
        // past the bound or the zero byte at `count` leave it to yylex_rest.
        if (yy_digits(s, end, static_cast<unsigned>(output.base), acc) != yy_number_end || end == b->count)
            return rest();
        b->pos = end;
        // The record is read and written whole, in one move each: a part
        // written and the whole read back at once would wait for the write.
        num n = output;
        n.val = static_cast<std::uint32_t>(acc);
        output = n;
        // A branch that is never taken on the usual short numbers costs
        // less than merging the flag in on every one.
        if (acc >> 32) [[unlikely]]
            num_sticky.wrapped = true;
        t.value.n = n;
        if constexpr (!with_text) return NUMBER;
        t.text = std::string_view(s + pos, end - pos);
        return t.code = NUMBER;
    }
    if (one.code == yy_at && pos + 1 < b->count && yy_function(s, pos, t)) {
        b->pos = pos + 2;
        return OPPRE;
    }
    return rest();
}

YY_BUFFER_STATE yy_scan_buffer(char* base, yy_size_t size);
void yy_switch_to_buffer(YY_BUFFER_STATE b);
void yy_delete_buffer(YY_BUFFER_STATE b);
YY_BUFFER_STATE yy_create_buffer(FILE* file, int size);
[[noreturn]] void yy_fatal_error(const char* msg);

// Back to the state before the first call: no buffer, `yyin` unset, nothing
// read ahead.
void yylex_reset();

// How many characters the buffer of standard input holds after the end of
// the last line the scanner has taken (the line of the character before
// where scanning resumes, or of the one there when none was taken): the
// line source may hand over several lines in one fill, and these are what a
// reader of one line at a time would not have read yet.
yy_size_t yy_held_after_line();

// Introspection for tests: the capacity of the current buffer.
yy_size_t yy_buffer_capacity();
