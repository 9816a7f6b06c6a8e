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
// first 16 or fewer of a number that the inline yylex_next (patterns.h)
// left to yylex_rest.
#include "patterns.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "lines.h"
#include "output.h"
#include "sys.h"
#include "vars.h"

YYSTYPE yylval;
char* yytext = nullptr;
int yyleng = 0;
FILE* yyin = nullptr;

YY_BUFFER_STATE yy_current_buffer = nullptr;

namespace {

constexpr yy_size_t fill_max = 8192;
constexpr int stream_capacity = 16384;

// The stream buffer that the first yylex makes (and the scanner deletes);
// the buffer it scans is yy_current_buffer.
struct buffer_set {
    YY_BUFFER_STATE stream = nullptr;
};
buffer_set buffers;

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

// The digit value of each character that a number can hold (0-9 a-f), 99
// for every other character.
constexpr auto number_digits = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = classes[c] == C_NUM ? digit_values[c] : 99;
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
    if (!b->refill || b->eof_pending) return false;
    return fill(b, start, p);
}

// Ends the token [start, end): it becomes yytext (the character after it is
// held and replaced by a zero byte), scanning resumes at `end`, and `code` is
// returned.
int end_token(yy_buffer_state* b, yy_size_t start, yy_size_t end, int code) {
    b->pos = end;
    b->hold = b->text[end];
    b->holding = true;
    b->text[end] = '\0';
    yytext = b->text + start;
    yyleng = static_cast<int>(std::min<yy_size_t>(end - start, INT_MAX));
    return code;
}

// Tokens of one character that no longer match can extend: their code, and
// the operator value or command index they carry (-1: none).
struct single_token {
    std::int16_t code;  // 0: not such a token
    std::int16_t value;
};

constexpr auto singles = [] {
    std::array<single_token, 256> t{};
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
            t[c] = {NUMBER, number_digits[c]};
        else if (c != 0)
            t[c] = {singles[c].code, singles[c].value};
    }
    return t;
}();

constexpr std::array<std::uint8_t, 256> yy_number_digits = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = classes[c] != C_NUM ? 99 : number_digits[c] < 16 ? number_digits[c] : 98;
    return t;
}();

namespace {

[[gnu::noinline]] void first_buffer() {
    if (!yyin) yyin = stdin;
    buffers.stream = yy_create_buffer(yyin, stream_capacity);
    yy_switch_to_buffer(buffers.stream);
}

[[gnu::noinline]] int end_of_input(yy_buffer_state* b) {
    yywrap();
    if (b->refill) {
        b->count = b->pos = b->newline_free = 0;
        b->text[0] = b->text[1] = '\0';
        b->eof_pending = false;
    }
    return 0;
}

[[gnu::noinline]] int scan_number(yy_buffer_state* b, yy_size_t start) {
    // In an integer mode, a text of at most 15 digits of the current base
    // cannot reach 2^63, so its value is accumulated while it is scanned and
    // num_parse would give exactly its low 32 bits.  Everything else (commas,
    // points, other digits, longer texts, float mode) is read by num_parse.
    const unsigned radix = output.type == NUM_FLOAT ? 0u : static_cast<unsigned>(output.base);
    std::uint64_t acc = digit_values[static_cast<unsigned char>(b->text[start])];
    bool simple = acc < radix;
    yy_size_t p = start + 1;
    for (;;) {
        const char* s = b->text;
        const yy_size_t count = b->count;
        while (p < count) {
            unsigned char ch = static_cast<unsigned char>(s[p]);
            if (classes[ch] != C_NUM) break;
            unsigned d = digit_values[ch];
            if (d < radix)
                acc = acc * radix + d;
            else
                simple = false;
            ++p;
        }
        if (p < count || !fill_to(b, start, p)) break;
    }
    end_token(b, start, p, NUMBER);
    if (simple && yyleng <= 15)
        output.val = static_cast<std::uint32_t>(acc);
    else
        num_parse(output, yytext);
    yylval.n = output;
    return NUMBER;
}

// A number in float mode: a text of decimal digits and points that ends
// inside the buffer is read here without a second look at its characters;
// every other text is scan_number's.
int scan_float(yy_buffer_state* b, yy_size_t start) {
    const char* s = b->text;
    const yy_size_t count = b->count;
    yy_size_t p = start;
    // The zero byte at `count` ends the loop.
    while (decimal_chars[static_cast<unsigned char>(s[p])]) ++p;
    if (p == count || classes[static_cast<unsigned char>(s[p])] == C_NUM) return scan_number(b, start);
    end_token(b, start, p, NUMBER);
    if (!num_parse_decimal(output, yytext, p - start)) num_parse(output, yytext);
    yylval.n = output;
    return NUMBER;
}

// The tokens that need the character after their first to be decided (a
// carriage return among them), and comments.  Returns -1 after a comment:
// scanning goes on at its newline.
[[gnu::noinline]] int scan_rare(yy_buffer_state* b, yy_size_t start, unsigned char c) {
    yy_size_t p = start + 1;
    switch (classes[c]) {
    case C_COMMENT:
        // Comments need their newline; without one the '#' stands alone and
        // scanning resumes right after it.  What a failed search has seen is
        // remembered, so a run of '#' without a newline is searched once.
        for (;;) {
            p = std::max(p, b->newline_free);
            if (!fill_to(b, start, p)) {
                return end_token(b, start, start + 1, '#');
            }
            const char* s = b->text + p;
            const char* nl = static_cast<const char*>(std::memchr(s, '\n', b->count - p));
            if (nl) {
                b->pos = p + static_cast<yy_size_t>(nl - s);
                return -1;
            }
            p = b->newline_free = b->count;
        }
    case C_BACKSL:
    case C_AT:
        if (fill_to(b, start, p) && lower(b->text[p])) {
            char letter = b->text[p];
            if (classes[c] == C_BACKSL) {
                yylval.u8 = static_cast<char>(letter - 'a');
                return end_token(b, start, p + 1, COMMAND);
            }
            yylval.u8 = letter;
            return end_token(b, start, p + 1, OPPRE);
        }
        return end_token(b, start, start + 1, c);
    case C_DOLLAR: {
        while (fill_to(b, start, p) && name_char(b->text[p])) ++p;
        if (p == start + 1) return end_token(b, start, p, '$');
        end_token(b, start, p, VAR);
        char* id = vars_alloc(yytext);
        if (!id) {
            // No memory for a new name: the variable cannot be used, and the
            // grammar gets the '$' that it rejects.
            diag_with(msg::var_alloc, yytext);
            return '$';
        }
        yylval.id = id;
        return VAR;
    }
    case C_CR:
        // CR LF ends a line as LF does (files written with CR LF line ends
        // run line by line); a CR before anything else is a character.
        if (fill_to(b, start, p) && b->text[p] == '\n') return end_token(b, p, p + 1, '\n');
        return end_token(b, start, start + 1, '\r');
    default:  // a zero byte of the input: a token of its own
        return end_token(b, start, p, 0);
    }
}

}  // namespace

int yylex() { return yylex_next(); }

int yylex_rest() {
    yy_buffer_state* b = yy_current_buffer;
    if (!b) {
        first_buffer();
        return yylex_next();
    }
    const yy_size_t start = b->pos;
    if (start == b->count) {
        yy_size_t p = start, from = start;
        if (!fill_to(b, from, p)) return end_of_input(b);
        b->pos = from;
        return yylex_next();
    }
    const unsigned char c = static_cast<unsigned char>(b->text[start]);
    if (classes[c] == C_NUM) return output.type == NUM_FLOAT ? scan_float(b, start) : scan_number(b, start);
    int code = scan_rare(b, start, c);
    // After a comment scanning goes on at its newline.
    return code >= 0 ? code : yylex_next();
}

int yylex_rest_untexted() {
    int code = yylex_rest();
    yylex_untext();
    return code;
}

void yylex_begin() {
    if (!yy_current_buffer) first_buffer();
}

void yylex_untext() {
    yy_buffer_state* b = yy_current_buffer;
    if (b && b->holding) {
        b->text[b->pos] = b->hold;
        b->holding = false;
    }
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
    *b = {text, static_cast<yy_size_t>(size), 0, 0, true, file, true, false, false, 0, 0};
    return b;
}

YY_BUFFER_STATE yy_scan_buffer(char* base, yy_size_t size) {
    if (size < 2 || base[size - 2] || base[size - 1]) return nullptr;
    yy_buffer_state* b = new_buffer(msg::scan_buffer);
    *b = {base, size - 2, size - 2, 0, false, nullptr, false, false, false, 0, 0};
    yy_switch_to_buffer(b);
    return b;
}

void yy_switch_to_buffer(YY_BUFFER_STATE b) {
    yy_buffer_state* current = yy_current_buffer;
    if (b == current) return;
    if (current && current->holding) {
        current->text[current->pos] = current->hold;
        current->holding = false;
    }
    yy_current_buffer = b;
}

void yy_delete_buffer(YY_BUFFER_STATE b) {
    if (!b) return;
    if (b == yy_current_buffer) yy_current_buffer = nullptr;
    if (b == buffers.stream) buffers.stream = nullptr;
    if (b->owned) vemo_free(b->text);
    vemo_free(b);
}

int yywrap() { return 1; }

void yy_fatal_error(const char* message) { sys_fatal(message); }

void yylex_reset() {
    yy_delete_buffer(buffers.stream);
    buffers = buffer_set{};
    yyin = nullptr;
    yytext = nullptr;
    yyleng = 0;
    lines_reset();
}

yy_size_t yy_held_after_line() {
    const yy_buffer_state* b = buffers.stream;
    if (!b || b->stream != stdin || b->pos >= b->count) return 0;
    // Where a fill fails, `pos` may still be the token's place before the
    // token moved to the front; the token holds no newline, and neither does
    // anything after it, so nothing is held then.
    yy_size_t from = b->pos ? b->pos - 1 : 0;
    if (b->pos && b->text[from] == '\n') return b->count - b->pos;
    if (b->text[b->pos] == '\n' || (b->holding && b->hold == '\n')) return b->count - b->pos - 1;
    const char* s = b->text + b->pos + 1;
    const auto* nl = static_cast<const char*>(std::memchr(s, '\n', b->count - b->pos - 1));
    return nl ? b->count - b->pos - 1 - static_cast<yy_size_t>(nl - s) - 1 : 0;
}

yy_size_t yy_buffer_capacity() { return yy_current_buffer ? yy_current_buffer->capacity : 0; }
