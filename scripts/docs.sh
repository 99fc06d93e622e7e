#!/usr/bin/env bash
# The documentation site: docs/ built by Sphinx into build/docs/ with every warning an error, then
# the pycon examples of the README and of every page run as doctests. Uses the project's .venv
# (scripts/setup.sh brings the module up to date: the API reference reads its docstrings) and
# installs the pinned tools of docs/requirements.txt into it. Needs no network once installed.
# QUORVIK_DOCS_BUILD_ONLY=1 (the test command, which has just set up and runs the examples with the
# rest of pytest) builds the site alone.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
BUILD_ONLY="${QUORVIK_DOCS_BUILD_ONLY:-0}"
[[ "$BUILD_ONLY" == 1 ]] || bash scripts/setup.sh
PY="$ROOT/.venv/bin/python"
STAMP="$ROOT/.venv/.quorvik-stamps/docs-requirements"
REQS=docs/requirements.txt

if [[ ! -f "$STAMP" || "$(cat "$STAMP")" != "$(sha256sum "$REQS" | cut -d' ' -f1)" ]]; then
    echo "[docs] installing the pinned documentation tools ($REQS)" >&2
    "$PY" -m pip --disable-pip-version-check -q install -r "$REQS"
    mkdir -p "$(dirname "$STAMP")"
    sha256sum "$REQS" | cut -d' ' -f1 >"$STAMP"
fi

echo "== docs: build/docs"
# A fresh build each time: an incremental one would keep pages whose docstrings changed.
rm -rf build/docs
"$PY" -m sphinx -W --keep-going -q -b html docs build/docs
[[ "$BUILD_ONLY" == 1 ]] && exit 0
echo "== docs: examples"
"$PY" -m pytest tests/test_doc_examples.py -q -p no:cacheprovider
