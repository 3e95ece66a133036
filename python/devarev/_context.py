"""The default context of each thread."""
import contextlib
import threading

from . import _devarev

_local = threading.local()


def get_context():
    """The calling thread's default :class:`devarev.Context`, created on first use.

    Each thread gets its own, so jobs started from different threads run in parallel (a context runs
    one job at a time). Pass ``context=`` to any function to use another one.
    """
    context = getattr(_local, "context", None)
    if context is None:
        context = _devarev.Context()
        _local.context = context
    return context


def resolve(context):
    return get_context() if context is None else context


def warnings_quiet():
    """Whether the calling thread's filters keep their FilterWarnings to themselves."""
    return getattr(_local, "quiet", False)


@contextlib.contextmanager
def quiet_warnings():
    """Within it, the calling thread's filters issue no FilterWarning (for tiles, whose warnings speak
    of the tile rather than of the grid); other threads are not affected."""
    before = warnings_quiet()
    _local.quiet = True
    try:
        yield
    finally:
        _local.quiet = before
