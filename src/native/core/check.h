#pragma once

// The one definition of a sound position, shared by the tests, the fuzz harness and the debug
// assertions of the core.

#include <string>

#include "core/position.h"

// True when board, bitboards, occupancy and hash agree: every square shows a piece or NO_PIECE
// (never the nameless 6 or 7), each piece's bitboard holds exactly the squares showing it, the
// slots 6, 7 and NO_PIECE are empty, the hash is the one recomputed from the board, and the side
// and ply are in range. With require_kings each side also has exactly one king. Otherwise false,
// and `why`, when given, names the first rule broken.
bool position_is_consistent(const Position& p, bool require_kings, std::string* why = nullptr);

// Aborts with the reason when p is not consistent (kings not required); `after` names what was just
// done to it.
void assert_consistent(const Position& p, const char* after);

// Checks when it goes that a position consistent when it came still is. The facade may hand the
// core positions it edited freely, and kings may be taken where the side not to move is in check:
// neither is the core's fault, so kings are not required and unsound positions are not checked.
class ConsistencyGuard {
public:
    ConsistencyGuard(const Position& p, const char* what)
        : p_(p), what_(what), sound_(position_is_consistent(p, false)) {}
    ~ConsistencyGuard() {
        if (sound_) assert_consistent(p_, what_);
    }
    ConsistencyGuard(const ConsistencyGuard&) = delete;
    ConsistencyGuard& operator=(const ConsistencyGuard&) = delete;

private:
    const Position& p_;
    const char* what_;
    bool sound_;
};

// Debug builds check the core's own operations; release builds compile nothing for them.
#ifdef NDEBUG
#define QVK_ASSERT_CONSISTENT(p, after) ((void)0)
#define QVK_KEEPS_CONSISTENT(p, what) ((void)0)
#else
#define QVK_ASSERT_CONSISTENT(p, after) assert_consistent((p), (after))
#define QVK_KEEPS_CONSISTENT(p, what) const ConsistencyGuard qvk_consistency_guard_((p), (what))
#endif
