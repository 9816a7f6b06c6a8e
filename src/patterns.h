// The token scanner: input text, from a stream read one line at a time or
// from a text in memory, becomes tokens for the grammar.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "num.h"
#include "output.h"
#include "sys.h"

enum yytokentype {
    COMMAND = 258,  // u8: command letter index 0..25
    OPADD = 259,    // u8: + - |
    OPMUL = 260,    // u8: * / % &
    OPPOW = 261,    // u8: ^
    OPPRE = 262,    // u8: ~ or the function letter after @
    VAR = 263,      // id: the variable table's copy of the name
    NUMBER = 264,   // n: a copy of `output` after reading the number
};

// The value of the last token.  Only the member named for the token is
// written.
union YYSTYPE {
    char u8;
    char* id;
    num n;
    YYSTYPE() : u8(0) {}
};

extern YYSTYPE yylval;
// The text of the last token: yyleng characters.  A zero byte follows it
// where something reads it as a string (a variable's name, a number that
// num_parse reads), not after a one-character token or a number whose value
// the scanner takes on the way.
extern char* yytext;
extern int yyleng;
extern FILE* yyin;

using yy_size_t = std::uint64_t;

// A text being scanned: a stream's buffer, or a text in memory.
struct yy_buffer_state {
    char* text;           // capacity + 2 bytes
    yy_size_t capacity;   // characters, not counting the two end bytes
    yy_size_t count;      // characters held; two zero bytes follow them
    yy_size_t pos;        // where scanning resumes
    bool owned;           // the scanner frees the text with the buffer
    FILE* stream;         // refilled from here when `refill`
    bool refill;
    bool eof_pending;     // the stream ended inside a token
    bool holding;         // text[pos] is a token terminator covering `hold`
    char hold;
    // text[p, newline_free) holds no newline, for every p from where the last
    // failed search for one began; scanning only moves forward, so a comment
    // that starts later need not look there again.
    yy_size_t newline_free;
};
using YY_BUFFER_STATE = yy_buffer_state*;

// The buffer being scanned; null before the first token.
extern YY_BUFFER_STATE yy_current_buffer;

int yylex();

// What a character at the start of a token means to `yylex_next`: the code of
// a token of that one character with its operator value or command index
// (-1: none), yy_skip for a character scanning passes over, NUMBER with the
// digit value (99 for ',' and '.') for a character of a number, yy_at for
// '@', 0 for any other token that only yylex can scan.
struct yy_start_char {
    std::int16_t code;
    std::int16_t value;
};
inline constexpr std::int16_t yy_skip = -1;
inline constexpr std::int16_t yy_at = -2;
extern const std::array<yy_start_char, 256> yy_start_chars;
// What a character means inside a number: its digit value (0 to 15), 98 for
// the other characters of a number ('.' and ','), 99 for one that ends it.
extern const std::array<std::uint8_t, 256> yy_number_digits;

// The rest of yylex, for the tokens that `yylex_next` leaves to it.
int yylex_rest();
// yylex_rest for a caller that reads no token text: the character after the
// token is put back at once, so the buffer never holds a zero byte in its
// text between two tokens.
int yylex_rest_untexted();
// Puts back the character that the zero byte after `yytext` covers.
void yylex_untext();
// Makes the stream buffer when there is none yet, as the first token would:
// from then on yy_current_buffer is never null.
void yylex_begin();

// The next token, as yylex returns it.  The commonest tokens (one character
// that nothing can extend, an integer-mode number of at most 15 digits ended
// inside the buffer) are taken straight from the buffer here, in the caller;
// every other token is yylex_rest's.  The parser takes tokens with
// `for_parser` true: it reads neither `yytext` nor `yyleng`, so these two are
// left as they were and no zero byte is left in the text (the parser puts
// back the one that a yylex before it may have left, with yylex_untext); and
// these tokens leave the print request to the parser, which raises it for
// the first token of every line that is not its newline.  The parser calls
// yylex_begin first, so these calls always have a buffer.
template <bool for_parser = false>
inline int yylex_next() {
    constexpr auto rest = for_parser ? yylex_rest_untexted : yylex_rest;
    yy_buffer_state* b = yy_current_buffer;
    if constexpr (!for_parser) {
        if (!b) return rest();
    }
    char* s = b->text;
    yy_size_t pos = b->pos;
    if constexpr (!for_parser) {
        if (b->holding) {
            s[pos] = b->hold;
            b->holding = false;
        }
    }
    // The character at `count` is one of the zero bytes after the text,
    // which is left to yylex_rest.
    yy_start_char one = yy_start_chars[static_cast<unsigned char>(s[pos])];
    while (one.code == yy_skip) one = yy_start_chars[static_cast<unsigned char>(s[++pos])];
    b->pos = pos;
    if (one.code == NUMBER) {
        if (output.type == NUM_FLOAT) return rest();
        const auto radix = static_cast<unsigned>(output.base);
        const yy_size_t limit = pos + 16;
        yy_size_t p = pos;
        std::uint64_t acc = 0;
        unsigned d;
        while ((d = yy_number_digits[static_cast<unsigned char>(s[p])]) < radix) {
            acc = acc * radix + d;
            if (++p == limit) return rest();
        }
        // A character of the number that is no digit of the base, or the
        // zero byte at `count`, leaves it to yylex_rest.
        if (d != 99 || p == b->count) return rest();
        // Its value is known, so nothing reads its text: it gets no zero byte.
        b->pos = p;
        if constexpr (!for_parser) {
            yytext = s + pos;
            yyleng = static_cast<int>(p - pos);
        }
        output.val = static_cast<std::uint32_t>(acc);
        yylval.n = output;
        return NUMBER;
    }
    if (one.code <= 0) {
        // '@' and a lower-case letter inside the buffer: a function, taken
        // here for the parser (yylex_rest takes it with its text).
        if constexpr (for_parser) {
            const char letter = s[pos + 1];
            if (one.code == yy_at && letter >= 'a' && letter <= 'z' && pos + 1 < b->count) {
                yylval.u8 = letter;
                b->pos = pos + 2;
                return OPPRE;
            }
        }
        return rest();
    }
    // Nothing reads the text of a one-character token, so it is left without
    // a zero byte after it.
    if (one.value >= 0) yylval.u8 = static_cast<char>(one.value);
    b->pos = pos + 1;
    if constexpr (!for_parser) {
        yytext = s + pos;
        yyleng = 1;
    }
    return one.code;
}
YY_BUFFER_STATE yy_scan_buffer(char* base, yy_size_t size);
void yy_switch_to_buffer(YY_BUFFER_STATE b);
void yy_delete_buffer(YY_BUFFER_STATE b);
YY_BUFFER_STATE yy_create_buffer(FILE* file, int size);
int yywrap();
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
