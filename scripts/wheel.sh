#!/usr/bin/env bash
# The release check: build the sdist and, from it, the wheel; repair the wheel to the manylinux
# tag its symbols allow; install it into a fresh venv with the oldest NumPy the package accepts;
# run the Python tests against that installed wheel. Takes some 5 minutes on 2 cores, so it is
# not part of scripts/test.sh.
#
#   bash scripts/wheel.sh                          # everything lands in build/wheel*/
#   QUORVIK_WHEEL_NUMPY=2.5.5 bash scripts/wheel.sh    # another NumPy in the test venv
#   bash scripts/wheel.sh -k cli                   # arguments go to pytest
#
# build/wheel/dist/ gets the sdist and the repaired wheel; build/wheel-venv/ is the venv the
# tests run in. Building from the sdist, not the checkout, makes a file missing from the sdist
# fail here. The build uses the pinned tools of .venv (no build isolation, nothing unpinned).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh
export PATH="$ROOT/.venv/bin:$PATH"
export CMAKE_BUILD_PARALLEL_LEVEL="${QUORVIK_JOBS:-2}"
OUT=build/wheel
VENV="$ROOT/build/wheel-venv"

die() { printf 'wheel: error: %s\n' "$*" >&2; exit 1; }

echo "== sdist, then the wheel from it"
rm -rf "$OUT" && mkdir -p "$OUT"
python -m build --no-isolation --outdir "$OUT/raw" . >"$OUT/build.log" 2>&1 \
    || { tail -40 "$OUT/build.log"; die "build failed (log: $OUT/build.log)"; }
sdist=$(ls "$OUT"/raw/quorvik-*.tar.gz)
raw_wheel=$(ls "$OUT"/raw/quorvik-*.whl)

# The sdist carries the kept crash inputs and the licence, not the fuzz corpus.
listing=$(tar tzf "$sdist")
grep -q '/fuzz/corpus/' <<<"$listing" && die "the sdist contains fuzz/corpus"
grep -q '/fuzz/regressions/.' <<<"$listing" || die "the sdist lacks fuzz/regressions"
grep -q '^quorvik-[^/]*/LICENSE$' <<<"$listing" || die "the sdist lacks LICENSE"
echo "sdist: $sdist ($(wc -l <<<"$listing") files)"

echo "== auditwheel"
auditwheel show "$raw_wheel"
# --plat auto (the default) picks the most compatible manylinux tag the symbols allow.
auditwheel repair --wheel-dir "$OUT/dist" "$raw_wheel" >"$OUT/repair.log" 2>&1 \
    || { cat "$OUT/repair.log"; die "auditwheel repair failed"; }
cp "$sdist" "$OUT/dist/"
wheel=$(ls "$OUT"/dist/quorvik-*.whl)
tag=$(basename "$wheel" .whl | sed 's/.*-cp313-//')
unzip -l "$wheel" | grep -q 'dist-info/licenses/LICENSE$' || die "the wheel lacks its licence file"

echo "== fresh venv $VENV"
# The oldest NumPy the package declares, unless QUORVIK_WHEEL_NUMPY says otherwise.
numpy_floor=$(python -c '
import re, tomllib
deps = tomllib.load(open("pyproject.toml", "rb"))["project"]["dependencies"]
print(next(m.group(1) for d in deps if (m := re.fullmatch(r"numpy>=([0-9.]+)", d))))')
NUMPY="${QUORVIK_WHEEL_NUMPY:-$numpy_floor}"
test_pins=$(grep -E '^(pytest|hypothesis|chess)==' scripts/requirements-dev.txt)
rm -rf "$VENV"
python -m venv "$VENV"
# shellcheck disable=SC2086  # one pin a word
"$VENV/bin/python" -m pip --disable-pip-version-check -q install --only-binary=numpy \
    "$wheel" "numpy==$NUMPY" $test_pins

echo "== python tests against the installed wheel (NumPy $NUMPY)"
unset PYTHONPATH
export PATH="$VENV/bin:$PATH"
"$VENV/bin/python" -c '
import sys, numpy, quorvik.libquorvik as m
assert m.__file__.startswith(sys.prefix), f"imported {m.__file__}, not the wheel in {sys.prefix}"
print("testing", m.__file__, "with numpy", numpy.__version__)'
"$VENV/bin/python" -m pytest tests -p no:cacheprovider "$@"
echo "wheel: $wheel ($tag), tested"
