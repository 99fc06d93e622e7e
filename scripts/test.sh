#!/usr/bin/env bash
# The test command: set up and build (scripts/setup.sh), then the native GoogleTest suite, the
# Python suite (pytest on two processes, the README's examples included), the type checks and
# the documentation site (scripts/docs.sh without its examples, which pytest has run).
# The sanitizer sweep is its own command, scripts/sanitize.sh; .ci/run runs both and
# scripts/pythons.sh. Prints each stage's time at the end.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
JOBS="${QUORVIK_JOBS:-2}"

rc=0
times=()
stage_start=$SECONDS
stage_done() {  # stage_done NAME: the time since the last stage ended
    times+=("$1 $((SECONDS - stage_start)) s")
    stage_start=$SECONDS
}

echo "== setup and build"
bash scripts/setup.sh
export PATH="$ROOT/.venv/bin:$PATH"
stage_done setup

# The editable install's CMake tree (build/<wheel tag>) also holds the native tests and the bench:
# they link the objects the module was built from.
tree="build/$(python -c 'import sys, sysconfig
v = "%d%d" % sys.version_info[:2]
print(f"cp{v}-cp{v}{sys.abiflags}-" + sysconfig.get_platform().replace("-", "_").replace(".", "_"))')"
[[ -f "$tree/CMakeCache.txt" ]] || { echo "test: no CMake tree at $tree" >&2; exit 1; }

echo "== native tests ($tree)"
if cmake --build "$tree" -j"$JOBS" --target qvk_tests qvk_bench; then
    ctest --test-dir "$tree" --output-on-failure -j"$JOBS" || rc=1
else
    rc=1
fi
stage_done native

echo "== python tests"
prc=0
python -m pytest tests -n "$JOBS" || prc=$?
if [[ $prc -eq 5 ]]; then
    echo "pytest collected no tests; treating as success"
    prc=0
fi
[[ $prc -eq 0 ]] || rc=1
stage_done pytest

# The stubs: the package and the typed usage files under strict mypy, then the stubs against the
# compiled modules' real names and signatures.
echo "== type check"
python -m mypy --strict src/quorvik tests/typing_env.py tests/typing_usage.py tests/typing_board_usage.py \
    tests/typing_batch.py || rc=1
python -m mypy.stubtest quorvik.libquorvik quorvik._board quorvik.batch quorvik._perft quorvik._pgn quorvik._env \
    quorvik._data || rc=1
stage_done types

echo "== docs"
QUORVIK_DOCS_BUILD_ONLY=1 bash scripts/docs.sh || rc=1
stage_done docs

echo "== times: $(IFS=,; echo "${times[*]}" | sed 's/,/, /g'); total $SECONDS s"
exit "$rc"
