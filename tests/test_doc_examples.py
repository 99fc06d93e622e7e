"""The examples of the README and of the documentation's pages (their ``pycon`` blocks) run as
doctests: one session a page, so a page's examples build on each other as a reader runs them."""

from __future__ import annotations

import doctest
import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").rglob("*.md"))]
FENCE = re.compile(r"^(\s*)```(\w*)\s*$")


def pycon_source(text: str) -> str:
    """Keep the lines of pycon blocks (dedented to their fence) and blank out the rest.

    Blanking instead of dropping keeps page line numbers in failure reports, and the fence
    lines themselves never reach doctest, so expected output needs no trailing blank line.
    """
    out: list[str] = []
    indent: str | None = None
    for line in text.splitlines():
        fence = FENCE.match(line)
        if indent is None:
            if fence and fence.group(2) == "pycon":
                indent = fence.group(1)
            out.append("")
        elif fence and fence.group(1) == indent and not fence.group(2):
            indent = None
            out.append("")
        else:
            out.append(line.removeprefix(indent))
    return "\n".join(out) + "\n"


@pytest.mark.parametrize("page", PAGES, ids=[str(p.relative_to(ROOT)) for p in PAGES])
def test_page_examples(page: Path) -> None:
    source = pycon_source(page.read_text(encoding="utf-8"))
    test = doctest.DocTestParser().get_doctest(source, {}, str(page.relative_to(ROOT)), str(page), 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test)
    result = runner.summarize(verbose=False)
    assert result.failed == 0, f"{result.failed} example(s) of {page.name} failed; see the report above"


def test_every_page_with_examples_is_found() -> None:
    # The pages that teach by example: a page whose blocks stopped being found would pass silently.
    with_examples = {p.relative_to(ROOT).as_posix() for p in PAGES if ">>> " in pycon_source(p.read_text(encoding="utf-8"))}
    assert {"README.md", "docs/board.md", "docs/generator.md", "docs/batch.md", "docs/perft.md",
            "docs/pgn.md", "docs/env.md", "docs/data.md"} <= with_examples
