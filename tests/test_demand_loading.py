"""all_or_nothing_load: each cell's demand added to every link of the cell's route (the route
path_list_to_numpy returns), link volumes in link-table order (ascending (start, end)), the
total cost, and the demand that has no route."""

import math
import random

import numpy as np
import pytest

import nodeweave
from nodeweave import tntp
from fuzz_reference import build_with_model
from reference import INF, W, random_ids, random_links

THREADS = [0, 1, 2, -1, 64]
threads = pytest.mark.parametrize("num_thread", THREADS)

# Zones 1, 2, 3 (centroids) on two road nodes 10 and 11:
#   1 <-> 10 (1),  2 <-> 11 (1),  3 <-> 10 (2),  10 <-> 11 (3)
LINKS = [W(1, 10, 1), W(10, 1, 1), W(2, 11, 1), W(11, 2, 1), W(3, 10, 2), W(10, 3, 2),
         W(10, 11, 3), W(11, 10, 3)]
ZONES = [1, 2, 3]
ENDS = [1, 2, 3, 99]  # 99 is no node: its demand has no route
DEMAND = [[5, 10, 2, 3],
          [4, 0, 1, 0],
          [0, 7, 0, 0.5]]
# 1 -> 2: 1 10 11 2 (5), 1 -> 3: 1 10 3 (3), 2 -> 1: 2 11 10 1 (5), 2 -> 3: 2 11 10 3 (6),
# 3 -> 2: 3 10 11 2 (6); 1 -> 1 stays in the zone (cost 0, no link)
VOLUMES = {(1, 10): 12, (2, 11): 5, (3, 10): 7, (10, 1): 4, (10, 3): 3, (10, 11): 17,
           (11, 2): 17, (11, 10): 5}
TOTAL_COST = 10 * 5 + 2 * 3 + 4 * 5 + 1 * 6 + 7 * 6


def build(links=LINKS, zones=ZONES):
    g = nodeweave.GraphAlgorithms()
    g.add_edges([(u, v, dict(a)) for u, v, a in links])
    if zones:
        g.set_centroids(list(zones))
    return g


def link_rows(links):
    """The link-table order: every stored (start, end) pair, ascending."""
    return sorted({(u, v) for u, v, _ in links})


@threads
def test_hand_checked(num_thread):
    result = build().all_or_nothing_load(ZONES, ENDS, np.array(DEMAND), weight_name="w",
                                         num_thread=num_thread)
    assert list(result) == ["volume", "total_cost", "unreachable_pairs", "unreachable_demand"]
    volume = result["volume"]
    assert type(volume) is np.ndarray and volume.dtype == np.float64 and volume.ndim == 1
    assert volume.tolist() == [VOLUMES[pair] for pair in link_rows(LINKS)]
    assert result["total_cost"] == TOTAL_COST
    assert (result["unreachable_pairs"], result["unreachable_demand"]) == (2, 3.5)
    assert type(result["unreachable_pairs"]) is int and type(result["total_cost"]) is float


@pytest.mark.parametrize("demand", [
    DEMAND,                                            # nested lists
    np.array(DEMAND, dtype=np.float32),
    np.asfortranarray(np.array(DEMAND)),
    np.array(DEMAND)[:, ::-1][:, ::-1],                # a strided view
    np.array([[5, 10, 2, 3], [4, 0, 1, 0], [0, 7, 0, 0]], dtype=np.int64),
], ids=["lists", "float32", "fortran-order", "strided-view", "int64"])
def test_demand_array_likes(demand):
    result = build().all_or_nothing_load(ZONES, ENDS, demand, weight_name="w")
    assert result["volume"].tolist() == [VOLUMES[pair] for pair in link_rows(LINKS)]
    assert result["total_cost"] == TOTAL_COST


def test_demand_array_is_not_changed():
    demand = np.array(DEMAND)
    before = demand.copy()
    build().all_or_nothing_load(ZONES, ENDS, demand, weight_name="w")
    assert np.array_equal(demand, before)


def test_volumes_of_links_without_demand_are_zero_and_zero_demand_is_not_unreachable():
    result = build().all_or_nothing_load(ZONES, ENDS, np.zeros((3, 4)), weight_name="w")
    assert result["volume"].tolist() == [0.0] * len(VOLUMES)
    assert (result["total_cost"], result["unreachable_pairs"], result["unreachable_demand"]) == \
        (0.0, 0, 0.0)


def test_graph_without_links_still_reports_unreachable_demand():
    # Regression: with no link at all the workers' volume arrays were empty, and their
    # unreachable demand was taken for that of workers that ran no row and dropped.
    g = build()
    g.remove_edges([(u, v) for u, v, _ in LINKS])
    result = g.all_or_nothing_load([1, 2, 77], [2, 77], [[1.0, 5.0], [2.0, 0.0], [0.0, 3.0]])
    assert result["volume"].tolist() == []
    assert (result["total_cost"], result["unreachable_pairs"], result["unreachable_demand"]) == \
        (0.0, 2, 6.0)  # a zone to itself stays in the zone


@pytest.mark.parametrize("starts,ends", [([], [1, 2]), ([1, 2], []), ([], [])], ids=repr)
def test_no_starts_or_no_ends(starts, ends):
    result = build().all_or_nothing_load(starts, ends, np.zeros((len(starts), len(ends))))
    assert result["volume"].tolist() == [0.0] * len(VOLUMES)
    assert result["total_cost"] == 0.0


def test_loads_follow_edits_and_weights():
    g = build()
    by_w = g.all_or_nothing_load([1], [2], [[1.0]], weight_name="w")
    g.add_edge(1, 11, {"w": 2.5})  # a shorter connector of zone 1 (1 -> 11 -> 2: 3.5)
    after = g.all_or_nothing_load([1], [2], [[1.0]], weight_name="w")
    rows = link_rows(LINKS + [(1, 11, {})])
    assert by_w["total_cost"] == 5.0 and after["total_cost"] == 3.5
    assert after["volume"].tolist() == [1.0 if p in {(1, 11), (11, 2)} else 0.0 for p in rows]
    by_count = g.all_or_nothing_load([1], [2], [[1.0]])  # every link 1.0: also 1 11 2
    assert by_count["volume"].tolist() == after["volume"].tolist()


def test_store_is_left_alone():
    g = build()
    ids = [1, 2, 10, 99, 98]
    before = (g.get_graph_info(), [g.get_node_info(n) for n in ids])
    g.all_or_nothing_load([99, 1], [98, 2], np.ones((2, 2)), weight_name="w")
    assert (g.get_graph_info(), [g.get_node_info(n) for n in ids]) == before


class TestBadInputs:
    @pytest.mark.parametrize("value", [-1.0, -1e-300, math.nan, INF, -INF], ids=repr)
    def test_bad_demand_names_the_cell(self, value):
        demand = np.array(DEMAND)
        demand[1, 2] = value
        with pytest.raises(ValueError, match=r"^demand\[1, 2\] \(from 2 to 3\) is .*finite and "
                                             r"non-negative"):
            build().all_or_nothing_load(ZONES, ENDS, demand, weight_name="w")

    @pytest.mark.parametrize("shape", [(4, 3), (3, 5), (12,), (3, 4, 1), ()], ids=repr)
    def test_wrong_shape(self, shape):
        with pytest.raises(ValueError, match=r"^argument 'demand': the shape must be \(3, 4\)"):
            build().all_or_nothing_load(ZONES, ENDS, np.zeros(shape))

    @pytest.mark.parametrize("demand", [
        np.full((3, 4), "1"), np.zeros((3, 4), dtype=complex), np.full((3, 4), None),
        [[1, 2, 3, "x"]] * 3, None,
    ], ids=["str", "complex", "object", "list-with-str", "None"])
    def test_not_numbers(self, demand):
        with pytest.raises(TypeError, match="^argument 'demand': "):
            build().all_or_nothing_load(ZONES, ENDS, demand)

    @pytest.mark.parametrize("name,bad", [
        ("starts", 1), ("starts", [1, "2"]), ("ends", None), ("ends", [2.5]),
        ("weight_name", 2), ("num_thread", "1"), ("num_thread", 1.5),
    ], ids=repr)
    def test_unconvertible_argument_is_named(self, name, bad):
        args = {"starts": [1], "ends": [2], "demand": [[1.0]], name: bad}
        with pytest.raises(TypeError, match=f"^argument '{name}': "):
            build().all_or_nothing_load(**args)

    @pytest.mark.parametrize("starts,ends,listed", [
        ([1, 2, 1], ENDS, "zone 1 is listed twice in starts"),
        ([3, 3, 2], ENDS, "zone 3 is listed twice in starts"),
        (ZONES, [1, 2, 99, 99], "zone 99 is listed twice in ends"),
        ([2, 2, 1], [3, 3, 1, 2], "zone 2 is listed twice in starts"),  # starts first
    ], ids=repr)
    def test_zone_listed_twice(self, starts, ends, listed):
        demand = np.array(DEMAND, dtype=float)[:len(starts), :len(ends)]
        demand[1, 2] = -1.0  # the ids are checked before the cells
        g = build()
        before = g.__getstate__()
        with pytest.raises(ValueError, match="^" + listed):
            g.all_or_nothing_load(starts, ends, demand, weight_name="w")
        assert g.__getstate__() == before

    @pytest.mark.parametrize("bad", [-1.0, math.nan])
    def test_bad_weight_is_refused(self, bad):
        links = [W(u, v, bad if (u, v) == (11, 10) else a["w"]) for u, v, a in LINKS]
        with pytest.raises(ValueError, match=r"\(11, 10\).*'w'"):
            build(links).all_or_nothing_load(ZONES, ZONES, np.ones((3, 3)), weight_name="w")

    def test_store_unchanged_after_refusal(self):
        g = build()
        before = g.__getstate__()
        with pytest.raises(ValueError):
            g.all_or_nothing_load(ZONES, ENDS, -np.ones((3, 4)), weight_name="w")
        assert g.__getstate__() == before


def random_case(seed):
    rng = random.Random(seed)
    n = rng.randrange(3, 40)
    ids = random_ids(rng, n, 200)
    links = random_links(seed, n, rng.randrange(n, 4 * n), missing=0.2, node_ids=ids)
    centroids = rng.sample(ids, rng.randrange(0, max(2, n // 3)))
    late = [W(a, b, rng.randrange(0, 40) / 8) for a in centroids for b in centroids
            if a != b and rng.random() < 0.3]
    g, model = build_with_model(links, centroids, late)
    pool = ids + [600]
    # each zone once (a repeated one is refused); drawn as before, then repeats dropped
    starts = list(dict.fromkeys([rng.choice(pool) for _ in range(rng.randrange(1, 10))] + centroids[:3]))
    ends = list(dict.fromkeys([rng.choice(pool) for _ in range(rng.randrange(1, 12))] + centroids[-3:]))
    demand = np.array([[rng.choice([0, 0, 1, 2, 7, 100]) for _ in ends] for _ in starts],
                      dtype=float)
    return rng, g, model, starts, ends, demand


@pytest.mark.parametrize("seed", range(40))
@pytest.mark.filterwarnings("ignore:set_centroid:RuntimeWarning")  # centroids that are not nodes, on purpose
def test_random_graphs_against_route_by_route_loading(seed):
    _, g, model, starts, ends, demand = random_case(seed)
    volume, total, lost_pairs, lost = model.load(starts, ends, demand.tolist(), "w")
    for num_thread in THREADS:
        result = g.all_or_nothing_load(starts, ends, demand, weight_name="w",
                                       num_thread=num_thread)
        # integer demands and weights k/8: every sum is exact
        assert result["volume"].tolist() == volume
        assert result["total_cost"] == total
        assert (result["unreachable_pairs"], result["unreachable_demand"]) == (lost_pairs, lost)


@pytest.mark.parametrize("seed", range(10))
def test_random_graphs_total_cost_is_demand_times_matrix(seed):
    _, g, _, starts, ends, demand = random_case(200 + seed)
    demand *= np.random.default_rng(seed).uniform(0.5, 1.5, size=demand.shape)
    result = g.all_or_nothing_load(starts, ends, demand, weight_name="w")
    matrix = g.cost_matrix_to_numpy(starts, ends, weight_name="w")
    routed = (matrix >= 0) & (demand > 0)
    lost = (matrix < 0) & (demand > 0)
    assert result["total_cost"] == pytest.approx((demand * matrix)[routed].sum(), rel=1e-12)
    assert result["unreachable_pairs"] == int(lost.sum())
    assert result["unreachable_demand"] == pytest.approx(demand[lost].sum(), rel=1e-12)


def test_same_result_on_every_run(network_file):
    graph, net = tntp.load_graph(network_file("Anaheim_net.tntp"), weight_columns=["free_flow_time"])
    demand = np.random.default_rng(3).exponential(10.0, size=(net.zones, net.zones))
    runs = {t: [graph.all_or_nothing_load(net.zone_ids, net.zone_ids, demand,
                                          weight_name="free_flow_time", num_thread=t)
                for _ in range(3)] for t in (1, -1)}
    for results in runs.values():
        for r in results[1:]:
            assert r["volume"].tobytes() == results[0]["volume"].tobytes()
            assert r["total_cost"] == results[0]["total_cost"]
    np.testing.assert_allclose(runs[1][0]["volume"], runs[-1][0]["volume"], rtol=1e-12)


@pytest.mark.parametrize("file_name,row_step", [("Anaheim_net.tntp", 1), ("ChicagoSketch_net.tntp", 6)])
def test_real_network_trips_against_path_list_routes_and_scipy(network_file, file_name, row_step):
    pytest.importorskip("scipy")
    from zone_skim import first_weights, scipy_zone_skim

    graph, net = tntp.load_graph(network_file(file_name), weight_columns=["free_flow_time"])
    trips = tntp.read_trips(network_file(file_name.replace("_net", "_trips"))).matrix
    starts, ends = net.zone_ids[::row_step], net.zone_ids
    demand = trips[::row_step]
    result = graph.all_or_nothing_load(starts, ends, demand, weight_name="free_flow_time",
                                       num_thread=-1)
    routes = graph.path_list_to_numpy(starts, ends, weight_name="free_flow_time")
    rows = {pair: i for i, pair in enumerate(link_rows(net.links))}
    volume = np.zeros(len(rows))
    for k, s in enumerate(starts):
        for j, e in enumerate(ends):
            if demand[k, j] > 0:
                (route,) = routes[(s, e)]
                for u, v in zip(route, route[1:]):
                    volume[rows[(u, v)]] += demand[k, j]
    np.testing.assert_allclose(result["volume"], volume, rtol=1e-12, atol=0)
    skim = scipy_zone_skim(first_weights(net.links, "free_flow_time"), net.centroids, starts, ends)
    assert result["total_cost"] == pytest.approx(float((demand * skim).sum()), rel=1e-12)
    assert (result["unreachable_pairs"], result["unreachable_demand"]) == (0, 0.0)
    assert result["volume"].sum() > 0
