/*
 * Prints a bitboard to standard output as a 0/1 grid, rank 8 first, then a blank line.
 */
#include "core/bitboard.h"

#include <iostream>

void print_bitboard(Bitboard b) {
    for (int rank = 7; rank >= 0; rank--) {
        for (int file = 0; file < 8; file++) std::cout << ((b >> (8 * rank + file)) & 1 ? "1 " : "0 ");
        std::cout << "\n";
    }
    std::cout << "\n";
}
