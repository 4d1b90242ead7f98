"""Answers as NumPy arrays: costs of (start, end) pairs and one-to-all costs. Pairs are checked
against the cells of the cost matrix and against SciPy on real networks; one-to-all arrays
against single_source_cost, the plain-Python reference and SciPy."""
import math
import random

import numpy as np
import pytest
from scipy.sparse import coo_matrix
from scipy.sparse.csgraph import dijkstra

import nodeweave
from nodeweave import tntp
from reference import random_links, search

INF = math.inf


def random_graph(seed, nodes=14, links=45, centroid_count=3):
    rng = random.Random(seed)
    items = random_links(seed, nodes, links)
    g = nodeweave.GraphAlgorithms()
    g.add_edges(items)
    present = sorted({u for u, _, _ in items} | {v for _, v, _ in items})
    centroids = rng.sample(present, min(centroid_count, len(present)))
    g.set_centroids(centroids)
    return g, items, present, centroids, rng


# ---- pair costs ----------------------------------------------------------------------------


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.parametrize("num_thread", [1, 2])
def test_pair_costs_are_the_matrix_cells(seed, num_thread):
    """Random pairs over every kind of node (centroids, ordinary, unknown ids, start == end,
    repeated pairs), compared with the cost matrix of the same starts and ends."""
    g, _, present, _, rng = random_graph(seed)
    pool = present + [1000, -1000]
    starts = [rng.choice(pool) for _ in range(60)]
    ends = [rng.choice(pool) for _ in range(60)]
    starts += starts[:5]
    ends += ends[:5]
    got = g.pair_costs_to_numpy(starts, ends, weight_name="w", num_thread=num_thread)
    matrix = g.cost_matrix_to_numpy(pool, pool, weight_name="w")
    where = {n: i for i, n in enumerate(pool)}
    expected = [matrix[where[s], where[e]] for s, e in zip(starts, ends)]
    assert got.dtype == np.float64
    assert got.tolist() == expected


@pytest.mark.parametrize("seed", range(6))
def test_pair_costs_with_a_cut_off_are_the_matrix_cells(seed):
    g, _, present, _, rng = random_graph(seed, links=60)
    starts = [rng.choice(present) for _ in range(40)]
    ends = [rng.choice(present) for _ in range(40)]
    for cut_off in (0.0, 1.5, 4.0, -1.0, math.nan):
        got = g.pair_costs_to_numpy(starts, ends, cut_off=cut_off, weight_name="w")
        expected = [g.cost_matrix_to_numpy([s], [e], cut_off=cut_off, weight_name="w")[0, 0]
                    for s, e in zip(starts, ends)]
        assert got.tolist() == expected


ZONE_CASES = [  # id, links, centroids, pairs, expected costs
    ("zone-to-zone-over-a-junction", [(1, 2, 1.0), (2, 3, 2.0)], [1, 3], [(1, 3), (3, 1)], [3.0, -1.0]),
    ("never-through-a-zone", [(1, 2, 1.0), (2, 3, 1.0), (3, 4, 1.0)], [2], [(1, 4), (2, 4), (1, 2)],
     [-1.0, 2.0, 1.0]),
    ("direct-zone-link-kept-at-the-start", [(1, 3, 4.0), (1, 2, 1.0), (2, 3, 1.0)], [1, 3],
     [(1, 3)], [2.0]),
    ("unknown-ids", [(1, 2, 1.0)], [], [(1, 7), (7, 7), (7, 1)], [-1.0, 0.0, -1.0]),
    ("start-is-end", [(1, 2, 1.0), (2, 1, 1.0)], [1], [(1, 1), (2, 2)], [0.0, 0.0]),
]


@pytest.mark.parametrize("links,centroids,pairs,expected", [c[1:] for c in ZONE_CASES],
                         ids=[c[0] for c in ZONE_CASES])
def test_pair_costs_route_between_zones(make_graph, links, centroids, pairs, expected):
    g = make_graph([(u, v, {"t": w}) for u, v, w in links], centroids=centroids)
    got = g.pair_costs_to_numpy([s for s, _ in pairs], [e for _, e in pairs], weight_name="t")
    assert got.tolist() == expected


def test_pair_costs_zone_link_kept_only_at_the_start(make_graph):
    """A zone-to-zone link added once both are zones sits at both ends; one added before the
    end became a zone sits at the start only. Either way the pair reads it."""
    g = make_graph([(1, 9, {"t": 1.0}), (2, 9, {"t": 1.0}), (5, 1, {"t": 1.0}), (5, 2, {"t": 1.0})])
    g.set_centroid(1)
    g.add_edge(1, 2, {"t": 2.5})  # kept at start 1 only: 2 is not a zone yet
    g.set_centroid(2)
    got = g.pair_costs_to_numpy([1, 1], [2, 9], weight_name="t")
    assert got.tolist() == g.cost_matrix_to_numpy([1], [2, 9], weight_name="t")[0].tolist() == [2.5, 1.0]


# Zones 1, 3 and 5 with the links 3 -> 1 (2.0) and 3 -> 5 (4.0) between them. The zone marked
# first keeps a zone-to-zone link: marking 1, 3, 5 keeps 3 -> 1 among 1's in-links and 3 -> 5
# among 3's out-links; marking 5, 3, 1 the other way round. Either way the pairs from 3 read one
# link at each side, and the search from 3 needs no node but 3 itself.
ZONE_LINK_ORDERS = [[1, 3, 5], [5, 3, 1]]
ZONE_LINK_COSTS = {(3, 1): 2.0, (3, 5): 4.0}
ZONE_LINK_PAIRS = [  # id, pairs
    ("both-ends", [(3, 1), (3, 5)]),
    ("start-is-end-mixed-in", [(3, 3), (3, 1), (3, 3), (3, 5), (3, 3)]),
    ("repeats-and-other-starts", [(1, 3), (3, 5), (5, 5), (3, 1), (5, 3), (3, 5), (1, 1), (3, 1)]),
]


@pytest.mark.parametrize("cut_off", [INF, 0.0])
@pytest.mark.parametrize("num_thread", [1, 2])
@pytest.mark.parametrize("order", ZONE_LINK_ORDERS, ids=["1-3-5", "5-3-1"])
@pytest.mark.parametrize("pairs", [c[1] for c in ZONE_LINK_PAIRS], ids=[c[0] for c in ZONE_LINK_PAIRS])
def test_pair_costs_do_not_stop_before_the_start_leaves_by_its_own_links(make_graph, pairs, order, num_thread,
                                                                         cut_off):
    """Each pair costs what it costs alone, whatever the other pairs of its start: the search
    from zone 3 must follow 3's own out-links even though 3 is the only node it must settle
    (for the link kept among the other zone's in-links). A cut-off of 0.0 still expands the
    start, and a cell may exceed the cut-off, as in the matrix."""
    g = make_graph([(3, 1, {"w": 2.0}), (3, 5, {"w": 4.0})], centroids=order)
    starts, ends = [s for s, _ in pairs], [e for _, e in pairs]
    expected = [0.0 if s == e else ZONE_LINK_COSTS.get((s, e), -1.0) for s, e in pairs]
    got = g.pair_costs_to_numpy(starts, ends, cut_off=cut_off, weight_name="w", num_thread=num_thread)
    assert got.tolist() == expected
    alone = [g.pair_costs_to_numpy([s], [e], cut_off=cut_off, weight_name="w")[0] for s, e in pairs]
    assert alone == expected
    matrix = g.cost_matrix_to_numpy(starts, ends, cut_off=cut_off, weight_name="w")
    assert [matrix[i, i] for i in range(len(pairs))] == expected


def test_pair_costs_write_into_out():
    g = nodeweave.GraphAlgorithms()
    g.add_edges([(1, 2, {"t": 1.0}), (2, 3, {"t": 2.0})])
    buffer = np.full(5, 99.0)
    result = g.pair_costs_to_numpy([1, 1, 3], [3, 2, 1], weight_name="t", out=buffer[1:4])
    assert result.base is buffer or result is buffer[1:4] or np.shares_memory(result, buffer)
    assert buffer.tolist() == [99.0, 3.0, 1.0, -1.0, 99.0]


# Ids written into the memory of the result buffer, as a caller short of memory may do: an
# int32 view of `out` is read in place, so each shape would let the costs overwrite ids still
# to be read. With n pairs, `out` holds 2n int32 slots; each shape takes the starts and the
# ends from slots [first, first + n) of it (None: an array of their own).
N_PAIRS = 40
SHARED_OUT_SHAPES = [  # id, first slot of the starts, of the ends
    ("starts-in-the-first-half", 0, None),
    ("starts-in-the-second-half", N_PAIRS, None),
    ("starts-off-the-double-boundaries", N_PAIRS // 2 + 1, None),
    ("ends-in-the-first-half", None, 0),
    ("starts-and-ends-share-out", 0, N_PAIRS),
    ("starts-and-ends-overlap-too", 0, N_PAIRS // 2),
]


@pytest.mark.parametrize("starts_at,ends_at", [c[1:] for c in SHARED_OUT_SHAPES],
                         ids=[c[0] for c in SHARED_OUT_SHAPES])
@pytest.mark.parametrize("num_thread", [1, 2])
def test_pair_costs_into_an_out_sharing_the_ids_answer_as_unshared(starts_at, ends_at, num_thread):
    """The answer is the one for copies of the ids (NumPy's rule for its own ``out=``)."""
    g, _, present, _, rng = random_graph(4, links=60)
    n = N_PAIRS
    out = np.zeros(n)
    slots = out.view(np.int32)
    slots[:] = [rng.choice(present) for _ in range(2 * n)]
    own = np.array([rng.choice(present) for _ in range(n)], dtype=np.int32)
    starts = own if starts_at is None else slots[starts_at:starts_at + n]
    ends = own if ends_at is None else slots[ends_at:ends_at + n]
    expected = g.pair_costs_to_numpy(starts.copy(), ends.copy(), weight_name="w", num_thread=num_thread)
    assert len(set(expected.tolist())) > 2  # the pairs differ enough to notice a mix-up
    got = g.pair_costs_to_numpy(starts, ends, weight_name="w", num_thread=num_thread, out=out)
    assert got is out
    assert got.tolist() == expected.tolist()


def test_pair_costs_of_no_pairs_need_no_valid_weights(make_graph):
    g = make_graph([(1, 2, {"t": -1.0})])
    assert g.pair_costs_to_numpy([], [], weight_name="t").shape == (0,)
    with pytest.raises(ValueError, match=r"link \(1, 2\)"):
        g.pair_costs_to_numpy([1], [2], weight_name="t")


LONG = 5 * 65536 + 17  # a list this long is converted in slices, with signal checks between them
LONG_LISTS = [  # id, the starts list (ends: the same list reversed)
    ("ints", lambda: [1, 2, 3] * (LONG // 3)),
    ("float-in-last-slice", lambda: [1] * LONG + [2.0]),
    ("object-in-last-slice", lambda: [1] * LONG + [None]),
    ("too-large-in-last-slice", lambda: [1] * LONG + [2 ** 40]),
    ("beyond-int64-in-last-slice", lambda: [1] * LONG + [2 ** 64]),
    ("nested", lambda: [[1, 2]] * LONG),
    ("ragged-in-last-slice", lambda: [[1, 2]] * LONG + [[1]]),  # NumPy's error names the whole length
    ("bools", lambda: [True, False] * (LONG // 2)),
    ("numpy-int32-scalars", lambda: [np.int32(2)] * LONG),
]


@pytest.mark.parametrize("make", [c[1] for c in LONG_LISTS], ids=[c[0] for c in LONG_LISTS])
def test_long_lists_convert_as_numpy_converts_them_whole(make):
    g = nodeweave.GraphAlgorithms()
    g.add_edges([(1, 2, {"t": 1.0}), (2, 3, {"t": 2.0}), (3, 1, {"t": 4.0})])

    def outcome(convert):
        starts = make()
        try:
            return g.pair_costs_to_numpy(convert(starts), convert(starts[::-1]), weight_name="t").tolist()
        except (TypeError, ValueError) as error:
            return type(error), str(error)

    assert outcome(list) == outcome(lambda items: np.asarray(items))


# ---- one-to-all arrays -----------------------------------------------------------------------


@pytest.mark.parametrize("seed", range(12))
def test_one_to_all_arrays_match_the_dict_and_the_reference(seed):
    g, items, present, centroids, rng = random_graph(seed)
    for start in rng.sample(present, 4) + [1000]:
        for cut_off in (INF, 2.0, 0.0, -1.0, math.nan):  # NaN limits nothing
            ids, costs = g.single_source_cost_to_numpy(start, cut_off=cut_off, weight_name="w")
            assert ids.dtype == np.int32 and costs.dtype == np.float64
            assert ids.tolist() == present
            reached = {i: c for i, c in zip(ids.tolist(), costs.tolist()) if c != INF}
            expected = g.single_source_cost(start, target=10**6, cut_off=cut_off, weight_name="w")
            if start not in present:
                expected.pop(start)  # not a node of the graph: no entry in the arrays
            assert reached == expected
            model = search(items, [start], cut_off=cut_off, weight_name="w", centroids=centroids,
                           shortcut=False)[0]
            model.pop(1000, None)
            assert reached == model


def test_one_to_all_from_a_zone_reaches_only_the_zone(make_graph):
    g = make_graph([(1, 2, {"t": 1.0}), (2, 3, {"t": 1.0})], centroids=[1])
    ids, costs = g.single_source_cost_to_numpy(1, weight_name="t")
    assert dict(zip(ids.tolist(), costs.tolist())) == {1: 0.0, 2: INF, 3: INF}


def test_one_to_all_rows_of_a_preallocated_matrix(make_graph):
    g = make_graph([(1, 2, {"t": 1.0}), (2, 3, {"t": 2.0}), (3, 1, {"t": 4.0})])
    rows = np.zeros((3, 3))
    for k, start in enumerate([1, 2, 3]):
        ids, row = g.single_source_cost_to_numpy(start, weight_name="t", out=rows[k])
        assert np.shares_memory(row, rows)
    assert rows.tolist() == [[0.0, 1.0, 3.0], [6.0, 0.0, 2.0], [4.0, 5.0, 0.0]]
    assert rows.tolist() == g.cost_matrix_to_numpy([1, 2, 3], [1, 2, 3], weight_name="t").tolist()


def test_one_to_all_follows_value_updates(make_graph):
    g = make_graph([(1, 2, {"t": 1.0}), (2, 3, {"t": 2.0}), (1, 3, {"t": 5.0})])
    assert g.single_source_cost_to_numpy(1, weight_name="t")[1].tolist() == [0.0, 1.0, 3.0]
    g.set_link_values("t", [1.0, 1.0, 9.0])  # rows (1, 2), (1, 3), (2, 3)
    assert g.single_source_cost_to_numpy(1, weight_name="t")[1].tolist() == [0.0, 1.0, 1.0]


def test_one_to_all_of_an_empty_graph():
    ids, costs = nodeweave.GraphAlgorithms().single_source_cost_to_numpy(3)
    assert ids.shape == costs.shape == (0,)


# ---- real networks against SciPy ---------------------------------------------------------------

WEIGHT = "free_flow_time"


@pytest.fixture(scope="module", params=["SiouxFalls_net.tntp", "ChicagoSketch_net.tntp"])
def loaded(request, network_file):
    """A real network loaded from arrays, its zones marked, and SciPy's view of the links a
    search may walk (links touching a zone left out)."""
    net = tntp.read_network(network_file(request.param))
    start = np.array([u for u, _, _ in net.links])
    end = np.array([v for _, v, _ in net.links])
    w = np.array([a[WEIGHT] for _, _, a in net.links])
    g = nodeweave.GraphAlgorithms()
    g.add_edges_from_numpy(start, end, {WEIGHT: w})
    zones = list(range(1, net.first_thru_node))
    g.set_centroids(zones)
    size = int(max(start.max(), end.max())) + 1
    walk = ~(np.isin(start, zones) | np.isin(end, zones))
    matrix = coo_matrix((w[walk], (start[walk], end[walk])), shape=(size, size)).tocsr()
    return g, matrix, zones, np.unique(np.concatenate([start, end]))


def test_pair_costs_on_real_networks_match_scipy(loaded):
    g, matrix, zones, nodes = loaded
    rng = np.random.default_rng(7)
    thru = np.setdiff1d(nodes, zones)
    starts = rng.choice(thru, 40)
    ends = rng.choice(thru, 40)
    got = g.pair_costs_to_numpy(starts, ends, weight_name=WEIGHT)
    d = dijkstra(matrix, directed=True, indices=starts)
    expected = d[np.arange(len(starts)), ends]
    expected[~np.isfinite(expected)] = -1.0
    np.testing.assert_allclose(got, expected, rtol=1e-12)


def test_one_to_all_on_real_networks_matches_scipy(loaded):
    g, matrix, zones, nodes = loaded
    thru = np.setdiff1d(nodes, zones)
    for start in thru[:: max(1, len(thru) // 5)][:5]:
        ids, costs = g.single_source_cost_to_numpy(int(start), weight_name=WEIGHT)
        np.testing.assert_array_equal(ids, nodes)
        expected = dijkstra(matrix, directed=True, indices=int(start))[nodes]
        np.testing.assert_allclose(costs, expected, rtol=1e-12)
