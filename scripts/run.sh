#!/usr/bin/env bash
# The main job: build everything, then show the start position and count perft 6 per root
# move with the quorvik command line. Arguments replace that job with one command of the
# tool, e.g. `bash scripts/run.sh suite` or `bash scripts/run.sh perft 5 --fen "..."`.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh
export PATH="$ROOT/.venv/bin:$PATH"

if (($#)); then
    exec python -m quorvik "$@"
fi
python -m quorvik show
exec python -m quorvik perft 6 --divide
