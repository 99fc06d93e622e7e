"""Sphinx configuration of quorvik's documentation (built by scripts/docs.sh)."""

from __future__ import annotations

import inspect
import sys
from importlib import metadata
from pathlib import Path
from typing import Any

import quorvik
from sphinx.application import Sphinx
from sphinx.ext.napoleon import Config, GoogleDocstring

sys.path.insert(0, str(Path(__file__).parent / "_ext"))

project = "quorvik"
author = "the quorvik developers"
copyright = "the quorvik developers (MIT licence)"
release = metadata.version("quorvik")
version = release

extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
    "stub_signatures",
    "cli_help",
]

source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
root_doc = "index"
exclude_patterns = ["_build", "requirements.txt"]

# Links to headings as GitHub makes them, so the same Markdown works on a plain clone.
myst_heading_anchors = 3

autodoc_default_options = {"members": True, "member-order": "groupwise"}
autodoc_typehints = "signature"
autodoc_preserve_defaults = True
autoclass_content = "both"
# The class-based autodoc hands autodoc-process-signature's answer on for a Cython class whose
# constructor has no signature of its own; the newer one drops it (stub_signatures needs it).
autodoc_use_legacy_class_based = True

html_theme = "furo"
html_title = f"quorvik {release}"
html_show_sourcelink = False

_BOARD_NAMES = frozenset(quorvik.__all__)
_NAPOLEON = Config(napoleon_google_docstring=True, napoleon_numpy_docstring=False)


def _google_sections(app: Sphinx, what: str, name: str, obj: Any, options: Any, lines: list[str]) -> None:
    # quorvik.libquorvik's docstrings have Google-style sections (Args:, Returns:, Raises:). Not on
    # attributes: there napoleon would take the words before a docstring's first colon for a type.
    if what in ("attribute", "property", "data"):
        return
    lines[:] = GoogleDocstring(lines, _NAPOLEON, app, what, name, obj, options).lines()


def _no_borrowed_docstrings(app: Sphinx, what: str, name: str, obj: Any, options: Any, lines: list[str]) -> None:
    # A constant has no docstring of its own; autodoc would show its type's (dict's, dtype's).
    if what == "data" and not isinstance(obj, type) and type(obj).__doc__ is not None:
        if "\n".join(lines).strip() == inspect.cleandoc(type(obj).__doc__).strip():
            lines[:] = []


def _no_plain_constants(app: Sphinx, what: str, name: str, obj: Any, skip: bool, options: Any) -> bool | None:
    # quorvik's functions are listed with undoc-members (python-chess's helpers, some without a
    # docstring); its two hundred plain constants are described together on the page instead.
    if what == "module" and name in _BOARD_NAMES and isinstance(obj, (int, str, list, dict)):
        return True
    return None


def setup(app: Sphinx) -> None:
    app.connect("autodoc-skip-member", _no_plain_constants)
    app.connect("autodoc-process-docstring", _no_borrowed_docstrings)
    app.connect("autodoc-process-docstring", _google_sections)
