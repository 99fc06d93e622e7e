#pragma once

// The movetext tokenizer: the tokens python-chess's movetext expression finds in one line, in its
// order of alternatives. Text between tokens that none of them matches is skipped, as there.

#include <cstddef>

namespace qvk::pgn {

enum class TokenKind : int {
    SAN,           // move text handed to the SAN reader (null moves and castling included)
    COMMENT,       // "{...}" closed on this line
    OPEN_COMMENT,  // "{..." running past the end of the line
    LINE_COMMENT,  // ";" to the end of the line
    NAG,           // "$n"
    BEGIN_VARIATION,
    END_VARIATION,
    RESULT,        // "*", "1-0", "0-1", "1/2-1/2"
    SUFFIX_NAG,    // "!", "?", "!!", "??", "!?", "?!"
};

struct Token {
    TokenKind kind;
    const char* begin;
    const char* end;
};

// The next token at or after p in [p, end) (a line without its terminator); false when none is left.
bool next_token(const char* p, const char* end, Token& out);

}  // namespace qvk::pgn
