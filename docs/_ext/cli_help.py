"""``quorvik-help``: every command's ``--help`` text, from the command line's own parser.

The reference is written by argparse from ``quorvik.cli.build_parser()``, so it lists each
subcommand the program has, with the options and defaults it has, and cannot fall behind it.
"""

from __future__ import annotations

import argparse
import os
from collections.abc import Iterator
from typing import Any

from docutils import nodes
from sphinx.application import Sphinx
from sphinx.util.docutils import SphinxDirective

WIDTH = "100"  # columns argparse wraps at, whatever the terminal that builds the docs


def _commands(parser: argparse.ArgumentParser, path: tuple[str, ...] = ()) -> Iterator[tuple[tuple[str, ...], argparse.ArgumentParser]]:
    """Every parser of the program, the top level first, then each subcommand in its order."""
    yield path, parser
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction):
            for name, sub in action.choices.items():
                yield from _commands(sub, (*path, name))


def help_texts() -> list[tuple[tuple[str, ...], str]]:
    from quorvik.cli import build_parser

    saved = os.environ.get("COLUMNS")
    os.environ["COLUMNS"] = WIDTH
    try:
        return [(path, parser.format_help()) for path, parser in _commands(build_parser())]
    finally:
        if saved is None:
            del os.environ["COLUMNS"]
        else:
            os.environ["COLUMNS"] = saved


class QuorvikHelp(SphinxDirective):
    """Writes a titled block of ``quorvik ... --help`` output for each command."""

    has_content = False

    def run(self) -> list[nodes.Node]:
        out: list[nodes.Node] = []
        for path, text in help_texts():
            command = " ".join(("quorvik", *path))
            section = nodes.section(ids=[nodes.make_id(command)], names=[nodes.fully_normalize_name(command)])
            section += nodes.title(text=command)
            section += nodes.literal_block(text.rstrip("\n"), text.rstrip("\n"), language="text")
            self.state.document.note_implicit_target(section, section)
            out.append(section)
        return out


def setup(app: Sphinx) -> dict[str, Any]:
    app.add_directive("quorvik-help", QuorvikHelp)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
