"""The README's Python examples (its ``pycon`` blocks) run as one doctest session."""

from __future__ import annotations

import doctest
import re
from pathlib import Path

README = Path(__file__).resolve().parent.parent / "README.md"
FENCE = re.compile(r"^(\s*)```(\w*)\s*$")


def pycon_source(text: str) -> str:
    """Keep the lines of pycon blocks (dedented to their fence) and blank out the rest.

    Blanking instead of dropping keeps README line numbers in failure reports, and the fence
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


def test_readme_examples() -> None:
    source = pycon_source(README.read_text(encoding="utf-8"))
    parser = doctest.DocTestParser()
    test = parser.get_doctest(source, {}, "README.md", str(README), 0)
    assert len(test.examples) >= 20  # the tour is there and was found
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test)
    result = runner.summarize(verbose=False)
    assert result.failed == 0, f"{result.failed} README example(s) failed; see the report above"
