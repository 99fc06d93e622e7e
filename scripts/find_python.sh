# Sourced by scripts/setup.sh and scripts/wheel.sh: where a given CPython version lives.

# python_is X.Y CMD...: print the interpreter path if CMD... is a working CPython X.Y.
python_is() {
    local want="$1"; shift
    "$@" -c 'import sys
want = tuple(int(p) for p in sys.argv[1].split("."))
assert sys.implementation.name == "cpython" and sys.version_info[:2] == want
print(sys.executable)' "$want" 2>/dev/null
}

# find_python X.Y: pythonX.Y on PATH, else the newest X.Y.* in the pyenv of whoever runs this
# (its versions folder: CI runs as root on a clean clone, with pyenv's interpreters but not its
# shims on PATH).
find_python() {
    local want="$1" p root
    if p="$(python_is "$want" "python$want")"; then echo "$p"; return 0; fi
    root="${PYENV_ROOT:-$HOME/.pyenv}"
    if command -v pyenv >/dev/null 2>&1; then root="$(pyenv root 2>/dev/null || echo "$root")"; fi
    for p in $(ls -d "$root/versions/$want".*/bin/"python$want" 2>/dev/null | sort -rV); do
        if p="$(python_is "$want" "$p")"; then echo "$p"; return 0; fi
    done
    return 1
}
