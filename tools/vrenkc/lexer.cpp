// Tokenizer of the game language. Comments are // and /* */; numbers are
// decimal (with fraction and exponent) or 0x hexadecimal; strings take the
// escapes \n \t \r \\ \" \' and \xHH; 'x y z' is a vector literal.
#include "lexer.h"

#include <cstdlib>
#include <cstring>

namespace vrenkc {
namespace {

// Turns source text into a flat token list in one pass from left to right. Tokenize hands the text
// to a Lexer and calls Run, which skips blanks and comments, stamps a token with its start
// position and then picks a reader by the first character. The readers share the cursor p_ and
// leave it just past what they consumed; line_ and line_start_ move along with it, so positions
// need no second scan. The finished list ends with a Tok::End token. Malformed input leaves by
// throwing LexError, and no partial list is returned.
struct Keyword {
    const char* text;
    Tok kind;
};
const Keyword kKeywords[] = {
    {"void", Tok::KwVoid},       {"float", Tok::KwFloat},     {"vector", Tok::KwVector},
    {"string", Tok::KwString},   {"entity", Tok::KwEntity},   {"field", Tok::KwField},
    {"const", Tok::KwConst},     {"builtin", Tok::KwBuiltin}, {"frames", Tok::KwFrames},
    {"if", Tok::KwIf},           {"else", Tok::KwElse},       {"while", Tok::KwWhile},
    {"do", Tok::KwDo},           {"for", Tok::KwFor},         {"return", Tok::KwReturn},
    {"break", Tok::KwBreak},     {"continue", Tok::KwContinue}, {"state", Tok::KwState},
};

// Longest first, so that "+=" wins over "+".
const char* const kPuncts[] = {
    "...", "==", "!=", "<=", ">=", "&&", "||", "+=", "-=", "*=", "/=", "&=", "|=", "++", "--",
    "+", "-", "*", "/", "=", "<", ">", "!", "&", "|", "(", ")", "{", "}", "[", "]", ",", ";", ".",
};

bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }
// Gives 0 to 15 for a digit of either case ('c' gives 12) and -1 for other characters, so callers
// test the sign before using the value.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Lexer {
public:
    explicit Lexer(const std::string& text) : s_(text) {}

    std::vector<Token> Run() {
        std::vector<Token> out;
        out.reserve(s_.size() / 4 + 16);
        for (;;) {
            SkipSpace();
            Token t;
            t.line = line_;
            t.col = Col();
            // A fresh Token has kind Tok::End, so at the end of the text it goes out unchanged as
            // the end mark. Empty input yields just this one token.
            if (p_ >= s_.size()) {
                out.push_back(t);
                return out;
            }
            char c = s_[p_];
            if (IsIdentStart(c)) {
                size_t start = p_;
                while (p_ < s_.size() && IsIdentChar(s_[p_])) ++p_;
                t.text = s_.substr(start, p_ - start);
                t.kind = Tok::Ident;
                // A word is read whole before it is compared, so "iffy" stays an identifier.
                // Keywords keep their spelling in text too.
                for (const Keyword& k : kKeywords)
                    if (t.text == k.text) t.kind = k.kind;
            } else if (IsDigit(c) || (c == '.' && p_ + 1 < s_.size() && IsDigit(s_[p_ + 1]))) {
                // A leading point starts a number when a digit follows: ".5" is read here, while
                // "..." goes to the punctuation branch.
                t.kind = Tok::Number;
                t.number = ReadNumber(t);
            } else if (c == '"') {
                t.kind = Tok::String;
                t.text = ReadString(t);
            } else if (c == '\'') {
                t.kind = Tok::Vector;
                ReadVector(t);
            } else if (c == '$') {
                ++p_;
                size_t start = p_;
                while (p_ < s_.size() && IsIdentChar(s_[p_])) ++p_;
                if (start == p_) throw LexError{t.line, t.col, "expected a frame name after '$'"};
                t.kind = Tok::FrameRef;
                t.text = s_.substr(start, p_ - start);
            } else {
                t.kind = Tok::Punct;
                for (const char* pu : kPuncts) {
                    size_t n = std::strlen(pu);
                    // compare clips its range to the text that is left, so a three-character
                    // candidate near the end cannot read past it.
                    if (s_.compare(p_, n, pu) == 0) {
                        t.text = pu;
                        p_ += n;
                        break;
                    }
                }
                if (t.text.empty()) {
                    std::string shown = (c >= 32 && c < 127) ? std::string("'") + c + "'" : "byte " + std::to_string(static_cast<unsigned char>(c));
                    throw LexError{t.line, t.col, "unexpected character " + shown};
                }
            }
            out.push_back(std::move(t));
        }
    }

private:
    int Col() const { return static_cast<int>(p_ - line_start_) + 1; }

    void SkipSpace() {
        while (p_ < s_.size()) {
            char c = s_[p_];
            if (c == '\n') {
                ++p_;
                ++line_;
                line_start_ = p_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++p_;
            } else if (c == '/' && p_ + 1 < s_.size() && s_[p_ + 1] == '/') {
                while (p_ < s_.size() && s_[p_] != '\n') ++p_;
            } else if (c == '/' && p_ + 1 < s_.size() && s_[p_ + 1] == '*') {
                // The opening position is saved because line_ and line_start_ move on inside the
                // comment; an unterminated one is reported where it began. Comments do not nest:
                // the first closing mark ends them.
                int line = line_, col = Col();
                p_ += 2;
                for (;;) {
                    if (p_ >= s_.size()) throw LexError{line, col, "unterminated comment"};
                    if (s_[p_] == '*' && p_ + 1 < s_.size() && s_[p_ + 1] == '/') {
                        p_ += 2;
                        break;
                    }
                    if (s_[p_] == '\n') {
                        ++line_;
                        // p_ still stands on the newline, so the next line starts one further on.
                        line_start_ = p_ + 1;
                    }
                    ++p_;
                }
            } else {
                return;
            }
        }
    }

    double ReadNumber(const Token& t) {
        if (s_[p_] == '0' && p_ + 1 < s_.size() && (s_[p_ + 1] == 'x' || s_[p_ + 1] == 'X')) {
            p_ += 2;
            double v = 0;
            // Marks the first digit after the prefix, so "0x" without digits shows as p_ not
            // having moved. "0x1F" gives 1 * 16 + 15 = 31.
            size_t start = p_;
            while (p_ < s_.size() && HexValue(s_[p_]) >= 0) v = v * 16 + HexValue(s_[p_++]);
            if (p_ == start) throw LexError{t.line, t.col, "malformed hexadecimal number"};
            if (p_ < s_.size() && IsIdentChar(s_[p_])) throw LexError{t.line, t.col, "malformed number"};
            return v;
        }
        size_t start = p_;
        while (p_ < s_.size() && IsDigit(s_[p_])) ++p_;
        if (p_ < s_.size() && s_[p_] == '.') {
            ++p_;
            while (p_ < s_.size() && IsDigit(s_[p_])) ++p_;
        }
        // The exponent is taken when a digit follows, with a sign allowed between; q looks ahead
        // so that p_ stays put otherwise. "1e-3" is read whole, while "1e" leaves p_ on the 'e',
        // which the check below rejects.
        if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
            size_t q = p_ + 1;
            if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
            if (q < s_.size() && IsDigit(s_[q])) {
                p_ = q;
                while (p_ < s_.size() && IsDigit(s_[p_])) ++p_;
            }
        }
        if (p_ < s_.size() && IsIdentChar(s_[p_])) throw LexError{t.line, t.col, "malformed number"};
        return std::strtod(s_.substr(start, p_ - start).c_str(), nullptr);
    }

    std::string ReadString(const Token& t) {
        std::string out;
        ++p_;
        for (;;) {
            if (p_ >= s_.size() || s_[p_] == '\n') throw LexError{t.line, t.col, "unterminated string"};
            char c = s_[p_++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (p_ >= s_.size()) throw LexError{t.line, t.col, "unterminated string"};
            char e = s_[p_++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case '\\': out += '\\'; break;
                case '"': out += '"'; break;
                case '\'': out += '\''; break;
                case 'x': {
                    int h1 = p_ < s_.size() ? HexValue(s_[p_]) : -1;
                    int h2 = p_ + 1 < s_.size() ? HexValue(s_[p_ + 1]) : -1;
                    // The value 00 is refused along with bad digits, so an escape cannot put a
                    // zero byte into the string. "\x41" gives 4 * 16 + 1 = 65, the letter A.
                    if (h1 < 0 || h2 < 0 || (h1 == 0 && h2 == 0))
                        throw LexError{line_, Col() - 2, "\\x needs two hexadecimal digits, not 00"};
                    out += static_cast<char>(h1 * 16 + h2);
                    p_ += 2;
                    break;
                }
                default:
                    // p_ is two past the backslash by now, so Col() - 2 is the backslash's column.
                    throw LexError{line_, Col() - 2, std::string("unknown escape sequence '\\") + e + "'"};
            }
        }
    }

    void ReadVector(Token& t) {
        ++p_;
        size_t start = p_;
        while (p_ < s_.size() && s_[p_] != '\'' && s_[p_] != '\n') ++p_;
        if (p_ >= s_.size() || s_[p_] != '\'') throw LexError{t.line, t.col, "unterminated vector literal"};
        std::string body = s_.substr(start, p_ - start);
        ++p_;
        // strtod skips leading blanks and reports where it stopped, so the loop walks the numbers
        // without splitting the text. '1 -2.5 3' leaves q at the terminating zero; with two
        // numbers the third round fails, and a fourth is caught by the check after the loop.
        const char* q = body.c_str();
        for (int i = 0; i < 3; ++i) {
            char* end = nullptr;
            double v = std::strtod(q, &end);
            if (end == q) throw LexError{t.line, t.col, "a vector literal needs three numbers"};
            t.vec[i] = static_cast<float>(v);
            q = end;
        }
        while (*q == ' ' || *q == '\t') ++q;
        if (*q) throw LexError{t.line, t.col, "a vector literal needs three numbers"};
    }

    // Held by reference, so the text must outlive the Lexer. Tokenize meets this by using a
    // temporary within one expression.
    const std::string& s_;
    size_t p_ = 0;
    int line_ = 1;
    size_t line_start_ = 0;
};

}  // namespace

std::vector<Token> Tokenize(const std::string& text) { return Lexer(text).Run(); }

}  // namespace vrenkc
