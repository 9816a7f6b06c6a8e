// A sketch of the tightest line evaluator this kind of code makes, to
// measure what a parser could reach on `ints` (bench/README.md, "A third
// pass at the parser").  Not part of vemo: it knows only signed decimal
// integers, + - * / % ~ and parentheses, and prints nothing but a sum.
//
//   c++ -O2 -std=c++20 bench/parse_sketch.cpp -o parse_sketch
//   valgrind --tool=callgrind --callgrind-out-file=/dev/null ./parse_sketch INPUT
//
// A line it cannot take is counted as refused and passed over.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

enum : unsigned char { K_OTHER, K_BLANK, K_DIGIT, K_ADD, K_MUL, K_OPEN, K_CLOSE, K_NEWLINE, K_NEGATE };

constexpr auto kinds = [] {
    std::array<unsigned char, 256> t{};
    t[' '] = t['\t'] = t[';'] = K_BLANK;
    for (int c = '0'; c <= '9'; ++c) t[c] = K_DIGIT;
    t['+'] = t['-'] = K_ADD;
    t['*'] = t['/'] = t['%'] = K_MUL;
    t['('] = K_OPEN;
    t[')'] = K_CLOSE;
    t['\n'] = K_NEWLINE;
    t['~'] = K_NEGATE;
    return t;
}();

// An operator waiting for its right operand (bind 1 or 2), an open
// parenthesis (0) or a negation (3).
struct waiting {
    std::uint32_t left;
    char op;
    unsigned char bind;
};

bool apply(std::uint32_t& a, char op, std::uint32_t b) {
    const auto x = static_cast<std::int32_t>(a), y = static_cast<std::int32_t>(b);
    switch (op) {
    case '+': a += b; return true;
    case '-': a -= b; return true;
    case '*': a *= b; return true;
    case '/': if (!b || (x == INT32_MIN && y == -1)) return false; a = static_cast<std::uint32_t>(x / y); return true;
    case '%': if (!b || (x == INT32_MIN && y == -1)) return false; a = static_cast<std::uint32_t>(x % y); return true;
    default: return false;
    }
}

// The line at q; returns the start of the next, or null when refused.  Two
// places in the code are the two states: an operand is due, or what
// follows one.
[[gnu::noinline]] const char* line(const char* q, std::uint32_t& value) {
    waiting stack[32];
    int depth = 0;
    std::uint32_t v;
    unsigned char k;
operand:
    k = kinds[static_cast<unsigned char>(*q)];
    while (k == K_BLANK) k = kinds[static_cast<unsigned char>(*++q)];
    if (k == K_DIGIT) {
        std::uint64_t acc = 0;
        const char* const start = q;
        unsigned digit;
        while ((digit = static_cast<unsigned char>(*q) - unsigned{'0'}) < 10) {
            acc = acc * 10 + digit;
            ++q;
        }
        if (q - start > 15) return nullptr;
        v = static_cast<std::uint32_t>(acc);
        goto after;
    }
    if (k != K_OPEN && k != K_NEGATE) return nullptr;
    if (depth == 32) return nullptr;
    stack[depth++] = {0, 0, static_cast<unsigned char>(k == K_OPEN ? 0 : 3)};
    ++q;
    goto operand;
after:
    while (depth && stack[depth - 1].bind == 3) {
        v = 0u - v;
        --depth;
    }
    k = kinds[static_cast<unsigned char>(*q)];
    while (k == K_BLANK) k = kinds[static_cast<unsigned char>(*++q)];
    if (k == K_ADD || k == K_MUL) {
        const unsigned char bind = k == K_ADD ? 1 : 2;
        while (depth && stack[depth - 1].bind >= bind) {
            if (!apply(stack[depth - 1].left, stack[depth - 1].op, v)) return nullptr;
            v = stack[--depth].left;
        }
        if (depth == 32) return nullptr;
        stack[depth++] = {v, *q, bind};
        ++q;
        goto operand;
    }
    while (depth && stack[depth - 1].bind != 0) {
        if (!apply(stack[depth - 1].left, stack[depth - 1].op, v)) return nullptr;
        v = stack[--depth].left;
    }
    if (k == K_CLOSE) {
        if (!depth) return nullptr;
        --depth;
        ++q;
        goto after;
    }
    if (depth || k != K_NEWLINE) return nullptr;
    value = v;
    return q + 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: parse_sketch INPUT\n");
        return 2;
    }
    FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::perror(argv[1]);
        return 2;
    }
    std::vector<char> text;
    char block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) text.insert(text.end(), block, block + n);
    std::fclose(f);
    text.push_back('\0');
    const char* q = text.data();
    const char* const end = q + text.size() - 1;
    std::uint64_t sum = 0;
    unsigned long lines = 0, refused = 0;
    while (q < end) {
        std::uint32_t value;
        const char* next = line(q, value);
        if (next) {
            sum += value;
        } else {
            ++refused;
            const void* nl = std::memchr(q, '\n', static_cast<std::size_t>(end - q));
            next = nl ? static_cast<const char*>(nl) + 1 : end;
        }
        q = next;
        ++lines;
    }
    std::printf("%lu lines, %lu refused, sum %llu\n", lines, refused, static_cast<unsigned long long>(sum));
    return 0;
}
