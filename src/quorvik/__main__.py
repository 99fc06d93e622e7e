"""``python -m quorvik``: the command line of :mod:`quorvik.cli`."""

import sys

from quorvik.cli import main

if __name__ == "__main__":
    sys.exit(main())
