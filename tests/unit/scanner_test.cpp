// The token scanner on its own: token codes, values and print requests, the
// rule order, the three kinds of input (a text in memory, a stream read with
// getc, a stream with a file descriptor), buffer growth, fills of a long
// line, and the fatal paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lines.h"
#include "num.h"
#include "output.h"
#include "patterns.h"
#include "support.h"
#include "sys.h"
#include "vars.h"
#include "commands.h"
#include "vemo.h"

using namespace std::literals;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using namespace vt;

namespace {

// How the text reaches the scanner.
enum class feed {
    memory,     // yy_scan_buffer over the text and its two zero bytes
    memstream,  // a stream without a file descriptor, read with getc
    file,       // a temporary file: a stream with a file descriptor
};

const char* feed_name(feed f) {
    switch (f) {
    case feed::memory: return "memory";
    case feed::memstream: return "memstream";
    case feed::file: return "file";
    }
    return "?";
}

constexpr feed all_feeds[] = {feed::memory, feed::memstream, feed::file};
constexpr feed stream_feeds[] = {feed::memstream, feed::file};

// One input for the scanner, made current (memory) or set as `yyin`.
class source {
public:
    source(feed f, std::string_view text) : bytes_(text.begin(), text.end()) {
        switch (f) {
        case feed::memory:
            memory_.emplace(text);
            break;
        case feed::memstream:
            // A text of nothing still needs one byte of storage to open.
            if (bytes_.empty()) bytes_.resize(1);
            stream_ = fmemopen(bytes_.data(), text.size() ? text.size() : 1, "r");
            if (stream_ && text.empty()) (void)std::getc(stream_);
            break;
        case feed::file:
            stream_ = std::tmpfile();
            if (stream_) {
                if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream_);
                std::rewind(stream_);
            }
            break;
        }
        if (stream_) yyin = stream_;
    }
    source(const source&) = delete;
    source& operator=(const source&) = delete;
    ~source() {
        if (stream_) {
            if (yyin == stream_) yyin = nullptr;
            std::fclose(stream_);
        }
    }
    bool ok() const { return (memory_ && memory_->ok()) || stream_; }
    const char* text() const { return memory_ ? memory_->text() : bytes_.data(); }

private:
    std::optional<memory_text> memory_;
    std::vector<char> bytes_;
    FILE* stream_ = nullptr;
};

// A stream without a file descriptor that hands out its text in chunks, one
// chunk per line as a terminal would, and counts the bytes taken from it.
// Unbuffered, so the count is exactly what the scanner has read.  Before the
// first byte of every chunk after the first, `on_chunk` runs; at the end of
// the last chunk the stream reports end of file, or a read error when `fail`
// is set.
struct chunked {
    std::vector<std::string> chunks;
    bool fail = false;
    void (*on_chunk)(chunked&, std::size_t) = nullptr;
    std::size_t next = 0, offset = 0, delivered = 0;
    int probe = -1;  // what on_chunk recorded
};

ssize_t chunked_read(void* cookie, char* buf, std::size_t size) {
    auto& c = *static_cast<chunked*>(cookie);
    while (c.next < c.chunks.size() && c.offset == c.chunks[c.next].size()) {
        ++c.next;
        c.offset = 0;
    }
    if (c.next == c.chunks.size()) {
        if (!c.fail) return 0;
        errno = EIO;
        return -1;
    }
    if (c.offset == 0 && c.next > 0 && c.on_chunk) c.on_chunk(c, c.next);
    const std::string& s = c.chunks[c.next];
    std::size_t n = std::min(size, s.size() - c.offset);
    std::memcpy(buf, s.data() + c.offset, n);
    c.offset += n;
    c.delivered += n;
    return static_cast<ssize_t>(n);
}

FILE* open_chunked(chunked& c) { return open_unbuffered(&c, chunked_read); }

// A pipe that holds `text` and fails on any further read (its writer still
// open, so a read would wait; the read after the first fails with EIO
// through the seam), made `yyin` while it lives.
class held_pipe {
public:
    explicit held_pipe(std::string_view text) {
        int fds[2];
        if (pipe(fds) != 0) return;
        writer_ = fds[1];
        if (write(writer_, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            !(stream_ = fdopen(fds[0], "r"))) {
            close(fds[0]);
            return;
        }
        yyin = stream_;
        vemo_read_fault = {1, EIO};
    }
    held_pipe(const held_pipe&) = delete;
    held_pipe& operator=(const held_pipe&) = delete;
    ~held_pipe() {
        if (stream_) {
            yyin = nullptr;
            std::fclose(stream_);
        }
        if (writer_ >= 0) close(writer_);
    }
    bool ok() const { return stream_ != nullptr; }

private:
    FILE* stream_ = nullptr;
    int writer_ = -1;
};

// The token just returned, with its value: NUMBER[text], VAR[name], COMMAND[index], OPADD[char] and so on,
// and a character token by its code.
std::string describe(int code) {
    std::string s;
    auto op = [&](const char* name) { s = std::string(name) + "[" + yylval.u8 + "]"; };
    switch (code) {
    case COMMAND: s = "COMMAND[" + std::to_string(static_cast<int>(yylval.u8)) + "]"; break;
    case OPADD: op("OPADD"); break;
    case OPMUL: op("OPMUL"); break;
    case OPPOW: op("OPPOW"); break;
    case OPPRE: op("OPPRE"); break;
    case VAR: s = std::string("VAR[") + yylval.id + "]"; break;
    // A number's text is its yyleng characters, commas and all: nothing
    // changes the scanner's text.
    case NUMBER: s = "NUMBER[" + std::string(yytext, static_cast<std::size_t>(yyleng)) + "]"; break;
    default: s = std::to_string(code); break;
    }
    return s;
}

int tokens_returned = 0;

// Every token up to the end of input (a 0 without text: a zero byte of the
// input is a token of one character, and scanning goes on past it).
std::string scan_all() {
    std::string all;
    for (int guard = 0; guard < 100000; ++guard) {
        yyleng = 0;
        int code = yylex();
        ++tokens_returned;
        if (!all.empty()) all += ' ';
        all += describe(code);
        if (code == 0 && yyleng == 0) break;
    }
    return all;
}

class ScannerTest : public fresh_state {
protected:
    void SetUp() override {
        fresh_state::SetUp();
        tokens_returned = 0;
    }
};

// ---------------------------------------------------------------------------
// Tokens

struct token_case {
    std::string_view text;
    const char* tokens;
    const char* err = "";
};

// In the start-up mode, signed decimal.
const token_case token_cases[] = {
    // operators and the print request, never raised by the newline
    {"1+2\n", "NUMBER[1] OPADD[+] NUMBER[2] 10 0"},
    {"+-|*/%&^~\n", "OPADD[+] OPADD[-] OPADD[|] OPMUL[*] OPMUL[/] OPMUL[%] OPMUL[&] OPPOW[^] OPPRE[~] 10 0"},
    {"2**3\n", "NUMBER[2] OPMUL[*] OPMUL[*] NUMBER[3] 10 0"},
    {"~~1\n", "OPPRE[~] OPPRE[~] NUMBER[1] 10 0"},
    // skipped text
    {" \t;;# note\n", "10 0"},
    {"1;+\t2 ;\n", "NUMBER[1] OPADD[+] NUMBER[2] 10 0"},
    {"5#x\n", "NUMBER[5] 10 0"},
    {"#\n", "10 0"},
    {"##$x @s \\q 12\n", "10 0"},
    {"a#b\n", "NUMBER[a] 10 0", "unable to parse number\n"},
    // a number sign without its newline is no comment
    {"# quit", "35 COMMAND[16] COMMAND[20] COMMAND[8] COMMAND[19] 0"},
    {"5 #", "NUMBER[5] 35 0"},
    {"1\n#a", "NUMBER[1] 10 35 NUMBER[a] 0", "unable to parse number\n"},
    // commands in their three forms
    {"C\n", "COMMAND[2] 10 0"},
    {"A Z\n", "COMMAND[0] COMMAND[25] 10 0"},
    {"\\a\\z\n", "COMMAND[0] COMMAND[25] 10 0"},
    {"g z\n", "COMMAND[6] COMMAND[25] 10 0"},
    {"quit\n", "COMMAND[16] COMMAND[20] COMMAND[8] COMMAND[19] 10 0"},
    {"FF\n", "COMMAND[5] COMMAND[5] 10 0"},
    {"x1\n", "COMMAND[23] NUMBER[1] 10 0"},
    {"\\A\n", "92 COMMAND[0] 10 0"},
    {"\\\n", "92 10 0"},
    {"\\\\a\n", "92 COMMAND[0] 10 0"},
    {"\\1\n", "92 NUMBER[1] 10 0"},
    {"\\", "92 0"},
    // functions
    {"@s\n", "OPPRE[s] 10 0"},
    {"@a@q\n", "OPPRE[a] OPPRE[q] 10 0"},
    {"@A\n", "64 COMMAND[0] 10 0"},
    {"@1\n", "64 NUMBER[1] 10 0"},
    {"@\n", "64 10 0"},
    {"@@s\n", "64 OPPRE[s] 10 0"},
    {"@s", "OPPRE[s] 0"},
    // variables
    {"$\n", "36 10 0"},
    {"$_ $9 $a_1\n", "VAR[$_] VAR[$9] VAR[$a_1] 10 0"},
    {"$Ab\n", "36 COMMAND[0] NUMBER[b] 10 0", "unable to parse number\n"},
    {"$$x\n", "36 VAR[$x] 10 0"},
    {"$aB\n", "VAR[$a] COMMAND[1] 10 0"},
    {"$a$b=\n", "VAR[$a] VAR[$b] 61 10 0"},
    {"$foo", "VAR[$foo] 0"},
    {"$", "36 0"},
    // numbers: digits, a to f, '.' and ',' in one token
    {"abcdef0123456789\n", "NUMBER[abcdef0123456789] 10 0", "unable to parse number\n"},
    {"ff\n", "NUMBER[ff] 10 0", "unable to parse number\n"},
    {"beef\n", "NUMBER[beef] 10 0", "unable to parse number\n"},
    {"1e5\n", "NUMBER[1e5] 10 0", "unable to parse number\n"},
    {"1.5e-3\n", "NUMBER[1.5e] OPADD[-] NUMBER[3] 10 0", "unable to parse number\n"},
    {"0x1f\n", "NUMBER[0] COMMAND[23] NUMBER[1f] 10 0", "unable to parse number\n"},
    {",\n", "NUMBER[,] 10 0"},
    {"1,000.5\n", "NUMBER[1,000.5] 10 0"},
    {".\n", "NUMBER[.] 10 0", "unable to parse number\n"},
    {"1..2\n", "NUMBER[1..2] 10 0", "unable to parse number\n"},
    {"1 2\n", "NUMBER[1] NUMBER[2] 10 0"},
    {"12", "NUMBER[12] 0"},
    // characters passed on as themselves
    {"=()_\n", "61 40 41 95 10 0"},
    // CR LF is a newline; a carriage return before anything else is itself
    {"\r\n", "10 0"},
    {"1\r\n2\r\n", "NUMBER[1] 10 NUMBER[2] 10 0"},
    {"$a\r\n", "VAR[$a] 10 0"},
    {"#a\r\n", "10 0"},
    {"\r\r\n", "13 10 0"},
    {"1\r2\n", "NUMBER[1] 13 NUMBER[2] 10 0"},
    {"\r\0\n"sv, "13 0 10 0"},
    {"\n\r", "10 13 0"},
    {"\r", "13 0"},
    {"!\"'<>?[]{}`\n", "33 34 39 60 62 63 91 93 123 125 96 10 0"},
    {"\x01\x7f\n", "1 127 10 0"},
    // a zero byte is input below the end of the text
    {"5\0+1\n"sv, "NUMBER[5] 0 OPADD[+] NUMBER[1] 10 0"},
    {"\0\n"sv, "0 10 0"},
    {"#a\0b\n2\n"sv, "10 NUMBER[2] 10 0"},
    // lines
    {"1\n\n2\n", "NUMBER[1] 10 10 NUMBER[2] 10 0"},
    {"", "0"},
};

TEST_F(ScannerTest, TokensOfEveryRuleInEveryFeed) {
    for (feed f : all_feeds) {
        for (const token_case& c : token_cases) {
            SCOPED_TRACE(std::string(feed_name(f)) + ": \"" + std::string(c.text) + "\"");
            vemo_reset();
            source in(f, c.text);
            ASSERT_TRUE(in.ok());
            CaptureStderr();
            std::string tokens = scan_all();
            std::string err = GetCapturedStderr();
            EXPECT_EQ(tokens, c.tokens);
            EXPECT_EQ(err, c.err);
        }
    }
}

TEST_F(ScannerTest, BytesFrom128To255ArePositiveCharacterTokens) {
    std::string text, expected;
    for (int c = 128; c <= 255; ++c) {
        text += static_cast<char>(c);
        expected += std::to_string(c) + " ";
    }
    text += '\n';
    expected += "10 0";
    for (feed f : all_feeds) {
        SCOPED_TRACE(feed_name(f));
        vemo_reset();
        source in(f, text);
        ASSERT_TRUE(in.ok());
        EXPECT_EQ(scan_all(), expected);
    }
}

TEST_F(ScannerTest, VariableTokenCarriesTheTablesOwnName) {
    source in(feed::memory, "$foo+$foo $bar\n");
    ASSERT_EQ(yylex(), VAR);
    char* first = yylval.id;
    const list* e = vars_lookup("$foo", 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(first, e->key);
    EXPECT_EQ(e->defined, 0);
    EXPECT_NE(first, yytext);  // a copy, not the scanner's text
    ASSERT_EQ(yylex(), OPADD);
    ASSERT_EQ(yylex(), VAR);
    EXPECT_EQ(yylval.id, first);
    ASSERT_EQ(yylex(), VAR);
    EXPECT_STREQ(yylval.id, "$bar");
    EXPECT_EQ(vars_lookup("$bar", 0)->key, yylval.id);
}

// The number is read into `output` in its mode at the moment it is scanned,
// and the token carries a copy of `output` whether the reading worked or not.
TEST_F(ScannerTest, NumberTokenCarriesOutputAsTheParseLeftIt) {
    struct {
        num mode;
        const char* text;
        const char* value;
        const char* err;
    } const cases[] = {
        {num{7, 1, 10}, "42", "42d", ""},
        {num{7, 1, 10}, "ff", "7d", "unable to parse number\n"},
        {num{7, 1, 10}, "1,000", "1000d", ""},
        {num{7, 1, 10}, ",", "0d", ""},
        {num{7, 1, 10}, "1.5", "1.5f", ""},
        {num{7, 1, 10}, ".", "7f", "unable to parse number\n"},
        {num{7, 0, 16}, "beef", "48879X", ""},
        {num{7, 1, 16}, "1e5", "485x", ""},
        {num{7, 1, 2}, "101", "5b", ""},
        {num{7, 1, 2}, "12", "7b", "unable to parse number\n"},
        {num{0, 2, 10}, "1e5", "100000f", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        vemo_reset();
        output = c.mode;
        source in(feed::memory, std::string(c.text) + "\n");
        CaptureStderr();
        int code = yylex();
        std::string err = GetCapturedStderr();
        ASSERT_EQ(code, NUMBER);
        EXPECT_EQ(show(yylval.n), c.value);
        EXPECT_EQ(yylval.n, output);
        EXPECT_EQ(err, c.err);
    }
}

TEST_F(ScannerTest, EachNumberIsReadInTheModeCurrentWhenItIsScanned) {
    source in(feed::memory, "10 10\n");
    ASSERT_EQ(yylex(), NUMBER);
    EXPECT_EQ(show(yylval.n), "10d");
    output.base = 16;
    ASSERT_EQ(yylex(), NUMBER);
    EXPECT_EQ(show(yylval.n), "16x");
}

// ---------------------------------------------------------------------------
// In-memory text

TEST_F(ScannerTest, MemoryTextIsScannedInPlaceAndTheStreamIsNotRead) {
    char pending[] = "9\n";
    FILE* stream = fmemopen(pending, 2, "r");
    ASSERT_NE(stream, nullptr);
    yyin = stream;
    source in(feed::memory, "1 + 2\n");
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(yy_buffer_capacity(), 6u);
    ASSERT_EQ(yylex(), NUMBER);
    EXPECT_GE(yytext, in.text());
    EXPECT_LT(yytext, in.text() + 6);
    EXPECT_EQ(scan_all(), "OPADD[+] NUMBER[2] 10 0");
    EXPECT_EQ(yylex(), 0);  // stays at its end
    EXPECT_EQ(std::ftell(stream), 0);
    EXPECT_EQ(std::getc(stream), '9');
    yyin = nullptr;
    std::fclose(stream);
}

TEST_F(ScannerTest, ScanBufferWantsTwoZeroBytesAtTheEnd) {
    source current(feed::memory, "7\n");
    char last_not_zero[] = {'1', '\n', '\0', 'x'};
    char first_not_zero[] = {'1', '\n', 'x', '\0'};
    char one[] = {'\0'};
    vemo_alloc_budget = 5;
    EXPECT_EQ(yy_scan_buffer(last_not_zero, sizeof last_not_zero), nullptr);
    EXPECT_EQ(yy_scan_buffer(first_not_zero, sizeof first_not_zero), nullptr);
    EXPECT_EQ(yy_scan_buffer(one, 1), nullptr);
    EXPECT_EQ(yy_scan_buffer(one, 0), nullptr);
    EXPECT_EQ(vemo_alloc_budget, 5);  // nothing was made
    vemo_alloc_budget = -1;
    // The buffer that was current still is.
    EXPECT_EQ(scan_all(), "NUMBER[7] 10 0");
}

TEST_F(ScannerTest, ScanBufferOfSizeTwoIsTheEndAtOnce) {
    char empty[] = {'\0', '\0'};
    YY_BUFFER_STATE b = yy_scan_buffer(empty, 2);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(yy_buffer_capacity(), 0u);
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(yylex(), 0);
    yy_delete_buffer(b);
}

// ---------------------------------------------------------------------------
// Reading a stream

// Once the newline token is handed over, nothing more is read until the next
// token is asked for: the result of a line can be printed before the program
// waits for the next one.
TEST_F(ScannerTest, NextLineIsReadOnlyWhenItsFirstTokenIsAsked) {
    chunked c;
    c.chunks = {"1+2\n", "45\n"};
    c.on_chunk = [](chunked& self, std::size_t) { self.probe = tokens_returned; };
    FILE* f = open_chunked(c);
    ASSERT_NE(f, nullptr);
    yyin = f;
    EXPECT_EQ(scan_all(), "NUMBER[1] OPADD[+] NUMBER[2] 10 NUMBER[45] 10 0");
    EXPECT_EQ(c.probe, 4);
    yyin = nullptr;
    std::fclose(f);
}

// The same through a file descriptor: a pipe that holds one line and fails
// on any further read.
TEST_F(ScannerTest, DescriptorIsNotReadPastTheNewline) {
    held_pipe in("1+2\n");
    ASSERT_TRUE(in.ok());
    std::string tokens;
    EXPECT_NO_THROW({
        for (int i = 0; i < 4; ++i) {
            int code = yylex();
            tokens += describe(code) + ' ';
        }
    });
    EXPECT_EQ(tokens, "NUMBER[1] OPADD[+] NUMBER[2] 10 ");
}

// A line longer than one fill: fills of at most 8192 characters, the
// characters of an unfinished token kept, every token whole.
TEST_F(ScannerTest, LongLineIsReadInFillsOfAtMost8192) {
    std::string line;
    auto at = [&](std::size_t pos, const char* token) {
        line.resize(pos, ' ');
        line += token;
    };
    at(8190, "12345");      // across the first fill's end
    at(16380, "$abcdefgh");  // across the second's
    at(20000, "@s");
    at(24575, "7");         // the last character of the third fill
    at(24580, "#note");     // and a comment to the end of the line
    line.resize(26000, 'x');
    line += '\n';
    const char* expected = "NUMBER[12345] VAR[$abcdefgh] OPPRE[s] NUMBER[7] 10 0";

    chunked c;
    c.chunks = {line};
    FILE* f = open_chunked(c);
    ASSERT_NE(f, nullptr);
    yyin = f;
    std::vector<std::size_t> read_by_token;
    std::string tokens;
    for (;;) {
        int code = yylex();
        tokens += describe(code);
        read_by_token.push_back(c.delivered);
        if (code == 0) break;
        tokens += ' ';
    }
    EXPECT_EQ(tokens, expected);
    // 12345 needs the second fill, $abcdefgh the third; 7 is decided by the
    // blank that the fourth fill brings; the comment runs to the newline.
    EXPECT_EQ(read_by_token, (std::vector<std::size_t>{16384, 24576, 24576, 26001, 26001, 26001}));
    EXPECT_EQ(yy_buffer_capacity(), 16384u);
    yyin = nullptr;
    std::fclose(f);

    for (feed fd : all_feeds) {
        SCOPED_TRACE(feed_name(fd));
        vemo_reset();
        source in(fd, line);
        EXPECT_EQ(scan_all(), expected);
    }
}

// Standard input on a regular file is read ahead in blocks.  However the run
// ends, here through a fatal error, the offset goes back to the end of what
// the scanner took, as a reader of one line at a time would leave it.
TEST_F(ScannerTest, ReadAheadIsGivenBackToASeekableStandardInput) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::string text = "1\n" + std::string(40000, '1') + "\n2\n";
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
    ASSERT_EQ(std::fflush(file), 0);
    ASSERT_EQ(lseek(fileno(file), 0, SEEK_SET), 0);
    const int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(fileno(file), STDIN_FILENO), STDIN_FILENO);
    yyin = stdin;
    EXPECT_EQ(yylex(), NUMBER);
    EXPECT_EQ(yylex(), '\n');
    vemo_alloc_budget = 1;  // the buffer grows once, to 32768, and no more
    streams io = capture_exit([] { yylex(); });
    vemo_alloc_budget = -1;
    EXPECT_EQ(io.exit_status, 2);
    EXPECT_EQ(lseek(STDIN_FILENO, 0, SEEK_CUR), static_cast<off_t>(text.size()));
    lines_end(yy_held_after_line());
    // The first line and the fills of the second: 8192 + 8191 before the
    // buffer grows, 8192 + 8192 after.
    EXPECT_EQ(lseek(STDIN_FILENO, 0, SEEK_CUR), 2 + 8192 + 8191 + 8192 + 8192);
    lines_end(yy_held_after_line());  // given back once
    EXPECT_EQ(lseek(STDIN_FILENO, 0, SEEK_CUR), 2 + 8192 + 8191 + 8192 + 8192);
    yyin = nullptr;
    ASSERT_EQ(dup2(saved, STDIN_FILENO), STDIN_FILENO);
    close(saved);
    std::fclose(file);
}

// A carriage return that ends one fill: with the newline that begins the
// next it is one newline, before anything else a character of its own.
TEST_F(ScannerTest, CarriageReturnAtTheEndOfAFill) {
    const std::string first = "1" + std::string(8190, ' ') + "\r";  // 8192: one fill
    const struct {
        std::string text;
        const char* tokens;
    } cases[] = {
        {first + "\n2\r\n", "NUMBER[1] 10 NUMBER[2] 10 0"},
        {first + "2\n", "NUMBER[1] 13 NUMBER[2] 10 0"},
    };
    for (const auto& c : cases) {
        for (feed f : all_feeds) {
            SCOPED_TRACE(feed_name(f));
            vemo_reset();
            source in(f, c.text);
            EXPECT_EQ(scan_all(), c.tokens);
        }
        chunked ch;
        ch.chunks = {c.text};
        FILE* f = open_chunked(ch);
        ASSERT_NE(f, nullptr);
        vemo_reset();
        yyin = f;
        ASSERT_EQ(yylex(), NUMBER);
        EXPECT_EQ(ch.delivered, 8192u);  // the carriage return ends the first fill
        yyin = nullptr;
        std::fclose(f);
    }
}

// A token longer than the buffer grows it by doubling; the number is still
// one token holding every digit.
TEST_F(ScannerTest, OverlongNumberGrowsTheBuffer) {
    struct {
        std::size_t digits;
        yy_size_t capacity;
    } const cases[] = {
        {100, 16384},
        {16382, 16384},  // with its newline it fills the buffer to its last free character
        {16383, 32768},  // one more and the token alone leaves no free room
        {20000, 32768},
        {40000, 65536},
    };
    for (feed f : stream_feeds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(feed_name(f)) + ", digits " + std::to_string(c.digits));
            vemo_reset();
            output.base = 2;  // binary: the value shows that every digit was read
            std::string text = std::string(c.digits - 3, '0') + "101\n";
            source in(f, text);
            ASSERT_EQ(yylex(), NUMBER);
            EXPECT_EQ(yyleng, static_cast<int>(c.digits));
            EXPECT_EQ(std::string_view(yytext, static_cast<std::size_t>(yyleng)), std::string_view(text).substr(0, c.digits));
            EXPECT_EQ(show(yylval.n), "5b");
            EXPECT_EQ(yy_buffer_capacity(), c.capacity);
            EXPECT_EQ(yylex(), '\n');
            EXPECT_EQ(yylex(), 0);
        }
    }
}

// 40,000 digits take two growths, 16384 to 32768 to 65536: with memory for
// one only, the second is fatal.
TEST_F(ScannerTest, GrowthWithoutMemoryIsFatal) {
    for (feed f : stream_feeds) {
        for (long budget : {1L, 2L}) {
            SCOPED_TRACE(std::string(feed_name(f)) + ", allocations " + std::to_string(budget));
            vemo_reset();
            source in(f, "1\n" + std::string(40000, '1') + "\n");
            ASSERT_EQ(yylex(), NUMBER);  // the stream buffer exists now
            ASSERT_EQ(yylex(), '\n');
            vemo_alloc_budget = budget;
            int code = -1;
            streams io = capture_exit([&] { code = yylex(); });
            vemo_alloc_budget = -1;
            EXPECT_EQ(io.out, "");
            if (budget == 1) {
                EXPECT_EQ(io.exit_status, 2);
                EXPECT_EQ(io.err, "fatal error - scanner input buffer overflow\n");
            } else {
                EXPECT_FALSE(io.exit_status);
                EXPECT_EQ(code, NUMBER);
                EXPECT_EQ(yyleng, 40000);
                EXPECT_EQ(yy_buffer_capacity(), 65536u);
                EXPECT_EQ(io.err, "");
            }
        }
    }
}

// A read failure ends the program with status 2 and one line on standard
// error, reported when the scanner reaches it.
class ScannerReadFailure : public ScannerTest {
protected:
    // Scans until the fatal error; returns the tokens seen before it.
    std::string scan_until_fatal() {
        std::string tokens;
        io = capture_exit([&] {
            for (int i = 0; i < 100; ++i) {
                int code = yylex();
                tokens += describe(code) + ' ';
                if (code == 0) break;
            }
        });
        return tokens;
    }
    void expect_one_line_and_status_2() {
        EXPECT_EQ(io.exit_status, 2);
        EXPECT_EQ(io.out, "");
        ASSERT_GT(io.err.size(), 1u);
        EXPECT_EQ(io.err.find('\n'), io.err.size() - 1) << io.err;
    }
    streams io;
};

TEST_F(ScannerReadFailure, DirectoryAsInput) {
    FILE* dir = std::fopen(".", "r");
    ASSERT_NE(dir, nullptr);
    yyin = dir;
    EXPECT_EQ(scan_until_fatal(), "");
    expect_one_line_and_status_2();
    yyin = nullptr;
    std::fclose(dir);
}

TEST_F(ScannerReadFailure, StreamErrorAfterAFullLine) {
    chunked c;
    c.chunks = {"1\n", "2+"};
    c.fail = true;
    FILE* f = open_chunked(c);
    ASSERT_NE(f, nullptr);
    yyin = f;
    // The second line is cut short by the error: no token of it comes out.
    EXPECT_EQ(scan_until_fatal(), "NUMBER[1] 10 ");
    expect_one_line_and_status_2();
    yyin = nullptr;
    std::fclose(f);
}

TEST_F(ScannerReadFailure, DescriptorReadFails) {
    held_pipe in("1\n");
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(scan_until_fatal(), "NUMBER[1] 10 ");
    expect_one_line_and_status_2();
}

}  // namespace

// The scanner's own allocations: the first stream buffer (its record, then
// its text), the record of an in-memory buffer, and a new variable's name.
TEST_F(ScannerTest, AllocationFailuresOfTheBuffers) {
    struct {
        const char* what;
        long budget;
        bool in_memory;
        const char* err;
    } cases[] = {
        {"stream buffer record", 0, false, "out of dynamic memory in yy_create_buffer()\n"},
        {"stream buffer text", 1, false, "out of dynamic memory in yy_create_buffer()\n"},
        {"in-memory buffer record", 0, true, "out of dynamic memory in yy_scan_buffer()\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vemo_reset();
        char text[] = "1\n\0";  // the text, its newline and the two zero bytes
        vemo_alloc_budget = c.budget;
        streams io = capture_exit([&] {
            if (c.in_memory)
                yy_scan_buffer(text, sizeof text);
            else
                yylex();
        });
        vemo_alloc_budget = -1;
        EXPECT_EQ(io.exit_status, 2);
        EXPECT_EQ(io.out, "");
        EXPECT_EQ(io.err, c.err);
    }
}

TEST_F(ScannerTest, VariableWithoutMemoryForItsNameIsNoToken) {
    // The entry or the name copy cannot be had: the message names the
    // variable, and the grammar gets the '$' it rejects, never a missing name.
    for (long budget : {0L, 1L}) {
        SCOPED_TRACE("allocations " + std::to_string(budget));
        vemo_reset();
        memory_text in("$abc+1\n");
        ASSERT_TRUE(in.ok());
        vemo_alloc_budget = budget;
        int code = 0;
        streams io = capture([&] { code = yylex(); });
        vemo_alloc_budget = -1;
        EXPECT_EQ(code, '$');
        EXPECT_EQ(io.err, "unable to allocate vaiable $abc\n");
        EXPECT_EQ(vars_lookup("$abc", 0), nullptr);
        EXPECT_EQ(yylex(), OPADD);  // scanning goes on after the name
    }
}

// In an integer mode the scanner reads short numbers itself; at and beyond
// its limit of 15 digits the value must be the one num_parse gives.
TEST_F(ScannerTest, NumbersReadWhileScannedAgreeWithNumParse) {
    // Per base: runs of the highest digit, and the shortest text of 2^63,
    // where reading saturates and the low 32 bits become all ones.
    const struct {
        int base;
        char digit;
        std::string two_to_63;
    } modes[] = {
        {2, '1', "1" + std::string(63, '0')},
        {8, '7', "1" + std::string(21, '0')},
        {10, '9', "9223372036854775808"},
        {16, 'f', "8" + std::string(15, '0')},
    };
    for (const auto& m : modes) {
        std::vector<std::string> texts = {m.two_to_63, m.two_to_63 + "0"};
        for (std::size_t length : {1u, 14u, 15u, 16u, 17u, 40u}) texts.emplace_back(length, m.digit);
        for (const std::string& digits : texts) {
            for (int type : {NUM_UNSIGNED, NUM_SIGNED}) {
                SCOPED_TRACE(digits + " in base " + std::to_string(m.base));
                vemo_reset();
                output = rec(0, type, m.base);
                num want = output;
                std::string copy = digits;
                num_parse(want, copy.data());
                memory_text in(digits + "\n");
                ASSERT_TRUE(in.ok());
                ASSERT_EQ(yylex(), NUMBER);
                EXPECT_EQ(yylval.n, want);
                EXPECT_EQ(output, want);
            }
        }
    }
}

TEST_F(ScannerTest, FloatLiteralsReadInOnePassAgreeWithNumParse) {
    // Digit runs around the 15 digits of the one-pass reading, the point at
    // each end and inside, and texts where rounding is hard: halfway
    // between two floats, and just above it with more digits than a double
    // holds.
    std::vector<std::string> texts = {".5", "5.", "0.0", "00000000000000000000.1", "16777217.0", "16777216.5",
                                      "0.50000001", "1.000000059604644776", "1.00000005960464477539",
                                      "0.30000001192092896", "3.4028235677973366", "340282356779733661637.5"};
    for (std::size_t length : {1u, 7u, 8u, 9u, 14u, 15u, 16u, 17u, 30u}) {
        const std::string digits = std::string(length, '9');
        texts.push_back(digits);
        for (std::size_t at : {std::size_t{0}, std::size_t{1}, length / 2, length - 1, length})
            texts.push_back(digits.substr(0, at) + "." + digits.substr(at));
    }
    for (float x : {1.0f, 0.1f, 1.5f, 3.14159f, 1234.5f, 16777216.0f}) {
        const double mid = (static_cast<double>(x) + static_cast<double>(std::nextafter(x, 2 * x))) / 2;
        for (int decimals : {6, 7, 8, 12, 14, 20}) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.*f", decimals, mid);
            texts.push_back(buf);
        }
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        vemo_reset();
        output = rec(0, NUM_FLOAT, 10);
        num want = output;
        std::string copy = text;
        ASSERT_EQ(num_parse(want, copy.data()), 1);
        memory_text in(text + " \n");
        ASSERT_TRUE(in.ok());
        ASSERT_EQ(yylex(), NUMBER);
        EXPECT_EQ(std::string(yytext, static_cast<std::size_t>(yyleng)), text);
        EXPECT_EQ(yylval.n, want);
        EXPECT_EQ(output, want);
    }
}
