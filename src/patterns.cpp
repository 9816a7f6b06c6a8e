// Token scanner.
//
// Longest match over the rules below, first rule winning a tie; every byte is
// taken by some rule.  A token is decided as soon as no rule can match a
// longer text, so the scanner reads a character past a token only when that
// character could extend it, and never reads past the newline of the line it
// is in.  A carriage return right before a newline is dropped, so CR LF
// ends a line as LF does; any other carriage return is a character token.
//
// Stream buffers are filled from the line source (lines.h) a line at a time,
// or the whole lines it already holds in a read-ahead block, at most 8192
// characters a fill; the characters of an unfinished token are moved to the
// front first,
// and the buffer doubles when a single token fills it.  Scanning of a token
// resumes where it stopped, so each character is examined once, except the
// first yy_exact_digits or fewer of a number that the inline yylex_next
// (patterns.h) left to yylex_rest.  A token's text is a view into the
// buffer; nothing is written into a buffer's text but what a fill brings.
#include "patterns.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "lines.h"
#include "output.h"
#include "sys.h"
#include "vars.h"

scanner yy_scanner;

namespace {

constexpr yy_size_t fill_max = 8192;
constexpr int stream_capacity = 16384;

// Character classes, one per rule that a character can begin.
enum cls : std::uint8_t {
    C_OTHER,    // passed on as itself
    C_COMMENT,  // '#'
    C_SKIP,     // ';' ' ' '\t'
    C_UPPER,    // A-Z: command
    C_BACKSL,   // '\\': command when a lower-case letter follows
    C_CMD,      // g-z: command
    C_ADD,      // + - |
    C_MUL,      // * / % &
    C_POW,      // ^
    C_TILDE,    // ~
    C_AT,       // '@': function when a lower-case letter follows
    C_DOLLAR,   // '$': variable when name characters follow
    C_NUM,      // 0-9 a-f . ,
    C_NEWLINE,
    C_CR,       // '\r': with a newline after it, the newline alone
};

constexpr auto classes = [] {
    std::array<std::uint8_t, 256> t{};
    t['#'] = C_COMMENT;
    t[';'] = t[' '] = t['\t'] = C_SKIP;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = C_UPPER;
    t['\\'] = C_BACKSL;
    for (int c = 'g'; c <= 'z'; ++c) t[c] = C_CMD;
    t['+'] = t['-'] = t['|'] = C_ADD;
    t['*'] = t['/'] = t['%'] = t['&'] = C_MUL;
    t['^'] = C_POW;
    t['~'] = C_TILDE;
    t['@'] = C_AT;
    t['$'] = C_DOLLAR;
    for (int c = '0'; c <= '9'; ++c) t[c] = C_NUM;
    for (int c = 'a'; c <= 'f'; ++c) t[c] = C_NUM;
    t['.'] = t[','] = C_NUM;
    t['\n'] = C_NEWLINE;
    t['\r'] = C_CR;
    return t;
}();

// The characters of a plain decimal text: digits and the point.
constexpr auto decimal_chars = [] {
    std::array<bool, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    t['.'] = true;
    return t;
}();

bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool name_char(char c) { return lower(c) || (c >= '0' && c <= '9') || c == '_'; }

// One fill of a stream buffer.  The unfinished token [start, count) moves to
// the front; `start` and the scan position `p` follow it.  Returns whether
// characters were added.
bool fill(yy_buffer_state* b, yy_size_t& start, yy_size_t& p) {
    yy_size_t keep = b->count - start;
    if (keep && start) std::memmove(b->text, b->text + start, keep);
    p -= start;
    b->newline_free -= std::min(b->newline_free, start);
    start = 0;
    b->count = keep;
    while (b->capacity <= keep + 1) {
        yy_size_t grown = b->capacity * 2 <= INT_MAX ? b->capacity * 2 : b->capacity + b->capacity / 8;
        auto* text = static_cast<char*>(vemo_realloc(b->text, grown + 2));
        if (!text) yy_fatal_error(msg::buffer_overflow);
        b->text = text;
        b->capacity = grown;
    }
    yy_size_t room = std::min<yy_size_t>(b->capacity - keep - 1, fill_max);
    yy_size_t n = lines_read(b->stream, b->text + keep, room);
    b->count = keep + n;
    b->text[b->count] = b->text[b->count + 1] = '\0';
    if (n == 0 && keep) b->eof_pending = true;
    return n > 0;
}

// Whether text[p] is a character of the input.  When the buffer is used up
// and the stream may have more, it is filled first, which moves the token:
// `start` and `p` change.
bool fill_to(yy_buffer_state* b, yy_size_t& start, yy_size_t& p) {
    if (p < b->count) return true;
    if (!b->from_stream || b->eof_pending) return false;
    return fill(b, start, p);
}

// Ends the token [start, end) of `code` in `t`: scanning resumes at `end`.
int end_token(yy_buffer_state* b, yy_size_t start, yy_size_t end, int code, token& t) {
    b->pos = end;
    t.text = std::string_view(b->text + start, end - start);
    return t.code = code;
}

// Tokens of one character that no longer match can extend: their code, and
// the operator value or command index they carry (-1: none).
constexpr auto singles = [] {
    std::array<yy_start_char, 256> t{};
    for (int c = 0; c < 256; ++c) {
        switch (classes[c]) {
        case C_OTHER: t[c] = {static_cast<std::int16_t>(c), -1}; break;
        case C_NEWLINE: t[c] = {'\n', -1}; break;
        case C_UPPER: t[c] = {COMMAND, static_cast<std::int16_t>(c - 'A')}; break;
        case C_CMD: t[c] = {COMMAND, static_cast<std::int16_t>(c - 'a')}; break;
        case C_ADD: t[c] = {OPADD, static_cast<std::int16_t>(c)}; break;
        case C_MUL: t[c] = {OPMUL, static_cast<std::int16_t>(c)}; break;
        case C_POW: t[c] = {OPPOW, static_cast<std::int16_t>(c)}; break;
        case C_TILDE: t[c] = {OPPRE, static_cast<std::int16_t>(c)}; break;
        default: break;
        }
    }
    return t;
}();

}  // namespace

constexpr std::array<yy_start_char, 256> yy_start_chars = [] {
    std::array<yy_start_char, 256> t{};
    for (int c = 0; c < 256; ++c) {
        if (classes[c] == C_SKIP)
            t[c] = {yy_skip, 0};
        else if (classes[c] == C_AT)
            t[c] = {yy_at, 0};
        else if (classes[c] == C_NUM)
            t[c] = {yy_number, 0};
        else if (c != 0)
            t[c] = singles[c];
    }
    return t;
}();

constexpr std::array<std::uint8_t, 256> yy_number_digits = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = classes[c] != C_NUM ? yy_number_end : digit_values[c] < 16 ? digit_values[c] : 98;
    return t;
}();

namespace {

[[gnu::noinline]] int end_of_input(yy_buffer_state* b, token& t) {
    if (b->from_stream) {
        b->count = b->pos = b->newline_free = 0;
        b->text[0] = b->text[1] = '\0';
        b->eof_pending = false;
    }
    t.text = {};
    return t.code = 0;
}

// A number that yylex_next did not take.  In an integer mode a text of at
// most yy_exact_digits digits of the base ended inside the buffer has the
// value the digit loop gives it; every other text (commas, points, other
// digits, longer texts, a text across a fill, float mode) is num_parse's.
[[gnu::noinline]] int scan_number(yy_buffer_state* b, yy_size_t start, token& t) {
    const unsigned radix = output.type == NUM_FLOAT ? 0u : static_cast<unsigned>(output.base);
    std::uint64_t acc = 0;
    yy_size_t p = start;
    const bool exact = yy_digits(b->text, p, radix, acc) == yy_number_end && p < b->count;
    if (!exact) {
        for (;;) {
            const char* s = b->text;
            const yy_size_t count = b->count;
            while (p < count && classes[static_cast<unsigned char>(s[p])] == C_NUM) ++p;
            if (p < count || !fill_to(b, start, p)) break;
        }
    }
    end_token(b, start, p, NUMBER, t);
    if (exact) {
        output.val = static_cast<std::uint32_t>(acc);
        num_sticky.wrapped |= (acc >> 32) != 0;
    } else
        num_parse(output, t.text);
    t.value.n = output;
    return NUMBER;
}

// A number in float mode: a text of decimal digits and points that ends
// inside the buffer is read here without a second look at its characters;
// every other text is scan_number's.
int scan_float(yy_buffer_state* b, yy_size_t start, token& t) {
    const char* s = b->text;
    const yy_size_t count = b->count;
    yy_size_t p = start;
    // The zero byte at `count` ends the loop.
    while (decimal_chars[static_cast<unsigned char>(s[p])]) ++p;
    if (p == count || classes[static_cast<unsigned char>(s[p])] == C_NUM) return scan_number(b, start, t);
    end_token(b, start, p, NUMBER, t);
    if (!num_parse_decimal(output, t.text.data(), t.text.size())) num_parse(output, t.text);
    t.value.n = output;
    return NUMBER;
}

// A comment: the number sign and everything after it, up to its newline,
// which stays the next token; scanning resumes there (false).  Without a
// newline the '#' stands alone and is a token (true, in `t`).  What a
// failed search has seen is remembered, so a run of '#' without a newline
// is searched once.
bool scan_comment(yy_buffer_state* b, yy_size_t start, token& t) {
    yy_size_t p = start + 1;
    for (;;) {
        p = std::max(p, b->newline_free);
        if (!fill_to(b, start, p)) {
            end_token(b, start, start + 1, '#', t);
            return true;
        }
        const char* s = b->text + p;
        const char* nl = static_cast<const char*>(std::memchr(s, '\n', b->count - p));
        if (nl) {
            b->pos = p + static_cast<yy_size_t>(nl - s);
            return false;
        }
        p = b->newline_free = b->count;
    }
}

int scan_variable(yy_buffer_state* b, yy_size_t start, token& t) {
    yy_size_t p = start + 1;
    while (fill_to(b, start, p) && name_char(b->text[p])) ++p;
    if (p == start + 1) return end_token(b, start, p, '$', t);
    end_token(b, start, p, VAR, t);
    char* id = vars_alloc(t.text);
    if (!id) {
        // No memory for a new name: the variable cannot be used, and the
        // grammar gets the '$' that it rejects.
        diag_with(msg::var_alloc, t.text);
        return t.code = '$';
    }
    t.value.id = id;
    return VAR;
}

// The tokens that need the character after their first to be decided (a
// carriage return among them).
[[gnu::noinline]] int scan_rare(yy_buffer_state* b, yy_size_t start, unsigned char c, token& t) {
    yy_size_t p = start + 1;
    switch (classes[c]) {
    case C_BACKSL:
        if (fill_to(b, start, p) && lower(b->text[p])) {
            t.value.u8 = static_cast<char>(b->text[p] - 'a');
            return end_token(b, start, p + 1, COMMAND, t);
        }
        return end_token(b, start, start + 1, c, t);
    case C_AT:
        if (fill_to(b, start, p) && yy_function(b->text, start, t)) {
            b->pos = start + 2;
            return OPPRE;
        }
        return end_token(b, start, start + 1, c, t);
    case C_DOLLAR: return scan_variable(b, start, t);
    case C_CR:
        // CR LF ends a line as LF does (files written with CR LF line ends
        // run line by line); a CR before anything else is a character.
        if (fill_to(b, start, p) && b->text[p] == '\n') return end_token(b, p, p + 1, '\n', t);
        return end_token(b, start, start + 1, '\r', t);
    default:  // a zero byte of the input: a token of its own
        return end_token(b, start, p, 0, t);
    }
}

}  // namespace

int yylex_rest(yy_buffer_state* b, token& t) {
    const yy_size_t start = b->pos;
    if (start == b->count) {
        yy_size_t p = start, from = start;
        if (!fill_to(b, from, p)) return end_of_input(b, t);
        b->pos = from;
        return yylex_next(t);
    }
    const unsigned char c = static_cast<unsigned char>(b->text[start]);
    if (classes[c] == C_NUM) return output.type == NUM_FLOAT ? scan_float(b, start, t) : scan_number(b, start, t);
    if (classes[c] != C_COMMENT) return scan_rare(b, start, c, t);
    if (scan_comment(b, start, t)) return '#';
    // Scanning goes on at the comment's newline.
    return yylex_next(t);
}

void yylex_begin() {
    scanner& sc = yy_scanner;
    if (sc.current) return;
    if (!sc.stream) {
        if (!sc.in) sc.in = stdin;
        sc.stream = yy_create_buffer(sc.in, stream_capacity);
    }
    sc.current = sc.stream;
}

int yylex() {
    yylex_begin();
    token t;
    yylex_next(t);
    scanner& sc = yy_scanner;
    sc.text = t.text.data();
    sc.leng = static_cast<int>(std::min<std::size_t>(t.text.size(), INT_MAX));
    switch (t.code) {
    case COMMAND:
    case OPADD:
    case OPMUL:
    case OPPOW:
    case OPPRE: sc.lval.u8 = t.value.u8; break;
    case VAR: sc.lval.id = t.value.id; break;
    case NUMBER: sc.lval.n = t.value.n; break;
    default: break;
    }
    return t.code;
}

namespace {

yy_buffer_state* new_buffer(const char* failure) {
    auto* b = static_cast<yy_buffer_state*>(vemo_alloc(sizeof(yy_buffer_state)));
    if (!b) yy_fatal_error(failure);
    return b;
}

}  // namespace

YY_BUFFER_STATE yy_create_buffer(FILE* file, int size) {
    yy_buffer_state* b = new_buffer(msg::create_buffer);
    auto* text = static_cast<char*>(vemo_alloc(static_cast<std::size_t>(size) + 2));
    if (!text) {
        vemo_free(b);
        yy_fatal_error(msg::create_buffer);
    }
    text[0] = text[1] = '\0';
    *b = {.text = text, .capacity = static_cast<yy_size_t>(size), .stream = file, .from_stream = true};
    return b;
}

YY_BUFFER_STATE yy_scan_buffer(char* base, yy_size_t size) {
    if (size < 2 || base[size - 2] || base[size - 1]) return nullptr;
    yy_buffer_state* b = new_buffer(msg::scan_buffer);
    *b = {.text = base, .capacity = size - 2, .count = size - 2};
    yy_switch_to_buffer(b);
    return b;
}

void yy_switch_to_buffer(YY_BUFFER_STATE b) { yy_scanner.current = b; }

void yy_delete_buffer(YY_BUFFER_STATE b) {
    if (!b) return;
    if (b == yy_scanner.current) yy_scanner.current = nullptr;
    if (b == yy_scanner.stream) yy_scanner.stream = nullptr;
    if (b->from_stream) vemo_free(b->text);
    vemo_free(b);
}

void yy_fatal_error(const char* message) { sys_fatal(message); }

void yylex_reset() {
    yy_delete_buffer(yy_scanner.stream);
    yy_scanner = scanner{};
    lines_reset();
}

yy_size_t yy_held_after_line() {
    const yy_buffer_state* b = yy_scanner.stream;
    if (!b || b->stream != stdin || b->pos >= b->count) return 0;
    // Where a fill fails, `pos` may still be the token's place before the
    // token moved to the front; the token holds no newline, and neither does
    // anything after it, so nothing is held then.
    yy_size_t from = b->pos ? b->pos - 1 : 0;
    if (b->pos && b->text[from] == '\n') return b->count - b->pos;
    if (b->text[b->pos] == '\n') return b->count - b->pos - 1;
    const char* s = b->text + b->pos + 1;
    const auto* nl = static_cast<const char*>(std::memchr(s, '\n', b->count - b->pos - 1));
    return nl ? b->count - b->pos - 1 - static_cast<yy_size_t>(nl - s) - 1 : 0;
}

yy_size_t yy_buffer_capacity() { return yy_scanner.current ? yy_scanner.current->capacity : 0; }
