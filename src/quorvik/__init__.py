"""quorvik: a bitboard chess legal-move generator.

``quorvik.Board`` and the names beside it (``Move``, ``Piece``, ``WHITE``, ``E4``, ...) are the
game-level API, with python-chess's conventions; ``quorvik.libquorvik`` holds the position-level
generator ``Quorvik``.
"""

from quorvik._board import *  # noqa: F403
from quorvik._board import __all__ as __all__
