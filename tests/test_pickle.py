"""Pickling of graph stores.

A restored graph must be the same graph in every way the API can tell: counts, out-degrees,
link attributes (bit for bit), query results, the cost matrix (the one query that reads the
links kept at centroids) and the centroid marks. It must be a new, independent object of the
same class, and later edits must act on it as they act on the original. A state that is
damaged or not ours is refused with ValueError, or, where the damage happens to leave a
well-formed state, loads as a graph that behaves consistently; it never crashes the
interpreter. Loops that feed damaged states run in a child process, so that a crash shows up
as a failed test instead of ending the test run.

Histories are lists of operations: ("add", u, v, attributes), ("del", u, v), ("mark", n) and
("marks", [n, ...]) for set_centroids.
"""
import contextlib
import copy
import io
import json
import math
import os
import pickle
import random
import struct
import subprocess
import sys

import numpy as np
import pytest

import nodeweave

INF = math.inf
NAN = math.nan
MIN_ID = -2**31
MAX_ID = 2**31 - 1
PROBE_IDS = [424242, -424242]  # never registered by any history below


def add(u, v, attrs=None):
    return ("add", u, v, dict(attrs or {}))


def rm(u, v):
    return ("del", u, v)


def mark(n):
    return ("mark", n)


def random_history(seed, nodes=40, steps=400):
    """Interleaved adds, removals and marks with assorted attribute shapes."""
    rng = random.Random(seed)
    ids = rng.sample(range(-60, 60), nodes)
    names = ["t", "len", "", "é", "toll"]
    values = [0.0, -0.0, 1.0, 2.5, 1e-310, 1e300, INF, 0.125]
    history = []
    links = []
    for _ in range(steps):
        roll = rng.random()
        if roll < 0.62 or not links:
            u, v = rng.choice(ids), rng.choice(ids)
            chosen = rng.sample(names, rng.randint(0, len(names)))
            history.append(add(u, v, {n: rng.choice(values) for n in chosen}))
            links.append((u, v))
        elif roll < 0.9:
            u, v = rng.choice(links)
            history.append(rm(u, v))
        else:
            history.append(mark(rng.choice(links)[rng.randint(0, 1)]))
    return history


def compaction_history():
    """Enough removed attribute values to make the store repack its value pool, then more edits."""
    rng = random.Random(7)
    pairs = [(u, v) for u in range(60) for v in range(60) if u != v]
    rng.shuffle(pairs)
    kept, dropped = pairs[:500], pairs[500:2500]
    history = [add(u, v, {"t": float(i % 17), "len": i / 8, "toll": 0.5})
               for i, (u, v) in enumerate(kept + dropped)]
    history += [rm(u, v) for u, v in dropped]
    history += [mark(3), mark(11), add(3, 11, {"t": 1.0}), add(59, 3, {"t": 2.0, "x": 1.0})]
    return history


HISTORIES = [  # id, operations
    ("empty", []),
    ("one-bare-link", [add(1, 2)]),
    ("attribute-shapes", [
        add(1, 2), add(2, 3, {"t": 1.5}), add(3, 4, {"t": 2.0, "len": 0.25, "toll": 0.0}),
        add(4, 1, {"len": 0.5, "t": 2.5}),                # same names, other order
        add(1, 3, {"t": 4.0, "len": 1.0, "toll": 0.0}),  # same list as (3, 4)
        add(2, 4, {"toll": 1.0}), add(4, 2, {"len": 3.0, "t": 0.5, "toll": 2.0}),
    ]),
    ("attribute-names", [
        add(1, 2, {"": 2.0, "é": 1.0}), add(2, 3, {"時間": 0.5, "": 1.0}),
        add(3, 1, {"🚗": 3.0}), add(1, 3, {"centroid_": 1.0, "a\x00b": 2.0}),
        add(3, 2, {"x" * 300: 1.0, "é": 0.0}),
    ]),
    ("special-values", [
        add(1, 2, {"w": INF, "v": -0.0}), add(2, 3, {"w": -0.0, "v": 1e308}),
        add(3, 4, {"w": 5e-324, "v": 1.7976931348623157e308}),
        add(1, 4, {"w": 2.2250738585072014e-308, "v": 2.0**-1060}),
        add(4, 1, {"neg": -1.5, "nan": NAN, "w": 1e-300}), add(2, 1, {"neg": -INF}),
        add(4, 3, {"nan": 0.0, "neg": 2.0}),
    ]),
    ("centroid-marked-before-links", [
        add(1, 9), mark(1), add(1, 2, {"w": 1.0}), add(3, 1, {"w": 2.0}),
        add(2, 3, {"w": 1.0}), add(9, 1, {"w": 5.0}), add(3, 2, {"w": 0.5}),
    ]),
    ("centroid-marked-after-links", [
        add(1, 2, {"w": 1.0}), add(2, 3, {"w": 2.0}), add(3, 1, {"w": 3.0}),
        add(3, 2, {"w": 0.5}), add(1, 3, {"w": 9.0}), mark(2),
    ]),
    ("end-marked-then-start", [  # (1, 2) ends up only among the in-links of 2
        add(1, 2, {"w": 1.0}), add(2, 3, {"w": 1.0}), add(3, 1, {"w": 1.0}),
        add(1, 3, {"w": 4.0}), mark(2), mark(1),
    ]),
    ("start-marked-then-end", [  # (1, 2) ends up only among the out-links of 1
        add(1, 2, {"w": 1.0}), add(2, 3, {"w": 1.0}), add(3, 1, {"w": 1.0}),
        add(1, 3, {"w": 4.0}), mark(1), mark(2),
    ]),
    ("linked-after-both-marked", [  # (1, 2) and (2, 1) are kept in both places
        add(1, 3, {"w": 1.0}), add(2, 3, {"w": 1.0}), add(3, 4, {"w": 1.0}),
        add(4, 2, {"w": 1.0}), mark(1), mark(2),
        add(1, 2, {"w": 7.0}), add(2, 1, {"w": 2.0}), add(4, 1, {"w": 3.0}),
    ]),
    ("centroids-set-in-bulk", [
        add(1, 2, {"w": 1.0}), add(2, 3, {"w": 1.0}), add(3, 4, {"w": 1.0}),
        add(4, 1, {"w": 1.0}), ("marks", [3, 1, 3]), add(1, 3, {"w": 0.5}),
    ]),
    ("removals-and-re-adds", [
        add(1, 2, {"w": 1.0}), add(2, 3, {"w": 1.0}), add(1, 3, {"w": 5.0}), rm(1, 2),
        add(1, 2, {"w": 7.0, "x": 1.0}), rm(2, 3), rm(2, 3), rm(9, 9), rm(3, 2),
        add(2, 3), mark(3), rm(1, 3), add(1, 3, {"w": 0.5}), add(3, 1, {"w": 0.25}),
    ]),
    ("centroid-links-removed-and-re-added", [
        add(1, 3), add(2, 3), mark(1), mark(2), add(1, 2, {"w": 1.0}), add(2, 1),
        rm(1, 2), add(4, 1, {"w": 2.0}), rm(4, 1), add(4, 1, {"w": 3.0}), add(3, 4),
        rm(1, 3), add(1, 3, {"w": 0.5}),
    ]),
    ("isolated-nodes", [
        add(1, 2), add(2, 3, {"w": 2.0}), add(5, 6), add(7, 8, {"w": 1.0}),
        rm(1, 2), rm(5, 6), rm(7, 8), mark(6), mark(7),
    ]),
    ("extreme-ids", [
        add(MIN_ID, MAX_ID, {"w": 1.0}), add(MAX_ID, -1, {"w": 2.0}), add(-1, 0, {"w": 0.5}),
        add(0, MIN_ID, {"w": 2.0}), add(MAX_ID, MIN_ID, {"w": 9.0}), add(MIN_ID, MIN_ID),
        mark(-1), add(-1, MAX_ID, {"w": 4.0}),
    ]),
    ("self-links", [
        add(5, 5, {"w": 1.0}), add(6, 6, {"w": 2.0}), add(6, 7), add(7, 6), add(7, 7),
        mark(6),                       # (6, 6) moves to the out-links of 6 only
        add(7, 8), mark(8), add(8, 8, {"w": 3.0}),  # (8, 8) is kept in both places
        add(8, 7, {"w": 1.0}),
    ]),
    ("mark-unregistered-and-twice", [add(1, 2, {"w": 1.0}), mark(3), mark(2), mark(2)]),
    ("value-pool-repacked", compaction_history()),
] + [(f"random-{seed}", random_history(seed)) for seed in range(3)]

HISTORY_IDS = [h[0] for h in HISTORIES]
HISTORY_OPS = [h[1] for h in HISTORIES]
CLASSES = [nodeweave.CGraph, nodeweave.GraphAlgorithms]


def apply(graph, history):
    with contextlib.redirect_stdout(io.StringIO()):  # centroid messages
        for op in history:
            if op[0] == "add":
                graph.add_edge(op[1], op[2], op[3])
            elif op[0] == "del":
                graph.remove_edge(op[1], op[2])
            elif op[0] == "mark":
                graph.set_centroid(op[1])
            else:
                graph.set_centroids(op[1])
    return graph


def build(cls, history):
    return apply(cls(), history)


def node_ids(history):
    ids = set()
    for op in history:
        if op[0] in ("add", "del"):
            ids.update(op[1:3])
        elif op[0] == "mark":
            ids.add(op[1])
        else:
            ids.update(op[1])
    return sorted(ids)


def weight_names(history):
    names = {"", "never-used"}
    for op in history:
        if op[0] == "add":
            names.update(op[3])
    return sorted(names)


def follow_up(history):
    """Edits to run on a graph and on its restored copy: every other link removed, links to a
    new node, a re-added link and a new centroid."""
    ids = node_ids(history)
    links = [(op[1], op[2]) for op in history if op[0] == "add"]
    ops = [rm(u, v) for u, v in links[::2]]
    ops += [add(n, 1000, {"w": 0.5}) for n in ids[:3]] + [add(1000, n) for n in ids[-2:]]
    if links:
        ops.append(add(*links[0], {"w": 3.0}))
    ops += [mark(1000), add(ids[0] if ids else 1, 1000, {"w": 9.0})]
    return ops


def restore(cls, state):
    """What unpickling does: a bare instance, then __setstate__."""
    graph = cls.__new__(cls)
    graph.__setstate__(state)
    return graph


def exact(value):
    """Comparable form of an API result: floats by their bits, so -0.0, NaN and inf count."""
    if isinstance(value, float):
        return ("float", struct.pack("<d", value).hex())
    if isinstance(value, np.ndarray):
        return ("array", value.shape, value.dtype.str, value.tobytes().hex())
    if isinstance(value, dict):
        return {k: exact(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [exact(v) for v in value]
    if isinstance(value, nodeweave.MapIntToListInt):
        return {k: list(value[k]) for k in value.keys()}
    return value


def outcome(call):
    try:
        return ("ok", exact(call()))
    except (ValueError, RuntimeError, IndexError) as error:
        return ("raised", type(error).__name__, str(error))


def centroid_marks(graph, ids):
    """Which nodes are centroids, read from the warning of set_centroid. It marks the others,
    so this is the last thing to read from a graph."""
    marks = {}
    for n in ids:
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            graph.set_centroid(n)
        marks[n] = f"Warning: Node {n} is already a centroid" in out.getvalue()
    return marks


def observe(graph, ids, names):
    """Everything the API tells about a graph over the given node ids and weight names."""
    registered = [n for n in ids if "error" not in graph.get_node_info(n)]
    seen = {
        "class": type(graph).__name__,
        "info": graph.get_graph_info(),
        "nodes": {n: graph.get_node_info(n) for n in ids + PROBE_IDS},
        "links": {(u, v): exact(graph.get_link_info(u, v)) for u in registered for v in registered},
    }
    if isinstance(graph, nodeweave.GraphAlgorithms):
        for w in names:
            seen["matrix", w] = outcome(
                lambda: graph.cost_matrix_to_numpy(registered, registered, weight_name=w))
            seen["batch", w] = outcome(
                lambda: graph.multi_single_source_cost(registered, weight_name=w, num_thread=2))
            for s in registered:
                seen["cost", w, s] = outcome(lambda: graph.single_source_cost(s, weight_name=w))
                seen["path", w, s] = outcome(lambda: graph.single_source_path(s, weight_name=w))
    seen["info after queries"] = graph.get_graph_info()
    seen["centroids"] = centroid_marks(graph, registered)
    return seen


def assert_same(observed, expected):
    assert observed.keys() == expected.keys()
    for key in expected:
        assert observed[key] == expected[key], f"{key!r} differs"


def as_algorithms(graph):
    """A GraphAlgorithms holding the same store, to read query results of a CGraph."""
    return restore(nodeweave.GraphAlgorithms, graph.__getstate__())


ROUND_TRIPS = {
    **{f"pickle-protocol-{p}": (lambda g, p=p: pickle.loads(pickle.dumps(g, protocol=p)))
       for p in range(2, pickle.HIGHEST_PROTOCOL + 1)},
    "copy.deepcopy": copy.deepcopy,
    "copy.copy": copy.copy,
}


@pytest.mark.parametrize("history", HISTORY_OPS, ids=HISTORY_IDS)
@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("round_trip", list(ROUND_TRIPS.values()), ids=list(ROUND_TRIPS))
@pytest.mark.filterwarnings("ignore:set_centroid:RuntimeWarning")  # centroids that are not nodes, on purpose
@pytest.mark.filterwarnings("ignore:no link carries the attribute:RuntimeWarning")  # weight names that no link carries, on purpose
def test_round_trip_keeps_everything_observable(round_trip, cls, history):
    original = build(cls, history)
    assert type(original.__getstate__()) is bytes
    restored = round_trip(original)
    assert type(restored) is cls
    assert restored is not original
    ids, names = node_ids(history), weight_names(history)
    if cls is nodeweave.CGraph:
        # a CGraph has no queries: read them through a GraphAlgorithms with the same store,
        # against one built from the same history
        assert_same(observe(as_algorithms(restored), ids, names),
                    observe(build(nodeweave.GraphAlgorithms, history), ids, names))
    assert_same(observe(restored, ids, names), observe(original, ids, names))


@pytest.mark.parametrize("history", HISTORY_OPS, ids=HISTORY_IDS)
@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
@pytest.mark.filterwarnings("ignore:set_centroid:RuntimeWarning")  # centroids that are not nodes, on purpose
@pytest.mark.filterwarnings("ignore:no link carries the attribute:RuntimeWarning")  # weight names that no link carries, on purpose
def test_restored_graph_takes_later_edits_like_the_original(cls, history):
    original = build(cls, history)
    restored = pickle.loads(pickle.dumps(original))
    later = follow_up(history)
    apply(original, later)
    apply(restored, later)
    ids, names = node_ids(history + later), weight_names(history + later)
    if cls is nodeweave.CGraph:
        assert_same(observe(as_algorithms(restored), ids, names),
                    observe(build(nodeweave.GraphAlgorithms, history + later), ids, names))
    assert_same(observe(restored, ids, names), observe(original, ids, names))


@pytest.mark.filterwarnings("ignore:no link carries the attribute:RuntimeWarning")  # weight names that no link carries, on purpose
def test_state_does_not_depend_on_earlier_queries():
    history = dict(HISTORIES)["linked-after-both-marked"]
    queried = build(nodeweave.GraphAlgorithms, history)
    queried.single_source_cost(3, weight_name="w")
    queried.cost_matrix_to_numpy([1, 2, 3], [1, 2, 4], weight_name="w", num_thread=2)
    ids, names = node_ids(history), weight_names(history)
    assert_same(observe(pickle.loads(pickle.dumps(queried)), ids, names),
                observe(build(nodeweave.GraphAlgorithms, history), ids, names))


INDEPENDENCE = [  # id, history, edit
    ("add-link", "centroid-marked-after-links", [add(3, 4, {"w": 1.0}), add(4, 1, {"w": 1.0})]),
    ("remove-link", "centroid-marked-after-links", [rm(3, 1), rm(1, 2)]),
    ("mark-centroid", "start-marked-then-end", [mark(3)]),
    ("remove-centroid-link", "linked-after-both-marked", [rm(1, 2), rm(2, 1)]),
    ("re-add-removed-link", "removals-and-re-adds", [rm(1, 2), add(1, 2, {"w": 0.1})]),
]


@pytest.mark.parametrize("history_id,edit", [c[1:] for c in INDEPENDENCE],
                         ids=[c[0] for c in INDEPENDENCE])
@pytest.mark.parametrize("edited", ["original", "restored"])
@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
@pytest.mark.filterwarnings("ignore:no link carries the attribute:RuntimeWarning")  # weight names that no link carries, on purpose
def test_restored_graph_is_independent(cls, edited, history_id, edit):
    history = dict(HISTORIES)[history_id]
    graphs = {"original": build(cls, history)}
    graphs["restored"] = pickle.loads(pickle.dumps(graphs["original"]))
    apply(graphs[edited], edit)
    untouched = graphs["restored" if edited == "original" else "original"]
    ids, names = node_ids(history + edit), weight_names(history + edit)
    edited_view, untouched_view = graphs[edited], untouched
    if cls is nodeweave.CGraph:
        edited_view, untouched_view = as_algorithms(edited_view), as_algorithms(untouched_view)
    # the edit shows where it was made, and only there
    assert_same(observe(edited_view, ids, names),
                observe(build(nodeweave.GraphAlgorithms, history + edit), ids, names))
    assert_same(observe(untouched_view, ids, names),
                observe(build(nodeweave.GraphAlgorithms, history), ids, names))


@pytest.mark.parametrize("state", ["text", bytearray(b"NWGRAPH1"), memoryview(b"NWGRAPH1"),
                                   None, 0, [b"NWGRAPH1"]],
                         ids=["str", "bytearray", "memoryview", "None", "int", "list"])
@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_state_that_is_not_bytes_is_a_type_error(cls, state):
    with pytest.raises(TypeError):
        cls.__new__(cls).__setstate__(state)


# ---- damaged and foreign states ------------------------------------------------------------

SMALL = [  # one of everything, kept small so that every byte can be damaged
    add(1, 2, {"w": 1.5, "": 2.0}), add(2, 3, {"w": 0.5}), add(3, 1), add(3, 4, {"é": 1.0}),
    add(4, 4, {"w": 0.25}), add(5, 6), rm(5, 6), mark(1), add(2, 1, {"w": 1.0}), mark(4),
    add(4, 1, {"w": 3.0}), add(1, 4, {"": 1.0}),
]


def count_fields(state):
    """Offsets of the element counts in a state: magic (8 bytes); attribute names (count, then
    length + bytes each); name lists (count, then length + 4-byte name ids each); nodes
    (count, then id + centroid byte each); links (count, then start slot, end slot, place byte,
    name list id and one double per name each). Integers are 32-bit little-endian."""
    at = 8
    fields = []

    def count():
        nonlocal at
        fields.append(at)
        at += 4
        return struct.unpack_from("<I", state, at - 4)[0]

    for _ in range(count()):
        length = count()
        at += length
    sizes = []
    for _ in range(count()):
        sizes.append(count())
        at += 4 * sizes[-1]
    nodes = count()
    at += 5 * nodes
    for _ in range(count()):
        at += 9
        schema = struct.unpack_from("<I", state, at)[0]
        at += 4 + 8 * sizes[schema]
    assert at == len(state), "the state layout changed: update count_fields"
    return fields


def check_loaded(graph, ids, names):
    """Empty when a graph loaded from a damaged state behaves consistently, else the reasons."""
    problems = []
    first = restore(type(graph), graph.__getstate__())
    second = restore(type(first), first.__getstate__())
    info = graph.get_graph_info()
    if min(info.values()) < 0:
        problems.append(f"negative counts {info}")
    registered = [n for n in ids if "error" not in graph.get_node_info(n)]
    degree = {n: graph.get_node_info(n)["out_degree"] for n in registered}
    if sum(degree.values()) > info["number_of_link"]:
        problems.append(f"out-degrees {degree} exceed {info}")
    listed = {(u, v) for u in registered for v in registered
              if "error" not in graph.get_link_info(u, v)}
    for u in registered:
        if sum(1 for a, _ in listed if a == u) > degree[u]:
            problems.append(f"node {u} lists more links than its out-degree")
    for w in names:
        try:
            matrix = graph.cost_matrix_to_numpy(registered, registered, weight_name=w)
        except ValueError:  # a damaged value can be a negative or NaN weight
            continue
        if matrix.shape != (len(registered),) * 2 or np.isnan(matrix).any() \
                or ((matrix < 0) & (matrix != -1.0)).any() or np.diagonal(matrix).any():
            problems.append(f"odd cost matrix for {w!r}: {matrix}")
    before = graph.get_graph_info()
    graph.add_edge(777001, 777002, {"w": 1.0})
    graph.remove_edge(777001, 777002)
    if graph.get_graph_info()["number_of_link"] != before["number_of_link"]:
        problems.append("adding and removing a link changed the link count")
    marks = centroid_marks(graph, registered)
    for c in (n for n in registered if marks[n]):
        if degree[c] or any(c in pair for pair in listed):
            problems.append(f"centroid {c} has links in the routable network")
    if observe(first, ids, names) != observe(second, ids, names):
        problems.append("a second round trip changed the graph")
    return problems


def load_all_in_child(states, ids, names):
    """Load every state in a fresh interpreter; one (outcome, detail) per state, in order."""
    payload = pickle.dumps((states, ids, names))
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(nodeweave.__file__)] + [p for p in sys.path if p])
    child = subprocess.run([sys.executable, __file__], input=payload, capture_output=True,
                           env=env, timeout=900)
    lines = [json.loads(line) for line in child.stdout.decode().splitlines()]
    started = [line[1] for line in lines if line[0] == "start"]
    results = [line[2:] for line in lines if line[0] == "done"]
    assert child.returncode == 0, (
        f"child process ended with code {child.returncode} while loading state "
        f"#{started[-1] if started else None}: "
        f"{states[started[-1]].hex() if started else ''}\n{child.stderr.decode()[-2000:]}")
    assert len(results) == len(states)
    return results


def _child_main():
    states, ids, names = pickle.loads(sys.stdin.buffer.read())
    for i, state in enumerate(states):
        print(json.dumps(["start", i]), flush=True)
        try:
            graph = restore(nodeweave.GraphAlgorithms, state)
        except Exception as error:  # the parent decides which errors are right
            result = [type(error).__name__, str(error)]
        else:
            try:
                result = ["loaded", check_loaded(graph, ids, names)]
            except Exception as error:
                result = ["loaded", [f"reading it raised {type(error).__name__}: {error}"]]
        print(json.dumps(["done", i] + result), flush=True)


def small_state():
    return build(nodeweave.GraphAlgorithms, SMALL).__getstate__()


def assert_refused_or_consistent(labels, results, state=b""):
    wrong = []
    for label, (kind, detail) in zip(labels, results):
        if kind == "loaded" and detail:
            wrong.append(f"{label}: loaded, but {detail}")
        elif kind not in ("loaded", "ValueError"):
            wrong.append(f"{label}: raised {kind}: {detail}")
        elif kind == "ValueError" and not detail.startswith("invalid graph state: "):
            wrong.append(f"{label}: ValueError without the state message: {detail}")
    assert not wrong, (f"{len(wrong)} of {len(labels)} states (made from {state.hex()}):\n"
                       + "\n".join(wrong[:20]))


def test_every_truncation_is_refused():
    state = small_state()
    states = [state[:n] for n in range(len(state))]
    results = load_all_in_child(states, node_ids(SMALL), weight_names(SMALL))
    for n, (kind, detail) in enumerate(results):
        assert kind == "ValueError", f"state cut to {n} of {len(state)} bytes: {kind} {detail}"
        assert detail.startswith("invalid graph state: ")


@pytest.mark.parametrize("mask", [0x01, 0x80, 0xFF])
def test_every_damaged_byte_is_refused_or_loads_consistently(mask):
    state = small_state()
    states = [state[:i] + bytes([state[i] ^ mask]) + state[i + 1:] for i in range(len(state))]
    results = load_all_in_child(states, node_ids(SMALL), weight_names(SMALL))
    assert_refused_or_consistent([f"byte {i} xor {mask:#04x}" for i in range(len(state))], results, state)
    # the damage must be noticed somewhere: the magic at least is checked
    assert all(kind == "ValueError" for kind, _ in results[:8])


@pytest.mark.parametrize("change", [1, -1, 2**31, 2**32 - 1], ids=["+1", "-1", "+2**31", "-1-as-max"])
def test_a_changed_count_is_refused_or_loads_consistently(change):
    state = build(nodeweave.GraphAlgorithms, dict(HISTORIES)["self-links"]).__getstate__()
    states = []
    for at in count_fields(state):
        value = (struct.unpack_from("<I", state, at)[0] + change) % 2**32
        states.append(state[:at] + struct.pack("<I", value) + state[at + 4:])
    history = dict(HISTORIES)["self-links"]
    results = load_all_in_child(states, node_ids(history), weight_names(history))
    assert_refused_or_consistent([f"count at byte {at}" for at in count_fields(state)], results, state)


@pytest.mark.parametrize("name", [b"\xff", b"\xc3", b"a\xed\xa0\x80"],
                         ids=["invalid-byte", "cut-sequence", "surrogate"])
def test_attribute_name_that_is_not_utf8_is_refused_or_readable(name):
    """Every name the API can store is UTF-8 text; a state with another name must not load
    into a graph whose link attributes cannot be read back."""
    history = [add(1, 2, {"w": 1.0}), add(2, 3, {"w": 2.0})]
    state = build(nodeweave.GraphAlgorithms, history).__getstate__()
    assert state[12:17] == b"\x01\x00\x00\x00w"  # the only name: its length, then its bytes
    states = [state[:12] + struct.pack("<I", len(name)) + name + state[17:]]
    results = load_all_in_child(states, node_ids(history), weight_names(history))
    assert_refused_or_consistent([f"name {name!r}"], results, states[0])


FOREIGN = [  # id, bytes
    ("empty", b""),
    ("zeros", bytes(64)),
    ("pickle-of-a-dict", pickle.dumps({"nodes": [1, 2]})),
    ("png-header", b"\x89PNG\r\n\x1a\n" + bytes(32)),
    ("random", random.Random(3).randbytes(200)),
    ("other-version", b"NWGRAPH2" + bytes(40)),
    ("magic-only", b"NWGRAPH1"),
]


@pytest.mark.parametrize("state", [f[1] for f in FOREIGN], ids=[f[0] for f in FOREIGN])
def test_foreign_bytes_are_refused(state):
    [(kind, detail)] = load_all_in_child([state], [1, 2], [""])
    assert kind == "ValueError"
    assert detail.startswith("invalid graph state: ")


@pytest.mark.parametrize("extra", [b"\x00", b"NWGRAPH1", small_state()], ids=["zero", "magic", "a-state"])
def test_trailing_bytes_are_refused_or_load_consistently(extra):
    states = [small_state() + extra]
    results = load_all_in_child(states, node_ids(SMALL), weight_names(SMALL))
    assert_refused_or_consistent(["with trailing bytes"], results, states[0])


@pytest.mark.parametrize("protocol", [0, 1])
def test_old_pickle_protocols_round_trip_or_fail_cleanly(protocol):
    """Protocols 0 and 1 go through copyreg; whatever they do, the interpreter must survive."""
    script = (
        "import pickle, nodeweave\n"
        "g = nodeweave.GraphAlgorithms()\n"
        "g.add_edge(1, 2, {'w': 2.5}); g.add_edge(2, 3); g.set_centroid(3)\n"
        "try:\n"
        f"    h = pickle.loads(pickle.dumps(g, protocol={protocol}))\n"
        "except Exception as error:\n"
        "    print('raised', type(error).__name__)\n"
        "else:\n"
        "    print(type(h).__name__, h.get_graph_info(),\n"
        "          h.cost_matrix_to_numpy([1], [3], weight_name='w').tolist())\n"
    )
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(nodeweave.__file__)] + [p for p in sys.path if p])
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, env=env, timeout=300)
    assert child.returncode == 0, child.stderr.decode()[-2000:]
    out = child.stdout.decode().strip()
    assert out.startswith("raised") or out == (
        "GraphAlgorithms {'number_of_node': 3, 'number_of_link': 2} [[3.5]]")


if __name__ == "__main__":
    _child_main()


@pytest.mark.parametrize("cls", [nodeweave.CGraph, nodeweave.GraphAlgorithms])
def test_instance_from_new_alone_is_an_empty_store(cls):
    # cls.__new__(cls) without __init__ (as copy and unpickling do) never leaves the object
    # unmade: it is an empty store that works.
    g = cls.__new__(cls)
    assert g.get_graph_info() == {"number_of_node": 0, "number_of_link": 0}
    g.add_edge(1, 2)
    assert g.get_graph_info() == {"number_of_node": 2, "number_of_link": 1}


def test_setstate_on_a_live_graph_replaces_it_or_leaves_it_unchanged():
    source = nodeweave.GraphAlgorithms()
    source.add_edges([(5, 6, {"w": 1.0}), (6, 7, {"w": 2.0})])
    g = nodeweave.GraphAlgorithms()
    g.add_edge(1, 2, {"w": 4.0})
    assert g.single_source_cost(1, weight_name="w") == {1: 0.0, 2: 4.0}  # caches a snapshot
    with pytest.raises(ValueError):
        g.__setstate__(b"not a state")
    assert g.single_source_cost(1, weight_name="w") == {1: 0.0, 2: 4.0}
    g.__setstate__(source.__getstate__())
    assert g.get_graph_info() == source.get_graph_info()
    assert g.single_source_cost(5, weight_name="w") == {5: 0.0, 6: 1.0, 7: 3.0}
    assert g.single_source_cost(1, weight_name="w") == {1: 0.0}
