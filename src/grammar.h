// The statement grammar: parses and evaluates the whole input, one line at a
// time, running each production's action the moment it is recognised.
#pragma once

#include "patterns.h"

// The lookahead token's code when the last parse returned, or yyempty when
// none had been read.
extern int yychar;
inline constexpr int yyempty = -2;

// Parse stack limits: its first entries are the parser's own, more are
// allocated on demand, doubling up to the maximum.
inline constexpr int yyinitdepth = 200;
inline constexpr int yymaxdepth = 10000;

// 0: the input ended at the start of a line; 1: it ended inside a line, after
// "syntax error"; 2: "memory exhausted".
int yyparse();

// Back to the start-up state: no lookahead.
void grammar_reset();
