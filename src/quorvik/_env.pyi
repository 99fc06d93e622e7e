from collections.abc import Sequence
from typing import Any, final

import numpy as np
import numpy.typing as npt

ACTIONS: int
HISTORY: int
WINDOW: int
STATE_DTYPE: np.dtype[np.void]
TERMINATIONS: tuple[str, ...]

def obs_shape(observation: str) -> tuple[int, ...]: ...
def obs_dtype(observation: str) -> type[np.generic]: ...
def start_states(
    positions: Sequence[str] | npt.NDArray[np.void] | None = None,
    *,
    n: int | None = None,
    rules: str = "pgx",
    threads: int | None = None,
) -> npt.NDArray[np.void]: ...
def check_states(states: npt.NDArray[np.void], *, name: str = "states", threads: int | None = None) -> npt.NDArray[np.void]: ...
def step_states(
    states: npt.NDArray[np.void],
    actions: Any,
    *,
    rules: str = "pgx",
    max_steps: int | None = 512,
    action_mask: str = "dense",
    threads: int | None = None,
) -> tuple[npt.NDArray[np.void], npt.NDArray[np.float32], npt.NDArray[np.bool_], npt.NDArray[np.bool_], npt.NDArray[Any]]: ...
def observe(
    states: npt.NDArray[np.void], *, observation: str = "pgx", action_mask: str = "none", threads: int | None = None
) -> npt.NDArray[Any] | tuple[npt.NDArray[Any], npt.NDArray[Any]]: ...
def expand_bitplanes_native(bitplanes: npt.ArrayLike) -> npt.NDArray[np.float32]: ...

@final
class VectorCore:
    games: npt.NDArray[np.void]
    starts: npt.NDArray[np.void]
    obs: npt.NDArray[Any]
    mask: npt.NDArray[Any]
    reward: npt.NDArray[np.float32]
    rewards: npt.NDArray[np.float32]
    terminated: npt.NDArray[np.bool_]
    truncated: npt.NDArray[np.bool_]
    player: npt.NDArray[np.int8]
    termination: npt.NDArray[np.uint8]
    final_obs: npt.NDArray[Any]
    final: npt.NDArray[np.bool_]
    observation: str
    action_mask: str
    n: int
    native_seconds: float
    def __init__(
        self,
        num_envs: int,
        *,
        observation: str = "pgx",
        rules: str = "pgx",
        max_steps: int | None = 512,
        autoreset_mode: str = "next_step",
        illegal_action: str = "lose",
        action_mask: str = "dense",
        threads: int | None = None,
    ) -> None: ...
    @property
    def rules(self) -> str: ...
    @property
    def max_steps(self) -> int | None: ...
    def close(self) -> None: ...
    def set_starts(self, positions: Sequence[str] | npt.NDArray[np.void], which: npt.NDArray[np.bool_] | None = None) -> None: ...
    def reset(self, which: npt.ArrayLike | None = None) -> None: ...
    def step(self, actions: Any) -> None: ...
    def get_state(self) -> npt.NDArray[np.void]: ...
    def set_state(self, states: npt.NDArray[np.void]) -> None: ...
