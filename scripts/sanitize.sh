#!/usr/bin/env bash
# The sanitizer sweep: the tests under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# threaded native suites under ThreadSanitizer; any report fails the run. Its own command beside
# the test command (scripts/test.sh); .ci/run runs both.
#
#   bash scripts/sanitize.sh           # everything below
#   bash scripts/sanitize.sh build     # only build the ASan/UBSan tree (tests, bench, modules)
#   bash scripts/sanitize.sh native    # the GoogleTest suite (fuzz regressions included)
#   bash scripts/sanitize.sh python    # the pytest suite against a sanitized build of the module
#   bash scripts/sanitize.sh thread    # the native suites that start threads, under ThreadSanitizer
#
# native and python share build/sanitize (-DQUORVIK_SANITIZE=ON, gcc), so the core is compiled
# once for both. python: the sanitized extension modules, staged with a copy of the
# package's Python files; CPython itself is not instrumented, so libasan is preloaded and leak
# detection is off (the interpreter keeps memory until exit by design). Python runs with -S so
# that the editable install's import hook cannot pick the ordinary build instead.
# With everything asked for, the pytest suite (one core) runs beside the ThreadSanitizer build
# and run, whose output follows once both are done.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
[[ -x .venv/bin/python ]] || bash scripts/setup.sh
export PATH="$ROOT/.venv/bin:$PATH"
JOBS="${QUORVIK_JOBS:-2}"
WHAT="${1:-all}"

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ASAN_BASE="abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"

configure() {  # configure BUILD_DIR [cmake args...]
    local dir="$1"; shift
    mkdir -p build
    cmake -S . -B "$dir" -G Ninja -DQUORVIK_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" \
        >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
}

SAN_DIR=build/sanitize
SAN_TARGETS=(qvk_tests qvk_bench libquorvik _board _perft qvk_batch_module _pgn _env _data)
build() {
    configure "$SAN_DIR" -DQUORVIK_MODULE=ON -DQUORVIK_BUILD_TESTS=ON -DQUORVIK_BUILD_BENCH=ON \
        -DPython_EXECUTABLE="$ROOT/.venv/bin/python"
    cmake --build "$SAN_DIR" -j"$JOBS" --target "${SAN_TARGETS[@]}"
}

native() {
    echo "== native tests under ASan/UBSan"
    build
    ASAN_OPTIONS="$ASAN_BASE:detect_leaks=1" ctest --test-dir "$SAN_DIR" --output-on-failure -j"$JOBS"
}

# Every native suite that starts threads has a name ending in "Threads"; they run again here
# under ThreadSanitizer (gcc), which the address sanitizer build cannot be combined with.
thread_suite() {
    echo "== threaded native tests under TSan"
    mkdir -p build
    cmake -S . -B build/native-tsan -G Ninja -DQUORVIK_SANITIZE_THREAD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQUORVIK_MODULE=OFF -DQUORVIK_BUILD_TESTS=ON >build/native-tsan.configure.log 2>&1 \
        || { cat build/native-tsan.configure.log; return 1; }
    cmake --build build/native-tsan -j"$JOBS" --target qvk_tests
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
        ctest --test-dir build/native-tsan --output-on-failure -j"$JOBS" -R 'Threads\.'
}

python_suite() {
    echo "== python tests under ASan/UBSan"
    local dir="$SAN_DIR"
    build
    local stage="$dir/stage"
    rm -rf "$stage" && mkdir -p "$stage"
    # The package as the source tree has it (Python files, data, stubs), with the sanitized module.
    (cd src/quorvik && find . -name '*.py' -o -name '*.pyi' -o -name 'py.typed' -o -path './data/*' -type f) \
        | while read -r f; do mkdir -p "$stage/quorvik/$(dirname "$f")" && cp "src/quorvik/$f" "$stage/quorvik/$f"; done
    cp "$dir"/libquorvik.*.so "$dir"/_board*.so "$dir"/_perft*.so "$dir"/batch*.so "$dir"/_pgn*.so "$dir"/_env*.so \
        "$dir"/_data*.so "$stage/quorvik/"
    mkdir -p "$stage/quorvik/_libs" && cp "$dir"/libquorvik_native.so "$stage/quorvik/_libs/"
    local site
    site="$(python -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')"
    # libstdc++ too: the interpreter does not link it, and ASan must find its __cxa_throw at start.
    local preload
    preload="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libstdc++.so.6)"
    LD_PRELOAD="$preload" ASAN_OPTIONS="$ASAN_BASE:detect_leaks=0" PYTHONPATH="$ROOT/$stage:$site" \
        python -S -c 'import quorvik.libquorvik as m, quorvik._board as b, quorvik._perft as p, quorvik.batch as c, quorvik._pgn as g, quorvik._env as e, quorvik._data as d
for mod in (m, b, p, c, g, e, d): assert "build/sanitize/" in mod.__file__, mod.__file__'
    LD_PRELOAD="$preload" ASAN_OPTIONS="$ASAN_BASE:detect_leaks=0" PYTHONPATH="$ROOT/$stage:$site" \
        python -S -m pytest tests -p no:cacheprovider -q \
        --ignore=tests/test_leaks.py  # RSS grows by design under ASan
}

# The pytest suite keeps one core busy; the TSan build and run use the other meanwhile.
python_beside_thread() {
    local log=build/native-tsan.log rc=0 thread_rc=0
    mkdir -p build
    JOBS=1 thread_suite >"$log" 2>&1 &
    local thread_pid=$!
    python_suite || rc=$?
    wait "$thread_pid" || thread_rc=$?
    cat "$log"
    [[ $rc -eq 0 && $thread_rc -eq 0 ]]
}

case "$WHAT" in
    build) build ;;
    native) native ;;
    python) python_suite ;;
    thread) thread_suite ;;
    all) native && python_beside_thread ;;
    *) echo "usage: $0 [build|native|python|thread|all]" >&2; exit 2 ;;
esac
echo "== sanitize.sh $WHAT: $SECONDS s"
