"""Shared fixtures for the nodeweave test suite."""
import contextlib
import io
import os
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

import nodeweave
from nodeweave import tntp

REPOSITORY = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPOSITORY / "examples"))  # demo, distributed_skim, omx_skims
# The networks folder beside the repository, wherever the tests run from (child processes too).
os.environ.setdefault(tntp.NETWORKS_VARIABLE, str(REPOSITORY.parent / "shared" / "data" / "networks"))


@pytest.fixture(scope="session")
def networks_dir():
    """The folder of TNTP network files: $NODEWEAVE_NETWORKS, else ../shared/data/networks
    beside the repository."""
    return tntp.networks_dir()


@pytest.fixture(scope="session")
def network_file(networks_dir):
    """Return a finder: ``network_file(name)`` is the path of that TNTP file in the
    networks folder; the test is skipped, saying how to provide the file, when it is missing."""

    def find(name):
        path = networks_dir / name
        if not path.is_file():
            pytest.skip(f"network file {name} not found in {networks_dir}: {tntp.HOW_TO_PROVIDE}")
        return path

    return find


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
