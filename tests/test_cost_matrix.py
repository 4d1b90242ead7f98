"""cost_matrix_to_numpy: the start-by-end float64 matrix of least costs, with routes that may
leave a centroid start over its own links and reach a centroid end over its in-links, but
never pass through a centroid. Both methods, "Dijkstra" (a search per start) and "CH" (a
contraction hierarchy cached beside the store), give the same matrix: the tables below run
for each (weights k/8 keep every sum exact, so even the hierarchy's cells are equal)."""
import os

import heapq
import math
import random

import numpy as np
import pytest

import nodeweave
from nodeweave import tntp
from reference import CAST_PREFIX, INF, W, link_weight, random_ids, random_links
from zone_skim import first_weights, scipy_zone_skim

THREADS = [0, 1, 2, -1, 64]
threads = pytest.mark.parametrize("num_thread", THREADS)
METHODS = ["Dijkstra", "CH"]
SANITIZED = os.environ.get("NODEWEAVE_SANITIZED") == "1"


@pytest.fixture(params=METHODS)
def method(request):
    """Each matrix method in turn; cut-offs are for "Dijkstra" only."""
    return request.param


def build(links, centroids=(), late_links=()):
    """Links, then the centroid marks, then ``late_links`` (a link added between two
    centroids after both were marked is kept as an out-link of its start and as an in-link
    of its end)."""
    g = nodeweave.GraphAlgorithms()
    g.add_edges([(u, v, dict(a)) for u, v, a in links])
    if centroids:
        g.set_centroids(list(centroids))
    g.add_edges([(u, v, dict(a)) for u, v, a in late_links])
    return g


def build_marked_first(links, centroids):
    """Centroids registered and marked before any link is added: every link that starts at
    a centroid is its out-link, every link that ends at a centroid is its in-link."""
    g = nodeweave.GraphAlgorithms()
    for c in centroids:
        g.add_edge(c, c, {})
        g.remove_edge(c, c)
    if centroids:
        g.set_centroids(list(centroids))
    g.add_edges([(u, v, dict(a)) for u, v, a in links])
    return g


def least_costs(adjacency, start, cut_off, weight_name):
    """Plain Dijkstra from one start; nodes above ``cut_off`` are reached but not expanded."""
    costs = {start: 0.0}
    frontier = [(0.0, start)]
    while frontier:
        c, u = heapq.heappop(frontier)
        if c > costs[u] or c > cut_off:
            continue
        for v, attrs in adjacency.get(u, {}).items():
            n = c + link_weight(attrs, weight_name)
            if n < costs.get(v, INF):
                costs[v] = n
                heapq.heappush(frontier, (n, v))
    return costs


def expected_matrix(links, centroids, starts, ends, weight_name="", cut_off=INF):
    """Matrix for a graph built with :func:`build_marked_first`."""
    centroids = set(centroids)
    stored = {}
    for u, v, attrs in links:
        stored.setdefault((u, v), attrs)
    walk = {}
    for (u, v), attrs in stored.items():
        if u not in centroids and v not in centroids:
            walk.setdefault(u, {})[v] = attrs
    result = np.full((len(starts), len(ends)), -1.0)
    for k, s in enumerate(starts):
        adjacency = dict(walk)
        if s in centroids:  # a centroid start leaves over its own links only
            adjacency[s] = {v: a for (u, v), a in stored.items() if u == s}
        costs = least_costs(adjacency, s, cut_off, weight_name)
        for j, e in enumerate(ends):
            if s == e:
                result[k, j] = 0.0
            elif e not in centroids:
                result[k, j] = costs.get(e, -1.0)
            else:  # arrive over an in-link from a node that is not itself a centroid
                offers = [costs[p] + link_weight(a, weight_name) for (p, v), a in stored.items()
                          if v == e and p in costs and (p not in centroids or p == s)]
                result[k, j] = min(offers) if offers else -1.0
    return result


# Centroids 1, 2, 3; through nodes 10..14.
#   1 -> 10 (1), 1 -> 11 (4), 10 -> 11 (1), 11 -> 12 (1), 12 -> 10 (1)
#   12 -> 2 (2), 10 -> 2 (8), 13 -> 2 (no weight: 1.0), 2 -> 13 (0.5), 2 -> 12 (0.25)
#   3 -> 14 (0.125)
#   between centroids, added after marking: 1 -> 3 (1), 3 -> 1 (0.5)
CM_LINKS = [W(1, 10, 1), W(1, 11, 4), W(10, 11, 1), W(11, 12, 1), W(12, 10, 1),
            W(12, 2, 2), W(10, 2, 8), W(13, 2), W(2, 13, 0.5), W(2, 12, 0.25), W(3, 14, 0.125)]
CM_CENTROIDS = [1, 2, 3]
CM_LATE = [W(1, 3, 1), W(3, 1, 0.5)]
CM_ENDS = [1, 2, 3, 10, 11, 12, 13, 14, 99]
_ = -1.0
CM_ROWS = {
    1: [0, 5, 1, 1, 2, 3, _, _, _],  # 2 over 12 (3 + 2) rather than over 10 (1 + 8)
    2: [_, 0, _, 1.25, 2.25, 0.25, 0.5, _, _],
    3: [0.5, _, 0, _, _, _, _, 0.125, _],  # 1 is an end only, never passed through
    10: [_, 4, _, 0, 1, 2, _, _, _],
    12: [_, 2, _, 1, 2, 0, _, _, _],
    13: [_, 1, _, _, _, _, 0, _, _],  # the in-link 13 -> 2 has no "w": it weighs 1.0
    14: [_, _, _, _, _, _, _, 0, _],
    99: [_, _, _, _, _, _, _, _, 0],  # unknown start: only its own diagonal cell
}


@pytest.fixture
def cm_graph():
    return build(CM_LINKS, CM_CENTROIDS, CM_LATE)


class TestHandChecked:
    @threads
    @pytest.mark.parametrize("starts", [
        [1, 2, 3, 10, 12, 13, 14, 99],
        [99, 14, 13, 12, 10, 3, 2, 1],
        [3, 1, 3, 2, 1],
        [1], [2], [3], [13],
    ], ids=repr)
    def test_rows(self, cm_graph, starts, num_thread, method):
        m = cm_graph.cost_matrix_to_numpy(starts, CM_ENDS, method, weight_name="w", num_thread=num_thread)
        assert m.tolist() == [CM_ROWS[s] for s in starts]

    def test_row_equals_row_of_start_alone(self, cm_graph, method):
        starts = [1, 2, 3, 10, 12, 13, 14, 99]
        together = cm_graph.cost_matrix_to_numpy(starts, CM_ENDS, method, weight_name="w")
        for k, s in enumerate(starts):
            alone = cm_graph.cost_matrix_to_numpy([s], CM_ENDS, method, weight_name="w")
            assert together[k].tolist() == alone[0].tolist()

    def test_centroid_start_does_not_open_other_centroid_starts(self, method):
        # A (1) -> B (2) -> X (5) costs 2, but B is a centroid: A must go 1 -> 6 -> 5 (10)
        links = [W(1, 6, 5), W(6, 5, 5), W(2, 5, 1), W(2, 7, 1)]
        g = build(links, [1, 2], late_links=[W(1, 2, 1)])
        m = g.cost_matrix_to_numpy([1, 2], [5, 2, 7, 1], method, weight_name="w")
        assert m.tolist() == [[10, 1, -1, 0], [1, 0, 1, -1]]
        assert g.cost_matrix_to_numpy([1], [5, 2, 7], method, weight_name="w").tolist() == [[10, 1, -1]]
        assert g.cost_matrix_to_numpy([2, 1], [5], method, weight_name="w").tolist() == [[1], [10]]

    def test_centroid_reached_from_start_is_no_stepping_stone_to_centroid_end(self, method):
        # 1 -> 2 -> 3 between centroids costs 2; the route through 2 is not allowed
        links = [W(1, 7, 3), W(7, 3, 3), W(2, 8, 1)]
        g = build(links, [1, 2, 3], late_links=[W(1, 2, 1), W(2, 3, 1)])
        assert g.cost_matrix_to_numpy([1], [3, 2], method, weight_name="w").tolist() == [[6, 1]]
        assert g.cost_matrix_to_numpy([1, 2], [3, 2], method, weight_name="w").tolist() == \
            [[6, 1], [1, 0]]

    def test_direct_link_between_centroids(self, method):
        g = build([W(1, 5, 1), W(5, 2, 1), W(2, 6, 1)], [1, 2], late_links=[W(1, 2, 7), W(2, 1)])
        m = g.cost_matrix_to_numpy([1, 2], [1, 2], method, weight_name="w")
        assert m.tolist() == [[0, 2], [1, 0]]  # 1 -> 5 -> 2 beats the direct 7; 2 -> 1 weighs 1.0

    def test_direct_link_between_centroids_within_cut_off(self):
        g = build([W(1, 5, 1), W(5, 2, 1), W(2, 6, 1)], [1, 2], late_links=[W(1, 2, 7), W(2, 1)])
        m = g.cost_matrix_to_numpy([1, 2], [1, 2], weight_name="w", cut_off=-1)
        assert m.tolist() == [[0, 7], [1, 0]]  # nothing is expanded: only the direct links

    @pytest.mark.parametrize("weight_name,expected", [
        ("w", 3.0),    # over 4: 2.5 + 0.5 (over 2: 5, over 3: 3.5)
        ("x", 1.125),  # only 2 -> 9 carries "x": 1 + 0.125
        ("", 2.0),     # every link 1.0: over 2
    ])
    def test_centroid_end_takes_least_in_link_sum(self, weight_name, expected, method):
        # chain 1 -> 2 -> 3 -> 4; centroid 9 has in-links from 2, 3 and 4
        links = [W(1, 2, 1), W(2, 3, 1), W(3, 4, 0.5),
                 (2, 9, {"w": 4, "x": 0.125}), W(3, 9, 1.5), W(4, 9, 0.5)]
        g = build(links, [9])
        assert g.cost_matrix_to_numpy([1], [9], method, weight_name=weight_name).tolist() == [[expected]]

    def test_centroid_end_without_reachable_predecessor(self, method):
        g = build([W(1, 2, 1), W(3, 9, 1), W(4, 5, 1)], [9, 5])
        # 9's only predecessor 3 is out of reach from both starts; 5's is reached from 4
        assert g.cost_matrix_to_numpy([1, 4], [9, 5, 2], method, weight_name="w").tolist() == \
            [[-1, -1, 1], [-1, 1, -1]]

    def test_centroid_start_without_out_links(self, method):
        g = build([W(3, 1, 1), W(3, 4, 1)], [1])
        assert g.cost_matrix_to_numpy([1, 3], [1, 3, 4], method, weight_name="w").tolist() == \
            [[0, -1, -1], [1, 0, 1]]

    @pytest.mark.parametrize("cut_off,row", [
        (INF, [0, 1, 2, 3, 3.5]),
        (1.5, [0, 1, 2, -1, 7]),   # 3 is entered at 2 but not expanded; 9 over 3 costs 7
        (1.0, [0, 1, 2, -1, 7]),   # a node exactly at the limit is expanded
        (0.0, [0, 1, -1, -1, -1]),  # the start is expanded, its neighbour is not
        (-1.0, [0, -1, -1, -1, -1]),
    ])
    def test_cells_above_cut_off(self, cut_off, row):
        links = [W(1, 2, 1), W(2, 3, 1), W(3, 4, 1), W(3, 9, 5), W(4, 9, 0.5)]
        g = build(links, [9])
        m = g.cost_matrix_to_numpy([1], [1, 2, 3, 4, 9], cut_off=cut_off, weight_name="w")
        assert m.tolist() == [row]


class TestLayout:
    @pytest.mark.parametrize("starts,ends", [
        ([1, 2], [1, 2, 3]), ([3], [1]), ([], [1, 2]), ([1, 2], []), ([], []),
        ([1, 1, 2], [2, 2, 2, 1]),
    ], ids=repr)
    def test_shape_dtype_and_strides(self, cm_graph, starts, ends, method):
        m = cm_graph.cost_matrix_to_numpy(starts, ends, method)
        assert type(m) is np.ndarray
        assert m.dtype == np.float64
        assert m.shape == (len(starts), len(ends))
        assert m.flags.c_contiguous
        if m.size:
            assert m.strides == (8 * len(ends), 8)

    def test_duplicated_ids_give_duplicated_rows_and_columns(self, cm_graph, method):
        starts, ends = [10, 1, 10, 3, 1], [2, 12, 2, 3, 12, 10]
        m = cm_graph.cost_matrix_to_numpy(starts, ends, method, weight_name="w")
        full = {s: dict(zip(CM_ENDS, CM_ROWS[s])) for s in CM_ROWS}
        assert m.tolist() == [[full[s][e] for e in ends] for s in starts]

    def test_diagonal_is_zero_for_any_id(self, cm_graph, method):
        ids = [1, 10, 99, -5, 0, 2**31 - 1, -2**31]
        m = cm_graph.cost_matrix_to_numpy(ids, ids, method, weight_name="w")
        assert np.all(np.diag(m) == 0.0)
        assert not np.any(np.signbit(m[m == 0.0]))

    def test_unknown_ids_are_unreachable(self, cm_graph, method):
        m = cm_graph.cost_matrix_to_numpy([98, 10], [10, 97, 98], method, weight_name="w")
        assert m.tolist() == [[-1, -1, 0], [0, -1, -1]]

    def test_matrix_is_independent_of_later_calls(self, cm_graph, method):
        first = cm_graph.cost_matrix_to_numpy([1, 10], CM_ENDS, method, weight_name="w")
        second = cm_graph.cost_matrix_to_numpy([2, 13], CM_ENDS, method, weight_name="w")
        assert first.tolist() == [CM_ROWS[1], CM_ROWS[10]]
        assert second.tolist() == [CM_ROWS[2], CM_ROWS[13]]
        assert not np.shares_memory(first, second)

    @pytest.mark.parametrize("other", ["dijkstra", "DIJKSTRA", "Dijkstra ", "", "Floyd", "ch", "CH ",
                                       "Dijkstra\0", "CH\0"])
    @threads
    @pytest.mark.filterwarnings("ignore:method .* runs no search:RuntimeWarning")  # another method, on purpose
    def test_other_method(self, cm_graph, other, num_thread):
        starts, ends = [1, 10, 99, 10, 3], [10, 3, 12, 99, 1]
        m = cm_graph.cost_matrix_to_numpy(starts, ends, method=other, weight_name="w",
                                          num_thread=num_thread)
        assert m.tolist() == [[0.0 if s == e else -1.0 for e in ends] for s in starts]


class TestStoreIsLeftAlone:
    @pytest.mark.filterwarnings("ignore:set_centroid:RuntimeWarning")  # centroids that are not nodes, on purpose
    @pytest.mark.filterwarnings("ignore:method .* runs no search:RuntimeWarning")  # another method, on purpose
    def test_no_node_is_registered(self, cm_graph, method):
        ids = [1, 2, 10, 99, -7, 0, 500]
        before = (cm_graph.get_graph_info(), [cm_graph.get_node_info(n) for n in ids])
        assert "error" in before[1][3]  # 99 is not a node
        cm_graph.cost_matrix_to_numpy([99, -7, 1, 10], [500, 0, 2, 99], method)
        cm_graph.cost_matrix_to_numpy([500], [], method)
        cm_graph.cost_matrix_to_numpy([], [0, -7], method)
        cm_graph.cost_matrix_to_numpy([0], [0], method="other")
        after = (cm_graph.get_graph_info(), [cm_graph.get_node_info(n) for n in ids])
        assert after == before

    @pytest.mark.filterwarnings("ignore:set_centroid:RuntimeWarning")  # centroids that are not nodes, on purpose
    @pytest.mark.filterwarnings("ignore:method .* runs no search:RuntimeWarning")  # another method, on purpose
    def test_later_searches_and_edits_are_unaffected(self, cm_graph, method):
        cm_graph.cost_matrix_to_numpy([1, 2, 3], CM_ENDS, method, weight_name="w")
        # the centroid links opened for the matrix stay out of ordinary searches
        assert cm_graph.single_source_cost(1, weight_name="w") == {1: 0}
        assert cm_graph.single_source_cost(12, weight_name="w") == {12: 0, 10: 1, 11: 2}
        # unknown ids seen by the matrix are still unknown to the store
        cm_graph.cost_matrix_to_numpy([77], [78], method)
        cm_graph.set_centroid(77)
        assert cm_graph.get_graph_info() == build(CM_LINKS, CM_CENTROIDS, CM_LATE).get_graph_info()

    def test_matrix_follows_edits(self, cm_graph, method):
        cm_graph.cost_matrix_to_numpy([1], CM_ENDS, method, weight_name="w")
        cm_graph.remove_edge(12, 2)
        cm_graph.add_edge(11, 14, {"w": 0.5})
        row = cm_graph.cost_matrix_to_numpy([1], CM_ENDS, method, weight_name="w")[0].tolist()
        assert row == [0, 9, 1, 1, 2, 3, -1, 2.5, -1]
        cm_graph.set_centroid(11)
        row = cm_graph.cost_matrix_to_numpy([1, 11], [2, 11, 12, 14], method, weight_name="w").tolist()
        # 1 reaches 11 over 10 (the in-link 10 -> 11), 11 reaches 2 over 12 -> 10 -> 2
        assert row == [[9, 2, -1, -1], [10, 0, 1, 0.5]]


class TestArguments:
    def test_keywords_positions_and_defaults(self, cm_graph):
        by_keyword = cm_graph.cost_matrix_to_numpy(starts=[1, 10], ends=[2, 11], method="Dijkstra",
                                                   cut_off=1.5, weight_name="w", num_thread=2)
        by_position = cm_graph.cost_matrix_to_numpy([1, 10], [2, 11], "Dijkstra", 1.5, "w", 2)
        assert by_keyword.tolist() == by_position.tolist() == [[9, 2], [4, 1]]
        # defaults: every link 1.0, no limit
        assert cm_graph.cost_matrix_to_numpy([1, 10], [2, 11]).tolist() == [[2, 1], [1, 1]]

    def test_tuples_and_integer_like_values(self, cm_graph):
        m = cm_graph.cost_matrix_to_numpy((1, 10), (2, 11), "Dijkstra", 3, "w", True)
        assert m.tolist() == [[5, 2], [4, 1]]

    @pytest.mark.parametrize("name,bad,bad_type", [
        ("starts", 1, "int"), ("starts", [1, "2"], "list"), ("starts", None, "NoneType"),
        ("ends", "12", "str"), ("ends", [2.5], "list"),
        ("weight_name", 2, "int"), ("weight_name", None, "NoneType"),
        ("num_thread", "1", "str"), ("num_thread", 1.0, "float"),
        ("method", 1, "int"), ("method", None, "NoneType"),
        ("cut_off", "1", "str"), ("cut_off", [1.0], "list"),
    ], ids=repr)
    def test_unconvertible_argument(self, cm_graph, name, bad, bad_type):
        args = {"starts": [1, 10], "ends": [2], name: bad}
        with pytest.raises(RuntimeError) as info:
            cm_graph.cost_matrix_to_numpy(**args)
        head = str(info.value).split(" to C++")[0]
        assert head.startswith(CAST_PREFIX)
        assert f"'{bad_type}'" in head

    @pytest.mark.parametrize("first_bad", range(6))
    def test_first_unconvertible_argument_decides(self, cm_graph, first_bad):
        order = ["starts", "ends", "weight_name", "num_thread", "method", "cut_off"]
        good = {"starts": [1], "ends": [2], "weight_name": "w", "num_thread": 1,
                "method": "Dijkstra", "cut_off": 1.0}
        bad = {"starts": "1", "ends": None, "weight_name": 1.5, "num_thread": [1],
               "method": {"m": 1}, "cut_off": b"1"}
        args = {n: (bad if i >= first_bad else good)[n] for i, n in enumerate(order)}
        with pytest.raises(RuntimeError) as info:
            cm_graph.cost_matrix_to_numpy(**args)
        head = str(info.value).split(" to C++")[0]
        assert head.startswith(CAST_PREFIX)
        assert f"'{type(bad[order[first_bad]]).__name__}'" in head

    @pytest.mark.parametrize("method,cut_off", [(None, "x"), (3, None), ("Dijkstra", "x"),
                                                (None, 1.0)], ids=repr)
    def test_method_and_cut_off_unread_without_starts(self, cm_graph, method, cut_off):
        m = cm_graph.cost_matrix_to_numpy([], [1], method=method, cut_off=cut_off)
        assert m.shape == (0, 1) and m.dtype == np.float64
        with pytest.raises(RuntimeError):
            cm_graph.cost_matrix_to_numpy([], [1], method=method, cut_off=cut_off, weight_name=1)
        with pytest.raises(RuntimeError):
            cm_graph.cost_matrix_to_numpy([], [1], method=method, cut_off=cut_off, num_thread="1")
        with pytest.raises(RuntimeError):
            cm_graph.cost_matrix_to_numpy([1], [], method=method, cut_off=cut_off)

    @threads
    def test_thread_count_does_not_change_the_matrix(self, cm_graph, num_thread, method):
        starts = [1, 2, 3, 10, 12, 13, 14, 99] * 3
        m = cm_graph.cost_matrix_to_numpy(starts, CM_ENDS, method, weight_name="w", num_thread=num_thread)
        assert m.tolist() == [CM_ROWS[s] for s in starts]


class TestBadWeights:
    BAD = [-1.0, -0.125, -INF, math.nan, -2]

    @staticmethod
    def graph(bad, centroids=(9,)):
        links = [W(1, 2, 1), (2, 3, {"w": bad, "x": 0.5}), W(3, 9, 1), W(9, 4, 1), W(5, 6, 1)]
        return build(links, centroids)

    @pytest.mark.parametrize("bad", BAD, ids=repr)
    @pytest.mark.parametrize("starts,ends", [([1], [3]), ([5], [6]), ([9, 9], [1]), ([1], [])],
                             ids=repr)
    def test_refused(self, bad, starts, ends, method):
        g = self.graph(bad)
        with pytest.raises(ValueError) as info:
            g.cost_matrix_to_numpy(starts, ends, method, weight_name="w")
        assert "(2, 3)" in str(info.value) and "'w'" in str(info.value)

    @pytest.mark.parametrize("centroids", [(2,), (3,), (2, 3)],
                             ids=["from-centroid", "to-centroid", "between-centroids"])
    def test_refused_on_centroid_link(self, centroids, method):
        g = self.graph(math.nan, centroids)
        with pytest.raises(ValueError) as info:
            g.cost_matrix_to_numpy([5], [6], method, weight_name="w", num_thread=-1)
        assert "(2, 3)" in str(info.value) and "'w'" in str(info.value)

    @pytest.mark.filterwarnings("ignore:method .* runs no search:RuntimeWarning")  # another method, on purpose
    def test_no_error_without_starts_or_with_other_method(self):
        g = self.graph(-1.0)
        assert g.cost_matrix_to_numpy([], [1, 3], weight_name="w").shape == (0, 2)
        m = g.cost_matrix_to_numpy([1, 3], [1, 3], method="dijkstra", weight_name="w")
        assert m.tolist() == [[0, -1], [-1, 0]]

    @pytest.mark.parametrize("name,row", [("x", [0, 1, 1.5, 2.5]), ("", [0, 1, 2, 3])])
    def test_no_error_for_other_weight_names(self, name, row, method):
        g = self.graph(-1.0)
        assert g.cost_matrix_to_numpy([1], [1, 2, 3, 9], method, weight_name=name).tolist() == [row]


def random_case(seed):
    rng = random.Random(seed)
    n = rng.randrange(4, 40)
    ids = random_ids(rng, n, 200)
    links = random_links(seed, n, rng.randrange(n, 5 * n), missing=0.2, node_ids=ids)
    centroids = rng.sample(ids, rng.randrange(0, max(1, n // 3)))
    pool = ids + [700, 701]
    starts = [rng.choice(pool) for _ in range(rng.randrange(1, 12))]
    ends = [rng.choice(pool) for _ in range(rng.randrange(1, 15))]
    # make sure centroids appear on both sides
    starts += rng.sample(centroids, min(2, len(centroids)))
    ends += rng.sample(centroids, min(3, len(centroids)))
    rng.shuffle(starts)
    return rng, links, centroids, starts, ends


@pytest.mark.parametrize("seed", range(40))
def test_random_graphs_against_independent_computation(seed, method):
    rng, links, centroids, starts, ends = random_case(seed)
    g = build_marked_first(links, centroids)
    cut_off = rng.choice([INF, INF, rng.randrange(0, 24) / 8])
    if method != "Dijkstra":
        cut_off = INF
    expected = expected_matrix(links, centroids, starts, ends, "w", cut_off)
    by_threads = [g.cost_matrix_to_numpy(starts, ends, method, cut_off=cut_off, weight_name="w",
                                         num_thread=t) for t in THREADS]
    for m in by_threads:
        assert m.tolist() == expected.tolist()
    for k, s in enumerate(starts):
        alone = g.cost_matrix_to_numpy([s], ends, method, cut_off=cut_off, weight_name="w")
        assert alone[0].tolist() == by_threads[0][k].tolist()


@pytest.mark.parametrize("seed", range(15))
def test_random_graphs_without_centroids_match_single_sources(seed, method):
    rng, links, _, starts, ends = random_case(100 + seed)
    g = build(links)
    m = g.cost_matrix_to_numpy(starts, ends, method, weight_name="w")
    for k, s in enumerate(starts):
        costs = g.single_source_cost(s, weight_name="w")
        assert m[k].tolist() == [0.0 if s == e else costs.get(e, -1.0) for e in ends]


# ---- the contraction hierarchy (method="CH") --------------------------------------------

def assert_same_costs(m, expected, exact=False):
    """-1.0 cells identical, the others equal (``exact``) or within 1e-9 relative: the
    hierarchy adds the weights of a route in another order."""
    assert m.shape == expected.shape
    assert np.array_equal(m == -1.0, expected == -1.0)
    if exact:
        assert m.tolist() == expected.tolist()
    else:
        np.testing.assert_allclose(m, expected, rtol=1e-9, atol=0.0)


class TestHierarchy:
    @pytest.mark.parametrize("cut_off", [1.5, 0, -1.0, -INF, 1e308, 2**40], ids=repr)
    def test_cut_off_needs_dijkstra(self, cm_graph, cut_off):
        with pytest.raises(ValueError, match=r"cut_off needs method='Dijkstra'"):
            cm_graph.cost_matrix_to_numpy([1, 10], CM_ENDS, "CH", cut_off, "w")

    def test_cut_off_is_refused_before_the_weights_are_read(self):
        g = build([W(1, 2, -1.0)])
        with pytest.raises(ValueError, match="cut_off"):
            g.cost_matrix_to_numpy([1], [2], "CH", 3.0, "w")
        with pytest.raises(ValueError, match=r"\(1, 2\)"):
            g.cost_matrix_to_numpy([1], [2], "CH", INF, "w")

    @pytest.mark.parametrize("cut_off", [INF, math.nan], ids=repr)
    def test_cut_off_that_limits_nothing(self, cm_graph, cut_off):
        m = cm_graph.cost_matrix_to_numpy(list(CM_ROWS), CM_ENDS, "CH", cut_off, "w")
        assert m.tolist() == list(CM_ROWS.values())

    # id, links, centroids, late links (between centroids, added after marking)
    SPECIAL = [
        ("zero-weights", [W(1, 2, 0), W(2, 3, 0), W(3, 1, 0), W(3, 4, 0.5), W(4, 2, 0)], [], []),
        ("infinite-weights", [W(1, 2, INF), W(2, 3, 1), W(1, 3, 4), W(3, 4, INF), W(4, 9, 1),
                              W(3, 9, INF), W(9, 5, 1), W(5, 6, INF)], [9], []),
        ("overflow-to-infinity", [W(1, 2, 1e308), W(2, 3, 1e308), W(3, 4, 1), W(1, 4, INF),
                                  W(4, 9, 1e308), W(9, 1, 1)], [9], []),
        ("self-links", [W(1, 1, 0), W(2, 2, 5), W(1, 2, 1), W(2, 3, 2), W(9, 9, 1), W(3, 9, 1),
                        W(9, 1, 1)], [9], []),
        ("only-centroids", [], [1, 2, 3], [W(1, 2, 1), W(2, 3, 1), W(3, 1, 0), W(2, 2, 1)]),
        ("ties", [W(1, 2, 1), W(1, 3, 1), W(2, 4, 1), W(3, 4, 1), W(4, 8, 0), W(2, 8, 1),
                  W(3, 8, 1), W(8, 1, 2)], [8], [W(8, 8, 1)]),
    ]

    @pytest.mark.parametrize("links,centroids,late", [c[1:] for c in SPECIAL],
                             ids=[c[0] for c in SPECIAL])
    @pytest.mark.filterwarnings("ignore:set_centroid:RuntimeWarning")  # centroids that are not nodes, on purpose
    def test_special_weights_as_dijkstra(self, links, centroids, late):
        g = build(links, centroids, late)
        ids = sorted({u for u, _, _ in links + late} | {v for _, v, _ in links + late} | {99})
        m = g.cost_matrix_to_numpy(ids, ids, "CH", weight_name="w", num_thread=2)
        assert m.tolist() == g.cost_matrix_to_numpy(ids, ids, weight_name="w").tolist()

    def test_infinite_weight_gives_infinite_cell_as_dijkstra(self):
        g = build([W(1, 2, INF), W(2, 9, 1), W(3, 9, INF)], [9])
        expected = [[0, INF, -1, -1], [-1, 0, -1, 1], [-1, -1, 0, -1], [-1, -1, -1, 0]]
        for method in METHODS:
            assert g.cost_matrix_to_numpy([1, 2, 3, 9], [1, 2, 3, 9], method, weight_name="w").tolist() \
                == expected

    @pytest.mark.parametrize("seed", range(6))
    def test_cache_follows_every_kind_of_edit(self, seed):
        """The hierarchy kept between calls is rebuilt after a topology edit and re-weighted
        after new values (set_link_values), for the name it was built for and no other."""
        rng, links, centroids, starts, ends = random_case(300 + seed)
        g = build_marked_first(links, centroids)
        names = ["w", "other"]

        def check(step):
            for name in names:
                m = g.cost_matrix_to_numpy(starts, ends, "CH", weight_name=name, num_thread=2)
                expected = g.cost_matrix_to_numpy(starts, ends, weight_name=name)
                assert m.tolist() == expected.tolist(), (step, name)

        check("first")
        ids = sorted({u for u, _, _ in links} | {v for _, v, _ in links})
        for step in range(8):
            start, end, _ = g.link_table_to_numpy()
            kind = step % 4
            if kind == 0:  # new values of one name, the other name kept
                values = np.array([rng.randrange(33) / 8 for _ in start], dtype=np.float64)
                g.set_link_values(rng.choice(names), values)
            elif kind == 1 and len(start):  # a few values through (start, end) pairs
                pick = rng.sample(range(len(start)), min(3, len(start)))
                g.set_link_values("w", np.array([rng.randrange(9) / 8 for _ in pick]), start[pick], end[pick])
            elif kind == 2:  # a new link
                g.add_edge(rng.choice(ids), rng.choice(ids + [500]), {"w": rng.randrange(9) / 8})
            elif len(start):  # a link removed, or a new centroid
                k = rng.randrange(len(start))
                if rng.random() < 0.5:
                    g.remove_edge(int(start[k]), int(end[k]))
                else:
                    g.set_centroid(int(start[k]))
            check(step)

    def test_values_only_update_gives_the_new_answer(self):
        links = [W(1, 2, 1), W(2, 3, 1), W(1, 3, 3), W(3, 9, 1), W(2, 9, 4)]
        g = build(links, [9])
        assert g.cost_matrix_to_numpy([1], [3, 9], "CH", weight_name="w").tolist() == [[2, 3]]
        g.set_link_values("w", np.array([5.0]), np.array([2]), np.array([3]))  # 2 -> 3
        assert g.cost_matrix_to_numpy([1], [3, 9], "CH", weight_name="w").tolist() == [[3, 4]]
        g.set_link_values("w", np.array([0.5]), np.array([2]), np.array([9]))  # into the zone
        assert g.cost_matrix_to_numpy([1], [3, 9], "CH", weight_name="w").tolist() == [[3, 1.5]]
        g.set_link_values("w", np.array([math.nan]), np.array([1]), np.array([3]))  # now 1.0
        assert g.cost_matrix_to_numpy([1], [3, 9], "CH", weight_name="w").tolist() == [[1, 1.5]]


BUNDLED_NETWORKS = ["SiouxFalls_net.tntp", "Anaheim_net.tntp", "ChicagoSketch_net.tntp",
                    "Winnipeg_net.tntp", "Barcelona_net.tntp", "Goldcoast_network_2016_01.tntp",
                    "berlin-center_net.tntp", "Birmingham_Net.tntp", "Philadelphia_net.tntp",
                    "ChicagoRegional_net.tntp", "Sydney_net.tntp"]


@pytest.mark.parametrize("file_name", BUNDLED_NETWORKS)
def test_bundled_network_zone_matrix_agrees_between_methods(network_file, file_name):
    """Every zone to every zone (the zones below the first thru node are centroids); under
    the sanitizers, rows from every 16th zone only."""
    g, net = tntp.load_graph(network_file(file_name), ["free_flow_time"])
    zones = net.zone_ids
    starts = zones[::16] if SANITIZED else zones
    dijkstra = g.cost_matrix_to_numpy(starts, zones, weight_name="free_flow_time", num_thread=-1)
    hierarchy = g.cost_matrix_to_numpy(starts, zones, "CH", weight_name="free_flow_time", num_thread=-1)
    assert_same_costs(hierarchy, dijkstra)
    assert np.count_nonzero(dijkstra > 0) > 0.9 * dijkstra.size  # the zones reach each other


# ---- real road networks ----------------------------------------------------------------

@pytest.mark.parametrize("file_name", ["Anaheim_net.tntp", "SiouxFalls_net.tntp"])
def test_real_network_zone_matrix(network_file, file_name, method):
    pytest.importorskip("scipy")
    net = tntp.read_network(network_file(file_name))
    links = [(u, v, {c: attrs[c] for c in ("length", "free_flow_time")}) for u, v, attrs in net.links]
    zones, centroids = net.zone_ids, net.centroids
    g = nodeweave.GraphAlgorithms()
    g.add_edges(links)
    if centroids:
        g.set_centroids(centroids)
    thru = sorted({v for _, v, _ in links} - set(zones))[:: 25]
    ends = zones + thru
    m = g.cost_matrix_to_numpy(zones, ends, method, weight_name="free_flow_time", num_thread=-1)
    expected = scipy_zone_skim(first_weights(links, "free_flow_time"), centroids, zones, ends)
    assert m.shape == (len(zones), len(ends))
    assert_same_costs(m, expected, exact=method == "Dijkstra")
    assert np.all(m[:, : len(zones)][~np.eye(len(zones), dtype=bool)] > 0)  # zones reach each other
    # rows do not depend on the other starts
    for k in (0, len(zones) // 2, len(zones) - 1):
        alone = g.cost_matrix_to_numpy([zones[k]], ends, method, weight_name="free_flow_time")
        assert alone[0].tolist() == m[k].tolist()


@pytest.mark.parametrize("marks", [[10, 11], [11, 10]], ids=["10-first", "11-first"])
def test_direct_zone_to_zone_link_counts_whichever_zone_was_marked_first(marks, method):
    # Links between two zones added before either is marked are kept at the start of one and
    # at the end of the other, depending on the marking order; the skim must not depend on it.
    links = [(10, 11, {"t": 1}), (11, 10, {"t": 1}), (10, 1, {"t": 1}), (1, 2, {"t": 5}),
             (2, 11, {"t": 1}), (11, 2, {"t": 1}), (2, 1, {"t": 5}), (1, 10, {"t": 1})]
    g = build(links, marks)
    m = g.cost_matrix_to_numpy([10, 11], [10, 11], method, weight_name="t")
    assert m.tolist() == [[0.0, 1.0], [1.0, 0.0]]


def test_node_numbered_minus_one_does_not_stop_the_skim(method):
    # The exports have no target: a node numbered -1 is an ordinary start, end or stop-over.
    g = build([(-1, 2, {"w": 1}), (2, 3, {"w": 1}), (5, -1, {"w": 1})])
    m = g.cost_matrix_to_numpy([-1, 5], [2, 3, -1], method, weight_name="w")
    assert m.tolist() == [[1.0, 2.0, 0.0], [2.0, 3.0, 1.0]]
    paths = g.path_list_to_numpy([-1, 5], [3], weight_name="w")
    assert paths == {(-1, 3): [[-1, 2, 3]], (5, 3): [[5, -1, 2, 3]]}
