#include "core/zobrist.h"

namespace zobrist {
uint64_t zobrist_table[NPIECES][NSQUARES];

// xorshift64* from a fixed seed, so keys (and every hash) are the same in every build.
void initialise_zobrist_keys() {
    uint64_t x = 0xcbce9ab4a8b56f41;
    for (int p = 0; p < NPIECES; p++) {
        for (int s = 0; s < NSQUARES; s++) {
            x ^= x >> 12;
            x ^= x << 25;
            x ^= x >> 27;
            zobrist_table[p][s] = x * 0x2545f4914f6cdd1d;
        }
    }
}
}  // namespace zobrist
