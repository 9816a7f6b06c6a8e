// The statement grammar: parses and evaluates the whole input, one line at a
// time, running each production's action the moment it is recognised.
#pragma once

#include "patterns.h"

// Parse stack limits: its first entries are the parser's own, more are
// allocated on demand, doubling up to the maximum.
inline constexpr int yyinitdepth = 200;
inline constexpr int yymaxdepth = 10000;

// How a parse ends, yyparse's result.
enum parse_result : int {
    parse_accepted = 0,       // the input ended at the start of a line
    parse_ended_in_line = 1,  // it ended inside a line, after "syntax error"
    parse_exhausted = 2,      // "memory exhausted": the rest of the input is unread
};
parse_result yyparse();
// The grammar keeps nothing from one parse to the next: its record is
// yyparse's, so there is nothing to reset.
