#pragma once

// The compact move list of a stored game: each move is its index in the generator's list of the
// legal moves of the position it is played in (the order of Quorvik.moves()). An index below 255 is
// one byte; 255 is followed by a second byte holding index - 255, which only a position set up from
// FEN text with more than 255 legal moves needs. So a ply costs one byte, never more than two.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvk::data {

constexpr int CODE_ESCAPE = 255;
// The most legal moves any position may have that a code can name.
constexpr int MAX_CODED_INDEX = CODE_ESCAPE + 255;

inline void append_code(int index, std::vector<uint8_t>& out) {
    if (index < CODE_ESCAPE) {
        out.push_back(uint8_t(index));
    } else {
        out.push_back(uint8_t(CODE_ESCAPE));
        out.push_back(uint8_t(index - CODE_ESCAPE));
    }
}

// The index coded at p (advanced past it), or -1 when the code runs past end.
inline int read_code(const uint8_t*& p, const uint8_t* end) {
    if (p >= end) return -1;
    const int first = *p++;
    if (first != CODE_ESCAPE) return first;
    if (p >= end) return -1;
    return CODE_ESCAPE + *p++;
}

}  // namespace qvk::data
