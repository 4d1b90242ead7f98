"""Shared fixtures for the nodeweave test suite."""
import contextlib
import io
from dataclasses import dataclass

import pytest

import nodeweave


@pytest.fixture
def make_graph():
    """Return a builder: ``make_graph(edges, centroids=(), cls=GraphAlgorithms)``.

    ``edges`` holds ``(u, v)`` or ``(u, v, attrs)`` tuples, added one by one with
    ``add_edge``; the centroids are marked afterwards with ``set_centroids``.
    """

    def build(edges=(), centroids=(), cls=None):
        graph = (cls or nodeweave.GraphAlgorithms)()
        for edge in edges:
            u, v, *attrs = edge
            graph.add_edge(u, v, attrs[0] if attrs else {})
        if centroids:
            graph.set_centroids(list(centroids))
        return graph

    return build


@pytest.fixture(params=["CGraph", "GraphAlgorithms"])
def store_class(request):
    """Both graph classes: the store operations must behave alike on each."""
    return getattr(nodeweave, request.param)


@dataclass
class Output:
    python: str = ""  # what was written to Python's current sys.stdout
    native: str = ""  # what reached the process's file descriptor 1 directly


class ChannelCapture:
    """Separate capture of the two output channels of the module.

    Inside ``with channels() as out:`` Python's ``sys.stdout`` is redirected to a
    private buffer, while file descriptor 1 is captured by ``capfd``. Text printed
    through ``sys.stdout`` ends up in ``out.python``; text written to the native
    stdout stream ends up in ``out.native`` only.
    """

    def __init__(self, capfd):
        self._capfd = capfd

    @contextlib.contextmanager
    def __call__(self):
        self._capfd.readouterr()  # drop anything written before the block
        out = Output()
        buffer = io.StringIO()
        try:
            with contextlib.redirect_stdout(buffer):
                yield out
        finally:
            out.python = buffer.getvalue()
            out.native = self._capfd.readouterr().out


@pytest.fixture
def channels(capfd):
    return ChannelCapture(capfd)
