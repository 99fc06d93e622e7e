#pragma once

// The [%clk ...] and [%eval ...] commands inside comments, read as python-chess reads a move's
// clock() and eval(): the last well-formed command of each kind in the move's comments (joined by
// single blanks) counts.

#include <cmath>
#include <cstddef>

namespace qvk::pgn {

struct Annotations {
    double clock = NAN;      // seconds left, from [%clk h:mm:ss(.f)]
    double eval_cp = NAN;    // centipawns from White's point of view, rounded as python-chess does
    double eval_mate = NAN;  // moves to mate from White's point of view (negative: White is mated)
};

// Reads the commands in [p, end) into `out`; a later command replaces an earlier one of its kind.
void read_annotations(const char* p, const char* end, Annotations& out);

}  // namespace qvk::pgn
