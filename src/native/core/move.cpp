/*
 * Prints a move as from-square, to-square and kind suffix text.
 */
#include "core/move.h"

std::ostream& operator<<(std::ostream& os, const Move& m) {
    return os << SQSTR[m.from()] << SQSTR[m.to()] << MOVE_TYPESTR[m.flags()];
}
