"""Differential fuzzing: random edit sequences and random calls of every query, batch and
export method, compared with the plain-Python store model in ``fuzz_reference.py``.

Graphs use few node ids (negative ones and the 32-bit extremes included, and -1, which is
also the default target), repeated and self links, removals, centroid marks in any order
and attribute maps with and without the weight name. Weights are multiples of 1/8 (plus
+inf and -0.0), so every sum is exact and costs are compared with ``==``; paths are
compared exactly too, which pins the tie rule (the route through the predecessor that
leaves the frontier first wins). Negative and NaN weights appear under the names "t" and
"" only, so that queries by those names exercise the refusal.

Hostile shapes: the graph may be an instance of a Python subclass (with an __init__ of its
own, instance attributes or __slots__) and is pickled and copied along the way; path results
are changed while a loop iterates them (which must raise RuntimeError, as for a dict, or go
on, and leave the map as the change left it); a query runs another query of the same graph
from a gc callback in its middle; an argument's conversion raises KeyboardInterrupt,
SystemExit, MemoryError or an ordinary error.

A second test draws small networks of zones linked to each other directly (each link kept
by the zone marked first, or by both when added after the marks) and pair sets among them,
and compares pair costs with the model and with the cost matrix.

Links as arrays: the link table, plain and masked, is compared with the model (a stored NaN
value and a missing one kept apart by the mask, the plain export warning of the first stored
NaN) and loaded into a fresh graph again; links come in from plain and masked arrays, values
from plain and masked arrays for all links or given pairs; pair costs are written into an
``out`` whose memory also holds the ids.

The default profile "ci" is derandomized (fixed seed) and sized for CI. The long run:

    NODEWEAVE_FUZZ_PROFILE=long PYTHONPATH=build/dev python -m pytest tests/test_fuzz.py -q -p no:cacheprovider --hypothesis-show-statistics
"""

import contextlib
import copy
import gc
import io
import math
import os
import pickle
import re
import sys
import tempfile
import warnings

import numpy as np
import pytest
from hypothesis import HealthCheck, Phase, currently_in_test_context, event, given, settings
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, initialize, invariant, rule

import nodeweave
from fuzz_reference import BadWeight, CutOffNeedsDijkstra, StoreModel, build_with_model, is_nan, path_weight
from reference import INF

# The fuzzer makes the documented mistakes on purpose (bad items, centroids that are not nodes,
# other methods, weight names that no link carries) and compares results with the model: the
# warnings they give are expected, in every test of this file.
pytestmark = [pytest.mark.filterwarnings(f"ignore:{message}:RuntimeWarning") for message in (
    "add_edges", "remove_edges", "set_centroid", "method .* runs no search", "no link carries the attribute")]

# "ci": fixed seed, no shrinking (a failure prints the whole step sequence at once);
# "long": random seeds, far more and longer examples, shrinking on.
settings.register_profile(
    "ci", derandomize=True, database=None, deadline=None, max_examples=2500,
    stateful_step_count=40, phases=[Phase.explicit, Phase.generate],
    suppress_health_check=[HealthCheck.too_slow],
)
settings.register_profile(
    "long", derandomize=False, database=None, deadline=None, max_examples=5000,
    stateful_step_count=80, suppress_health_check=[HealthCheck.too_slow],
)
PROFILE = settings.get_profile(os.environ.get("NODEWEAVE_FUZZ_PROFILE", "ci"))

# ---- value strategies ------------------------------------------------------------------

NODE_IDS = st.one_of(
    st.integers(min_value=-4, max_value=9),
    st.sampled_from([-1, -(2 ** 31), 2 ** 31 - 1, -1000]),
)
GOOD_WEIGHTS = [0, 0.0, 0.125, 0.5, 1, 1.0, 1.5, 2, 2.25, 3.875, INF, -0.0]
BAD_WEIGHTS = [-1.0, -0.125, -INF, math.nan, -3]
WEIGHT_NAMES = ["w", "w", "t", "", "x"]
METHODS = ["Dijkstra"] * 6 + ["dijkstra", "Dijkstra ", ""]
MATRIX_METHODS = ["Dijkstra"] * 5 + ["CH"] * 5 + ["dijkstra", "ch", ""]  # the cost matrix has two
CUT_OFFS = [INF, INF, INF, 0, 0.0, 0.5, 1, 1.5, 2.25, 3, -1, -INF, math.nan]
THREADS = [1, 1, 2, 3, 0, -1, -7, 64, True]
# Links as arrays: names read and written ("w" stays a good weight; the others may hold NaN or
# negative values), and where pair_costs_to_numpy finds its ids and writes its costs.
TABLE_NAMES = ["w", "t", "", "other", "absent"]
VALUE_NAMES = ["t", "", "other", "new"]
# (starts, ends, out): the ids as a "list", an int32 "array" of their own, or slots
# [k * n, k * n + n) of the 2n int32 slots of `out` ("slots-k"); `out` "none", an array of
# its "own", or the one "shared" with ids
OUT_SHAPES = {
    "no-out": ("list", "list", "none"),
    "own-out": ("array", "array", "own"),
    "starts-in-out": ("slots-0", "array", "shared"),
    "starts-in-out-second-half": ("slots-1", "array", "shared"),
    "ends-in-out": ("array", "slots-0", "shared"),
    "both-in-out": ("slots-1", "slots-0", "shared"),
}


@st.composite
def attribute_maps(draw):
    attrs = {}
    for name in ("w", "t", ""):
        if draw(st.booleans()):
            continue
        if name != "w" and draw(st.integers(0, 5)) == 0:
            attrs[name] = draw(st.sampled_from(BAD_WEIGHTS))
        else:
            attrs[name] = draw(st.sampled_from(GOOD_WEIGHTS))
    if draw(st.booleans()):
        attrs["other"] = draw(st.sampled_from([7.0, -2.0, math.nan]))
    return attrs


EDGE_ITEMS = st.one_of(
    st.tuples(NODE_IDS, NODE_IDS),
    st.tuples(NODE_IDS, NODE_IDS, attribute_maps()),
    st.lists(NODE_IDS, min_size=2, max_size=2),
)
START_LISTS = st.lists(NODE_IDS, max_size=5)
GROUP_LISTS = st.lists(st.lists(NODE_IDS, max_size=4), max_size=4)


@st.composite
def search_args(draw, methods=METHODS):
    return {
        "method": draw(st.sampled_from(methods)),
        "target": draw(st.one_of(st.just(-1), NODE_IDS)),
        "cut_off": draw(st.sampled_from(CUT_OFFS)),
        "weight_name": draw(st.sampled_from(WEIGHT_NAMES)),
    }


# Subclasses the machine's graph may be an instance of, and how it may be copied.


class TaggedGraph(nodeweave.GraphAlgorithms):
    def __init__(self, tag, *, notes=()):
        super().__init__()
        self.tag = tag
        self.notes = list(notes)


class SlottedGraph(nodeweave.GraphAlgorithms):
    __slots__ = ("tag",)

    def __init__(self, tag):
        self.tag = tag


GRAPH_KINDS = {
    "base": nodeweave.GraphAlgorithms,
    "tagged": lambda: TaggedGraph("fuzz", notes=[1, 2]),
    "slotted": lambda: SlottedGraph("fuzz"),
}
COPIES = {
    "pickle": lambda g: pickle.loads(pickle.dumps(g, protocol=pickle.HIGHEST_PROTOCOL)),
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
}
# Changes made to a path map while a loop iterates it, at one step of the loop.
MAP_CHANGES = ["none", "new-key", "delete-current", "swap-last", "assign-current"]
NEW_KEY = 123456  # never a node id of these graphs


# ---- output capture ----------------------------------------------------------------------


class NativeStdout:
    """Captures what reaches file descriptor 1 directly (not through sys.stdout)."""

    def __init__(self):
        self._file = tempfile.TemporaryFile()

    @contextlib.contextmanager
    def capture(self, python_out):
        sys.stdout.flush()
        self._file.seek(0)
        self._file.truncate()
        saved = os.dup(1)
        os.dup2(self._file.fileno(), 1)
        try:
            with contextlib.redirect_stdout(python_out):
                yield
        finally:
            os.dup2(saved, 1)
            os.close(saved)

    def text(self):
        self._file.seek(0)
        return self._file.read().decode("utf-8")

    def close(self):
        self._file.close()


def call(native, fn, *args, **kwargs):
    """Run ``fn``; return (result or exception, native stdout text, sys.stdout text)."""
    python_out = io.StringIO()
    with native.capture(python_out):
        try:
            result = fn(*args, **kwargs)
        except Exception as exc:  # compared with the model's expectation below
            result = exc
    return result, native.text(), python_out.getvalue()


def note(text):
    """Count ``text`` in the statistics of a fuzz run (no-op in the plain tests)."""
    if currently_in_test_context():
        event(text)


def expect(operation, model_fn, method="Dijkstra"):
    """The model's answer, or the BadWeight / CutOffNeedsDijkstra it raises."""
    try:
        answer = model_fn()
    except BadWeight as bad:
        note("%s: refused" % operation)
        return bad
    except CutOffNeedsDijkstra as refusal:
        note("%s: cut-off refused" % operation)
        return refusal
    kinds = {"Dijkstra": "searched", "CH": "hierarchy"}
    note("%s: %s" % (operation, kinds.get(method, "other method")))
    return answer


def check_refusal(got, bad):
    assert isinstance(got, ValueError), "expected ValueError naming %r, got %r" % (bad.pair, got)
    text = str(got)
    assert "(%d, %d)" % bad.pair in text, text
    assert "'%s'" % bad.name in text, text


def no_exception(got):
    if isinstance(got, BaseException):
        raise AssertionError("unexpected %s: %s" % (type(got).__name__, got)) from got


# ---- result normalisation -----------------------------------------------------------------


def plain_paths(path_map):
    assert isinstance(path_map, nodeweave.MapIntToListInt)
    return {k: list(v) for k, v in path_map.items()}


def plain_result(kind, result):
    if kind == "cost":
        assert type(result) is dict
        return result, None
    if kind == "path":
        return None, plain_paths(result)
    assert isinstance(result, nodeweave.dis_and_path)
    return result.cost, plain_paths(result.paths)


def same_values(got, want):
    """Dict equality in which NaN equals NaN (attribute values may be NaN)."""
    assert type(got) is dict
    return got.keys() == want.keys() and all(
        got[k] == want[k] or (is_nan(got[k]) and is_nan(want[k])) for k in want)


def check_column(column, want, masked):
    """A value array of the link table against the model's values (None: no attribute):
    NaN where there is none, and with a mask, masked exactly there. Values compare by repr,
    so that -0.0 and NaN count."""
    data = np.ma.getdata(column)
    assert data.dtype == np.float64
    assert [repr(float(x)) for x in data] == [repr(math.nan if x is None else float(x)) for x in want]
    if masked:
        assert np.ma.getmaskarray(column).tolist() == [x is None for x in want]


def check_paths_against_costs(model, costs, paths, starts, weight_name):
    """Every path runs from a start over links of the link map and adds up to the cost."""
    for node, path in paths.items():
        assert path[-1] == node and path[0] in starts, (node, path)
        if node in costs and len(path) > 1:
            assert path_weight(model, path, weight_name) == costs[node], (node, path)


TIMING_LINE = re.compile(r"^(权重 耗时|计算耗时)：(\d+) 毫秒$")


# ---- values whose conversion raises -----------------------------------------------------------


class Raising:
    """Converts to nothing: __index__ and __float__ raise `error`."""

    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error()

    __float__ = __int__ = __index__


# (label, (graph, raising value) -> the call): every kind of argument that converts through Python
RAISING_CALLS = [
    ("add_edge", lambda g, x: lambda: g.add_edge(0, x)),
    ("add_edges", lambda g, x: lambda: g.add_edges([(0, 1, {"w": x})])),
    ("query", lambda g, x: lambda: g.multi_source_all([0, x])),
    ("target", lambda g, x: lambda: g.single_source_path(0, target=x)),
    ("batch", lambda g, x: lambda: g.multi_multi_source_cost([[0], [x]], cut_off=x)),
    ("cost_matrix", lambda g, x: lambda: g.cost_matrix_to_numpy([0], [1], num_thread=x)),
    ("set_centroids", lambda g, x: lambda: g.set_centroids([x])),
    ("pair_costs", lambda g, x: lambda: g.pair_costs_to_numpy([0], [1], cut_off=x)),
    ("one_to_all", lambda g, x: lambda: g.single_source_cost_to_numpy(0, cut_off=x)),
]


# ---- the machine ------------------------------------------------------------------------------


class StoreMachine(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        self.graph = nodeweave.GraphAlgorithms()
        self.model = StoreModel()
        self.native = NativeStdout()

    def teardown(self):
        self.native.close()

    def quiet(self, fn, *args, **kwargs):
        got, native, python = call(self.native, fn, *args, **kwargs)
        no_exception(got)
        assert (native, python) == ("", "")
        return got

    # ---- edits ----

    @initialize(items=st.lists(EDGE_ITEMS, max_size=30), marks=st.lists(NODE_IDS, max_size=4),
                split=st.integers(0, 30), kind=st.sampled_from(sorted(GRAPH_KINDS)))
    def initial_graph(self, items, marks, split, kind):
        """Links, then centroid marks, then more links (which may touch the centroids)."""
        self.graph = GRAPH_KINDS[kind]()
        note("graph: " + kind)
        self.add_edges(items[:split])
        for node in marks:
            got = self.quiet_python(self.graph.set_centroid, node)
            assert got == self.model.mark_centroid(node)
        self.add_edges(items[split:])

    def quiet_python(self, fn, *args):
        """Call ``fn``; return the one line it printed on sys.stdout, or None."""
        got, native, python = call(self.native, fn, *args)
        no_exception(got)
        assert native == ""
        return python[:-1] if python else None

    @rule(u=NODE_IDS, v=NODE_IDS, attrs=attribute_maps())
    def add_edge(self, u, v, attrs):
        self.quiet(self.graph.add_edge, u, v, attrs)
        self.model.add_link(u, v, attrs)

    @rule(items=st.lists(EDGE_ITEMS, max_size=6))
    def add_edges(self, items):
        self.quiet(self.graph.add_edges, list(items))
        for item in items:
            item = tuple(item)
            self.model.add_link(item[0], item[1], item[2] if len(item) == 3 else {})

    @rule(data=st.data())
    def remove_existing_edge(self, data):
        pairs = sorted((s, e) for s, e, _ in self.model.all_links()) or [(0, 1)]
        u, v = data.draw(st.sampled_from(pairs))
        self.quiet(self.graph.remove_edge, u, v)
        self.model.remove_link(u, v)

    @rule(pairs=st.lists(st.tuples(NODE_IDS, NODE_IDS), max_size=4))
    def remove_edges(self, pairs):
        self.quiet(self.graph.remove_edges, list(pairs))
        for u, v in pairs:
            self.model.remove_link(u, v)

    @rule(nodes=st.lists(NODE_IDS, min_size=1, max_size=3), one_by_one=st.booleans())
    def set_centroids(self, nodes, one_by_one):
        if one_by_one:
            outputs = [call(self.native, self.graph.set_centroid, n) for n in nodes]
        else:
            outputs = [call(self.native, self.graph.set_centroids, nodes)]
        for got, native, _ in outputs:
            no_exception(got)
            assert native == ""
        lines = [self.model.mark_centroid(n) for n in nodes]
        expected = "".join(line + "\n" for line in lines if line is not None)
        assert "".join(python for _, _, python in outputs) == expected

    @rule(how=st.sampled_from(sorted(COPIES)))
    def copy_graph(self, how):
        """Carry on with a pickled or copied graph: same class, same attributes, same store."""
        twin = COPIES[how](self.graph)
        assert type(twin) is type(self.graph)
        assert getattr(twin, "tag", None) == getattr(self.graph, "tag", None)
        assert getattr(twin, "notes", None) == getattr(self.graph, "notes", None)
        assert nodeweave.CGraph.__getstate__(twin) == nodeweave.CGraph.__getstate__(self.graph)
        self.graph = twin

    # ---- inspection ----

    @rule(u=NODE_IDS, v=NODE_IDS)
    def inspect(self, u, v):
        assert self.quiet(self.graph.get_graph_info) == self.model.graph_info()
        assert self.quiet(self.graph.get_node_info, u) == self.model.node_info(u)
        got = self.quiet(self.graph.get_link_info, u, v)
        assert same_values(got, self.model.link_info(u, v))

    # ---- queries ----

    @rule(kind=st.sampled_from(["cost", "path", "all"]), single=st.booleans(),
          starts=START_LISTS, start=NODE_IDS, args=search_args(), positional=st.booleans())
    def query(self, kind, single, starts, start, args, positional):
        if single:
            fn, first, start_list = getattr(self.graph, "single_source_" + kind), start, [start]
        else:
            fn, first, start_list = getattr(self.graph, "multi_source_" + kind), starts, starts
        keys = ("method", "target", "cut_off", "weight_name")
        if positional:
            got, native, python = call(self.native, fn, first, *[args[k] for k in keys])
        else:
            got, native, python = call(self.native, fn, first, **args)
        assert (native, python) == ("", "")
        want = expect("query", lambda: self.model.query(kind, start_list, **args), args["method"])
        if isinstance(want, BadWeight):
            return check_refusal(got, want)
        no_exception(got)
        costs, paths = plain_result(kind, got)
        assert (costs, paths) == want
        if kind == "all":
            check_paths_against_costs(self.model, costs, paths, start_list, args["weight_name"])

    @rule(kind=st.sampled_from(["cost", "path", "all"]), grouped=st.booleans(),
          starts=START_LISTS, groups=GROUP_LISTS, args=search_args(),
          num_thread=st.sampled_from(THREADS))
    def batch(self, kind, grouped, starts, groups, args, num_thread):
        prefix = "multi_multi_source_" if grouped else "multi_single_source_"
        items = groups if grouped else starts
        got, native, python = call(self.native, getattr(self.graph, prefix + kind), items,
                                   num_thread=num_thread, **args)
        assert (native, python) == ("", "")
        want = expect("batch", lambda: self.model.batch(kind, items, grouped, **args),
                      args["method"])
        if isinstance(want, BadWeight):
            return check_refusal(got, want)
        no_exception(got)
        assert type(got) is list
        assert [plain_result(kind, r) for r in got] == want

    @rule(starts=START_LISTS, args=search_args(), num_thread=st.sampled_from(THREADS))
    def timing_probe(self, starts, args, num_thread):
        got, native, python = call(self.native, self.graph.test, starts, num_thread=num_thread,
                                   **args)
        assert python == ""
        want = expect("test", lambda: self.model.batch("cost", starts, False, **args),
                      args["method"])
        if isinstance(want, BadWeight):
            return check_refusal(got, want)
        no_exception(got)
        assert got == [costs for costs, _ in want]
        lines = native.split("\n")
        assert lines[-1] == "" and len(lines) == 3, native
        assert [TIMING_LINE.match(line).group(1) for line in lines[:2]] == ["权重 耗时", "计算耗时"]

    @rule(starts=START_LISTS, ends=START_LISTS, args=search_args(MATRIX_METHODS),
          num_thread=st.sampled_from(THREADS))
    def cost_matrix(self, starts, ends, args, num_thread):
        del args["target"]
        info_before = self.model.graph_info()
        got, native, python = call(self.native, self.graph.cost_matrix_to_numpy, starts, ends,
                                   num_thread=num_thread, **args)
        assert (native, python) == ("", "")
        want = expect("cost_matrix", lambda: self.model.cost_matrix(starts, ends, **args),
                      args["method"])
        if isinstance(want, CutOffNeedsDijkstra):
            assert isinstance(got, ValueError) and "cut_off needs method='Dijkstra'" in str(got), got
        elif isinstance(want, BadWeight):
            check_refusal(got, want)
        else:
            no_exception(got)
            assert isinstance(got, np.ndarray) and got.dtype == np.float64
            assert got.shape == (len(starts), len(ends))
            assert got.tolist() == want
        # the export registers no node
        assert self.quiet(self.graph.get_graph_info) == info_before

    @rule(starts=START_LISTS, ends=START_LISTS, args=search_args(),
          num_thread=st.sampled_from(THREADS))
    def path_list(self, starts, ends, args, num_thread):
        del args["target"]
        got, native, python = call(self.native, self.graph.path_list_to_numpy, starts, ends,
                                   num_thread=num_thread, **args)
        assert (native, python) == ("", "")
        want = expect("path_list", lambda: self.model.path_list(starts, ends, **args),
                      args["method"])
        if isinstance(want, BadWeight):
            return check_refusal(got, want)
        no_exception(got)
        assert type(got) is dict
        assert list(got.items()) == want

    @rule(data=st.data(), cut_off=st.sampled_from(CUT_OFFS), weight_name=st.sampled_from(WEIGHT_NAMES),
          num_thread=st.sampled_from([1, 2, 3]), method=st.sampled_from(["Dijkstra", "Dijkstra", "CH"]))
    def pair_costs(self, data, cut_off, weight_name, num_thread, method):
        """Pairs mostly among the zones, so that one start has several zone ends."""
        zones = sorted(n for n, marked in self.model.centroid.items() if marked)
        ids = st.one_of(st.sampled_from(zones), NODE_IDS) if zones else NODE_IDS
        self.compare_pair_costs(data.draw(st.lists(st.tuples(ids, ids), max_size=8)), cut_off, weight_name,
                                num_thread, method)

    def compare_pair_costs(self, pairs, cut_off, weight_name, num_thread, method="Dijkstra"):
        """Both methods against the model: with weights k/8 (or infinite) every sum is exact,
        in the hierarchy's order too."""
        starts, ends = [s for s, _ in pairs], [e for _, e in pairs]
        got, native, python = call(self.native, self.graph.pair_costs_to_numpy, starts, ends,
                                   cut_off=cut_off, weight_name=weight_name, num_thread=num_thread,
                                   method=method)
        assert (native, python) == ("", "")
        want = expect("pair_costs", lambda: self.model.pair_costs(starts, ends, cut_off, weight_name))
        if isinstance(want, BadWeight):
            return check_refusal(got, want)
        no_exception(got)
        assert isinstance(got, np.ndarray) and got.dtype == np.float64
        assert got.tolist() == want

    @rule(starts=START_LISTS, ends=START_LISTS, args=search_args(),
          fields=st.lists(st.sampled_from(["w", "t", "other", "absent"]), max_size=3),
          num_thread=st.sampled_from(THREADS))
    def field_skim(self, starts, ends, args, fields, num_thread):
        del args["target"]
        got, native, python = call(self.native, self.graph.field_skim_to_numpy, starts, ends,
                                   fields, num_thread=num_thread, **args)
        assert (native, python) == ("", "")
        if args["method"] != "Dijkstra":
            assert isinstance(got, ValueError) and "method must be 'Dijkstra'" in str(got), got
            return
        del args["method"]

        def model():
            self.model.check_weights(args["weight_name"])
            return self.model.field_skim(starts, ends, fields, **args)

        want = expect("field_skim", model)
        if isinstance(want, BadWeight):
            return check_refusal(got, want)
        stored = self.model.link_attributes()
        carried = {f for attrs in stored.values() for f in attrs}
        absent = [f for f in dict.fromkeys(fields) if f not in carried]
        if absent and stored:
            # a field no link carries is refused, after the weights are checked
            assert isinstance(got, ValueError), got
            assert str(got) == "no link has the attribute '%s' of fields" % absent[0]
            return
        no_exception(got)
        cost, skims = got
        assert cost.tolist() == want[0]
        assert list(skims) == list(dict.fromkeys(fields))
        for name in skims:  # sums of values such as NaN or -2.0 are compared as they are
            np.testing.assert_array_equal(skims[name], np.array(want[1][name]).reshape(cost.shape))

    @rule(starts=START_LISTS, ends=START_LISTS, data=st.data(),
          weight_name=st.sampled_from(WEIGHT_NAMES), num_thread=st.sampled_from(THREADS),
          method=st.sampled_from(["Dijkstra", "Dijkstra", "CH"]))
    def demand_load(self, starts, ends, data, weight_name, num_thread, method):
        demand = [[data.draw(st.sampled_from([0, 0, 1, 2, 5])) for _ in ends] for _ in starts]
        array = np.array(demand, dtype=float).reshape(len(starts), len(ends))
        got, native, python = call(self.native, self.graph.all_or_nothing_load, starts, ends, array,
                                   weight_name=weight_name, num_thread=num_thread, method=method)
        assert (native, python) == ("", "")
        for name, ids in (("starts", starts), ("ends", ends)):
            repeated = [z for k, z in enumerate(ids) if z in ids[:k]]
            if repeated:  # each demand row and column belongs to one zone
                assert isinstance(got, ValueError), got
                assert str(got).startswith("zone %d is listed twice in %s" % (repeated[0], name))
                return

        def model():
            self.model.check_weights(weight_name)
            return self.model.load(starts, ends, demand, weight_name)

        want = expect("demand_load", model)
        if isinstance(want, BadWeight):
            return check_refusal(got, want)
        no_exception(got)
        volume, total, lost_pairs, lost = want
        # integer demands and weights k/8 (or infinite): every sum is exact; the hierarchy may
        # load another route of the same cost
        if method == "Dijkstra":
            assert got["volume"].tolist() == volume
        assert (got["total_cost"], got["unreachable_pairs"], got["unreachable_demand"]) == \
            (total, lost_pairs, lost)

    # ---- links as arrays ----

    @rule(names=st.lists(st.sampled_from(TABLE_NAMES), max_size=3), masked=st.booleans())
    def link_table(self, names, masked):
        """The export against the model; then loaded into a fresh graph, which holds the same
        values (masked) or the same values with every NaN read as no value (plain)."""
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            got, native, python = call(self.native, self.graph.link_table_to_numpy, names, masked=masked)
        assert (native, python) == ("", "")
        no_exception(got)
        pairs, want = self.model.link_table(names)
        start, end, columns = got
        assert start.dtype == end.dtype == np.int32
        assert list(zip(start.tolist(), end.tolist())) == pairs
        assert list(columns) == list(dict.fromkeys(names))
        for name in columns:
            assert isinstance(columns[name], np.ma.MaskedArray) == masked
            check_column(columns[name], want[name], masked)
        stored_nan = [(pair, name) for row, pair in enumerate(pairs) for name in names
                      if is_nan(want[name][row])]
        warned = [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]
        if masked or not stored_nan:
            assert warned == []
        else:
            note("link_table: plain export of a stored NaN")
            (u, v), name = stored_nan[0]
            assert len(warned) == 1 and warned[0].startswith(
                "link (%d, %d) has the value NaN in attribute '%s'" % (u, v, name)), warned
        copy = nodeweave.GraphAlgorithms()
        assert copy.add_edges_from_numpy(start, end, columns) == len(pairs)
        _, _, again = copy.link_table_to_numpy(names, masked=True)
        for name in columns:
            values = want[name] if masked else [None if is_nan(x) else x for x in want[name]]
            check_column(again[name], values, True)

    @rule(data=st.data(), count=st.integers(0, 5),
          names=st.lists(st.sampled_from(VALUE_NAMES), unique=True, max_size=3))
    def add_edges_from_arrays(self, data, count, names):
        """Plain columns (NaN: no attribute) beside masked ones (masked: no attribute, an
        unmasked NaN stored)."""
        start = [data.draw(NODE_IDS) for _ in range(count)]
        end = [data.draw(NODE_IDS) for _ in range(count)]
        columns, absent = {}, {}
        for name in names:
            values = [data.draw(st.sampled_from(GOOD_WEIGHTS + BAD_WEIGHTS)) for _ in range(count)]
            if data.draw(st.booleans()):
                mask = [data.draw(st.booleans()) for _ in range(count)]
                columns[name] = np.ma.array(np.array(values, dtype=float), mask=mask)
                absent[name] = mask
            else:
                columns[name] = np.array(values, dtype=float)
                absent[name] = [is_nan(float(x)) for x in values]
        links_before = self.model.link_count
        got = self.quiet(self.graph.add_edges_from_numpy, np.array(start, dtype=np.int64),
                         np.array(end, dtype=np.int64), columns)
        for i in range(count):
            self.model.add_link(start[i], end[i], {n: float(np.ma.getdata(columns[n])[i])
                                                    for n in names if not absent[n][i]})
        assert got == self.model.link_count - links_before

    @rule(data=st.data(), name=st.sampled_from(VALUE_NAMES), by_pairs=st.booleans(),
          masked=st.booleans())
    def set_link_values(self, data, name, by_pairs, masked):
        """Every link in link-table order, or given pairs (repeats: the last value wins), from
        a plain array (NaN removes) or a masked one (masked removes, NaN is stored)."""
        pairs = self.model.link_table([])[0]
        if by_pairs:
            chosen = data.draw(st.lists(st.sampled_from(pairs), max_size=4)) if pairs else []
        else:
            chosen = pairs
        values = [data.draw(st.sampled_from(GOOD_WEIGHTS + BAD_WEIGHTS)) for _ in chosen]
        array = np.array(values, dtype=float)
        if masked:
            absent = [data.draw(st.booleans()) for _ in chosen]
            array = np.ma.array(array, mask=absent)
        else:
            absent = [is_nan(float(x)) for x in values]
        ends = {}
        if by_pairs:
            ends = {"start": np.array([u for u, _ in chosen], dtype=np.int32),
                    "end": np.array([v for _, v in chosen], dtype=np.int32)}
        self.quiet(self.graph.set_link_values, name, array, **ends)
        for (u, v), x, gone in zip(chosen, values, absent):
            self.model.set_link_value(u, v, name, None if gone else x)

    @rule(pairs=st.lists(st.tuples(NODE_IDS, NODE_IDS), max_size=6),
          shape=st.sampled_from(sorted(OUT_SHAPES)), cut_off=st.sampled_from(CUT_OFFS),
          weight_name=st.sampled_from(WEIGHT_NAMES), num_thread=st.sampled_from(THREADS))
    def pair_costs_into_out(self, pairs, shape, cut_off, weight_name, num_thread):
        """Each pair's cell of the model's cost matrix, whatever memory the ids share with
        ``out``."""
        starts, ends = [s for s, _ in pairs], [e for _, e in pairs]
        n = len(pairs)
        where_starts, where_ends, where_out = OUT_SHAPES[shape]
        out = np.full(n, 99.0) if where_out == "own" else np.zeros(n)
        slots = out.view(np.int32)
        given = []
        for ids, where in ((starts, where_starts), (ends, where_ends)):
            if where == "list":
                given.append(list(ids))
            elif where == "array":
                given.append(np.array(ids, dtype=np.int32))
            else:
                k = int(where[-1])
                slots[k * n:k * n + n] = ids
                given.append(slots[k * n:k * n + n])
        kwargs = {} if where_out == "none" else {"out": out}
        got, native, python = call(self.native, self.graph.pair_costs_to_numpy, *given, cut_off=cut_off,
                                   weight_name=weight_name, num_thread=num_thread, **kwargs)
        assert (native, python) == ("", "")
        want = expect("pair_costs", lambda: self.model.pair_costs(starts, ends, cut_off, weight_name))
        if isinstance(want, BadWeight):
            return check_refusal(got, want)
        no_exception(got)
        assert got.dtype == np.float64
        if kwargs:
            assert got is out
        assert got.tolist() == want

    @rule(start=NODE_IDS, end=NODE_IDS, weight_name=st.sampled_from(WEIGHT_NAMES))
    def shortest_simple_paths(self, start, end, weight_name):
        got, native, python = call(self.native, self.graph.shortest_simple_paths, start, end,
                                   weight_name)
        assert python == ""
        want = expect("shortest_simple_paths",
                      lambda: self.model.shortest_simple_paths(start, end, weight_name))
        if isinstance(want, BadWeight):
            return check_refusal(got, want)
        no_exception(got)
        assert (got, native) == want

    @rule(start=NODE_IDS, record=st.booleans(), view=st.sampled_from(["iter", "keys", "values", "items"]),
          change=st.sampled_from(MAP_CHANGES), at=st.integers(0, 4))
    def change_paths_while_iterating(self, start, record, view, change, at):
        """Changes a path map at step ``at`` of a loop over it (or one of its views)."""
        want = expect("path map", lambda: self.model.query("path", [start], weight_name="w"))
        if isinstance(want, BadWeight):
            return
        paths = (self.graph.single_source_all(start, weight_name="w").paths if record
                 else self.graph.single_source_path(start, weight_name="w"))
        assert plain_paths(paths) == want[1]
        order = list(paths)  # the order the loop below takes
        model = {k: list(paths[k]) for k in order}
        seen, error, expected_error = [], None, None
        try:
            for step, item in enumerate(paths if view == "iter" else getattr(paths, view)()):
                seen.append(item)
                if step != at or change == "none":
                    continue
                key = order[step]
                if change == "new-key":
                    paths[NEW_KEY] = model[NEW_KEY] = [NEW_KEY]
                    expected_error = "changed size"
                elif change == "delete-current":
                    del paths[key], model[key]
                    expected_error = "changed size"
                elif change == "swap-last":
                    del paths[order[-1]], model[order[-1]]
                    paths[NEW_KEY] = model[NEW_KEY] = [NEW_KEY]
                    expected_error = "changed its keys" if step < len(order) - 1 else None
                else:
                    paths[key] = model[key] = [key, key]
        except RuntimeError as exc:
            error = str(exc)
        note("iteration: %s, %s" % (change, "raised" if error else "went on"))
        if expected_error is None:
            assert error is None
            assert len(seen) == len(order)
        else:
            assert error == "MapIntToListInt %s during iteration" % expected_error
        assert plain_paths(paths) == model

    # ---- Python code in the middle of a call ----

    @rule(kind=st.sampled_from(["cost", "path", "all"]), batch=st.booleans(), starts=START_LISTS,
          args=search_args(), inner_start=NODE_IDS, inner_weight=st.sampled_from(WEIGHT_NAMES),
          pad=st.integers(0, 2))
    def query_with_reentrant_collection(self, kind, batch, starts, args, inner_start, inner_weight, pad):
        """The cut_off converts through Python code that arms a gc callback; at the next
        collection (threshold 1: within the call's first containers) a query of the same graph
        runs. Both answer as the model does."""
        inner = {}

        def hook(phase, info):
            if phase == "start" and not inner:
                try:
                    inner["got"] = self.graph.single_source_cost(inner_start, weight_name=inner_weight)
                except ValueError as exc:
                    inner["got"] = exc

        class ArmingCutOff:
            def __init__(self, value):
                self.value, self.kept = value, None

            def __float__(self):
                if self.kept is None:
                    gc.set_threshold(1)
                    self.kept = [[] for _ in range(pad)]
                    gc.callbacks.append(hook)
                return float(self.value)

        threshold = gc.get_threshold()
        name = ("multi_single_source_" if batch else "multi_source_") + kind
        try:
            got, native, python = call(self.native, getattr(self.graph, name), starts,
                                       **dict(args, cut_off=ArmingCutOff(args["cut_off"])))
        finally:
            gc.set_threshold(*threshold)
            if hook in gc.callbacks:
                gc.callbacks.remove(hook)
        assert (native, python) == ("", "")
        if batch:
            want = expect("batch", lambda: self.model.batch(kind, starts, False, **args), args["method"])
        else:
            want = expect("query", lambda: self.model.query(kind, starts, **args), args["method"])
        if isinstance(want, BadWeight):
            check_refusal(got, want)
        else:
            no_exception(got)
            assert ([plain_result(kind, r) for r in got] if batch else plain_result(kind, got)) == want
        note("re-entrant query: %s" % ("ran" if inner else "no collection"))
        if inner:
            inner_want = expect("query", lambda: self.model.query("cost", [inner_start], weight_name=inner_weight))
            if isinstance(inner_want, BadWeight):
                check_refusal(inner["got"], inner_want)
            else:
                assert inner["got"] == inner_want[0]

    @rule(call_index=st.integers(0, len(RAISING_CALLS) - 1),
          error=st.sampled_from([KeyboardInterrupt, SystemExit, MemoryError, ValueError]))
    def conversion_raises(self, call_index, error):
        """A value whose __index__ / __float__ raises: KeyboardInterrupt, SystemExit and
        MemoryError leave the call as themselves, other errors are conversion failures; the
        graph is unchanged either way."""
        label, make_call = RAISING_CALLS[call_index]
        before = nodeweave.CGraph.__getstate__(self.graph)
        try:
            got, native, python = call(self.native, make_call(self.graph, Raising(error)))
        except (KeyboardInterrupt, SystemExit, MemoryError) as exc:  # call() passes these on
            got, native, python = exc, "", ""
        note("conversion raises %s: %s" % (error.__name__, type(got).__name__))
        if error is ValueError:
            assert not isinstance(got, ValueError) or label in ("pair_costs", "one_to_all"), got
        else:
            assert type(got) is error, (label, got)
            assert "Error" not in native
        assert nodeweave.CGraph.__getstate__(self.graph) == before

    @invariant()
    def sizes_agree(self):
        assert self.graph.get_graph_info() == self.model.graph_info()


StoreMachine.TestCase.settings = PROFILE
TestStoreFuzz = StoreMachine.TestCase


# ---- pair costs between zones linked directly ---------------------------------------------------

PAIR_ZONES = [1, 2, 3, 4]
PAIR_ROADS = [10, 11]
PAIR_WEIGHTS = [0, 0.5, 1, 1.5, 2, 3.25, INF]


def weighted_links(starts, ends):
    return st.lists(st.tuples(st.sampled_from(starts), st.sampled_from(ends),
                              st.sampled_from(PAIR_WEIGHTS).map(lambda w: {"w": w})), max_size=10)


@st.composite
def pairs_by_start(draw, ids):
    """Pairs in any order, most starts with several ends (start == end among them)."""
    end_lists = st.lists(st.sampled_from(ids), min_size=1, max_size=4)
    groups = draw(st.lists(st.tuples(st.sampled_from(ids), end_lists), min_size=1, max_size=4))
    return draw(st.permutations([(s, e) for s, ends in groups for e in ends]))


@settings(PROFILE, max_examples=PROFILE.max_examples // 10)
@given(early=weighted_links(PAIR_ZONES + PAIR_ROADS, PAIR_ZONES + PAIR_ROADS),
       marks=st.permutations(PAIR_ZONES), late=weighted_links(PAIR_ZONES, PAIR_ZONES),
       pairs=pairs_by_start(PAIR_ZONES + PAIR_ROADS[:1]), cut_off=st.sampled_from([INF, INF, 0, 1, 2.5]),
       num_thread=st.sampled_from([1, 2]))
def test_pair_costs_between_directly_linked_zones(early, marks, late, pairs, cut_off, num_thread):
    """Zones linked to each other directly, the links added before the marks (kept by the zone
    marked first: at the start's out-links or at the end's in-links) or after them (kept at
    both), and pair sets from the zones: each pair's cost is the model's, from a full search of
    its start alone, and the cell of the cost matrix."""
    registered = {n for u, v, _ in early for n in (u, v)}
    graph, model = build_with_model(early, [z for z in marks if z in registered], late)
    starts, ends = [s for s, _ in pairs], [e for _, e in pairs]
    got = graph.pair_costs_to_numpy(starts, ends, cut_off=cut_off, weight_name="w", num_thread=num_thread)
    assert got.tolist() == model.pair_costs(starts, ends, cut_off, "w")
    matrix = graph.cost_matrix_to_numpy(starts, ends, cut_off=cut_off, weight_name="w")
    assert got.tolist() == matrix.diagonal().tolist()


# ---- sequences the fuzzer found, kept as plain regression tests ------------------------------

DIJKSTRA_W = {"method": "Dijkstra", "target": -1, "cut_off": INF, "weight_name": "w"}


def _steps_centroid_end_behind_centroid(m):
    # 0 -> 1 -> -1; 0 and -1 marked first, so (0, 1) lives with 0's out-links and (1, -1)
    # with -1's in-links; marking 1 afterwards moves neither
    m.add_edges(items=[(0, 1, {"w": 1.0}), (1, -1, {"w": 1.0})])
    m.set_centroids(nodes=[0, -1], one_by_one=False)
    m.set_centroids(nodes=[1], one_by_one=False)
    m.cost_matrix(starts=[0], ends=[-1], args=dict(DIJKSTRA_W), num_thread=1)


def _steps_centroid_end_over_out_link_only(m):
    # (5, 6) added before any mark; marking 5 then 6 leaves it only among 5's out-links,
    # so 6's in-links do not hold it
    m.add_edges(items=[(5, 6, {"w": 2.0}), (7, 8, {"w": 1.0})])
    m.set_centroids(nodes=[5, 6], one_by_one=True)
    m.cost_matrix(starts=[5, 7], ends=[6, 8], args=dict(DIJKSTRA_W), num_thread=2)


def _steps_pair_costs_zone_links_kept_at_either_side(m):
    # 1 marked before 3 keeps (3, 1) among 1's in-links, 3 marked before 5 keeps (3, 5) among
    # 3's out-links: the search from 3 needs to settle only 3, and must still leave by (3, 5)
    m.add_edges(items=[(3, 1, {"w": 2.0}), (3, 5, {"w": 4.0})])
    m.set_centroids(nodes=[1, 3, 5], one_by_one=False)
    m.compare_pair_costs([(3, 1), (3, 5)], cut_off=INF, weight_name="w", num_thread=1)


def _steps_timing_probe_other_method_with_bad_weight(m):
    m.add_edge(u=0, v=0, attrs={"w": 0, "t": -1.0, "": -1.0})
    m.inspect(u=0, v=0)
    for method in ("dijkstra", "", "Dijkstra "):
        m.timing_probe(starts=[], num_thread=1,
                       args={"method": method, "target": -1, "cut_off": INF, "weight_name": "t"})
        m.timing_probe(starts=[0], num_thread=2,
                       args={"method": method, "target": -1, "cut_off": INF, "weight_name": "t"})


@pytest.mark.parametrize("steps", [
    _steps_centroid_end_behind_centroid,
    _steps_centroid_end_over_out_link_only,
    _steps_timing_probe_other_method_with_bad_weight,
    _steps_pair_costs_zone_links_kept_at_either_side,
], ids=lambda f: f.__name__[len("_steps_"):].replace("_", "-"))
def test_found_sequence(steps):
    machine = StoreMachine()
    try:
        steps(machine)
        machine.sizes_agree()
    finally:
        machine.teardown()
