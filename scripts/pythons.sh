#!/usr/bin/env bash
# The pytest suite on every supported Python, 3.10-3.13, each against its own installed wheel:
# scripts/wheel.sh builds the wheels (one per version, into build/wheel/dist/) and their venvs
# (build/py3XX/venv, the pinned tools of requirements-test.txt), then each wheel is installed into
# its venv and the suite runs from the checkout against it, on two processes. .ci/run runs this
# after the test command.
#
#   bash scripts/pythons.sh                    # every version
#   bash scripts/pythons.sh 3.10               # the versions given
#   bash scripts/pythons.sh 3.12 -- -k board   # arguments after -- go to pytest
#
# The whole suite runs on each version, as the test command runs it on 3.13 against the editable
# install. Prints each version's build and test times at the end.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
JOBS="${QUORVIK_JOBS:-2}"
VERSIONS=()
while (($#)) && [[ "$1" != "--" ]]; do VERSIONS+=("$1"); shift; done
[[ "${1:-}" == "--" ]] && shift
((${#VERSIONS[@]})) || VERSIONS=(3.10 3.11 3.12 3.13)


start=$SECONDS
bash scripts/wheel.sh "${VERSIONS[@]}"
times=("wheels $((SECONDS - start)) s")

rc=0
for version in "${VERSIONS[@]}"; do
    start=$SECONDS
    tag="cp${version/./}"
    venv="$ROOT/build/py${version/./}/venv"
    wheel=$(ls build/wheel/dist/quorvik-*-"$tag"-"$tag"-*.whl)
    echo "== Python $version: the tests against $(basename "$wheel")"
    "$venv/bin/python" -m pip --disable-pip-version-check install --force-reinstall --no-deps "$wheel" \
        >"build/py${version/./}/install.log" 2>&1 \
        || { tail -20 "build/py${version/./}/install.log"; echo "pythons: cannot install $wheel" >&2; exit 1; }
    # From the checkout's root the package is not importable (it lives under src/): the tests
    # import the installed wheel, which this says once more.
    (unset PYTHONPATH; "$venv/bin/python" -c '
import sys, quorvik.libquorvik as m
assert m.__file__.startswith(sys.prefix), f"imported {m.__file__}, not the wheel in {sys.prefix}"')
    prc=0
    (unset PYTHONPATH; PATH="$venv/bin:$PATH" "$venv/bin/python" -m pytest tests -n "$JOBS" -p no:cacheprovider "$@") \
        || prc=$?
    [[ $prc -eq 0 ]] || { echo "pythons: the suite failed on Python $version" >&2; rc=1; }
    times+=("$version $((SECONDS - start)) s")
done
echo "== times: $(IFS=,; echo "${times[*]}" | sed 's/,/, /g')"
exit "$rc"
