#!/usr/bin/env bash
# The main job: build everything, then show the start position and its perft(5) count.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh
export PATH="$ROOT/.venv/bin:$PATH"

python - <<'PY'
try:
    from quorvik.libquorvik import Quorvik
except ImportError as exc:
    print(f"quorvik: API not built yet ({exc})")
else:
    q = Quorvik()
    q.print()
    print(f"perft(5) = {q.perft(5)}", flush=True)
PY
