// Statement grammar, parsed by a hand-written shift-reduce automaton.
//
// The grammar, loosest binding first:
//
//   input     : (empty) | input statement '\n' | input command '\n'
//             | input command statement '\n' | input statement command '\n'
//             | input command statement command '\n' | input error '\n'
//   command   : COMMAND
//   statement : expr | VAR '=' expr
//   expr      : (empty) | '_' | '(' expr ')' | expr OPADD expr
//             | expr OPMUL expr | expr OPPOW expr | OPPRE expr | VAR | NUMBER
//
// OPADD < OPMUL < OPPOW, all left-associative; OPPRE binds tightest.  A
// COMMAND at the start of a line begins a leading command, and a newline after
// a leading command ends a command-only line.
//
// The stack holds one slot per grammar symbol, exactly as an LALR(1) parser
// with default reductions would; the symbol on top names the state, and the
// line's start is always the stack's second slot.  What the user sees
// depends on when each action runs relative to the reading of tokens, since
// the scanner parses numbers into `output` and commands change the mode in
// which later numbers are read.  So the single lookahead is fetched only by
// `peek()`, and only in the states that need it to decide:
//   - reduced without a lookahead: command, NUMBER, '_', ')', prefix, power,
//     a VAR that does not begin a statement, and the line productions;
//   - decided by the lookahead: empty expr, sums, products, statements,
//     assignments, and a VAR that begins a statement ('=' or not).
#include "grammar.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "commands.h"
#include "num.h"
#include "output.h"
#include "sys.h"
#include "vars.h"

namespace {

// Grammar symbols as they sit on the stack.
enum sym : unsigned char {
    S_BASE,   // the bottom slot, below the first `input`
    S_INPUT,
    S_CMD,    // command
    S_STMT,   // statement
    S_EXPR,
    S_ERROR,
    T_COMMAND,
    T_OPADD,
    T_OPMUL,
    T_OPPOW,
    T_OPPRE,
    T_VAR,
    T_NUMBER,
    T_NL,
    T_EQ,
    T_UNDERSCORE,
    T_LPAREN,
    T_RPAREN,
    T_END,    // end of input; never on the stack
    T_UNDEF,  // any other character; no production takes it
    T_NONE,   // the lookahead while none has been read
};

// Terminal symbol of each token code: characters 0..255, then the named
// tokens.  Codes outside the table are the end of input (negative) or no
// terminal of the grammar.
constexpr auto terminals = [] {
    std::array<sym, NUMBER + 1> t{};
    t.fill(T_UNDEF);
    t[0] = T_END;
    t['\n'] = T_NL;
    t['='] = T_EQ;
    t['_'] = T_UNDERSCORE;
    t['('] = T_LPAREN;
    t[')'] = T_RPAREN;
    t[COMMAND] = T_COMMAND;
    t[OPADD] = T_OPADD;
    t[OPMUL] = T_OPMUL;
    t[OPPOW] = T_OPPOW;
    t[OPPRE] = T_OPPRE;
    t[VAR] = T_VAR;
    t[NUMBER] = T_NUMBER;
    return t;
}();

[[gnu::always_inline]] inline sym classify(int code) {
    if (static_cast<unsigned>(code) <= NUMBER) [[likely]]
        return terminals[static_cast<unsigned>(code)];
    return code < 0 ? T_END : T_UNDEF;
}

// Sets of terminals, one bit each.
using symbols = std::uint32_t;
static_assert(T_UNDEF < 32);
constexpr symbols bit(sym t) { return symbols{1} << t; }
constexpr bool in(symbols set, sym t) { return (set >> t) & 1u; }
constexpr symbols operand_start = bit(T_OPPRE) | bit(T_VAR) | bit(T_NUMBER) | bit(T_UNDERSCORE) | bit(T_LPAREN);
constexpr symbols infix_ops = bit(T_OPADD) | bit(T_OPMUL) | bit(T_OPPOW);
constexpr symbols all_symbols = bit(T_UNDEF) * 2 - 1;

[[gnu::always_inline]] inline bool infix(sym t) { return in(infix_ops, t); }

// How tightly each infix operator binds; 0 for every other symbol.  Between
// two infix operators the parser shifts the right one when it binds tighter
// than the left one, and reduces the left one otherwise (left association).
constexpr auto binding = [] {
    std::array<unsigned char, T_UNDEF + 1> t{};
    t[T_OPADD] = 1;
    t[T_OPMUL] = 2;
    t[T_OPPOW] = 3;
    return t;
}();

// The same as a set for each symbol below an expression: the lookaheads
// before which a sum or product below reduces, those that do not bind
// tighter than it (one load on the hot path).  Empty for every other symbol.
constexpr auto reduces_before = [] {
    std::array<symbols, T_UNDEF + 1> t{};
    for (sym left : {T_OPADD, T_OPMUL})
        for (int right = 0; right <= T_UNDEF; ++right)
            if (binding[right] <= binding[left]) t[left] |= bit(static_cast<sym>(right));
    return t;
}();

// The states that decide by their lookahead alone: the tokens each one
// shifts, those for which it first reduces an empty expression (the omitted
// operand), and, for every other token, a syntax error.
enum table_state : unsigned char {
    P_LINE,            // the start of a line
    P_LEADING_CMD,     // after a command at the start of a line
    P_TRAILING_CMD,    // after a command that follows a statement
    P_STATEMENT,       // after a complete statement
    P_ERROR,           // a line abandoned after a syntax error
    P_OPERAND,         // after an infix or prefix operator, '(' or '='
};
struct table_row {
    symbols shifts;
    symbols empty_operand;
};
constexpr table_row state_table[] = {
    {bit(T_COMMAND) | operand_start, infix_ops | bit(T_NL)},        // P_LINE
    {bit(T_NL) | operand_start, all_symbols & ~(bit(T_NL) | operand_start)},  // P_LEADING_CMD
    {bit(T_NL), 0},                                                  // P_TRAILING_CMD
    {bit(T_COMMAND) | bit(T_NL), 0},                                 // P_STATEMENT
    {bit(T_NL), 0},                                                  // P_ERROR
    {operand_start, all_symbols & ~operand_start},                   // P_OPERAND
};

struct slot {
    sym s;
    YYSTYPE v;
};

// Storage of the parse stack: its first yyinitdepth entries are its own,
// more come from the heap, doubling up to yymaxdepth.
struct stack_storage {
    slot own[yyinitdepth];
    slot* base = own;
    int capacity = yyinitdepth;

    stack_storage() = default;
    stack_storage(const stack_storage&) = delete;
    stack_storage& operator=(const stack_storage&) = delete;
    ~stack_storage() {
        if (base != own) vemo_free(base);
    }
    slot* last() { return base + capacity - 1; }
};

// Called when a push has filled the stack: grows it and returns the new top,
// or null when it is at its maximum or the memory cannot be had.
slot* grow_stack(stack_storage& st, slot* top) {
    if (st.capacity >= yymaxdepth) return nullptr;
    int grown = st.capacity * 2 < yymaxdepth ? st.capacity * 2 : yymaxdepth;
    auto* p = static_cast<slot*>(vemo_alloc(sizeof(slot) * static_cast<std::size_t>(grown)));
    if (!p) return nullptr;
    auto used = static_cast<std::size_t>(top - st.base + 1);
    std::memcpy(static_cast<void*>(p), st.base, sizeof(slot) * used);
    if (st.base != st.own) vemo_free(st.base);
    st.base = p;
    st.capacity = grown;
    return p + used - 1;
}

YYSTYPE value_of(const num& n) {
    YYSTYPE v;
    v.n = n;
    return v;
}

// How a step ends: the parse goes on, a syntax error is to be handled, or
// the parse ends with yyparse's result.
enum outcome : int {
    GO_ON = -1,
    SYNTAX_ERROR = -2,
    ACCEPTED = parse_accepted,
    ENDED_IN_LINE = parse_ended_in_line,
    EXHAUSTED = parse_exhausted,
};

// The parser's state for one run of yyparse.  The stack's storage and the
// lookahead token are written through pointers by the stack's growth and the
// scanner, so they stand beside the record, which then can live in
// registers.
struct parser {
    stack_storage& store;
    token& look;                // the lookahead token
    slot* sp = store.base;      // the top slot
    slot* full = store.last();  // a push that reaches it leaves no free slot
    slot* pair_room = full - 2; // below it, two pushes leave a free slot
    bool recovering = false;    // "syntax error" already reported on this line
    // The lookahead's terminal symbol, T_NONE while none has been read.
    sym lookahead = T_NONE;

    slot* line_start() const { return store.base + 1; }
};

// The steps below are inlined into yyparse, so that the parser's record
// stays in registers while it runs.

// The one place where the parser reads a token.
[[gnu::always_inline]] inline sym peek(parser& p) {
    if (p.lookahead == T_NONE) p.lookahead = classify(yylex_next<false>(p.look));
    return p.lookahead;
}

// Every push goes through here; a full stack ends the parse.
[[gnu::always_inline]] inline bool push(parser& p, sym s, const YYSTYPE& v) {
    ++p.sp;
    p.sp->s = s;
    p.sp->v = v;
    if (p.sp != p.full) return true;
    p.sp = grow_stack(p.store, p.sp);
    if (p.sp) {
        p.full = p.store.last();
        p.pair_room = p.full - 2;
        return true;
    }
    yyerror(msg::memory_exhausted);
    return false;
}

// Shifts the lookahead as the symbol `s`: itself, or for a number the
// expression it reduces to at once (shift_lookahead).
[[gnu::always_inline]] inline outcome shift(parser& p, sym s) {
    p.lookahead = T_NONE;
    return push(p, s, p.look.value) ? GO_ON : EXHAUSTED;
}

[[gnu::always_inline]] inline outcome shift_lookahead(parser& p, sym t) { return shift(p, t == T_NUMBER ? S_EXPR : t); }

// A reduction: the production's k symbols on top of the stack give way to
// the symbol it makes.  Only the empty one can fill the stack.
[[gnu::always_inline]] inline outcome reduce(parser& p, int k, sym s, const YYSTYPE& v) {
    if (k == 0) return push(p, s, v) ? GO_ON : EXHAUSTED;
    p.sp -= k - 1;
    p.sp->s = s;
    p.sp->v = v;
    return GO_ON;
}

// The omitted operand: the last result.
[[gnu::always_inline]] inline outcome reduce_empty_expr(parser& p) {
    output_get();
    return reduce(p, 0, S_EXPR, value_of(output));
}

[[gnu::always_inline]] inline outcome step_by_table(parser& p, table_state state) {
    const sym t = peek(p);
    const table_row& row = state_table[state];
    if (in(row.shifts, t)) return shift_lookahead(p, t);
    if (in(row.empty_operand, t)) return reduce_empty_expr(p);
    return SYNTAX_ERROR;
}

[[gnu::always_inline]] inline outcome step_line_start(parser& p) {
    const sym t = peek(p);
    if (t == T_END) return ACCEPTED;
    // A line of more than its newline shows its result; this is the one
    // place that raises the print request.
    if (t != T_NL) print_on();
    return step_by_table(p, P_LINE);
}

// A command: leading when it stands at the start of the line.
[[gnu::always_inline]] inline outcome step_command(parser& p) {
    return step_by_table(p, p.sp - 1 == p.line_start() ? P_LEADING_CMD : P_TRAILING_CMD);
}

// A variable: the target of an assignment when it begins a statement and
// '=' follows, an operand otherwise.  Only at a statement's start is the
// lookahead read.
[[gnu::always_inline]] inline outcome step_variable(parser& p) {
    const slot* line = p.line_start();
    const bool statement_start = p.sp - 1 == line || (p.sp - 2 == line && p.sp[-1].s == S_CMD);
    if (statement_start && peek(p) == T_EQ) return shift(p, T_EQ);
    num v;
    if (vars_get_own(p.sp[0].v.id, v)) v = output;
    return reduce(p, 1, S_EXPR, value_of(v));
}

// The productions that reduce without reading.
[[gnu::always_inline]] inline outcome step_underscore(parser& p) {
    output_get();
    return reduce(p, 1, S_EXPR, value_of(output));
}

[[gnu::always_inline]] inline outcome step_close_paren(parser& p) { return reduce(p, 3, S_EXPR, value_of(p.sp[-1].v.n)); }

[[gnu::always_inline]] inline outcome step_run_command(parser& p) {
    commands[static_cast<std::size_t>(p.sp[0].v.u8)]();
    return reduce(p, 1, S_CMD, YYSTYPE{});
}

// A line is complete: it prints, and collapses into `input`.
[[gnu::always_inline]] inline outcome step_line_end(parser& p) {
    if (p.sp[-1].s == S_ERROR) p.recovering = false;
    print();
    return reduce(p, static_cast<int>(p.sp - p.line_start()) + 1, S_INPUT, YYSTYPE{});
}

// Nothing binds tighter than power and prefix: they reduce without reading.
[[gnu::always_inline]] inline outcome reduce_power(parser& p) {
    return reduce(p, 3, S_EXPR, value_of(num_infix(p.sp[-2].v.n, p.sp[-1].v.u8, p.sp[0].v.n)));
}

[[gnu::always_inline]] inline outcome reduce_prefix(parser& p) { return reduce(p, 2, S_EXPR, value_of(num_prefix(p.sp[-1].v.u8, p.sp[0].v.n))); }

// Reduces the sums and products below the expression on top that the
// lookahead `t` does not bind tighter than, one after the other; none of
// them reads a token.  Returns the symbol below the expression then on top.
[[gnu::always_inline]] inline sym reduce_looser(parser& p, sym below, sym t) {
    while (in(reduces_before[below], t)) {
        p.sp -= 2;
        num& left = p.sp[0].v.n;
        const char op = p.sp[1].v.u8;
        const num right = p.sp[2].v.n;
        if (!num_infix_fast(left, op, right)) left = num_infix(left, op, right);
        below = p.sp[-1].s;
    }
    return below;
}

// The expression on top is complete (the lookahead `t` binds no tighter):
// it closes a parenthesis, an assignment or a statement.
[[gnu::always_inline]] inline outcome finish_expr(parser& p, sym below, sym t) {
    if (below == T_LPAREN) return t == T_RPAREN ? shift(p, t) : SYNTAX_ERROR;
    if (below == T_EQ) {
        vars_set_own(p.sp[-2].v.id, p.sp[0].v.n);
    } else {
        // The start of a statement: its value becomes the result.
        output = p.sp[0].v.n;
        output_push();
    }
    // Before a newline the statement, the newline shifted after it and the
    // line are reduced here, as the steps of P_STATEMENT and the line's end
    // would do them one after the other; with room on the stack the push of
    // the newline could not fill it, so nothing tells the two ways apart.
    if (t == T_NL && p.sp < p.pair_room) {
        p.lookahead = T_NONE;
        print();
        return reduce(p, static_cast<int>(p.sp - p.line_start()) + 1, S_INPUT, YYSTYPE{});
    }
    return reduce(p, below == T_EQ ? 3 : 1, S_STMT, YYSTYPE{});
}

// The operator `t` just read and a number after it, with room on the stack
// for both: the number is applied to the expression on top at once when the
// token after it does not bind tighter than `t`, which is what pushing both
// and reducing them would do, and else both are pushed.  Nothing can tell
// the two ways apart, since the pushes cannot fill the stack: the tokens are
// read and the arithmetic is done at the same moments.  Returns false when
// no number follows (the operator is pushed); else `t` becomes the new
// lookahead.
[[gnu::always_inline]] inline bool apply_number(parser& p, sym& t, sym& below) {
    YYSTYPE op;
    op.u8 = p.look.value.u8;
    p.lookahead = T_NONE;
    if (peek(p) != T_NUMBER) {
        push(p, t, op);
        return false;
    }
    const num number = p.look.value.n;
    p.lookahead = T_NONE;
    const sym next = peek(p);
    if (in(reduces_before[t], next)) {
        num& left = p.sp->v.n;
        if (!num_infix_fast(left, op.u8, number)) left = num_infix(left, op.u8, number);
        below = p.sp[-1].s;
    } else {
        push(p, t, op);
        push(p, S_EXPR, value_of(number));
        below = t;
    }
    t = next;
    return true;
}

// An expression on top.
[[gnu::always_inline]] inline outcome step_expr(parser& p) {
    sym below = p.sp[-1].s;
    if (below == T_OPPOW) return reduce_power(p);
    if (below == T_OPPRE) return reduce_prefix(p);
    sym t = peek(p);
    for (;;) {
        below = reduce_looser(p, below, t);
        if (!infix(t)) return finish_expr(p, below, t);
        // What is left below binds looser than the infix lookahead, which
        // therefore shifts.  A number after a sum or product operator is
        // taken in the same step, and its expression goes round again;
        // anything else is the next step's.
        if (t != T_OPPOW && p.sp < p.pair_room) {
            if (!apply_number(p, t, below)) return GO_ON;
            continue;
        }
        if (shift(p, t) == EXHAUSTED) return EXHAUSTED;
        if (t == T_OPPOW || peek(p) != T_NUMBER) return GO_ON;
        if (shift(p, S_EXPR) == EXHAUSTED) return EXHAUSTED;
        below = t;
        t = peek(p);
    }
}

// One step of the automaton, chosen by the symbol on top.
[[gnu::always_inline]] inline outcome step(parser& p) {
    switch (p.sp->s) {
    case S_INPUT: return step_line_start(p);
    case S_CMD: return step_command(p);
    case S_STMT: return step_by_table(p, P_STATEMENT);
    case S_ERROR: return step_by_table(p, P_ERROR);
    case T_OPADD:
    case T_OPMUL:
    case T_OPPOW:
    case T_OPPRE:
    case T_LPAREN:
    case T_EQ: return step_by_table(p, P_OPERAND);
    case T_VAR: return step_variable(p);
    case T_UNDERSCORE: return step_underscore(p);
    case T_RPAREN: return step_close_paren(p);
    case T_COMMAND: return step_run_command(p);
    case T_NL: return step_line_end(p);
    case S_EXPR: return step_expr(p);
    default: return SYNTAX_ERROR;
    }
}

// A syntax error is reported once per line; on a retry after recovery the
// offending token is thrown away (end of input ends the parse).  Then the
// line is abandoned back to its start and continues as `error`.
[[gnu::always_inline]] inline outcome recover(parser& p) {
    if (!p.recovering) {
        yyerror(msg::syntax_error);
    } else {
        if (p.lookahead == T_END) return ENDED_IN_LINE;
        p.lookahead = T_NONE;
    }
    p.recovering = true;
    p.sp = p.line_start();
    return push(p, S_ERROR, YYSTYPE{}) ? GO_ON : EXHAUSTED;
}

}  // namespace

parse_result yyparse() {
    stack_storage store;
    token look;
    parser p{store, look};
    p.sp->s = S_BASE;
    yylex_begin();
    outcome o = push(p, S_INPUT, YYSTYPE{}) ? GO_ON : EXHAUSTED;
    while (o == GO_ON) {
        o = step(p);
        if (o == SYNTAX_ERROR) o = recover(p);
    }
    return static_cast<parse_result>(o);
}

