#include "env/observation.h"

#include <array>
#include <cstring>

#include "batch/planes.h"
#include "env/illegal_view.h"

namespace qvk::env {

namespace {

constexpr uint64_t ALL = ~uint64_t(0);

// The eight bits of a byte as eight floats, lowest bit first.
struct FloatRows {
    std::array<std::array<float, 8>, 256> of{};
    constexpr FloatRows() {
        for (int b = 0; b < 256; b++)
            for (int i = 0; i < 8; i++) of[b][i] = float((b >> i) & 1);
    }
};
constexpr FloatRows FLOAT_ROWS;

// One round of the transposition: the blocks of J bits at rows k and k + J trade places.
template <int J> inline void swap_blocks(uint64_t (&a)[64], uint64_t m) {
#pragma GCC unroll 32
    for (int i = 0; i < 32; i++) {
        const int k = (i / J) * 2 * J + i % J;
        const uint64_t t = ((a[k] >> J) ^ a[k + J]) & m;
        a[k] ^= t << J;
        a[k + J] ^= t;
    }
}

// a[i] bit j <-> a[j] bit i, by swapping ever smaller blocks; unrolled, as it runs twice a step.
void transpose64(uint64_t (&a)[64]) {
    swap_blocks<32>(a, 0x00000000FFFFFFFFull);
    swap_blocks<16>(a, 0x0000FFFF0000FFFFull);
    swap_blocks<8>(a, 0x00FF00FF00FF00FFull);
    swap_blocks<4>(a, 0x0F0F0F0F0F0F0F0Full);
    swap_blocks<2>(a, 0x3333333333333333ull);
    swap_blocks<1>(a, 0x5555555555555555ull);
}

}  // namespace

void render_bitplanes(const PgxView& v, uint64_t* out) {
    // The observer sees rank 8 in row 0: for White that reverses the ranks (the bytes); for Black the
    // mirrored board reverses them back.
    const bool white = v.observer == WHITE;
    const auto view = [white](Bitboard b) { return white ? __builtin_bswap64(b) : b; };
    for (int s = 0; s < HISTORY; s++) {
        uint64_t* o = out + 14 * s;
        const uint64_t* b = v.boards[s];
        if (!b) {
            std::memset(o, 0, 12 * sizeof *o);
            o[12] = ALL;
            o[13] = 0;
            continue;
        }
        Bitboard types[NPIECE_TYPES];
        const uint64_t quad[4] = {b[0], b[1], b[2], b[3]};
        type_sets(quad, types);
        const Bitboard own = white ? ~b[3] : b[3];
        for (int t = PAWN; t <= KING; t++) {
            o[t] = view(types[t] & own);
            o[6 + t] = view(types[t] & ~own);
        }
        const bool rep = (v.repeated >> s) & 1;
        o[12] = rep ? 0 : ALL;
        o[13] = rep ? ALL : 0;
    }
    out[112] = white ? 0 : ALL;
    out[STEP_CHANNEL] = uint64_t(v.steps);
    const uint8_t c = v.castling;
    const bool rights[4] = {bool(c & (white ? WHITE_QUEENSIDE : BLACK_QUEENSIDE)), bool(c & (white ? WHITE_KINGSIDE : BLACK_KINGSIDE)),
                            bool(c & (white ? BLACK_QUEENSIDE : WHITE_QUEENSIDE)), bool(c & (white ? BLACK_KINGSIDE : WHITE_KINGSIDE))};
    for (int i = 0; i < 4; i++) out[114 + i] = rights[i] ? ALL : 0;
    out[HALFMOVE_CHANNEL] = uint64_t(v.halfmove);
}

void write_bitplanes(const GameRecord& r, uint64_t* out) {
    PgxView v;
    uint64_t board[4];
    if (r.termination == ILLEGAL_ACTION) {
        illegal_view(r, board, v);
    } else {
        v.boards[0] = r.position.board;
        for (int s = 1; s < HISTORY; s++) v.boards[s] = s <= r.history_count ? r.history[s - 1] : nullptr;
        v.repeated = r.repeated;
        v.observer = Color(r.position.turn);
        v.steps = r.steps;
        v.castling = r.position.castling;
        v.halfmove = r.position.halfmove;
    }
    render_bitplanes(v, out);
}

void expand_bitplanes(const uint64_t* in, float* out) {
    // 1. Cell-major bits: low[cell] bit k is channel k, high[cell] bit k channel 64 + k.
    uint64_t low[64], high[64];
    std::memcpy(low, in, sizeof low);
    std::memcpy(high, in + 64, 48 * sizeof *high);
    std::memset(high + 48, 0, 16 * sizeof *high);
    transpose64(low);
    transpose64(high);
    // 2. The scalars as pgx's compiled code computes them in float32: XLA divides by a constant as
    // a product with its float32 reciprocal, so 5 halfmoves give 0.049999997, not 0.05.
    const float color = in[112] ? 1.0f : 0.0f;
    const float steps = float(int32_t(in[STEP_CHANNEL])) * (1.0f / 512.0f);
    const float halfmove = float(int32_t(in[HALFMOVE_CHANNEL])) * (1.0f / 100.0f);
    float castling[4];
    for (int i = 0; i < 4; i++) castling[i] = in[114 + i] ? 1.0f : 0.0f;
    // 3. Each cell's 119 values, a byte of bits at a time.
    for (int cell = 0; cell < 64; cell++) {
        float* o = out + cell * PGX_CHANNELS;
#pragma GCC unroll 8
        for (int k = 0; k < 8; k++) std::memcpy(o + 8 * k, FLOAT_ROWS.of[(low[cell] >> (8 * k)) & 0xff].data(), 32);
#pragma GCC unroll 6
        for (int k = 0; k < 6; k++)
            std::memcpy(o + 64 + 8 * k, FLOAT_ROWS.of[(high[cell] >> (8 * k)) & 0xff].data(), 32);
        o[112] = color;
        o[113] = steps;
        std::memcpy(o + 114, castling, sizeof castling);
        o[118] = halfmove;
    }
}

void write_pgx(const GameRecord& r, float* out) {
    uint64_t words[BITPLANE_WORDS];
    write_bitplanes(r, words);
    expand_bitplanes(words, out);
}

void write_planes(const GameRecord& r, Position& p, uint8_t* out) {
    r.load(p);
    batch::write_planes(p, Square(r.position.ep), true, out);
}

}  // namespace qvk::env
