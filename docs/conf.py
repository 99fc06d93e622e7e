"""Sphinx configuration of quorvik's documentation (built by scripts/docs.sh)."""

from __future__ import annotations

import sys
from importlib import metadata
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent / "_ext"))

project = "quorvik"
author = "the quorvik developers"
copyright = "the quorvik developers (MIT licence)"
release = metadata.version("quorvik")
version = release

extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
    "sphinx.ext.napoleon",
    "stub_signatures",
    "cli_help",
]

source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
root_doc = "index"
exclude_patterns = ["_build"]
templates_path: list[str] = []

# Links to headings as GitHub makes them, so the same Markdown works on a plain clone.
myst_heading_anchors = 3
myst_enable_extensions = ["deflist"]

autodoc_default_options = {"members": True, "member-order": "groupwise"}
autodoc_typehints = "signature"
autodoc_preserve_defaults = True
autoclass_content = "both"
napoleon_google_docstring = True
napoleon_numpy_docstring = False

html_theme = "furo"
html_title = f"quorvik {release}"
html_static_path: list[str] = []
html_show_sourcelink = False
autodoc_use_legacy_class_based = True
