// Tokenizer of the game language: identifiers, keywords, numbers, string and
// vector literals, frame references and punctuation, each with its position.
#pragma once

#include <string>
#include <vector>

namespace vrenkc {

enum class Tok {
    End, Ident, Number, String, Vector, FrameRef, Punct,
    // keywords
    KwVoid, KwFloat, KwVector, KwString, KwEntity, KwField, KwConst, KwBuiltin,
    KwFrames, KwIf, KwElse, KwWhile, KwDo, KwFor, KwReturn, KwBreak, KwContinue, KwState,
};

struct Token {
    Tok kind = Tok::End;
    std::string text;  // identifier, punctuation, decoded string, frame name
    double number = 0;
    float vec[3] = {0, 0, 0};
    int line = 1;
    int col = 1;
};

struct LexError {
    int line, col;
    std::string message;
};

// Splits the whole text; throws LexError on a malformed token.
std::vector<Token> Tokenize(const std::string& text);

}  // namespace vrenkc
