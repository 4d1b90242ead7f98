"""Ctrl-C during a long call, and KeyboardInterrupt / SystemExit / MemoryError raised by a
value's own Python code while it converts.

A long call checks for signals on the calling thread while it works (and while its worker
threads work), stops its workers and raises KeyboardInterrupt soon after the signal, leaving
the graph as it was (add_edges: the items before the interrupt stay added). Each long case
runs in a child interpreter that another process sends SIGINT to; the bounds are generous on
purpose (the measured latencies are in bench/interrupts.py): the call must end well before
the uninterrupted call would have, estimated from the same call on an eighth of the work.
"""
import math
import pickle
import textwrap

import numpy as np
import pytest

import nodeweave
from child import SANITIZED, describe, run_python

HELPERS = """
import os, pickle, signal, subprocess, sys, time
import numpy as np
import nodeweave

signal.signal(signal.SIGINT, signal.default_int_handler)  # even where the parent ignores SIGINT

def interrupted(call, delay):
    '''Runs call() while another process sends SIGINT after `delay` s; returns the time
    from the call's start to the KeyboardInterrupt, or None when the call ended first.'''
    killer = subprocess.Popen([sys.executable, "-c",
        f"import os, signal, time; time.sleep({delay}); os.kill({os.getpid()}, signal.SIGINT)"])
    start = time.perf_counter()
    try:
        call()
    except KeyboardInterrupt:
        took = time.perf_counter() - start
        killer.wait()
        return took
    killer.kill()
    killer.wait()
    return None

def duration(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start
"""

CHILD = HELPERS + """
SIDE = int(sys.argv[1])

def grid(side, cls=nodeweave.GraphAlgorithms):
    items = []
    for r in range(side):
        for c in range(side):
            v = r * side + c
            if c + 1 < side:
                items += [(v, v + 1, {"w": 1.0}), (v + 1, v, {"w": 1.25})]
            if r + 1 < side:
                items += [(v, v + side, {"w": 1.5}), (v + side, v, {"w": 1.75})]
    g = cls()
    g.add_edges(items)
    return g, items

g, items = grid(SIDE)
nodes = list(range(SIDE * SIDE))

def first(count):
    return (nodes * (count // len(nodes) + 1))[:count]  # node ids, repeated when count is large
g.set_centroids([0, SIDE * SIDE - 1])
state = g.__getstate__()
probe = g.single_source_cost(SIDE // 2, weight_name="w")
"""

# id, the call for `scale` (an int; the work grows in proportion), and what to check after it
CASES = [
    ("cost_matrix", "g.cost_matrix_to_numpy(first(scale), nodes[:300], weight_name='w')"),
    ("cost_matrix_ch", "g.cost_matrix_to_numpy(first(scale), nodes, method='CH', weight_name='w')"),
    ("path_list", "g.path_list_to_numpy(first(scale), nodes[:100])"),
    ("batch_cost", "g.multi_single_source_cost(first(scale), weight_name='w')"),
    ("batch_path", "g.multi_multi_source_path([[s, s + 1] for s in first(scale)])"),
    ("batch_all", "g.multi_single_source_all(first(scale))"),
    ("timing_probe", "g.test(first(scale))"),
    ("pair_costs", "g.pair_costs_to_numpy(nodes * (scale // 50 + 1), nodes[::-1] * (scale // 50 + 1))"),
    ("pair_costs_long_lists", "g.pair_costs_to_numpy([0, 5] * (scale * 500), [7] * (scale * 1000))"),
    ("field_skim", "g.field_skim_to_numpy(first(scale), nodes[:300], ['w'])"),
    # each start once per load (a repeated zone is refused): loads of distinct rows, scale rows in all
    ("demand_load", "[g.all_or_nothing_load(nodes[:k], nodes[:300], np.ones((k, 300))) "
                    "for k in [len(nodes)] * (scale // len(nodes)) + [scale % len(nodes)]]"),
    ("queries", "[g.single_source_all(s) for s in nodes[:scale // 20 + 1]]"),
    ("state_load", "[pickle.loads(big) for _ in range(scale // 100 + 1)]"),
]


@pytest.mark.parametrize("call", [c[1] for c in CASES], ids=[c[0] for c in CASES])
def test_ctrl_c_stops_a_long_call_and_leaves_the_graph_as_it_was(call):
    side = 40 if SANITIZED else 90
    child = run_python(CHILD + textwrap.dedent(f"""
        big = pickle.dumps(g)
        def run(scale):
            return {call}
        # An eighth of the work, grown until it takes long enough to be measured; a first small
        # run fills the caches a later call finds ready (snapshots, a hierarchy).
        scale = 8
        run(scale)
        while True:
            eighth = duration(lambda: run(scale))
            if eighth >= 0.3 or scale >= 1 << 16:
                break
            scale *= 2
        scale *= 8
        took = interrupted(lambda: run(scale), delay=0.2)
        assert took is not None, "no KeyboardInterrupt"
        assert took < 4 * eighth, (took, eighth)  # the whole call: about 8 * eighth
        assert g.__getstate__() == state
        assert g.single_source_cost(SIDE // 2, weight_name="w") == probe
        assert g.cost_matrix_to_numpy([SIDE // 2], [3, 7], weight_name="w").tolist() == [[probe[3], probe[7]]]
        print("interrupted after", round(took, 3), "s; an eighth of the work took", round(eighth, 3), "s")
    """), side)
    assert child.returncode == 0, describe(child)
    assert "interrupted after" in child.stdout, describe(child)


def test_ctrl_c_ends_add_edges_keeping_the_items_before_it():
    side = 40 if SANITIZED else 90
    child = run_python(CHILD + textwrap.dedent("""
        n = len(nodes)
        copies = 8
        while True:  # distinct links, grown until an eighth of them takes long enough to measure
            many = [(s + k * n, e + k * n, a) for k in range(copies) for s, e, a in items]
            eighth = duration(lambda: nodeweave.CGraph().add_edges(many[:len(many) // 8]))
            if eighth >= 0.3 or copies >= 1024:
                break
            copies *= 2
        h = nodeweave.CGraph()
        took = interrupted(lambda: h.add_edges(many), delay=0.2)
        assert took is not None and took < 4 * eighth, (took, eighth)
        added = h.get_graph_info()["number_of_link"]
        assert 0 < added < len(many)
        # Exactly the first `added` items are links, each with its attributes.
        sample = many[:100] + many[added - 100:added] + many[:added:max(1, added // 1000)]
        assert all(h.get_link_info(s, e) == a for s, e, a in sample)
        assert all("error" in h.get_link_info(s, e) for s, e, _ in many[added:added + 100])
        print("ok", added)
    """), side)
    assert child.returncode == 0, describe(child)


# ---- the first call after a bulk load, which builds what later calls reuse ---------------

COLD_CHILD = HELPERS + """
def grid_links(side):
    '''A square grid with links both ways, sorted by (start, end) as a bulk load likes them;
    weights "w" from 1.0 to 1.9.'''
    v = np.arange(side * side, dtype=np.int32).reshape(side, side)
    ends = np.stack([v - side, v - 1, v + 1, v + side], axis=-1)  # ascending for each start
    inside = np.stack([v >= side, v % side > 0, v % side < side - 1, v < side * (side - 1)], axis=-1)
    start = np.broadcast_to(v[..., None], ends.shape)[inside]
    end = ends[inside]
    return start, end, 1.0 + (start * 7 + end * 13) % 10 / 10.0

start, end, w = grid_links(int((int(sys.argv[1]) / 4) ** 0.5) + 2)  # a few more links than asked
w2 = w * 2

def loaded(count):
    '''The first `count` links (whole rows of the grid, and part of one), bulk loaded: no
    query has run on them, nothing is cached.'''
    g = nodeweave.GraphAlgorithms()
    g.add_edges_from_numpy(start[:count], end[:count], {"w": w[:count]})
    return g

def few(count):
    '''Three links at nodes 0 and 1 of the grid (whatever the count).'''
    g = nodeweave.GraphAlgorithms()
    g.add_edges([(0, -1, {"w": 0.25}), (-1, 1, {"w": 0.25}), (5, 0, {"w": 0.5})])
    return g

def around_0(g):
    # Within the first rows of the grid, which every graph made here holds in full.
    return g.single_source_cost(0, cut_off=8.0, weight_name="w")

def interrupted_at(call, delay):
    '''interrupted(), with the other process started (an interpreter start takes tens of
    milliseconds, more on a loaded machine) before the call: SIGINT comes `delay` s into it.'''
    killer = subprocess.Popen([sys.executable, "-c",
        f"import os, signal, sys, time; print(flush=True); sys.stdin.read(1); time.sleep({delay}); "
        f"os.kill({os.getpid()}, signal.SIGINT)"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    killer.stdout.readline()
    start = time.perf_counter()
    killer.stdin.write(b"!")
    killer.stdin.close()
    try:
        call()
    except KeyboardInterrupt:
        took = time.perf_counter() - start
        killer.wait()
        return took
    killer.kill()
    killer.wait()
    return None
"""

# the rows of a link table built after the interrupt: those of the links loaded, in order
TABLE_AS_LOADED = """
ids_from, ids_to, values = g.link_table_to_numpy(["w"])
assert np.array_equal(ids_from, start[:count]) and np.array_equal(ids_to, end[:count])
assert np.array_equal(values["w"], w[:count])
"""

# id, the graph the call runs on (made for the first `count` links), the call, and what to
# check of the graph afterwards beside its links and the costs around node 0
COLD_CASES = [
    ("first_query", "loaded", "around_0(g)", ""),
    ("first_set_link_values", "loaded", "g.set_link_values('w', w2[:count])", ""),
    ("set_link_values_of_pairs", "loaded", "g.set_link_values('w', w2[:count], start=start[:count], end=end[:count])",
     ""),
    ("link_table_to_numpy", "loaded", "g.link_table_to_numpy(['w'])", TABLE_AS_LOADED),
    ("pickle_dumps", "loaded", "pickle.dumps(g)", ""),
    ("add_edges_from_numpy", "few", "g.add_edges_from_numpy(start[:count], end[:count], {'w': w[:count]})", ""),
]


@pytest.mark.parametrize("make,call,also", [c[1:] for c in COLD_CASES], ids=[c[0] for c in COLD_CASES])
def test_ctrl_c_stops_the_first_call_after_a_bulk_load(make, call, also):
    """The first query, link table, set_link_values or pickle after a bulk load builds the
    graph's search arrays and link table (or walks every link) in one go, and the bulk load
    itself adds millions of links: seconds in which Ctrl-C went unseen. Interrupted, they
    leave the graph as it was (nothing half-built kept, no link of the load added)."""
    most = (1 << 22) if SANITIZED else (1 << 23)  # links: at most about 8 million
    child = run_python(COLD_CHILD + textwrap.dedent(f"""
        def run(g, count):
            return {call}
        # An eighth of the links, on a graph made afresh for every run, grown until the call
        # takes long enough to be measured.
        count = 1 << 17
        while True:
            small = {make}(count)
            eighth = duration(lambda: run(small, count))
            if eighth >= 0.1 or 16 * count > len(start):
                break
            count *= 2
        expected = around_0({make}(count))
        count *= 8
        g = {make}(count)
        links = g.get_graph_info()["number_of_link"]
        state = g.__getstate__() if links < 10 else None
        # SIGINT an eighth into the call: it must end before half of it.
        took = interrupted_at(lambda: run(g, count), delay=eighth)
        assert took is not None, "no KeyboardInterrupt"
        assert took < 4 * eighth, (took, eighth)  # the whole call: about 8 * eighth
        assert g.get_graph_info()["number_of_link"] == links
        assert state is None or g.__getstate__() == state
        assert around_0(g) == expected
    """) + also + textwrap.dedent("""
        print("interrupted after", round(took, 3), "s; an eighth of the links took", round(eighth, 3), "s")
    """), most)
    assert child.returncode == 0, describe(child)
    assert "interrupted after" in child.stdout, describe(child)


def test_signal_handler_reads_but_cannot_change_the_graph_a_call_is_reading():
    """A Python signal handler runs at the cancel points of the call, in the middle of its
    walk over the links: it may read the graph, but a change would pull the links from under
    the walk. The change raises RuntimeError in the handler, and the graph stays as it was."""
    most = (1 << 22) if SANITIZED else (1 << 23)
    child = run_python(COLD_CHILD + textwrap.dedent("""
        count = 1 << 17
        while True:
            eighth = duration(lambda: around_0(loaded(count)))
            if eighth >= 0.1 or 16 * count > len(start):
                break
            count *= 2
        expected = around_0(loaded(count))
        g = loaded(8 * count)
        seen = []
        def handler(signum, frame):
            seen.append(g.get_link_info(0, 1))
            try:
                g.add_edge(-5, -6)
            except RuntimeError as error:
                seen.append(str(error))
                raise KeyboardInterrupt
        signal.signal(signal.SIGINT, handler)
        took = interrupted_at(lambda: around_0(g), delay=eighth)
        assert took is not None and took < 4 * eighth, (took, eighth)
        assert seen == [{"w": w[0]}, "the graph cannot be changed while a call is reading or changing it"], seen
        assert "error" in g.get_node_info(-5) and g.get_graph_info()["number_of_link"] == 8 * count
        assert around_0(g) == expected
        print("refused")
    """), most)
    assert child.returncode == 0, describe(child)
    assert "refused" in child.stdout, describe(child)


# ---- exceptions raised while a value converts ---------------------------------------------

class Raises:
    """An int- and float-like value whose conversion raises `error`."""

    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error

    def __int__(self):
        raise self.error

    def __float__(self):
        raise self.error


class IterRaises:
    def __init__(self, error):
        self.error = error

    def __len__(self):
        return 2

    def __getitem__(self, i):
        raise self.error


X = "X"  # where the raising value goes
# id, the call with X in it, and what a plain conversion failure (ValueError inside the value's
# own code) gives instead
CONVERSIONS = [
    ("add_edge-start", lambda g, x: g.add_edge(x, 2), RuntimeError),
    ("add_edge-value", lambda g, x: g.add_edge(1, 2, {"w": x}), RuntimeError),
    ("add_edges-end", lambda g, x: g.add_edges([(5, 6), (1, x)]), "printed"),
    ("add_edges-value", lambda g, x: g.add_edges([(5, 6), (1, 2, {"w": x})]), "printed"),
    ("set_centroid", lambda g, x: g.set_centroid(x), TypeError),
    ("set_centroids", lambda g, x: g.set_centroids([1, x]), TypeError),
    ("get_link_info", lambda g, x: g.get_link_info(1, x), "error entry"),
    ("get_node_info", lambda g, x: g.get_node_info(x), "error entry"),
    ("query-start", lambda g, x: g.single_source_cost(x), RuntimeError),
    ("query-starts", lambda g, x: g.multi_source_path([1, x]), RuntimeError),
    ("query-target", lambda g, x: g.single_source_all(1, target=x), RuntimeError),
    ("query-cut_off", lambda g, x: g.multi_source_cost([1], cut_off=x), RuntimeError),
    ("batch-starts", lambda g, x: g.multi_single_source_cost([1, x]), RuntimeError),
    ("batch-groups", lambda g, x: g.multi_multi_source_path([[1], [x]]), RuntimeError),
    ("batch-num_thread", lambda g, x: g.multi_single_source_all([1], num_thread=x), RuntimeError),
    ("batch-sequence", lambda g, x: g.multi_single_source_cost(IterRaises(x.error)), None),
    ("cost_matrix-ends", lambda g, x: g.cost_matrix_to_numpy([1], [2, x]), RuntimeError),
    ("cost_matrix-cut_off", lambda g, x: g.cost_matrix_to_numpy([1], [2], cut_off=x), RuntimeError),
    ("path_list-num_thread", lambda g, x: g.path_list_to_numpy([1], [2], num_thread=x), RuntimeError),
    ("test-target", lambda g, x: g.test([1], target=x), RuntimeError),
    ("shortest_simple_paths", lambda g, x: g.shortest_simple_paths(1, x), RuntimeError),
    ("pair_costs-cut_off", lambda g, x: g.pair_costs_to_numpy([1], [2], cut_off=x), None),
    ("pair_costs-num_thread", lambda g, x: g.pair_costs_to_numpy([1], [2], num_thread=x), TypeError),
    ("one_to_all-start", lambda g, x: g.single_source_cost_to_numpy(x), TypeError),
    ("field_skim-cut_off", lambda g, x: g.field_skim_to_numpy([1], [2], ["w"], cut_off=x), TypeError),
    ("demand_load-num_thread", lambda g, x: g.all_or_nothing_load([1], [2], [[1.0]], num_thread=x), TypeError),
]


def small_graph():
    g = nodeweave.GraphAlgorithms()
    g.add_edges([(1, 2, {"w": 2.0}), (2, 3, {"w": 1.0})])
    return g


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit, MemoryError])
@pytest.mark.parametrize("call", [c[1] for c in CONVERSIONS], ids=[c[0] for c in CONVERSIONS])
def test_program_level_exception_in_a_conversion_passes_through(call, error, capfd):
    """The retry of the int conversion through int() swallowed these: add_edges printed
    "Error: Invalid edge format." or went on, a query raised RuntimeError."""
    g = small_graph()
    before = g.__getstate__()
    with pytest.raises(error):
        call(g, Raises(error()))
    assert "Error" not in capfd.readouterr().out
    # add_edges keeps the items before the interrupted one, as for a bad item
    assert g.__getstate__() == before or g.get_link_info(5, 6) == {}
    assert g.single_source_cost(1, weight_name="w") == {1: 0.0, 2: 2.0, 3: 3.0}


@pytest.mark.parametrize("case", CONVERSIONS, ids=[c[0] for c in CONVERSIONS])
@pytest.mark.filterwarnings("ignore:add_edges:RuntimeWarning")  # bad items, on purpose
def test_other_exceptions_in_a_conversion_stay_conversion_failures(case, capfd):
    _, call, failure = case
    g = small_graph()
    if failure is None:  # the value's own exception passes through as before
        with pytest.raises(ValueError):
            call(g, Raises(ValueError("own")))
        return
    if failure == "printed":
        call(g, Raises(ValueError("own")))
        assert capfd.readouterr().out == "Error: Invalid edge format.\n"
    elif failure == "error entry":
        assert "Invalid node ID type: " in call(g, Raises(ValueError("own")))["error"]
    else:
        with pytest.raises(failure):
            call(g, Raises(ValueError("own")))


def _set(container, key, value):
    container[key] = value


def _dis_and_path_cost(x):
    record = nodeweave.dis_and_path()
    record.cost = {1: x}


# The value types' own methods convert items and indices the same way: id, the call with X
# in it, and what a plain conversion failure gives (pybind11's errors, as before).
CONTAINER_CONVERSIONS = [
    ("ListInt-init", lambda x: nodeweave.ListInt([1, x]), RuntimeError),
    ("ListInt-append", lambda x: nodeweave.ListInt().append(x), TypeError),
    ("ListInt-extend", lambda x: nodeweave.ListInt().extend([1, x]), RuntimeError),
    ("ListInt-insert-item", lambda x: nodeweave.ListInt([1]).insert(0, x), TypeError),
    ("ListInt-insert-index", lambda x: nodeweave.ListInt([1]).insert(x, 5), TypeError),
    ("ListInt-setitem", lambda x: _set(nodeweave.ListInt([1]), 0, x), TypeError),
    ("ListInt-setitem-index", lambda x: _set(nodeweave.ListInt([1]), x, 0), TypeError),
    ("ListInt-getitem", lambda x: nodeweave.ListInt([1])[x], TypeError),
    ("ListInt-pop", lambda x: nodeweave.ListInt([1]).pop(x), TypeError),
    ("ListInt-count", lambda x: nodeweave.ListInt([1]).count(x), TypeError),
    ("ListInt-contains", lambda x: x in nodeweave.ListInt([1]), TypeError),
    ("ListListInt-append", lambda x: nodeweave.ListListInt().append([1, x]), TypeError),
    ("MapIntToDouble-setitem-key", lambda x: _set(nodeweave.MapIntToDouble(), x, 1.0), TypeError),
    ("MapIntToDouble-setitem-value", lambda x: _set(nodeweave.MapIntToDouble(), 1, x), TypeError),
    ("MapIntToDouble-getitem", lambda x: nodeweave.MapIntToDouble()[x], TypeError),
    ("MapIntToDouble-contains", lambda x: x in nodeweave.MapIntToDouble(), False),
    ("MapIntToListInt-setitem", lambda x: _set(nodeweave.MapIntToListInt(), 1, [x]), TypeError),
    ("dis_and_path-cost", _dis_and_path_cost, TypeError),
]


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit, MemoryError])
@pytest.mark.parametrize("case", CONTAINER_CONVERSIONS, ids=[c[0] for c in CONTAINER_CONVERSIONS])
def test_container_conversions_pass_program_level_exceptions(case, error):
    """pybind11's own int and float casters cleared these and reported a failed conversion, so
    Ctrl-C inside an item's __index__ became a TypeError or RuntimeError."""
    _, call, failure = case
    with pytest.raises(error):
        call(Raises(error()))
    if failure is False:
        assert call(Raises(ValueError("own"))) is False
    else:
        with pytest.raises(failure):
            call(Raises(ValueError("own")))
