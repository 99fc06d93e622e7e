"""Sphinx configuration of quorvik's documentation (built by scripts/docs.sh)."""

from __future__ import annotations

import sys
from importlib import metadata
from pathlib import Path
from typing import Any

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

_NAPOLEON = Config(napoleon_google_docstring=True, napoleon_numpy_docstring=False)


def _google_sections(app: Sphinx, what: str, name: str, obj: Any, options: Any, lines: list[str]) -> None:
    # quorvik.libquorvik's docstrings have Google-style sections (Args:, Returns:, Raises:). Not on
    # attributes: there napoleon would take the words before a docstring's first colon for a type.
    if what in ("attribute", "property", "data"):
        return
    lines[:] = GoogleDocstring(lines, _NAPOLEON, app, what, name, obj, options).lines()


def setup(app: Sphinx) -> None:
    app.connect("autodoc-process-docstring", _google_sections)
