"""path_list_to_numpy: a dict from every (start, end) pair to [route] or [], the route of the
cost matrix cell (a centroid start leaves over its own links, a centroid end is entered over
its in-links, no route passes through another centroid)."""

import math
import random

import pytest

from nodeweave import tntp
from fuzz_reference import build_with_model
from reference import (CAST_PREFIX, INF, W, build, link_weight, path_cost, random_ids,
                       random_links, search)

THREADS = [0, 1, 2, -1, 64]
threads = pytest.mark.parametrize("num_thread", THREADS)


#   1 -1-> 2 -1-> 3 -1-> 4,   1 -5-> 3,   2 -(no w: 1.0)-> 5,   5 -0.5-> 4
#   centroid 9:  4 -> 9,  9 -> 1
LINKS = [W(1, 2, 1), W(2, 3, 1), W(3, 4, 1), W(1, 3, 5), W(2, 5), W(5, 4, 0.5),
         W(4, 9, 1), W(9, 1, 1)]
CENTROIDS = [9]


def expected_dict(starts, ends, paths_by_start):
    result = {}
    for s in starts:
        for e in ends:
            path = paths_by_start.get(s, {}).get(e)
            result[(s, e)] = [path] if path is not None else []
    return result


PATHS = {
    1: {1: [1], 2: [1, 2], 3: [1, 2, 3], 5: [1, 2, 5], 4: [1, 2, 5, 4], 9: [1, 2, 5, 4, 9]},
    3: {3: [3], 4: [3, 4], 9: [3, 4, 9]},
    5: {5: [5], 4: [5, 4], 9: [5, 4, 9]},
    9: {9: [9], 1: [9, 1], 2: [9, 1, 2], 3: [9, 1, 2, 3], 5: [9, 1, 2, 5], 4: [9, 1, 2, 5, 4]},
    42: {42: [42]},
}

# id, starts, ends, arguments, paths per start (anything missing is unreachable)
CASES = [
    ("one-pair", [1], [4], {"weight_name": "w"}, PATHS),
    ("all-pairs", [1, 3], [1, 2, 3, 4, 5], {"weight_name": "w"}, PATHS),
    ("start-equals-end", [1, 3, 9, 42], [1, 3, 9, 42], {"weight_name": "w"}, PATHS),
    ("centroid-start-leaves-over-its-links", [9], [1, 2, 4], {"weight_name": "w"}, PATHS),
    ("centroid-end-entered-over-its-in-link", [1, 3, 5], [9], {"weight_name": "w"}, PATHS),
    ("zone-to-zone-never-through-a-zone", [9], [9, 3, 42], {"weight_name": "w"}, PATHS),
    ("unknown-ids", [42, 1], [42, 43, 2], {"weight_name": "w"}, PATHS),
    ("default-weight-counts-links", [1], [3, 4], {},
     {1: {3: [1, 3], 4: [1, 3, 4]}}),
    ("cut-off-keeps-entered-nodes", [1], [2, 3, 4, 5], {"weight_name": "w", "cut_off": 1},
     {1: {2: [1, 2], 3: [1, 2, 3], 5: [1, 2, 5]}}),
    ("negative-cut-off-leaves-the-start", [1, 3], [1, 2, 3, 4], {"weight_name": "w", "cut_off": -1},
     {1: {1: [1]}, 3: {3: [3]}}),
]


@pytest.mark.parametrize("starts,ends,kwargs,paths", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
@threads
def test_small_graph(starts, ends, kwargs, paths, num_thread):
    g = build(LINKS, CENTROIDS)
    result = g.path_list_to_numpy(starts, ends, num_thread=num_thread, **kwargs)
    assert type(result) is dict
    assert result == expected_dict(starts, ends, paths)
    assert list(result) == [(s, e) for s in starts for e in ends]
    for key, value in result.items():
        assert type(key) is tuple and all(type(x) is int for x in key)
        assert type(value) is list and all(type(p) is list for p in value)
        assert all(type(x) is int for p in value for x in p)


@pytest.mark.parametrize("starts,ends", [([], [1, 2]), ([1, 2], []), ([], [])], ids=repr)
def test_no_starts_or_no_ends(starts, ends):
    g = build(LINKS, CENTROIDS)
    assert g.path_list_to_numpy(starts, ends, weight_name="w") == {}


def test_repeated_pairs_keep_first_position():
    g = build(LINKS, CENTROIDS)
    starts, ends = [3, 1, 3], [4, 2, 4, 3]
    result = g.path_list_to_numpy(starts, ends, weight_name="w")
    assert list(result) == [(3, 4), (3, 2), (3, 3), (1, 4), (1, 2), (1, 3)]
    assert result == expected_dict(starts, ends, PATHS)


def test_lists_are_independent():
    g = build(LINKS, CENTROIDS)
    result = g.path_list_to_numpy([1, 2], [4, 4], weight_name="w")
    result[(1, 4)][0].append(99)
    result[(1, 4)].append([1])
    assert g.path_list_to_numpy([1], [4], weight_name="w") == {(1, 4): [[1, 2, 5, 4]]}
    assert result[(2, 4)] == [[2, 5, 4]]


@pytest.mark.parametrize("method", ["dijkstra", "DIJKSTRA", "Dijkstra ", "", "A*"])
@threads
@pytest.mark.filterwarnings("ignore:method .* runs no search:RuntimeWarning")  # another method, on purpose
def test_other_method_gives_empty_lists(method, num_thread):
    g = build(LINKS, CENTROIDS)
    starts, ends = [1, 3, 42], [3, 1, 42]
    result = g.path_list_to_numpy(starts, ends, method=method, weight_name="w",
                                  num_thread=num_thread)
    assert list(result) == [(s, e) for s in starts for e in ends]
    assert all(v == [] for v in result.values())  # also where start == end


@pytest.mark.filterwarnings("ignore:method .* runs no search:RuntimeWarning")  # another method, on purpose
def test_nothing_is_registered_or_changed():
    g = build(LINKS, CENTROIDS)
    ids = [1, 9, 42, 43, -3]
    before = (g.get_graph_info(), [g.get_node_info(n) for n in ids])
    g.path_list_to_numpy([42, 1, 9], [43, -3, 9])
    g.path_list_to_numpy([42], [43], method="other")
    assert (g.get_graph_info(), [g.get_node_info(n) for n in ids]) == before


def test_paths_follow_edits():
    g = build(LINKS, CENTROIDS)
    assert g.path_list_to_numpy([1], [4], weight_name="w") == {(1, 4): [[1, 2, 5, 4]]}
    g.remove_edge(5, 4)
    assert g.path_list_to_numpy([1], [4], weight_name="w") == {(1, 4): [[1, 2, 3, 4]]}
    g.set_centroid(3)
    # 4 is now reached only through the zone 3; the zone itself is a start and an end
    assert g.path_list_to_numpy([1, 3], [4, 3], weight_name="w") == \
        {(1, 4): [], (1, 3): [[1, 2, 3]], (3, 4): [[3, 4]], (3, 3): [[3]]}


class TestArguments:
    def test_keywords_positions_and_defaults(self):
        g = build(LINKS, CENTROIDS)
        by_keyword = g.path_list_to_numpy(starts=[1], ends=[4, 3], method="Dijkstra", cut_off=1.5,
                                          weight_name="w", num_thread=2)
        by_position = g.path_list_to_numpy([1], [4, 3], "Dijkstra", 1.5, "w", 2)
        assert by_keyword == by_position == {(1, 4): [], (1, 3): [[1, 2, 3]]}
        assert g.path_list_to_numpy([1], [4]) == {(1, 4): [[1, 3, 4]]}  # every link 1.0

    def test_tuples_and_integer_like_values(self):
        g = build(LINKS, CENTROIDS)
        assert g.path_list_to_numpy((1,), (4,), "Dijkstra", 3, "w", True) == \
            {(1, 4): [[1, 2, 5, 4]]}

    @pytest.mark.parametrize("name,bad,bad_type", [
        ("starts", 1, "int"), ("starts", [1, "2"], "list"), ("starts", None, "NoneType"),
        ("ends", "12", "str"), ("ends", [2.5], "list"),
        ("method", 1, "int"), ("method", None, "NoneType"),
        ("cut_off", "1", "str"), ("cut_off", [1.0], "list"),
        ("weight_name", 2, "int"), ("weight_name", None, "NoneType"),
        ("num_thread", "1", "str"), ("num_thread", 1.0, "float"),
    ], ids=repr)
    def test_unconvertible_argument(self, name, bad, bad_type):
        g = build(LINKS, CENTROIDS)
        args = {"starts": [1, 3], "ends": [4], name: bad}
        with pytest.raises(RuntimeError) as info:
            g.path_list_to_numpy(**args)
        head = str(info.value).split(" to C++")[0]
        assert head.startswith(CAST_PREFIX)
        assert f"'{bad_type}'" in head

    @pytest.mark.parametrize("first_bad", range(6))
    def test_first_unconvertible_argument_decides(self, first_bad):
        order = ["starts", "ends", "method", "cut_off", "weight_name", "num_thread"]
        good = {"starts": [1], "ends": [2], "method": "Dijkstra", "cut_off": 1.0,
                "weight_name": "w", "num_thread": 1}
        bad = {"starts": "1", "ends": None, "method": 1.5, "cut_off": [1.0],
               "weight_name": {"w": 1}, "num_thread": b"1"}
        args = {n: (bad if i >= first_bad else good)[n] for i, n in enumerate(order)}
        g = build(LINKS, CENTROIDS)
        with pytest.raises(RuntimeError) as info:
            g.path_list_to_numpy(**args)
        head = str(info.value).split(" to C++")[0]
        assert head.startswith(CAST_PREFIX)
        assert f"'{type(bad[order[first_bad]]).__name__}'" in head

    @pytest.mark.parametrize("starts,ends", [([], [1]), ([1], []), ([], [])], ids=repr)
    @pytest.mark.parametrize("name,bad", [("method", None), ("cut_off", "x"),
                                          ("weight_name", 3), ("num_thread", "2")])
    def test_arguments_converted_without_pairs(self, starts, ends, name, bad):
        g = build(LINKS, CENTROIDS)
        with pytest.raises(RuntimeError, match="^" + CAST_PREFIX):
            g.path_list_to_numpy(starts, ends, **{name: bad})


class TestBadWeights:
    @staticmethod
    def graph(bad, centroids=()):
        return build([W(1, 2, 1), (2, 3, {"w": bad, "x": 2.0}), W(3, 4, 1), W(6, 7, 1)], centroids)

    @pytest.mark.parametrize("bad", [-1.0, -0.5, -INF, math.nan, -4], ids=repr)
    @pytest.mark.parametrize("starts,ends", [([1], [4]), ([6], [7]), ([1], [])], ids=repr)
    def test_refused(self, bad, starts, ends):
        g = self.graph(bad)
        with pytest.raises(ValueError) as info:
            g.path_list_to_numpy(starts, ends, weight_name="w")
        assert "(2, 3)" in str(info.value) and "'w'" in str(info.value)

    @pytest.mark.parametrize("centroids", [(2,), (3,), (2, 3)],
                             ids=["from-centroid", "to-centroid", "between-centroids"])
    def test_refused_on_centroid_link(self, centroids):
        g = self.graph(math.nan, centroids)
        with pytest.raises(ValueError) as info:
            g.path_list_to_numpy([6], [7], weight_name="w", num_thread=-1)
        assert "(2, 3)" in str(info.value) and "'w'" in str(info.value)

    @pytest.mark.filterwarnings("ignore:method .* runs no search:RuntimeWarning")  # another method, on purpose
    def test_checked_even_without_starts(self):
        g = self.graph(-1.0)
        with pytest.raises(ValueError):
            g.path_list_to_numpy([], [1, 4], weight_name="w")
        assert g.path_list_to_numpy([], [1, 4], method="other", weight_name="w") == {}

    @pytest.mark.filterwarnings("ignore:set_centroid:RuntimeWarning")  # centroids that are not nodes, on purpose
    @pytest.mark.filterwarnings("ignore:method .* runs no search:RuntimeWarning")  # another method, on purpose
    @pytest.mark.filterwarnings("ignore:no link carries the attribute:RuntimeWarning")  # weight names that no link carries, on purpose
    def test_no_error_with_other_method(self):
        g = self.graph(-1.0)
        assert g.path_list_to_numpy([1], [4], method="dijkstra", weight_name="w") == {(1, 4): []}

    def test_no_error_for_other_weight_names(self):
        g = self.graph(-1.0)
        assert g.path_list_to_numpy([1], [4], weight_name="x") == {(1, 4): [[1, 2, 3, 4]]}


def random_zone_graph(seed, zero_weights=False):
    """A random graph with a few zones, marked in random order, some links between zones
    added after the marks; the graph and its store model."""
    rng = random.Random(seed)
    n = rng.randrange(3, 40)
    ids = random_ids(rng, n, 200)
    links = random_links(seed, n, rng.randrange(n, 4 * n), missing=0.2, node_ids=ids,
                         max_weight=4.0 if not zero_weights else 0.5)
    centroids = rng.sample(ids, rng.randrange(0, max(1, n // 4) + 2) if n > 4 else 1)
    late = [W(a, b, rng.randrange(0, 40) / 8) for a in centroids for b in centroids
            if a != b and rng.random() < 0.3]
    graph, model = build_with_model(links, centroids, late)
    pool = ids + [600]
    starts = [rng.choice(pool) for _ in range(rng.randrange(1, 10))] + centroids[:3]
    ends = [rng.choice(pool) for _ in range(rng.randrange(1, 12))] + centroids[-3:]
    rng.shuffle(starts)
    rng.shuffle(ends)
    return rng, graph, model, centroids, starts, ends


@pytest.mark.parametrize("zero_weights", [False, True], ids=["weights", "many-zero-weights"])
@pytest.mark.parametrize("seed", range(30))
def test_random_graphs_against_reference_routes(seed, zero_weights):
    rng, g, model, centroids, starts, ends = random_zone_graph(seed, zero_weights)
    cut_off = rng.choice([INF, INF, rng.randrange(0, 24) / 8])
    num_thread = rng.choice(THREADS)
    result = g.path_list_to_numpy(starts, ends, cut_off=cut_off, weight_name="w",
                                  num_thread=num_thread)
    matrix = g.cost_matrix_to_numpy(starts, ends, cut_off=cut_off, weight_name="w",
                                    num_thread=num_thread)
    assert list(result) == list(dict.fromkeys((s, e) for s in starts for e in ends))
    expected = model.zone_routes(starts, ends, cut_off, "w")
    stored = model.link_attributes()
    for k, s in enumerate(starts):
        for j, e in enumerate(ends):
            value = result[(s, e)]
            want = expected[(s, e)]
            assert value == ([] if want is None else [want[1]])
            assert (matrix[k, j] == -1.0) == (value == [])
            if value and s != e:
                route = value[0]
                assert route[0] == s and route[-1] == e
                assert not set(route[1:-1]) & set(centroids)
                total = 0.0
                for u, v in zip(route, route[1:]):
                    total = link_weight(stored[(u, v)], "w") + total
                assert total == matrix[k, j]


@pytest.mark.parametrize("seed", range(15))
def test_pairs_without_centroids_keep_single_source_paths(seed):
    rng = random.Random(seed)
    n = rng.randrange(3, 40)
    ids = random_ids(rng, n, 200)
    links = random_links(seed, n, rng.randrange(n, 4 * n), missing=0.2, node_ids=ids)
    g = build(links)
    pool = ids + [600]
    starts = [rng.choice(pool) for _ in range(rng.randrange(1, 10))]
    ends = [rng.choice(pool) for _ in range(rng.randrange(1, 12))]
    cut_off = rng.choice([INF, rng.randrange(0, 24) / 8])
    result = g.path_list_to_numpy(starts, ends, cut_off=cut_off, weight_name="w",
                                  num_thread=rng.choice(THREADS))
    for s in set(starts):
        single = {k: list(v) for k, v in
                  g.single_source_path(s, cut_off=cut_off, weight_name="w").items()}
        costs, _ = search(links, [s], cut_off=cut_off, weight_name="w")
        for e in ends:
            value = result[(s, e)]
            assert value == ([single[e]] if e in single else [])
            assert (e in costs) == bool(value)
            if value:
                assert path_cost(links, value[0], "w") == costs[e]


# id, links, centroids (marked in this order), late links, start, end, expected route
TIE_CASES = [
    ("equal-sums-less-costly-predecessor",
     [W(1, 2, 2), W(1, 3, 1), W(2, 9, 1), W(3, 9, 2)], [9], [], 1, 9, [1, 3, 9]),
    ("equal-sums-and-costs-smaller-id",
     [W(1, 7, 1), W(1, 5, 1), W(7, 9, 1), W(5, 9, 1)], [9], [], 1, 9, [1, 5, 9]),
    ("direct-link-of-the-start-first",
     [W(1, 2, 2), W(2, 9, 1)], [1, 9], [W(1, 9, 3)], 1, 9, [1, 9]),
    ("direct-link-kept-only-at-the-start",
     [W(1, 9, 3), W(1, 2, 2), W(2, 9, 1)], [1, 9], [], 1, 9, [1, 9]),
    ("cheaper-detour-beats-direct-link",
     [W(1, 9, 3.5), W(1, 2, 2), W(2, 9, 1)], [1, 9], [], 1, 9, [1, 2, 9]),
    ("start-ahead-of-zero-cost-smaller-id",
     [W(5, 2, 0), W(2, 9, 1)], [5, 9], [W(5, 9, 1)], 5, 9, [5, 9]),
    ("no-route-through-another-zone",
     [W(1, 8, 1), W(8, 9, 1), W(1, 7, 5), W(7, 9, 5)], [1, 8, 9], [], 1, 9, [1, 7, 9]),
]


@pytest.mark.parametrize("links,centroids,late,start,end,route", [c[1:] for c in TIE_CASES],
                         ids=[c[0] for c in TIE_CASES])
def test_zone_route_choice(links, centroids, late, start, end, route):
    g, model = build_with_model(links, centroids, late)
    assert g.path_list_to_numpy([start], [end], weight_name="w") == {(start, end): [route]}
    assert model.zone_routes([start], [end], weight_name="w")[(start, end)][1] == route
    cost = g.cost_matrix_to_numpy([start], [end], weight_name="w")[0, 0]
    assert path_cost(links + late, route, "w") == cost


def test_real_network_paths_have_least_costs(network_file):
    scipy_graph = pytest.importorskip("scipy.sparse.csgraph")
    import numpy as np
    from scipy.sparse import coo_matrix

    net = tntp.read_network(network_file("SiouxFalls_net.tntp"))
    links = [(u, v, {"time": attrs["free_flow_time"]}) for u, v, attrs in net.links]
    g = build(links)
    nodes = sorted({u for u, _, _ in links} | {v for _, v, _ in links})
    result = g.path_list_to_numpy(nodes, nodes, weight_name="time", num_thread=-1)
    assert len(result) == len(nodes) ** 2

    weight = {(u, v): a["time"] for u, v, a in links}
    rows, cols = zip(*weight)
    size = max(nodes) + 1
    matrix = coo_matrix((list(weight.values()), (rows, cols)), shape=(size, size)).tocsr()
    dist = scipy_graph.dijkstra(matrix, directed=True, indices=nodes)
    for i, s in enumerate(nodes):
        for e in nodes:
            (p,) = result[(s, e)]  # the network is strongly connected
            assert p[0] == s and p[-1] == e
            total = 0.0
            for u, v in zip(p, p[1:]):
                total = weight[(u, v)] + total
            assert total == dist[i, e]
    assert np.isfinite(dist[:, nodes]).all()


@pytest.mark.parametrize("file_name,zone_step", [("Anaheim_net.tntp", 1),
                                                 ("ChicagoRegional_net.tntp", 89)])
def test_real_network_zone_routes_give_the_matrix_cells(network_file, file_name, zone_step):
    # Regression: from a zone the path list used to reach only the zone itself, so zone-to-zone
    # pairs answered [] where the cost matrix had a cost (ChicagoRegional 1 -> 1790: 31.906).
    pytest.importorskip("scipy")
    from zone_skim import first_weights, scipy_zone_skim

    graph, net = tntp.load_graph(network_file(file_name), weight_columns=["free_flow_time"])
    zones = net.zone_ids[::zone_step] + [net.zone_ids[-1]]
    starts, ends = zones, sorted(set(zones) | {net.zone_ids[-1], net.zone_ids[-1] + 7})
    routes = graph.path_list_to_numpy(starts, ends, weight_name="free_flow_time", num_thread=2)
    matrix = graph.cost_matrix_to_numpy(starts, ends, weight_name="free_flow_time")
    weights = first_weights(net.links, "free_flow_time")
    expected = scipy_zone_skim(weights, net.centroids, starts, ends)
    assert matrix.tolist() == expected.tolist()
    centroids = set(net.centroids)
    for k, s in enumerate(starts):
        for j, e in enumerate(ends):
            value = routes[(s, e)]
            assert (value == []) == (matrix[k, j] == -1.0)
            if s != e and value:
                (route,) = value
                assert route[0] == s and route[-1] == e
                assert not set(route[1:-1]) & centroids
                total = 0.0
                for u, v in zip(route, route[1:]):
                    total = weights[(u, v)] + total
                assert total == matrix[k, j]
    assert matrix[0, ends.index(net.zone_ids[-1])] > 0
