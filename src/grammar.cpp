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
// with default reductions would, and the automaton's state is read off its top
// entries.  What the user sees depends on when each action runs relative to
// the reading of tokens, since the scanner parses numbers into `output` and
// commands change the mode in which later numbers are read.  So the single
// lookahead is fetched only by `peek()`, and only in the states that need it
// to decide:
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

int yychar = yyempty;

void dbg(const char*) {}
void yydestruct(const char*, int, YYSTYPE*) {}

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

sym classify(int code) {
    if (static_cast<unsigned>(code) <= NUMBER) [[likely]]
        return terminals[static_cast<unsigned>(code)];
    return code < 0 ? T_END : T_UNDEF;
}

bool begins_operand(sym t) {
    return t == T_OPPRE || t == T_VAR || t == T_NUMBER || t == T_UNDERSCORE || t == T_LPAREN;
}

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

// The same as one bit set per left operator: bit t of shifts_over[left] is
// set when the symbol t binds tighter than `left` (one load on the hot path).
constexpr auto shifts_over = [] {
    static_assert(T_UNDEF < 32);
    std::array<std::uint32_t, T_UNDEF + 1> t{};
    for (int left = 0; left <= T_UNDEF; ++left)
        for (int right = 0; right <= T_UNDEF; ++right)
            if (binding[right] > binding[left]) t[left] |= std::uint32_t{1} << right;
    return t;
}();

bool infix(sym t) { return t == T_OPADD || t == T_OPMUL || t == T_OPPOW; }

struct slot {
    sym s;
    YYSTYPE v;
};

// Storage of the parse stack: its first yyinitdepth entries are its own,
// more come from the heap, doubling up to yymaxdepth.  The parser keeps the
// top of the stack in a local pointer; only growing touches this record.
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

}  // namespace

int yyparse() {
    stack_storage store;
    slot* sp = store.base;      // the top slot: the bottom one to begin with
    sp->s = S_BASE;
    slot* full = store.last();  // a push that reaches it leaves no free slot
    bool recovering = false;      // "syntax error" already reported on this line
    // The lookahead: its token code (yyempty: none read) and terminal
    // symbol, kept here while the parse runs and left in `yychar` when it
    // ends, however it ends.
    int ch = yyempty;
    sym lookahead = T_END;
    token look;
    struct publish {
        int& ch;
        ~publish() { yychar = ch; }
    } published{ch};
    yylex_begin();

    // The one place where the parser reads a token.
    auto peek = [&] {
        if (ch == yyempty) {
            ch = yylex_next(look);
            lookahead = classify(ch);
        }
        return lookahead;
    };

    // Every push goes through here; a full stack ends the parse.
    auto push = [&](sym s, const YYSTYPE& v) {
        ++sp;
        sp->s = s;
        sp->v = v;
        if (sp != full) return true;
        sp = grow_stack(store, sp);
        if (sp) {
            full = store.last();
            return true;
        }
        yyerror(msg::memory_exhausted);
        return false;
    };
    auto shift = [&](sym t) {
        ch = yyempty;
        if (t == T_NUMBER) {  // a number reduces at once to its value
            dbg("num");
            t = S_EXPR;
        }
        return push(t, look.value);
    };
    // A reduction: the production's k symbols on top of the stack give way
    // to the symbol it makes.  Only the empty one can fill the stack.
    auto reduce = [&](int k, sym s, const YYSTYPE& v) {
        if (k == 0) return push(s, v);
        sp -= k - 1;
        sp->s = s;
        sp->v = v;
        return true;
    };
    auto reduce_empty_expr = [&] {
        dbg("non");
        output_get();
        return reduce(0, S_EXPR, value_of(output));
    };
    // Whether the top slot begins a statement: it stands at the start of a
    // line or right after a leading command.
    auto at_statement_start = [&] {
        return sp[-1].s == S_INPUT || (sp[-1].s == S_CMD && sp[-2].s == S_INPUT);
    };

    if (!push(S_INPUT, YYSTYPE{})) return 2;

    for (;;) {
        bool ok = true;
        bool error = false;
        switch (sp->s) {
        case S_INPUT: {  // start of a line
            sym t = peek();
            if (t == T_END) return 0;
            // A line of more than its newline shows its result; this is the
            // one place that raises the print request.
            if (t != T_NL) print_on();
            if (t == T_COMMAND || begins_operand(t))
                ok = shift(t);
            else if (infix(t) || t == T_NL)
                ok = reduce_empty_expr();
            else
                error = true;
            break;
        }
        case S_CMD:
            if (sp[-1].s == S_INPUT) {  // leading command
                sym t = peek();
                if (t == T_NL || begins_operand(t))
                    ok = shift(t);
                else
                    ok = reduce_empty_expr();
            } else {  // trailing command
                if (peek() == T_NL)
                    ok = shift(T_NL);
                else
                    error = true;
            }
            break;
        case S_STMT: {
            sym t = peek();
            if (t == T_COMMAND || t == T_NL)
                ok = shift(t);
            else
                error = true;
            break;
        }
        case S_ERROR:
            if (peek() == T_NL)
                ok = shift(T_NL);
            else
                error = true;
            break;
        case T_OPADD:
        case T_OPMUL:
        case T_OPPOW:
        case T_OPPRE:
        case T_LPAREN:
        case T_EQ:  // an operand is due
            if (begins_operand(peek()))
                ok = shift(lookahead);
            else
                ok = reduce_empty_expr();
            break;
        case T_VAR:
            if (at_statement_start() && peek() == T_EQ) {
                ok = shift(T_EQ);
            } else {
                dbg("var");
                num v;
                if (vars_get(sp[0].v.id, v)) v = output;
                ok = reduce(1, S_EXPR, value_of(v));
            }
            break;
        case T_UNDERSCORE:
            dbg("unl");
            output_get();
            ok = reduce(1, S_EXPR, value_of(output));
            break;
        case T_RPAREN: {
            dbg("par");
            ok = reduce(3, S_EXPR, value_of(sp[-1].v.n));
            break;
        }
        case T_COMMAND: {
            dbg("cmd");
            commands[static_cast<int>(sp[0].v.u8)]();
            ok = reduce(1, S_CMD, YYSTYPE{});
            break;
        }
        case T_NL: {  // a line is complete
            int n = 1;
            while (sp[-n].s != S_INPUT) ++n;
            if (sp[-1].s == S_ERROR) {
                dbg("lerr");
                recovering = false;
            } else {
                dbg(n == 2 ? (sp[-1].s == S_STMT ? "ls" : "lc")
                           : n == 3 ? (sp[-1].s == S_STMT ? "lcs" : "lsc") : "lcsc");
            }
            print();
            ok = reduce(n + 1, S_INPUT, YYSTYPE{});
            break;
        }
        case S_EXPR: {
            sym below = sp[-1].s;
            // Nothing binds tighter than power and prefix: they reduce
            // without reading.
            if (below == T_OPPOW || below == T_OPPRE) {
                num r;
                int k;
                if (below == T_OPPOW) {
                    dbg("opo");
                    r = num_infix(sp[-2].v.n, sp[-1].v.u8, sp[0].v.n);
                    k = 3;
                } else {
                    dbg("opr");
                    r = num_prefix(sp[-1].v.u8, sp[0].v.n);
                    k = 2;
                }
                ok = reduce(k, S_EXPR, value_of(r));
                break;
            }
            sym t = peek();
            for (;;) {
                // Sums and products that the lookahead does not bind tighter
                // than reduce one after the other in this step; none of them
                // reads another token.
                while ((below == T_OPMUL || below == T_OPADD) && !((shifts_over[below] >> t) & 1u)) {
                    dbg(below == T_OPADD ? "oad" : "omu");
                    sp -= 2;
                    num& left = sp[0].v.n;
                    const num right = sp[2].v.n;
                    // A sum of two integers of one type, the commonest step,
                    // is taken here.
                    if (sp[1].v.u8 == '+' && left.type == right.type && left.type != NUM_FLOAT)
                        left.val += right.val;
                    else
                        left = num_infix(left, sp[1].v.u8, right);
                    below = sp[-1].s;
                }
                // What is left below binds looser than an infix lookahead,
                // which therefore shifts.  A number after a sum or product
                // operator is taken in the same step, and its expression
                // goes round again; anything else is the next step's.
                if (!infix(t) || !(ok = shift(t)) || t == T_OPPOW || peek() != T_NUMBER) break;
                if (!(ok = shift(T_NUMBER))) break;
                below = t;
                t = peek();
            }
            if (!ok || infix(t)) break;
            if (below == T_LPAREN) {
                if (t == T_RPAREN)
                    ok = shift(t);
                else
                    error = true;
            } else if (below == T_EQ) {
                dbg("var");
                vars_set(sp[-2].v.id, sp[0].v.n);
                ok = reduce(3, S_STMT, YYSTYPE{});
            } else {  // statement start
                dbg("stm");
                output = sp[0].v.n;
                output_push();
                ok = reduce(1, S_STMT, YYSTYPE{});
            }
            break;
        }
        default:
            error = true;
            break;
        }
        if (!ok) return 2;
        if (!error) continue;

        // Syntax error: report it once per line; on a retry after recovery,
        // throw the offending token away (end of input ends the parse).  Then
        // abandon the line back to its start and continue it as `error`.
        if (!recovering) {
            yyerror(msg::syntax_error);
        } else {
            if (classify(ch) == T_END) return 1;
            yydestruct("Error: discarding", ch, &yylval);
            ch = yyempty;
        }
        recovering = true;
        while (sp->s != S_INPUT) {
            yydestruct("Error: popping", sp->s, &sp[0].v);
            sp -= 1;
        }
        if (!push(S_ERROR, YYSTYPE{})) return 2;
    }
}
