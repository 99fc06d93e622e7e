"""Hostile callers: unbound methods given any object as self, __init__ re-entered from its own
callbacks, depths and text the command line must refuse in one line, a print() after a failed
write. Calls that crashed the process run in a child interpreter, so a crash fails one test
instead of ending the run.
"""

from __future__ import annotations

import enum
import importlib
import importlib.machinery
import json
import os
import pkgutil
import subprocess
import sys
import textwrap

import pytest

import quorvik
import quorvik.libquorvik
from quorvik import cli

START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
KINGS_TOUCH = "8/8/8/3kK3/8/8/8/8 w - - 0 1"
KINGS_ONLY = "4k3/8/8/8/8/8/8/4K3 w - - 0 1"

# CPython's two wordings for a descriptor given an object of the wrong type: its method and
# attribute descriptors, and its slot wrappers (__init__, __repr__ ...).
REFUSALS = (
    "descriptor '{name}' for '{owner}' objects doesn't apply to a '{got}' object",
    "descriptor '{name}' requires a '{owner}' object but received a '{got}'",
)

CYTHON_PICKLING = {"__reduce__": "__reduce_cython__", "__setstate__": "__setstate_cython__"}


def child_command(*args: str) -> list[str]:
    # -S as in the sanitizer run, where the package is found through PYTHONPATH alone.
    return [sys.executable, *(["-S"] if sys.flags.no_site else []), *args]


def child_env() -> dict[str, str]:
    return dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))


def run_python(code: str, *argv: str) -> subprocess.CompletedProcess[str]:
    """Run code (with argv) in a child interpreter that imports the module this run tests."""
    check = (
        "import quorvik.libquorvik as _m\n"
        f"assert _m.__file__ == {quorvik.libquorvik.__file__!r}, _m.__file__\n"
    )
    return subprocess.run(
        child_command("-c", check + textwrap.dedent(code), *argv),
        capture_output=True, text=True, env=child_env(), timeout=300,
    )


def run_cli(*args: str, **kwargs) -> subprocess.CompletedProcess[str]:
    """Run python -m quorvik with args; stdout and stderr captured unless given."""
    streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
    return subprocess.run(child_command("-m", "quorvik", *args), text=True, env=child_env(),
                          timeout=300, **{**streams, **kwargs})


def died(out: subprocess.CompletedProcess[str]) -> str:
    return f"exit status {out.returncode}\nstdout:\n{out.stdout}\nstderr:\n{out.stderr}"


class ChildCases:
    """Cases run one after another in one child, which prints a JSON line ["start", *key]
    before each and ["done", *key, *result] after it; a crash fails the cases it did not finish.
    """

    def __init__(self, code: str, cases: list, key_length: int) -> None:
        self.out = run_python(code, json.dumps(cases))
        self.results: dict[tuple, list] = {}
        self.dying: tuple | None = None
        for line in self.out.stdout.splitlines():
            record = json.loads(line)
            key = tuple(record[1:1 + key_length])
            if record[0] == "start":
                self.dying = key
            else:
                self.results[key] = record[1 + key_length:]
                self.dying = None

    def result(self, *key) -> list:
        if key not in self.results:
            where = "/".join(map(str, self.dying)) if self.dying else "no case"
            pytest.fail(f"the child died in case {where} before finishing this one:\n"
                        + died(self.out))
        return self.results[key]


# --- unbound methods -----------------------------------------------------------------------------


def extension_classes() -> list[type]:
    """The classes defined by the package's compiled modules, their enumerations aside."""
    classes = []
    for info in pkgutil.iter_modules(quorvik.__path__, "quorvik."):
        if info.name == "quorvik.__main__":
            continue
        module = importlib.import_module(info.name)
        if not str(module.__file__).endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)):
            continue
        classes += [
            value for value in vars(module).values()
            if isinstance(value, type) and value.__module__ == module.__name__
            and not issubclass(value, enum.Enum)
        ]
    return classes


CLASS_METHOD_TYPE = type(vars(dict)["fromkeys"])


def instance_attributes(cls: type) -> list[str]:
    """Names in the class's own dict that take an instance: methods, slot wrappers, properties."""
    names = []
    for name, value in vars(cls).items():
        # Class and static methods take no instance (CPython checks a class method's type).
        if name == "__new__" or isinstance(value, (staticmethod, classmethod, CLASS_METHOD_TYPE)):
            continue
        if hasattr(type(value), "__get__") and (callable(value) or hasattr(type(value), "__set__")):
            names.append(name)
    return names


CASES = [(cls, name) for cls in extension_classes() for name in instance_attributes(cls)]

# Arguments a real instance would take, so that an unchecked call goes as far as it can.
SAMPLE_ARGS = {
    "__setstate__": [[7, 8, 0]],
    "set_fen": [START],
    "move_piece": [12, 28],
    "play": [12, 28, 1],
    "perft": [1],
    "state": [0],
    "moves": [False, 0],
}

# Runs in the child: every case, with each foreign self, by each way of calling.
FOREIGN_SELF_CHILD = """
import importlib, json, sys
cases = json.loads(sys.argv[1])
samples = @SAMPLES@
classes = {}
for module, qualname, _ in cases:
    classes[module, qualname] = getattr(importlib.import_module(module), qualname)

def outcome(call):
    try:
        call()
    except BaseException as e:
        return [type(e).__name__, str(e)]
    return ["returned", ""]

for module, qualname, name in cases:
    cls = classes[module, qualname]
    print(json.dumps(["start", module, qualname, name]), flush=True)
    attr = vars(cls)[name]
    args = [tuple(a) if isinstance(a, list) else a for a in samples.get(name, [])]
    # Foreign objects: a float, the cached small int and bool objects, None, and an
    # instance of every other class of the package.
    others = []
    for c in classes.values():
        if c is not cls:
            try:
                others.append(c.__new__(c))
            except TypeError:  # a class that cannot exist without its arguments
                pass
    results = []
    for bad in [1.5, 2 + 3, True, None, *others]:
        got = type(bad).__qualname__
        if type(bad).__module__ != "builtins":
            got = type(bad).__module__ + "." + got
        if callable(attr):
            routes = {
                "call": lambda: attr(bad, *args),
                "keywords": lambda: attr(bad, *args, **{"no_such_keyword": 1}),
                "bound": lambda: attr.__get__(bad, type(bad))(*args),
            }
        else:
            routes = {"get": lambda: attr.__get__(bad, cls)}
        if bad is None:  # __get__(None, ...) is the access through the class
            routes.pop("bound", None)
            routes.pop("get", None)
        for route, call in routes.items():
            results.append([got, route, *outcome(call)])
    # An instance of a Python subclass passes the check (whatever the call then says).
    accepted = None
    if cls.__flags__ & (1 << 10):  # Py_TPFLAGS_BASETYPE
        sub = type("Sub", (cls,), {})
        try:
            good = sub.__new__(sub)
        except TypeError:
            good = None
        if good is not None:
            accepted = outcome(lambda: attr(good, *args) if callable(attr) else attr.__get__(good, sub))
    print(json.dumps(["done", module, qualname, name, results, accepted]), flush=True)
"""


@pytest.fixture(scope="module")
def foreign_self_outcomes():
    cases = [(cls.__module__, cls.__qualname__, name) for cls, name in CASES]
    return ChildCases(FOREIGN_SELF_CHILD.replace("@SAMPLES@", repr(SAMPLE_ARGS)), cases, 3)


def test_the_table_covers_every_class():
    # Adding a class to the package adds its methods here without touching this file.
    names = {cls.__qualname__ for cls, _ in CASES}
    assert {"Move", "Quorvik"} <= names
    assert {("Quorvik", "fen"), ("Quorvik", "legal_moves"), ("Move", "__setstate__"),
            ("Move", "uci"), ("Quorvik", "__init__")} <= {(c.__qualname__, n) for c, n in CASES}


@pytest.mark.parametrize(("cls", "name"), CASES, ids=[f"{c.__qualname__}.{n}" for c, n in CASES])
def test_methods_refuse_a_foreign_self(foreign_self_outcomes, cls, name):
    results, accepted = foreign_self_outcomes.result(cls.__module__, cls.__qualname__, name)
    owner = f"{cls.__module__}.{cls.__qualname__}"
    for got, route, kind, message in results:
        # The error names the function, as CPython's does: Cython's own pickling methods
        # sit under the pickle protocol's names.
        names = [name, CYTHON_PICKLING.get(name, name)]
        expected = [form.format(name=n, owner=owner, got=got) for form in REFUSALS for n in names]
        assert (kind, message) in [("TypeError", text) for text in expected], (got, route)
    if accepted is not None:
        assert not accepted[1].startswith(f"descriptor '{name}'"), accepted


def test_a_foreign_self_is_not_written():
    # Move's fields written into the cached small int 5 made every later 2 + 3 give 7.
    out = run_python("""
        from quorvik.libquorvik import Move, Quorvik
        for call in (lambda: Move.__setstate__(2 + 3, (7, 8, 0)),
                     lambda: Move.__init__(True, 7, 8, 9),
                     lambda: Quorvik.move_piece(2 + 3, 12, 28)):
            try:
                call()
            except TypeError:
                pass
        print(eval("2 + 3"), eval("True + 0"))
    """)
    assert (out.returncode, out.stdout) == (0, "5 1\n"), died(out)


# --- __init__ re-entered from its callbacks --------------------------------------------------------

# The places where __init__ calls back into Python, each with a call whose callback re-enters.
REENTRY_POINTS = {
    "truth value of strict": "q.__init__(KINGS_TOUCH, Truth())",
    "str subclass encode": "q.__init__(Text(KINGS_ONLY))",
    "dict subclass get": "q.__init__(Dict(raw=[(5, 4), (13, 60)]))",
    "truth value of turn": "q.__init__({'raw': [(5, 4), (13, 60)], 'turn': Truth()})",
    "__int__ of a raw item": "q.__init__({'raw': [(5, 4), (Number(), 60)]})",
    "__index__ of epsq": "q.__init__({'raw': [(5, 4), (13, 60)], 'epsq': Index()})",
}

REENTRY_CHILD = """
import json, sys
from quorvik.libquorvik import Quorvik
KINGS_TOUCH, KINGS_ONLY = @KINGS@

class Boom(Exception):
    pass

def hook():
    # The callback initialises the object under construction (the starting position) ...
    q.__init__()
    # ... then fails, or lets the outer call go on.
    if fail:
        raise Boom

class Truth:
    def __bool__(self):
        hook()
        return False

class Number:
    def __int__(self):
        hook()
        return 13

class Index:
    def __index__(self):
        hook()
        return 64

class Text(str):
    def encode(self, *args):
        hook()
        return str.encode(self, *args)

class Dict(dict):
    def get(self, key, default=None):
        if key == "turn":
            hook()
        return dict.get(self, key, default)

for point, fail in json.loads(sys.argv[1]):
    print(json.dumps(["start", point, fail]), flush=True)
    q = Quorvik.__new__(Quorvik)
    try:
        exec(@POINTS@[point])
        error = "no error"
    except BaseException as e:
        error = f"{type(e).__name__} {e}"
    print(json.dumps(["done", point, fail, error, q.fen(), q.perft(1)]), flush=True)
"""


@pytest.fixture(scope="module")
def reentry_outcomes():
    code = (REENTRY_CHILD.replace("@KINGS@", repr((KINGS_TOUCH, KINGS_ONLY)))
            .replace("@POINTS@", repr(REENTRY_POINTS)))
    return ChildCases(code, [(point, fail) for point in REENTRY_POINTS for fail in (True, False)], 2)


@pytest.mark.parametrize("fail", [True, False], ids=["callback fails", "callback returns"])
@pytest.mark.parametrize("point", REENTRY_POINTS)
def test_init_reentered_from_a_callback(reentry_outcomes, point, fail):
    # The object keeps the position of the call that completed first (the inner one); the
    # outer call fails with the callback's error, or as any call on an initialised object.
    error = "Boom " if fail else "RuntimeError Quorvik already initialized"
    assert reentry_outcomes.result(point, fail) == [error, START, 20]


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="RSS is meaningless under ASan")
def test_reentered_init_leaks_nothing():
    # The outer call's position used to overwrite, and leak, the inner call's.
    def rss():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    def construct():
        q = quorvik.libquorvik.Quorvik.__new__(quorvik.libquorvik.Quorvik)

        class Dict(dict):
            def get(self, key, default=None):
                if key == "turn":
                    q.__init__()
                return dict.get(self, key, default)

        try:
            q.__init__(Dict(raw=[(5, 4), (13, 60)]))
        except RuntimeError:
            pass

    for _ in range(500):
        construct()
    before = rss()
    for _ in range(20_000):  # about 90 MB when each leaked a position
        construct()
    assert rss() - before < 16 * 2**20


# --- a PGN reader touched while another thread feeds it ----------------------------------------------

FEED_CHILD = """
import threading
from quorvik import _pgn
game = b'[Event "x"]\\n\\n' + b"1. e4 e5 2. Nf3 Nc6 (2... d6 3. d4) 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 " * 8 + b"*\\n\\n"
text = game * 3000
reader = _pgn.Reader(variations=True, threads=2)
feeding = threading.Event()
done = threading.Event()
refused = {"__init__": 0, "feed": 0, "more": 0}

def meddle():
    calls = {"__init__": lambda: reader.__init__(variations=True, threads=2),
             "feed": lambda: reader.feed(b""), "more": lambda: reader.more}
    feeding.wait()
    while not done.is_set():
        for name, call in calls.items():
            try:
                call()
            except RuntimeError as e:
                assert str(e) == "the PGN reader is in use: another call is feeding it", e
                refused[name] += 1

other = threading.Thread(target=meddle)
other.start()
feeding.set()
batch = reader.feed(text, True)
done.set()
other.join()
alone = _pgn.Reader(variations=True, threads=1).feed(text, True)
same = [(g[1], g[2].tolist(), [(p, s, m.tolist()) for p, s, m, _ in g[5]]) for g in batch] == [
    (g[1], g[2].tolist(), [(p, s, m.tolist()) for p, s, m, _ in g[5]]) for g in alone]
print(len(batch), same, min(refused.values()) > 0)
"""


def test_a_reader_is_refused_to_other_threads_while_it_feeds() -> None:
    # Re-initialising the reader freed its collection under the workers of the feed: a crash.
    out = run_python(FEED_CHILD)
    assert (out.returncode, out.stdout) == (0, "1024 True True\n"), died(out)


# --- the command line ------------------------------------------------------------------------------


def suite_file(tmp_path, text: str) -> str:
    path = tmp_path / "suite.txt"
    path.write_text(text, encoding="utf-8")
    return str(path)


def run_main(capsys, *args: str) -> tuple[int | str | None, str, str]:
    """Run the command line in this process: exit status, stdout, stderr."""
    try:
        status = cli.main(list(args))
    except SystemExit as exit:
        status = exit.code
    out = capsys.readouterr()
    return status, out.out, out.err


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (["perft", "257"], "quorvik perft: error: Depth exceeds the 255-ply history, got 257"),
        (["perft", "300", "--divide"],
         "quorvik perft: error: Depth exceeds the 255-ply history, got 300"),
        (["suite", "{suite}"], "quorvik suite: error: {suite}:2: Depth exceeds the 255-ply history, "
                               "got 300"),
    ],
    ids=["perft", "perft --divide", "suite"],
)
def test_depth_beyond_the_history_is_one_error_line(capsys, tmp_path, args, message):
    suite = suite_file(tmp_path, f"{KINGS_ONLY} ;D1 5\n{KINGS_ONLY} ;D1 5 ;D300 1\n")
    status, _, err = run_main(capsys, *(a.format(suite=suite) for a in args))
    assert (status, err) == (2, message.format(suite=suite) + "\n")


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (["perft", "1", "--fen", "8/8\n/8 w\x1b[31m - - 0 1"],
         "quorvik perft: error: Failed to initialize position from FEN: Invalid FEN string: "
         "8/8\\n/8 w\\x1b[31m - - 0 1"),
        (["moves", "--fen", "8/8/8/8/8/8/8/8\x1b]0;title\x07 w - - 0 1"],
         "quorvik moves: error: Failed to initialize position from FEN: Invalid FEN string: "
         "8/8/8/8/8/8/8/8\\x1b]0;title\\x07 w - - 0 1"),
        (["suite", "no\nsuch\tfile"],
         "quorvik suite: error: cannot read no\\nsuch\\tfile: No such file or directory"),
        (["show", "\x1b[2J"], "quorvik: error: unrecognized arguments: \\x1b[2J"),
    ],
    ids=["newline and colour in FEN", "title sequence in FEN", "file name", "argument"],
)
def test_echoed_text_is_escaped(capsys, args, message):
    assert run_main(capsys, *args)[::2] == (2, message + "\n")


PGN_ECHOES = {
    # name: (file name, its text, more arguments, a line the output holds, with {path} escaped)
    "variant tag": ("v.pgn", '[Variant "\x1b[2Jboard"]\n\n1. e4 *\n', [],
                    "ERROR {path}: game 0, line 1: unsupported variant: \\x1b[2Jboard"),
    "result tag": ("r.pgn", '[Result "1-0\x1b[31m"]\n\n1. e4 *\n', ["--stats"],
                   "file {path} games 1 plies 1 errors 0 results 1-0\\x1b[31m 1"),
    "file name": ("n\x1b]0;t\x07.pgn", "1. e4 e5 2. Ke3 *\n", [], "ERROR {path}: game 0, line 1: illegal san: 'Ke3' in "),
    "table folder": ("w.pgn", "1. e4 *\n", ["--to-parquet", "{tmp}/out\x1b[2J"],
                     "wrote {tmp}/out\\x1b[2J/w.pgn.plies.parquet"),
}


@pytest.mark.parametrize("name", PGN_ECHOES)
def test_pgn_output_is_escaped(capsys, tmp_path, name):
    # Text from the file (or its name) reached the terminal raw: escape codes cleared the screen.
    file_name, text, more, line = PGN_ECHOES[name]
    if "--to-parquet" in more:
        pytest.importorskip("pyarrow")
    path = tmp_path / file_name
    path.write_text(text, encoding="utf-8")
    more = [a.format(tmp=tmp_path) for a in more]
    _, out, err = run_main(capsys, "pgn", str(path), *more)
    expected = line.format(path=cli.one_line(str(path)), tmp=tmp_path)
    assert any(printed.startswith(expected) for printed in out.splitlines()), out
    assert out.isascii() and all(c.isprintable() for c in out.replace("\n", "")), out
    assert err == ""


def test_suite_failure_lines_are_escaped(capsys, tmp_path):
    # The FEN reader ignores what follows the six fields, so the text reaches the FAIL line.
    suite = suite_file(tmp_path, f"{KINGS_ONLY} \x1b[2J ;D1 4\n")
    status, out, _ = run_main(capsys, "suite", suite)
    assert status == 1
    assert out.splitlines()[0] == f"FAIL {suite}:1 depth 1 expected 4 got 5 fen {KINGS_ONLY} \\x1b[2J"


def address_space_cap():
    # Reading /dev/zero whole would take every byte the machine has; fail at 4 GiB instead.
    # (Not under ASan, which reserves far more address space than that for its shadow.)
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        return
    import resource

    resource.setrlimit(resource.RLIMIT_AS, (4 * 2**30, 4 * 2**30))


@pytest.mark.parametrize("where", ["/dev/zero", "file"])
def test_gigantic_suite_line_is_malformed(tmp_path, where):
    path = where
    if where == "file":
        path = suite_file(tmp_path, "# a comment\n" + "8" * 50_000_000 + "\n")
    out = run_cli("suite", path, preexec_fn=address_space_cap)
    line = 1 if where == "/dev/zero" else 2
    expected = f"quorvik suite: error: {path}:{line}: line longer than 4096 characters\n"
    assert (out.returncode, out.stderr) == (2, expected), died(out)


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
@pytest.mark.parametrize("command", ["show", "moves"])
def test_unwritable_output_is_one_error_line(command):
    with open("/dev/full", "w") as full:
        out = run_cli(command, stdout=full)
    assert (out.returncode, out.stderr) == (
        1, f"quorvik {command}: error: cannot write the results: No space left on device\n"
    )


# --- print() after a failed write ------------------------------------------------------------------

DIAGRAM_AFTER_E4 = (
    "  A B C D E F G H\n"
    "8|r|n|b|q|k|b|n|r|8\n"
    "7|p|p|p|p|p|p|p|p|7\n"
    "6|.|.|.|.|.|.|.|.|6\n"
    "5|.|.|.|.|.|.|.|.|5\n"
    "4|.|.|.|.|P|.|.|.|4\n"
    "3|.|.|.|.|.|.|.|.|3\n"
    "2|P|P|P|P|.|P|P|P|2\n"
    "1|R|N|B|Q|K|B|N|R|1\n"
    "  A B C D E F G H\n"
)

PRINT_CHILD = """
import os, sys
from quorvik.libquorvik import Quorvik
q = Quorvik()
saved = os.dup(1)
if {target!r} == "closed pipe":
    r, w = os.pipe()
    os.close(r)
else:
    w = os.open("/dev/full", os.O_WRONLY)
os.dup2(w, 1)
os.close(w)
try:
    q.print()
    result = "no error"
except OSError as e:
    result = f"{{type(e).__name__}} {{e.errno}}"
# Standard output works again: the next print writes its own diagram, and only that.
out = os.open({path!r}, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
os.dup2(out, 1)
q.move_piece(12, 28)
q.print()
os.dup2(saved, 1)
print(result)
"""


@pytest.mark.parametrize(
    ("target", "error"),
    [("closed pipe", "BrokenPipeError 32"), ("/dev/full", "OSError 28")],
)
def test_print_after_a_failed_write(tmp_path, target, error):
    if target == "/dev/full" and not os.path.exists("/dev/full"):
        pytest.skip("needs /dev/full")
    path = tmp_path / "stdout"
    out = run_python(PRINT_CHILD.format(target=target, path=str(path)))
    assert (out.returncode, out.stdout) == (0, error + "\n"), died(out)
    assert path.read_bytes() == DIAGRAM_AFTER_E4.encode()


# --- interpreters ----------------------------------------------------------------------------------


def test_a_subinterpreter_that_imports_first_keeps_the_module():
    # One interpreter per process, the first to import: the module's types and cached objects
    # are process-wide and belong to it, so the main interpreter is refused, cleanly.
    pytest.importorskip("_testcapi")
    code = (
        "import _testcapi\n"
        "_testcapi.run_in_subinterp('import warnings; warnings.simplefilter(\"ignore\"); '\n"
        "    'import quorvik.libquorvik as m; print(m.perft(None, 2), flush=True)')\n"
        "try:\n"
        "    import quorvik.libquorvik\n"
        "except ImportError as e:\n"
        "    print(e)\n"
    )
    out = subprocess.run(child_command("-c", code), capture_output=True, text=True,
                         env=child_env(), timeout=300)
    assert (out.returncode, out.stdout) == (0, "400\nInterpreter change detected - this module "
                                               "can only be loaded into one interpreter per "
                                               "process.\n"), died(out)
