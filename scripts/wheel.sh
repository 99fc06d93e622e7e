#!/usr/bin/env bash
# The release build: the sdist, then from it one wheel per supported Python (3.10-3.13, or the
# versions given), each checked for what it carries and repaired to the manylinux tag its symbols
# allow. scripts/pythons.sh runs it and then the tests against each installed wheel.
#
#   bash scripts/wheel.sh              # every version; wheels and sdist in build/wheel/dist/
#   bash scripts/wheel.sh 3.10 3.13    # those versions only
#
# Each version has a venv, build/py3XX/venv, with the pinned tools of requirements-build.txt and
# requirements-test.txt; its CMake tree is build/py3XX/cmake, made anew for each wheel. Building
# from the sdist, not the checkout, makes a file missing from the sdist fail here. The native
# sources do not depend on the Python version: ccache (build/ccache) compiles them once for all
# four wheels.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh
export PATH="$ROOT/.venv/bin:$PATH"
export CMAKE_BUILD_PARALLEL_LEVEL="${QUORVIK_JOBS:-2}"
# shellcheck source=scripts/find_python.sh
source scripts/find_python.sh
VERSIONS=("$@")
((${#VERSIONS[@]})) || VERSIONS=(3.10 3.11 3.12 3.13)
OUT=build/wheel

die() { printf 'wheel: error: %s\n' "$*" >&2; exit 1; }

if ! command -v ccache >/dev/null; then
    SUDO=()
    [[ $(id -u) -eq 0 ]] || SUDO=(sudo)
    echo "== installing ccache (Debian)"
    "${SUDO[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends ccache >/dev/null
fi
export CCACHE_DIR="$ROOT/build/ccache" CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1

echo "== sdist"
rm -rf "$OUT" && mkdir -p "$OUT/dist"
python -m build --sdist --no-isolation --outdir "$OUT/dist" . >"$OUT/sdist.log" 2>&1 \
    || { tail -40 "$OUT/sdist.log"; die "sdist failed (log: $OUT/sdist.log)"; }
sdist=$(ls "$OUT"/dist/quorvik-*.tar.gz)
# The sdist carries the kept crash inputs and the licence, not the fuzz corpus.
listing=$(tar tzf "$sdist")
grep -q '/fuzz/corpus/' <<<"$listing" && die "the sdist contains fuzz/corpus"
grep -q '/fuzz/regressions/.' <<<"$listing" || die "the sdist lacks fuzz/regressions"
grep -q '^quorvik-[^/]*/LICENSE$' <<<"$listing" || die "the sdist lacks LICENSE"
echo "sdist: $sdist ($(wc -l <<<"$listing") files)"
# Every wheel builds from the same unpacked sdist, so that its paths (and ccache's keys) agree.
mkdir -p "$OUT/src" && tar xzf "$sdist" -C "$OUT/src"
src=$(ls -d "$OUT"/src/quorvik-*)

# check_wheel WHEEL: what a wheel may carry. Python modules, extension modules and the native
# library, stubs, the shipped suite and the licence; no Cython sources or declarations, headers
# or generated C++.
check_wheel() {
    local files bad
    files=$(python -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$1")
    bad=$(grep -vE '^quorvik/.*\.(py|pyi|so)$|^quorvik/py\.typed$|^quorvik/data/perft_suite\.txt$|^quorvik\.libs/|^quorvik-[^/]*\.dist-info/' <<<"$files" || true)
    [[ -z "$bad" ]] || die "$1 carries files it should not: $(tr '\n' ' ' <<<"$bad")"
    for f in quorvik/__init__.py quorvik/py.typed quorvik/libquorvik.pyi quorvik/data/perft_suite.txt; do
        grep -qx "$f" <<<"$files" || die "$1 lacks $f"
    done
    grep -q '^quorvik/_libs/libquorvik_native\.so$' <<<"$files" || die "$1 lacks the native library"
    grep -q '^quorvik/libquorvik\..*\.so$' <<<"$files" || die "$1 lacks quorvik.libquorvik"
    grep -q 'dist-info/licenses/LICENSE$' <<<"$files" || die "$1 lacks its licence file"
    echo "$(basename "$1"): $(wc -l <<<"$files") files ($(grep -c '\.so$' <<<"$files") shared objects, \
$(grep -c '\.pyi$' <<<"$files") stubs)"
}

for version in "${VERSIONS[@]}"; do
    dir="build/py${version/./}"
    venv="$ROOT/$dir/venv"
    echo "== Python $version ($dir)"
    if ! python_is "$version" "$venv/bin/python" >/dev/null; then
        python="$(find_python "$version")" || die "Python $version not found: looked for python$version \
on PATH and in ${PYENV_ROOT:-$HOME/.pyenv}/versions/$version.* (pyenv install $version)"
        rm -rf "$venv" && mkdir -p "$dir"
        "$python" -m venv "$venv"
    fi
    reqs=(scripts/requirements-build.txt scripts/requirements-test.txt)
    stamp="$venv/.quorvik-requirements"
    if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$(cat "${reqs[@]}" | sha256sum)" ]]; then
        "$venv/bin/python" -m pip --disable-pip-version-check install -r "${reqs[0]}" -r "${reqs[1]}" \
            >"$dir/pip.log" 2>&1 || { tail -40 "$dir/pip.log"; die "pip failed (log: $dir/pip.log)"; }
        cat "${reqs[@]}" | sha256sum >"$stamp"
    fi
    rm -rf "$dir/cmake" "$dir/raw"
    "$venv/bin/python" -m build --wheel --no-isolation --outdir "$dir/raw" \
        -Cbuild-dir="$ROOT/$dir/cmake" -Ccmake.define.CMAKE_CXX_COMPILER_LAUNCHER=ccache "$src" \
        >"$dir/build.log" 2>&1 || { tail -40 "$dir/build.log"; die "the $version wheel failed (log: $dir/build.log)"; }
    raw_wheel=$(ls "$dir"/raw/quorvik-*.whl)
    check_wheel "$raw_wheel"
    # --plat auto (the default) picks the most compatible manylinux tag the symbols allow.
    "$venv/bin/auditwheel" repair --wheel-dir "$OUT/dist" "$raw_wheel" >"$dir/repair.log" 2>&1 \
        || { cat "$dir/repair.log"; die "auditwheel repair failed"; }
done
ccache --show-stats 2>/dev/null | grep -iE 'hits|misses' | head -3 || true
echo "wheels in $OUT/dist:"
ls -1 "$OUT"/dist/*.whl
