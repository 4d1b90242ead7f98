"""Warnings for arguments that the documented behaviour takes but that are most likely
mistakes: a weight name that no link carries (every link then weighs 1.0), a method name
that runs no search, an item that stops add_edges or remove_edges, a centroid that is not
a node. The results stay what the documentation says; a RuntimeWarning says what happened,
and a warnings filter that turns it into an error makes the call raise it before changing
anything. A field that no link carries is an error of field_skim_to_numpy."""
import math
import pickle
import re
import warnings

import numpy as np
import pytest

import nodeweave
from reference import counts, missing

INVALID_EDGE = "Error: Invalid edge format.\n"
MISSPELT = "free_flow_tim"

# Six attribute names in all, so the warning shows the first five in ascending order.
LINKS = [
    (1, 2, {"free_flow_time": 2.0, "capacity": 10.0}),
    (2, 3, {"free_flow_time": 3.0, "capacity": 10.0}),
    (1, 3, {"free_flow_time": 9.0, "length": 1.0}),
    (3, 4, {"free_flow_time": 1.0, "toll": 0.5}),
    (4, 1, {"free_flow_time": 1.0, "lanes": 2.0, "speed": 50.0}),
    (2, 4, {"free_flow_time": 7.0}),
]
CARRIED = "Attributes the links carry: 'capacity', 'free_flow_time', 'lanes', 'length', 'speed', ..."


def graph_of(links=LINKS, centroids=()):
    g = nodeweave.GraphAlgorithms()
    g.add_edges(list(links))
    if centroids:
        g.set_centroids(list(centroids))
    return g


def plain(value):
    """A result as plain Python values, to compare results of any method."""
    if isinstance(value, np.ndarray):
        return value.tolist()
    if hasattr(value, "cost") and hasattr(value, "paths"):
        return plain(value.cost), plain(value.paths)
    if hasattr(value, "items"):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)) or type(value).__name__ in ("ListInt", "ListListInt"):
        return [plain(v) for v in value]
    return value


DEMAND = np.array([[0.0, 5.0], [7.0, 0.0]])
WEIGHT_CALLS = [  # id, call(graph, weight_name)
    ("single_source_cost", lambda g, w: g.single_source_cost(1, weight_name=w)),
    ("single_source_path", lambda g, w: g.single_source_path(1, weight_name=w)),
    ("single_source_all", lambda g, w: g.single_source_all(1, weight_name=w)),
    ("multi_source_cost", lambda g, w: g.multi_source_cost([1, 2], weight_name=w)),
    ("multi_source_path", lambda g, w: g.multi_source_path([1, 2], weight_name=w)),
    ("multi_source_all", lambda g, w: g.multi_source_all([1, 2], weight_name=w)),
    ("multi_single_source_cost", lambda g, w: g.multi_single_source_cost([1, 2], weight_name=w)),
    ("multi_single_source_path", lambda g, w: g.multi_single_source_path([1, 2], weight_name=w)),
    ("multi_single_source_all", lambda g, w: g.multi_single_source_all([1, 2], weight_name=w)),
    ("multi_multi_source_cost", lambda g, w: g.multi_multi_source_cost([[1], [2, 3]], weight_name=w)),
    ("multi_multi_source_path", lambda g, w: g.multi_multi_source_path([[1], [2, 3]], weight_name=w)),
    ("multi_multi_source_all", lambda g, w: g.multi_multi_source_all([[1], [2, 3]], weight_name=w)),
    ("test", lambda g, w: g.test([1, 2], weight_name=w)),
    ("cost_matrix_to_numpy", lambda g, w: g.cost_matrix_to_numpy([1, 2], [3, 4], weight_name=w)),
    ("cost_matrix_to_numpy CH", lambda g, w: g.cost_matrix_to_numpy([1, 2], [3, 4], "CH", weight_name=w)),
    ("path_list_to_numpy", lambda g, w: g.path_list_to_numpy([1, 2], [3, 4], weight_name=w)),
    ("field_skim_to_numpy", lambda g, w: g.field_skim_to_numpy([1, 2], [3, 4], ["length"], weight_name=w)),
    ("all_or_nothing_load", lambda g, w: g.all_or_nothing_load([1, 2], [3, 4], DEMAND, weight_name=w)),
    ("pair_costs_to_numpy", lambda g, w: g.pair_costs_to_numpy([1, 2], [3, 4], weight_name=w)),
    ("single_source_cost_to_numpy", lambda g, w: g.single_source_cost_to_numpy(1, weight_name=w)),
    ("shortest_simple_paths", lambda g, w: g.shortest_simple_paths(1, 3, w)),
]
weight_calls = pytest.mark.parametrize("call", [c[1] for c in WEIGHT_CALLS], ids=[c[0] for c in WEIGHT_CALLS])


def no_warning(call):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return call()


def warned(call):
    """The call's result and the text of the one warning it gave."""
    with pytest.warns(RuntimeWarning) as record:
        result = call()
    assert len(record) == 1
    assert record[0].filename == __file__  # shown at the caller's line
    return result, str(record[0].message)


# ---------------------------------------------------------------------------
# A weight name that no link carries


@weight_calls
def test_misspelt_weight_name_warns_and_counts_links(call):
    """Every link weighs 1.0, as documented: the result is the one of weight_name="" (link
    counts), which the fixture's times tell apart from the intended name's result."""
    g = graph_of()
    hops = plain(no_warning(lambda: call(g, "")))
    assert plain(no_warning(lambda: call(g, "free_flow_time"))) != hops
    result, message = warned(lambda: call(g, MISSPELT))
    assert plain(result) == hops
    assert message == f"no link carries the attribute '{MISSPELT}' (weight_name); every link weighs 1.0. {CARRIED}"


@weight_calls
def test_misspelt_weight_name_as_an_error_changes_nothing(call):
    g = graph_of()
    state = pickle.dumps(g)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match=f"'{MISSPELT}'"):
            call(g, MISSPELT)
    assert pickle.dumps(g) == state


@pytest.mark.parametrize("method", ["pair_costs_to_numpy", "single_source_cost_to_numpy"])
def test_misspelt_weight_name_as_an_error_leaves_out_alone(method):
    g = graph_of()
    out = np.full(2 if method == "pair_costs_to_numpy" else 4, 123.0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning):
            if method == "pair_costs_to_numpy":
                g.pair_costs_to_numpy([1, 2], [3, 4], weight_name=MISSPELT, out=out)
            else:
                g.single_source_cost_to_numpy(1, weight_name=MISSPELT, out=out)
    assert out.tolist() == [123.0] * len(out)


@pytest.mark.parametrize("links, centroids, expected", [
    ([(1, 2), (2, 3)], (), "The links carry no attributes."),
    ([(1, 2, {"b": 1.0}), (2, 3, {"a": 1.0, "b": 2.0})], (), "Attributes the links carry: 'a', 'b'."),
    # names held only by links kept for centroids count as well
    ([(1, 2, {"z": 1.0}), (2, 3, {"y": 1.0})], (1,), "Attributes the links carry: 'y', 'z'."),
], ids=["no attributes", "two names", "centroid links"])
def test_the_warning_lists_the_names_links_carry(links, centroids, expected):
    g = graph_of(links, centroids)
    _, message = warned(lambda: g.single_source_cost(2, weight_name="w"))
    assert message.endswith("every link weighs 1.0. " + expected)


def remove_values(g):
    g.set_link_values("toll", [math.nan], start=[3], end=[4])


def remove_link(g):
    g.remove_edge(3, 4)


def add_link(g):
    g.add_edge(5, 6, {"new": 1.0})


def add_from_numpy(g):
    g.add_edges_from_numpy(np.array([5]), np.array([6]), {"new": np.array([1.0])})


def add_centroid_link(g):
    g.add_edge(4, 9, {"new": 1.0})
    g.set_centroid(9)  # the one link carrying the name is kept for the centroid


def remove_every_link(g):
    g.remove_edges([(u, v) for u, v, _ in LINKS])  # the nodes stay, with no link


def set_values(g):
    g.set_link_values("new", [2.0], start=[1], end=[2])


def reload(g):
    """The state loaded into a graph that answered a query while empty."""
    loaded = nodeweave.GraphAlgorithms()
    no_warning(lambda: loaded.single_source_cost(1, weight_name="new"))
    loaded.__setstate__(g.__getstate__())
    return loaded


EDITS = [  # id, name asked for, edit, warns before, warns after
    ("values removed (NaN)", "toll", remove_values, False, True),
    ("carrying link removed", "toll", remove_link, False, True),
    ("link added", "new", add_link, True, False),
    ("link added at a centroid", "new", add_centroid_link, True, False),
    ("every link removed", "new", remove_every_link, True, False),
    ("links added from arrays", "new", add_from_numpy, True, False),
    ("values set", "new", set_values, True, False),
    ("state loaded", "new", reload, True, True),
]


@pytest.mark.parametrize("name, edit, before, after", [c[1:] for c in EDITS], ids=[c[0] for c in EDITS])
def test_the_warning_follows_edits(name, edit, before, after):
    """Asked before and after an edit (the first answer is cached with the graph's weights). A
    graph without links has no weights to miss."""
    g = graph_of()
    for warns in (before, after):
        for _ in range(2):  # the second call reuses what the first one built
            call = lambda: g.single_source_cost(1, weight_name=name)
            if warns:
                _, message = warned(call)
                assert f"'{name}'" in message
            else:
                no_warning(call)
        g = edit(g) or g


# ---------------------------------------------------------------------------
# A method that runs no search

EMPTY_PATHS = {}
METHOD_CALLS = [  # id, call(graph, method), documented result, the methods that search
    ("single_source_cost", lambda g, m: g.single_source_cost(1, m), {}, "'Dijkstra'"),
    ("single_source_path", lambda g, m: g.single_source_path(1, m), EMPTY_PATHS, "'Dijkstra'"),
    ("single_source_all", lambda g, m: g.single_source_all(1, m), ({}, EMPTY_PATHS), "'Dijkstra'"),
    ("multi_source_cost", lambda g, m: g.multi_source_cost([1, 2], m), {}, "'Dijkstra'"),
    ("multi_source_path", lambda g, m: g.multi_source_path([1, 2], m), EMPTY_PATHS, "'Dijkstra'"),
    ("multi_source_all", lambda g, m: g.multi_source_all([1, 2], m), ({}, EMPTY_PATHS), "'Dijkstra'"),
    ("multi_single_source_cost", lambda g, m: g.multi_single_source_cost([1, 2], m), [{}, {}], "'Dijkstra'"),
    ("multi_single_source_path", lambda g, m: g.multi_single_source_path([1, 2], m), [{}, {}], "'Dijkstra'"),
    ("multi_single_source_all", lambda g, m: g.multi_single_source_all([1, 2], m), [({}, {})] * 2, "'Dijkstra'"),
    ("multi_multi_source_cost", lambda g, m: g.multi_multi_source_cost([[1, 2]], m), [{}], "'Dijkstra'"),
    ("multi_multi_source_path", lambda g, m: g.multi_multi_source_path([[1, 2]], m), [{}], "'Dijkstra'"),
    ("multi_multi_source_all", lambda g, m: g.multi_multi_source_all([[1, 2]], m), [({}, {})], "'Dijkstra'"),
    ("test", lambda g, m: g.test([1], m), [{}], "'Dijkstra'"),
    ("cost_matrix_to_numpy", lambda g, m: g.cost_matrix_to_numpy([1, 3], [3, 4], m), [[-1.0, -1.0], [0.0, -1.0]],
     "'Dijkstra' and 'CH'"),
    ("path_list_to_numpy", lambda g, m: g.path_list_to_numpy([1], [3, 4], m), {(1, 3): [], (1, 4): []}, "'Dijkstra'"),
]


@pytest.mark.parametrize("call, expected, accepted", [c[1:] for c in METHOD_CALLS], ids=[c[0] for c in METHOD_CALLS])
@pytest.mark.parametrize("method", ["dijkstra", "ch"])
def test_unknown_method_warns_and_keeps_the_documented_result(call, expected, accepted, method):
    g = graph_of()
    result, message = warned(lambda: call(g, method))
    assert plain(result) == expected
    assert message.startswith(f"method '{method}' runs no search: ")
    assert message.endswith(f". Methods that search: {accepted}.")
    state = pickle.dumps(g)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match=f"method '{method}'"):
            call(g, method)
    assert pickle.dumps(g) == state


# ---------------------------------------------------------------------------
# A field that no link carries


def test_field_that_no_link_carries_raises():
    g = graph_of(centroids=[1])
    with pytest.raises(ValueError, match=r"^no link has the attribute 'lenght' of fields$"):
        g.field_skim_to_numpy([1, 2], [3, 4], ["toll", "lenght"], weight_name="free_flow_time")
    # A field that some link carries (here only a link kept for centroid 1) is skimmed.
    cost, skims = g.field_skim_to_numpy([1], [3], ["length"])  # one link, the direct one
    assert cost.tolist() == [[1.0]] and skims["length"].tolist() == [[1.0]]


# ---------------------------------------------------------------------------
# Items that stop add_edges and remove_edges; centroids that are not nodes

NAN = float("nan")
BAD_ITEMS = [  # id, item at index 1, as the warning shows it, why
    ("NaN end id", (3, NAN, {"w": 1.0}), "(3, nan, {...})", "node ids must be integers, got float nan for the end"),
    ("float ids", (3.0, 4.0), "(3.0, 4.0)", "node ids must be integers, got float 3.0 for the start"),
    ("text id", (3, "4"), "(3, '4')", "node ids must be integers, got str '4' for the end"),
    ("id outside 32 bits", (3, 2**32), "(3, 4294967296)", "node ids must fit 32 bits, got 4294967296 for the end"),
    ("attributes None", (3, 4, None), "(3, 4, None)", "the attributes must be a dict, got NoneType"),
    ("attribute value text", (3, 4, {"w": "fast"}), "(3, 4, {...})",
     "attribute values must be numbers, got str 'fast' for 'w'"),
    ("attribute name not text", (3, 4, {5: 1.0}), "(3, 4, {...})", "attribute names must be str, got int 5"),
]


@pytest.mark.parametrize("item, shown, why", [c[1:] for c in BAD_ITEMS], ids=[c[0] for c in BAD_ITEMS])
def test_add_edges_says_which_item_stopped_it_and_why(store_class, channels, item, shown, why):
    graph = store_class()
    with channels() as out:
        _, message = warned(lambda: graph.add_edges([(1, 2), item, (5, 6)]))
    assert out.native == INVALID_EDGE and out.python == ""
    assert message == f"add_edges: item 1 {shown} was not added: {why}; items from 1 on were not added"
    assert graph.get_graph_info() == counts(2, 1)
    assert graph.get_node_info(5) == missing(5)


def test_add_edges_warning_as_an_error_keeps_the_items_before(store_class, channels):
    graph = store_class()
    with channels() as out:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(RuntimeWarning, match="^add_edges: item 1 "):
                graph.add_edges([(1, 2), (3, NAN), (5, 6)])
    assert out.native == INVALID_EDGE  # as for Ctrl-C, the items before stay added
    assert graph.get_graph_info() == counts(2, 1)


def test_remove_edges_says_which_id_is_outside_32_bits(store_class, channels):
    graph = store_class()
    graph.add_edges([(1, 2), (2, 3), (3, 4)])
    with channels() as out:
        _, message = warned(lambda: graph.remove_edges([(1, 2), (-2**31 - 1, 3), (3, 4)]))
    assert out.native == INVALID_EDGE
    assert message == ("remove_edges: item 1 (-2147483649, 3) was not removed: node ids must fit 32 bits, "
                       "got -2147483649 for the start; items from 1 on were not removed")
    assert graph.get_graph_info() == counts(4, 2)


@pytest.mark.parametrize("mark, printed, text", [
    (lambda g: g.set_centroid(9), "Error: Node 9 does not exist\n",
     "set_centroid: node 9 is not a node of the graph (no link touches it) and was not marked as a centroid"),
    (lambda g: g.set_centroids([1, 9, -8, 9, 3]),
     "Error: Node 9 does not exist\nError: Node -8 does not exist\nError: Node 9 does not exist\n",
     "set_centroids: nodes 9, -8 are not nodes of the graph (no link touches them) and were not marked as centroids"),
], ids=["set_centroid", "set_centroids"])
def test_centroid_that_is_not_a_node_warns(make_graph, store_class, channels, mark, printed, text):
    graph = make_graph([(1, 2), (2, 3), (3, 1)], cls=store_class)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with channels() as out:
            with pytest.raises(RuntimeWarning, match="^" + re.escape(text)):
                mark(graph)
    assert out.python == out.native == ""  # raised before any node was marked or printed
    assert graph.get_node_info(1) == {"out_degree": 1}
    with channels() as out:
        _, message = warned(lambda: mark(graph))
    assert out.python == printed
    assert message == text + "; mark zones after adding their links"
