"""quorvik.env.aec_env's class: PettingZoo's classic chess (chess_v6) over quorvik.Board.

The observations, action numbering, rewards and game flow follow pettingzoo.classic.chess_v6
move by move: its (8, 8, 111) bool planes in the Leela layout with an eight-board history, its
own 4,672-action numbering (not pgx's), the end of a game at checkmate, stalemate, insufficient
material or any draw a player could claim. PettingZoo is imported here only.
"""

from __future__ import annotations

from typing import Any

import numpy as np
from gymnasium import spaces
from pettingzoo import AECEnv  # type: ignore[import-untyped]
from pettingzoo.utils import wrappers  # type: ignore[import-untyped]
from pettingzoo.utils.agent_selector import AgentSelector  # type: ignore[import-untyped]

from quorvik import Board

_ALL = (1 << 64) - 1
_QUEEN_DIRS = [(x, y) for x in (-1, 0, 1) for y in (-1, 0, 1) if (x, y) != (0, 0)]
_KNIGHT_DIRS = [(x, y) for x in range(-2, 3) for y in range(-2, 3) if abs(x) + abs(y) == 3]
_H1, _A1, _H8, _A8 = 1 << 7, 1 << 0, 1 << 63, 1 << 56


def _mirror(b: int) -> int:
    return int.from_bytes(b.to_bytes(8, "little"), "big")


def _sign(v: int) -> int:
    return (v > 0) - (v < 0)


def action_of(from_square: int, to_square: int, promotion: int | None) -> int:
    """chess_v6's action of a move given in the mover's view (White's squares)."""
    dx, dy = (to_square & 7) - (from_square & 7), (to_square >> 3) - (from_square >> 3)
    if abs(dx) + abs(dy) == 3 and 1 <= abs(dx) <= 2:
        plane = 56 + _KNIGHT_DIRS.index((dx, dy))
    elif promotion is not None and promotion != 5:  # knight 2, bishop 3, rook 4
        plane = 64 + 3 * (dx + 1) + (promotion - 2)
    else:
        plane = (max(abs(dx), abs(dy)) - 1) * 8 + _QUEEN_DIRS.index((_sign(dx), _sign(dy)))
    return ((from_square & 7) * 8 + (from_square >> 3)) * 73 + plane


def _planes(board: Board, player: int) -> list[int]:
    """chess_v6's 20 planes of one board as bitboards (its get_observation)."""
    mirrored = bool(player)
    view = _mirror if mirrored else (lambda b: b)
    us, them = (False, True) if mirrored else (True, False)
    rights = view(board.castling_rights)
    planes = [0] * 20
    planes[0] = _ALL if rights & _H1 else 0
    planes[1] = _ALL if rights & _A1 else 0
    planes[2] = _ALL if rights & _H8 else 0
    planes[3] = _ALL if rights & _A8 else 0
    planes[4] = _ALL if player else 0
    planes[5] = 1 << (board.halfmove_clock // 2)
    planes[6] = _ALL
    for t in range(1, 7):
        planes[6 + t] = view(board.pieces_mask(t, us))
        planes[12 + t] = view(board.pieces_mask(t, them))
    # A mirrored copy has no moves behind it, so it never repeats.
    planes[19] = _ALL if not mirrored and board.is_repetition(2) else 0
    ep = board.ep_square
    if ep:
        square = ep ^ 56 if mirrored else ep
        if square < 32:
            planes[7] = planes[7] & ~(1 << (square + 8)) | 1 << (square % 8)
        else:
            planes[13] = planes[13] & ~(1 << (square - 8)) | 1 << (56 + square % 8)
    return planes


def _image(planes: list[int]) -> np.ndarray:
    arr = np.array(planes, dtype=np.uint64).view(np.uint8)
    bits = np.unpackbits(arr, bitorder="little").astype(bool).reshape(len(planes), 8, 8)
    return np.flip(np.transpose(bits, (1, 2, 0)), axis=0)


class ChessAEC(AECEnv):  # type: ignore[misc]
    metadata = {"render_modes": ["ansi"], "name": "quorvik_chess_v0", "is_parallelizable": False}

    def __init__(self, render_mode: str | None = None) -> None:
        super().__init__()
        if render_mode not in (None, "ansi"):
            raise ValueError(f"render_mode must be None or 'ansi', got {render_mode!r}")
        self.render_mode = render_mode
        self.board = Board()
        self.agents = ["player_0", "player_1"]
        self.possible_agents = self.agents[:]
        self._agent_selector = AgentSelector(self.agents)
        self.action_spaces = {a: spaces.Discrete(4672) for a in self.agents}
        self.observation_spaces = {a: spaces.Dict({
            "observation": spaces.Box(low=0, high=1, shape=(8, 8, 111), dtype=bool),
            "action_mask": spaces.Box(low=0, high=1, shape=(4672,), dtype=np.int8),
        }) for a in self.agents}
        self.rewards: dict[str, float] = {}
        self.infos: dict[str, dict[str, Any]] = {a: {} for a in self.agents}
        self.truncations = dict.fromkeys(self.agents, False)
        self.terminations = dict.fromkeys(self.agents, False)
        self.board_history = np.zeros((8, 8, 104), dtype=bool)
        self._moves: dict[int, Any] = {}

    @classmethod
    def wrapped(cls, render_mode: str | None = None) -> Any:
        """With chess_v6's wrappers: an illegal action ends the game with -1 to its player."""
        env: Any = cls(render_mode=render_mode)
        env = wrappers.TerminateIllegalWrapper(env, illegal_reward=-1)
        env = wrappers.AssertOutOfBoundsWrapper(env)
        return wrappers.OrderEnforcingWrapper(env)

    def observation_space(self, agent: str) -> spaces.Space[Any]:
        return self.observation_spaces[agent]

    def action_space(self, agent: str) -> spaces.Space[Any]:
        return self.action_spaces[agent]

    def _legal(self) -> dict[int, Any]:
        """The legal moves by chess_v6 action, in the mover's view."""
        flip = 56 if not self.board.turn else 0
        return {action_of(m.from_square ^ flip, m.to_square ^ flip, m.promotion): m for m in self.board.legal_moves}

    def observe(self, agent: str) -> dict[str, np.ndarray]:
        index = self.possible_agents.index(agent)
        obs = np.dstack((_image(_planes(self.board, index))[:, :, :7], self.board_history))
        if index == 1:
            obs = np.flip(obs, axis=0)
            for i in range(1, 9):
                tmp = obs[..., 13 * i - 6:13 * i].copy()
                obs[..., 13 * i - 6:13 * i] = obs[..., 13 * i:13 * i + 6]
                obs[..., 13 * i:13 * i + 6] = tmp
        mask = np.zeros(4672, np.int8)
        if agent == self.agent_selection:
            mask[list(self._moves)] = 1
        return {"observation": obs, "action_mask": mask}

    def reset(self, seed: int | None = None, options: dict[str, Any] | None = None) -> None:
        self.agents = self.possible_agents[:]
        self.board = Board()
        self._agent_selector = AgentSelector(self.agents)
        self.agent_selection = self._agent_selector.reset()
        self.rewards = dict.fromkeys(self.agents, 0)
        self._cumulative_rewards = dict.fromkeys(self.agents, 0)
        self.terminations = dict.fromkeys(self.agents, False)
        self.truncations = dict.fromkeys(self.agents, False)
        self.infos = {a: {} for a in self.agents}
        self.board_history = np.zeros((8, 8, 104), dtype=bool)
        self._moves = self._legal()

    def step(self, action: Any) -> None:
        if self.terminations[self.agent_selection] or self.truncations[self.agent_selection]:
            self._was_dead_step(action)
            return
        move = self._moves.get(int(action))
        if move is None:
            raise ValueError(f"action {int(action)} is not a legal move")
        self.board.push(move)
        self._moves = self._legal()
        board = self.board
        if not self._moves or board.is_insufficient_material() or board.can_claim_draw():
            result = {"1-0": 1, "0-1": -1}.get(board.result(claim_draw=True), 0)
            for i, name in enumerate(self.agents):
                self.terminations[name] = True
                self.rewards[name] = result * (1 if i == 0 else -1)
                self.infos[name] = {"legal_moves": []}
        self._accumulate_rewards()
        self.board_history = np.dstack((_image(_planes(board, 0))[:, :, 7:], self.board_history[:, :, :-13]))
        self.agent_selection = self._agent_selector.next()

    def render(self) -> str | None:
        return str(self.board) if self.render_mode == "ansi" else None

    def close(self) -> None:
        pass
