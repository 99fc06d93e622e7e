#!/usr/bin/env bash
# Prepare everything the project needs: Debian packages, the .venv with the pinned tool
# set, and an editable build of quorvik in it. Safe to re-run; a second run only does
# an incremental rebuild.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
VENV="$ROOT/.venv"
STAMPS="$VENV/.quorvik-stamps"

log() { printf '[setup] %s\n' "$*" >&2; }
die() { printf '[setup] error: %s\n' "$*" >&2; exit 1; }

# --- 1. Python 3.13 -------------------------------------------------------------
# The venv's Python; scripts/pythons.sh tests the other supported versions.
# shellcheck source=scripts/find_python.sh
source scripts/find_python.sh

# --- 2. Debian packages ---------------------------------------------------------
# g++/make for the native build, GoogleTest for the native tests, stockfish as a perft
# speed peer for the bench, pgn-extract (its eco.pgn and its speed) for the PGN reader's tests and
# bench, chromium (headless) to render quorvik.svg's pictures in the SVG test. CMake and Ninja come
# from the venv.
APT_PACKAGES=(build-essential g++ libgtest-dev stockfish pgn-extract chromium)
missing=()
for pkg in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || missing+=("$pkg")
done
if ((${#missing[@]})); then
    SUDO=()
    if [[ $(id -u) -ne 0 ]]; then
        command -v sudo >/dev/null || die "need root (or sudo) to install: ${missing[*]}"
        SUDO=(sudo)
    fi
    log "installing Debian packages: ${missing[*]}"
    "${SUDO[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

# --- 3. The venv ----------------------------------------------------------------
if ! python_is 3.13 "$VENV/bin/python" >/dev/null; then
    PYTHON="$(find_python 3.13)" || die "Python 3.13 not found: looked for python3.13 on PATH and in \
${PYENV_ROOT:-$HOME/.pyenv}/versions/3.13*; install CPython 3.13 (for example \
'pyenv install 3.13' or Debian's python3.13 with python3.13-venv and python3.13-dev)"
    log "creating $VENV with $PYTHON"
    rm -rf "$VENV"
    "$PYTHON" -m venv "$VENV"
fi
mkdir -p "$STAMPS"
export PATH="$VENV/bin:$PATH"
PIP=("$VENV/bin/python" -m pip --disable-pip-version-check -q)

# stamp_ok NAME FILE...: true if FILE... hash to what NAME recorded last time.
stamp_hash() { cat "$@" | sha256sum | cut -d' ' -f1; }
stamp_ok() { local n="$1"; shift; [[ -f "$STAMPS/$n" && "$(cat "$STAMPS/$n")" == "$(stamp_hash "$@")" ]]; }
stamp_set() { local n="$1"; shift; stamp_hash "$@" >"$STAMPS/$n"; }

REQS=scripts/requirements-dev.txt  # with requirements-build.txt and requirements-test.txt
REQ_FILES=("$REQS" scripts/requirements-build.txt scripts/requirements-test.txt)
if ! stamp_ok requirements "${REQ_FILES[@]}"; then
    log "installing the pinned tool set ($REQS)"
    "${PIP[@]}" install -r "$REQS"
    stamp_set requirements "${REQ_FILES[@]}"
fi

# --- 4. The package (editable) --------------------------------------------------
# The editable install keeps its CMake tree in build/<wheel tag>; reinstalling is an
# incremental build, so every run brings the installed module up to date with the sources.
# The same tree holds the native tests and the bench (targets qvk_tests and qvk_bench, built
# only when asked for: scripts/test.sh does), so the native sources compile once for both.
install_package() {
    log "building and installing quorvik (editable)"
    "${PIP[@]}" install --no-build-isolation --no-deps -e . \
        -Ccmake.define.QUORVIK_BUILD_TESTS=ON -Ccmake.define.QUORVIK_BUILD_BENCH=ON
}
install_package || die "quorvik does not build"
"$VENV/bin/python" -c 'import quorvik.libquorvik' || die "quorvik.libquorvik does not import"
log "ready: $VENV (python $("$VENV/bin/python" -c 'import platform; print(platform.python_version())'))"
