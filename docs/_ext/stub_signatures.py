"""Signatures for the compiled modules, read from the type stubs beside them.

Cython gives autodoc names without types (and none at all for a class's constructor); the stubs
hold the typed signatures that mypy and stubtest check against the module, so the reference
shows those. Private aliases in a stub (``_Positions = ...``) are written out, since a reader
cannot look them up.
"""

from __future__ import annotations

import ast
import copy
import enum
import importlib
import sys
from functools import cache
from pathlib import Path
from typing import Any

from sphinx.application import Sphinx
from sphinx.util import logging

logger = logging.getLogger(__name__)

Signature = tuple[str, str | None]  # "(args)", return annotation


class _Aliases(ast.NodeTransformer):
    """Replaces every private alias name by the expression it stands for."""

    def __init__(self, aliases: dict[str, ast.expr]) -> None:
        self.aliases = aliases

    def visit_Name(self, node: ast.Name) -> ast.AST:
        if node.id in self.aliases:
            return self.visit(copy.deepcopy(self.aliases[node.id]))
        return node


def _aliases(tree: ast.Module) -> dict[str, ast.expr]:
    out: dict[str, ast.expr] = {}
    for node in tree.body:
        if isinstance(node, ast.Assign) and len(node.targets) == 1:
            target = node.targets[0]
            if isinstance(target, ast.Name) and target.id.startswith("_") and not target.id.startswith("__"):
                out[target.id] = node.value
    return out


def _decorators(fn: ast.FunctionDef | ast.AsyncFunctionDef) -> set[str]:
    names = set()
    for d in fn.decorator_list:
        if isinstance(d, ast.Name):
            names.add(d.id)
        elif isinstance(d, ast.Attribute):
            names.add(d.attr)
    return names


def _signature(fn: ast.FunctionDef | ast.AsyncFunctionDef, method: bool, aliases: _Aliases) -> Signature:
    args = copy.deepcopy(fn.args)
    decorators = _decorators(fn)
    if method and "staticmethod" not in decorators:
        # self or cls: drop the first positional parameter.
        if args.posonlyargs:
            args.posonlyargs = args.posonlyargs[1:]
        elif args.args:
            args.args = args.args[1:]
    args = aliases.visit(args)
    text = ast.unparse(args)
    returns = ast.unparse(aliases.visit(copy.deepcopy(fn.returns))) if fn.returns is not None else None
    return f"({text})", returns


def _collect(body: list[ast.stmt], prefix: str, method: bool, aliases: _Aliases, out: dict[str, list[Signature]]) -> None:
    for node in body:
        if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name) and method:
            # An attribute: its type as the "return annotation" of a signature without arguments.
            out[prefix + node.target.id] = [("", ast.unparse(aliases.visit(copy.deepcopy(node.annotation))))]
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            decorators = _decorators(node)
            if "setter" in decorators or "deleter" in decorators:
                continue
            if "property" in decorators:
                out[prefix + node.name] = [("", _signature(node, True, aliases)[1])]
                continue
            name = prefix + node.name
            sig = _signature(node, method, aliases)
            if "overload" in decorators:
                out.setdefault(name, []).append(sig)
            elif name not in out:
                out[name] = [sig]
        elif isinstance(node, ast.ClassDef):
            _collect(node.body, f"{prefix}{node.name}.", True, aliases, out)


@cache
def stub_signatures(path: Path) -> dict[str, list[Signature]]:
    """Qualified name -> its signatures (several for an overloaded name), from one stub file."""
    tree = ast.parse(path.read_text(encoding="utf-8"), str(path))
    out: dict[str, list[Signature]] = {}
    _collect(tree.body, "", False, _Aliases(_aliases(tree)), out)
    return out


def _stub_of(module_name: str) -> Path | None:
    module = sys.modules.get(module_name) or importlib.import_module(module_name)
    file = getattr(module, "__file__", None)
    if not file or file.endswith(".py"):
        return None  # a Python module: autodoc reads its annotations itself
    # Beside the module, or in another folder of its package (an editable install keeps the
    # compiled modules and the sources apart).
    package, _, leaf = module_name.rpartition(".")
    folders = [Path(file).parent]
    if package:
        folders += [Path(p) for p in getattr(sys.modules[package], "__path__", [])]
    for folder in folders:
        stub = folder / f"{leaf}.pyi"
        if stub.is_file():
            return stub
    return None


def _owner(obj: Any) -> tuple[str, str] | None:
    """(module, qualified name) of what autodoc documents, where the object is defined."""
    if isinstance(obj, type):
        return (obj.__module__, obj.__qualname__)
    # A method descriptor knows its class; a bound class method (Board.empty), the class bound.
    owner = getattr(obj, "__objclass__", None) or getattr(obj, "__self__", None)
    module = getattr(obj, "__module__", None)
    if module is None and isinstance(owner, type):
        module = owner.__module__
    qualname = getattr(obj, "__qualname__", None)
    if module and qualname:
        return (module, qualname)
    return None


def process_signature(app: Sphinx, what: str, name: str, obj: Any, options: Any,
                      signature: str | None, return_annotation: str | None) -> Signature | None:
    if what not in ("function", "method", "class", "exception"):
        return None
    if isinstance(obj, type) and issubclass(obj, enum.Enum):
        return "", None  # members are looked up, not constructed: Enum's "(*values)" says nothing
    owner = _owner(obj)
    if owner is None:
        return None
    module, qualname = owner
    stub = _stub_of(module)
    if stub is None:
        return None
    sigs = stub_signatures(stub)
    key = qualname + ".__init__" if what in ("class", "exception") else qualname
    found = sigs.get(key)
    if found is None and what in ("class", "exception"):
        found = sigs.get(qualname + ".__new__")
    if found is None:
        if what in ("function", "method"):
            logger.warning("%s: no signature in %s for %s", name, stub.name, qualname, type="stub-signatures")
        return None
    if what in ("class", "exception"):
        found = [(args, None) for args, _ in found]  # a constructor's return type says nothing
    if len(found) == 1:
        return found[0]
    # Overloads: one signature a line, each with its own return type.
    lines = [args + (f" -> {ret}" if ret else "") for args, ret in found]
    return "\n".join(lines), None


def process_docstring(app: Sphinx, what: str, name: str, obj: Any, options: Any, lines: list[str]) -> None:
    """An attribute of a compiled class gets its type from the stub, as a field of its entry."""
    if what not in ("attribute", "property"):
        return
    owner = _owner(obj)
    if owner is None:
        return
    stub = _stub_of(owner[0])
    found = stub_signatures(stub).get(owner[1]) if stub else None
    if found and found[0][1]:
        lines.extend(["", f":type: {found[0][1]}"])


def setup(app: Sphinx) -> dict[str, Any]:
    app.connect("autodoc-process-signature", process_signature)
    app.connect("autodoc-process-docstring", process_docstring)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
