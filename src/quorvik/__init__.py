"""quorvik: a bitboard chess legal-move generator; the API lives in quorvik.libquorvik."""
