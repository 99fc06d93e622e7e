#!/usr/bin/env bash
# Every test: the Python suite (pytest) and the type checks, then the native GoogleTest suite and
# the Python suite again under ASan/UBSan, and the threaded native suites under TSan
# (scripts/sanitize.sh). QUORVIK_SANITIZE=0 leaves the sanitizers out and runs the native suite in
# an ordinary build instead.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh
export PATH="$ROOT/.venv/bin:$PATH"
JOBS="${QUORVIK_JOBS:-2}"
SANITIZE="${QUORVIK_SANITIZE:-1}"
mkdir -p build

native_suite() {  # native_suite BUILD_DIR
    local dir="$1"
    echo "== native tests ($dir)"
    cmake -S . -B "$dir" -G Ninja -DQUORVIK_MODULE=OFF -DQUORVIK_BUILD_TESTS=ON \
        -DQUORVIK_BUILD_BENCH=ON >"$dir.configure.log" 2>&1 \
        || { cat "$dir.configure.log"; return 1; }
    cmake --build "$dir" -j"$JOBS"
    ctest --test-dir "$dir" --output-on-failure -j"$JOBS"
}

rc=0
if [[ "$SANITIZE" == 1 ]]; then
    # The sanitized tree compiles while pytest runs: the suite keeps about one core busy, and the
    # build, at a lower priority, takes what is left.
    nice -n 10 bash scripts/sanitize.sh build >build/sanitize.build.log 2>&1 &
    san_build=$!
else
    native_suite build/native || rc=1
fi

echo "== python tests"
prc=0
python -m pytest tests || prc=$?
if [[ $prc -eq 5 ]]; then
    echo "pytest collected no tests; treating as success"
    prc=0
fi
[[ $prc -eq 0 ]] || rc=1

# The stubs: the package and a typed usage file under strict mypy, then the stubs
# against the compiled module's real names and signatures.
echo "== type check"
python -m mypy --strict src/quorvik tests/typing_env.py tests/typing_usage.py tests/typing_board_usage.py tests/typing_batch.py || rc=1
python -m mypy.stubtest quorvik.libquorvik quorvik._board quorvik.batch quorvik._perft quorvik._pgn quorvik._env || rc=1

if [[ "$SANITIZE" == 1 ]]; then
    echo "== building the ASan/UBSan tree (build/sanitize)"
    if ! wait "$san_build"; then
        tail -n 60 build/sanitize.build.log
        exit 1
    fi
    bash scripts/sanitize.sh all || rc=1
fi
exit "$rc"
