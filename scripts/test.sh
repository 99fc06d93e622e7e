#!/usr/bin/env bash
# Every test: the native GoogleTest suite (ctest), the Python suite (pytest), the type checks,
# then both suites again under ASan/UBSan (scripts/sanitize.sh; QUORVIK_SANITIZE=0 skips that).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh
export PATH="$ROOT/.venv/bin:$PATH"
JOBS="${QUORVIK_JOBS:-2}"

native_suite() {  # native_suite BUILD_DIR [extra cmake args...]
    local dir="$1"; shift
    echo "== native tests ($dir)"
    cmake -S . -B "$dir" -G Ninja -DQUORVIK_MODULE=OFF -DQUORVIK_BUILD_TESTS=ON \
        -DQUORVIK_BUILD_BENCH=ON "$@" >"$dir.configure.log" 2>&1 \
        || { cat "$dir.configure.log"; return 1; }
    cmake --build "$dir" -j"$JOBS"
    ctest --test-dir "$dir" --output-on-failure -j"$JOBS"
}

mkdir -p build
native_suite build/native

echo "== python tests"
rc=0
python -m pytest tests || rc=$?
if [[ $rc -eq 5 ]]; then
    echo "pytest collected no tests; treating as success"
    rc=0
fi

# The stubs: the package and a typed usage file under strict mypy, then the stubs
# against the compiled module's real names and signatures.
echo "== type check"
python -m mypy --strict src/quorvik tests/typing_usage.py tests/typing_board_usage.py tests/typing_batch.py || rc=1
python -m mypy.stubtest quorvik.libquorvik quorvik._board quorvik.batch quorvik._perft quorvik._pgn || rc=1

if [[ "${QUORVIK_SANITIZE:-1}" == 1 ]]; then
    bash scripts/sanitize.sh || rc=1
fi
exit "$rc"
