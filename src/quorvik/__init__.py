"""quorvik: a bitboard chess legal-move generator.

``quorvik.Board`` and the names beside it (``Move``, ``Piece``, ``WHITE``, ``E4``, ...) are the
game-level API, with python-chess's conventions; ``quorvik.libquorvik`` holds the position-level
generator ``Quorvik``. ``quorvik.__version__`` is the installed distribution's version.
"""

TYPE_CHECKING = False
if TYPE_CHECKING:
    from quorvik import libquorvik as libquorvik
    from quorvik._board import *  # noqa: F403
    from quorvik._board import __all__ as __all__

    __version__: str
else:

    def _version():
        # The package metadata is the one record of the version (pyproject.toml's, written by the
        # build into the wheel and the editable install alike); importlib.metadata costs a few
        # milliseconds, so it is read on first use.
        from importlib.metadata import PackageNotFoundError, version

        try:
            return version("quorvik")
        except PackageNotFoundError:  # the source tree on sys.path, never installed
            return "0+unknown"

    def __getattr__(name):
        if name == "__version__":
            globals()[name] = value = _version()
            return value
        # The Board API and quorvik.libquorvik (native modules that build their attack tables when
        # they load) come on first use, so that importing quorvik stays cheap. ("from quorvik import
        # _board" here would ask this function for _board again.)
        from importlib import import_module

        if name == "libquorvik":
            return import_module("quorvik.libquorvik")
        _board = import_module("quorvik._board")
        if name != "__all__" and name not in _board.__all__:
            raise AttributeError(f"module 'quorvik' has no attribute {name!r}")
        names = globals()
        names.update((n, getattr(_board, n)) for n in _board.__all__)
        names["__all__"] = _board.__all__
        return names[name]

    def __dir__():
        from importlib import import_module

        return sorted(set(globals()) | set(import_module("quorvik._board").__all__) | {"libquorvik", "__version__"})
del TYPE_CHECKING
