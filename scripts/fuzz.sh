#!/usr/bin/env bash
# Coverage-guided fuzzing of the FEN reader and the facade operations for a bounded time.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET]   # default 300, or QUORVIK_FUZZ_SECONDS
#
# TARGET is qvk (the default: FEN text and facade operations) or pgn (the PGN reader: any bytes
# as a collection, seeded from fuzz/corpus_pgn, kept crashes in fuzz/regressions_pgn).
#
# Installs clang and its libFuzzer runtime (Debian: clang, libclang-rt-dev) when missing,
# builds build/fuzz/qvk_fuzz (-DQUORVIK_FUZZ=ON: libFuzzer + ASan + UBSan over the core and
# facade), and runs it on a working corpus seeded from fuzz/corpus. The input layout and the
# checks are in fuzz/qvk_fuzz_entry.h. At the end it prints the number of executions.
#
# A crash input is written to build/fuzz/artifacts/ and the script exits non-zero. Once the fault
# is understood, copy the input into fuzz/regressions/: the native tests replay every file there
# (and in fuzz/corpus) through the same entry function.
#
# QUORVIK_FUZZ_MERGE=1 merges the inputs that add coverage back into fuzz/corpus.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
SECONDS_BUDGET="${1:-${QUORVIK_FUZZ_SECONDS:-300}}"
TARGET="${2:-qvk}"
BUILD=build/fuzz
case "$TARGET" in
    qvk) BIN=qvk_fuzz; SEEDS=fuzz/corpus; KEPT=fuzz/regressions; DICT=(-dict=fuzz/fen.dict); MAXLEN=512 ;;
    pgn) BIN=qvk_pgn_fuzz; SEEDS=fuzz/corpus_pgn; KEPT=fuzz/regressions_pgn; DICT=(-dict=fuzz/pgn.dict); MAXLEN=4096 ;;
    *) echo "usage: $0 [SECONDS] [qvk|pgn]" >&2; exit 2 ;;
esac
WORK="$BUILD/corpus-$TARGET"
ART="$BUILD/artifacts-$TARGET"

need=()
command -v clang++ >/dev/null || need+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
if ((${#need[@]})); then
    SUDO=()
    [[ $(id -u) -ne 0 ]] && SUDO=(sudo)
    echo "[fuzz] installing ${need[*]}" >&2
    "${SUDO[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends \
        "${need[@]}" >/dev/null
fi

# CMake (and Ninja) from the project's venv, else from PATH; set the venv up if neither has it.
[[ -x .venv/bin/cmake ]] || command -v cmake >/dev/null || bash scripts/setup.sh
[[ -d .venv/bin ]] && export PATH="$ROOT/.venv/bin:$PATH"
GENERATOR=()
command -v ninja >/dev/null && GENERATOR=(-G Ninja)

mkdir -p build
cmake -S . -B "$BUILD" "${GENERATOR[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVIK_MODULE=OFF -DQUORVIK_FUZZ=ON \
    >"$BUILD.configure.log" 2>&1 \
    || { cat "$BUILD.configure.log"; exit 1; }
cmake --build "$BUILD" -j"${QUORVIK_JOBS:-2}" --target "$BIN"

mkdir -p "$WORK" "$ART"
log="$BUILD/fuzz-$TARGET.log"
rc=0
mkdir -p "$KEPT"
UBSAN_OPTIONS=print_stacktrace=1 "$BUILD/$BIN" "$WORK" "$SEEDS" "$KEPT" \
    "${DICT[@]}" -max_len="$MAXLEN" -timeout=10 -rss_limit_mb=2048 \
    -max_total_time="$SECONDS_BUDGET" -print_final_stats=1 -artifact_prefix="$ART/" \
    >"$log" 2>&1 || rc=$?

grep -E "quorvik fuzz check failed|runtime error|ERROR: |SUMMARY: " "$log" | head -20 || true
execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
echo "fuzz: ${execs:-?} executions in ${SECONDS_BUDGET}s, corpus $(ls "$WORK" | wc -l) inputs, log $log"

if [[ $rc -eq 0 && "${QUORVIK_FUZZ_MERGE:-0}" == 1 ]]; then
    "$BUILD/$BIN" -merge=1 -max_len="$MAXLEN" "$SEEDS" "$WORK" >"$BUILD/merge.log" 2>&1
    echo "fuzz: $SEEDS now holds $(ls "$SEEDS" | wc -l) inputs"
fi
if [[ $rc -ne 0 ]]; then
    echo "fuzz: FAILED (exit $rc); crash input(s) in $ART:" >&2
    ls "$ART" >&2
fi
exit "$rc"
