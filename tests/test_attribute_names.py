"""Attribute names are text. Names may be given as str or as bytes (read as UTF-8); bytes
that are not UTF-8 text are refused with ValueError when a link is added, and nothing is
stored: such a name was once stored, after which get_link_info raised UnicodeDecodeError and
the graph's own pickle no longer loaded."""
import pickle

import numpy as np
import pytest

import nodeweave

LINKS = [(1, 2, {"w": 2.5}), (2, 3, {"w": 1.0, "t": 4.0})]

NOT_UTF8 = [  # id, name
    ("invalid-byte", b"\xff"),
    ("cut-sequence", b"ab\xc3"),
    ("surrogate", b"a\xed\xa0\x80"),
    ("overlong", b"\xc0\xaf"),
    ("beyond-unicode", b"\xf4\x90\x80\x80"),
    ("lone-continuation", b"\x80x"),
]

CALLS = [  # id, call(graph, attributes), links that stay added besides LINKS
    ("add_edge-new-link", lambda g, a: g.add_edge(5, 6, a), []),
    ("add_edge-existing-link", lambda g, a: g.add_edge(1, 2, a), []),
    ("add_edges-first-item", lambda g, a: g.add_edges([(5, 6, a), (6, 7)]), []),
    ("add_edges-later-item", lambda g, a: g.add_edges([(5, 6, {"w": 1.0}), (6, 7, a), (7, 8)]),
     [(5, 6, {"w": 1.0})]),
]


def graph_with(links, cls=nodeweave.GraphAlgorithms):
    graph = cls()
    for u, v, attrs in links:
        graph.add_edge(u, v, attrs)
    return graph


@pytest.mark.parametrize("call, kept", [c[1:] for c in CALLS], ids=[c[0] for c in CALLS])
@pytest.mark.parametrize("name", [n[1] for n in NOT_UTF8], ids=[n[0] for n in NOT_UTF8])
def test_name_that_is_not_utf8_is_refused_and_nothing_is_stored(call, kept, name):
    graph = graph_with(LINKS)
    # a good name before the bad one: it must not be stored either
    with pytest.raises(ValueError, match="is not UTF-8 text"):
        call(graph, {"fresh": 1.0, name: 2.0})
    assert graph.__getstate__() == graph_with(LINKS + kept).__getstate__()
    restored = pickle.loads(pickle.dumps(graph))
    assert restored.get_link_info(2, 3) == {"w": 1.0, "t": 4.0}
    assert graph.get_link_info(1, 2) == {"w": 2.5}


def test_refusal_names_the_bytes():
    graph = nodeweave.CGraph()
    with pytest.raises(ValueError) as refused:
        graph.add_edge(1, 2, {b"km\xff": 1.0})
    assert "km\\xff" in str(refused.value)


@pytest.mark.parametrize("name, text", [(b"w", "w"), ("é".encode(), "é"), (b"", ""), ("路".encode(), "路")],
                         ids=["ascii", "latin", "empty", "cjk"])
def test_utf8_bytes_names_are_stored_as_text(name, text):
    graph = nodeweave.GraphAlgorithms()
    graph.add_edge(1, 2, {name: 3.0})
    graph.add_edges([(2, 3, {name: 4.0})])
    assert graph.get_link_info(1, 2) == {text: 3.0}
    assert graph.single_source_cost(1, weight_name=text) == {1: 0.0, 2: 3.0, 3: 7.0}
    assert pickle.loads(pickle.dumps(graph)).get_link_info(2, 3) == {text: 4.0}


def test_bytes_and_str_keys_with_one_text_are_one_name():
    graph = nodeweave.CGraph()
    graph.add_edge(1, 2, {"w": 1.0, b"w": 2.0})  # the first key wins, as in a dict of one key
    graph.add_edge(2, 3, {b"w": 3.0, "w": 4.0})
    assert graph.get_link_info(1, 2) == {"w": 1.0}
    assert graph.get_link_info(2, 3) == {"w": 3.0}


@pytest.mark.filterwarnings("ignore:no link carries the attribute:RuntimeWarning")  # weight names that no link carries, on purpose
def test_lookup_by_a_name_that_is_not_utf8_finds_nothing_and_stores_nothing():
    graph = graph_with(LINKS)
    before = graph.__getstate__()
    assert graph.single_source_cost(1, weight_name=b"\xff") == {1: 0.0, 2: 1.0, 3: 2.0}
    assert graph.__getstate__() == before


# The array calls take names as str only; a str that is not UTF-8 text (a name decoded with
# surrogateescape) is refused before anything is stored, the good names given with it too.
NOT_TEXT = "km\udcff"

ARRAY_CALLS = [  # id, call(graph, name)
    ("add_edges_from_numpy", lambda g, n: g.add_edges_from_numpy(
        np.array([5, 1]), np.array([6, 2]), {"fresh": np.array([1.0, 2.0]), n: np.array([3.0, 4.0])})),
    ("set_link_values-every-link", lambda g, n: g.set_link_values(n, np.array([1.0, 2.0]))),
    ("set_link_values-pairs", lambda g, n: g.set_link_values(n, np.array([1.0]), start=[1], end=[2])),
]


@pytest.mark.parametrize("call", [c[1] for c in ARRAY_CALLS], ids=[c[0] for c in ARRAY_CALLS])
def test_array_call_with_a_name_that_is_not_utf8_stores_nothing(call):
    graph = graph_with(LINKS)
    before = graph.__getstate__()
    with pytest.raises(ValueError):
        call(graph, NOT_TEXT)
    assert graph.__getstate__() == before
    assert graph.get_link_info(2, 3) == {"w": 1.0, "t": 4.0}
