// The token scanner: input text, from a stream read one line at a time or
// from a text in memory, becomes tokens for the grammar.
#pragma once

#include <cstdint>
#include <cstdio>

#include "num.h"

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
extern char* yytext;
extern int yyleng;
extern FILE* yyin;

using yy_size_t = std::uint64_t;
struct yy_buffer_state;
using YY_BUFFER_STATE = yy_buffer_state*;

int yylex();
YY_BUFFER_STATE yy_scan_buffer(char* base, yy_size_t size);
void yy_switch_to_buffer(YY_BUFFER_STATE b);
void yy_delete_buffer(YY_BUFFER_STATE b);
YY_BUFFER_STATE yy_create_buffer(FILE* file, int size);
int yywrap();
[[noreturn]] void yy_fatal_error(const char* msg);

// Back to the state before the first call: no buffer, `yyin` unset, nothing
// read ahead.
void yylex_reset();

// Introspection for tests: the capacity of the current buffer.
yy_size_t yy_buffer_capacity();
