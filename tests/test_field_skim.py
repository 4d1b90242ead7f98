"""field_skim_to_numpy: the cost matrix plus, for each named link attribute, that attribute
summed along the route of every cell (the route path_list_to_numpy returns)."""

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


def T(u, v, time, length, toll=None):
    attrs = {"time": time, "length": length}
    if toll is not None:
        attrs["toll"] = toll
    return (u, v, attrs)


# Zones 1 and 2 (centroids) on a small road net 10, 11, 12:
#   1 -> 10 (1, 0.5),  10 -> 1 (1, 0.5),  2 -> 12 (1, 0.5),  12 -> 2 (1, 0.5),  11 -> 2 (3, 0.2, toll 0.25)
#   10 -> 11 (2, 3, toll 1.5),  10 -> 12 (4, 2),  11 -> 12 (1, 1),  12 -> 10 (4, 2)
LINKS = [T(1, 10, 1, 0.5), T(10, 1, 1, 0.5), T(2, 12, 1, 0.5), T(12, 2, 1, 0.5),
         T(11, 2, 3, 0.2, 0.25), T(10, 11, 2, 3, 1.5), T(10, 12, 4, 2), T(11, 12, 1, 1),
         T(12, 10, 4, 2)]
ZONES = [1, 2]
STARTS = [1, 2, 11, 99]
ENDS = [1, 2, 10, 11, 12, 99]
_ = -1.0
EXPECTED = {
    # 1 -> 2 over 10, 11, 12 (time 5) rather than over 11 -> 2 (time 6)
    "cost": [[0, 5, 1, 3, 4, _], [6, 0, 5, 7, 1, _], [6, 2, 5, 0, 1, _], [_, _, _, _, _, 0]],
    "length": [[0, 5, 0.5, 3.5, 4.5, _], [3, 0, 2.5, 5.5, 0.5, _], [3.5, 1.5, 3, 0, 1, _],
               [_, _, _, _, _, 0]],
    # a link without a toll adds 0.0
    "toll": [[0, 1.5, 0, 1.5, 1.5, _], [0, 0, 0, 1.5, 0, _], [0, 0, 0, 0, 0, _],
             [_, _, _, _, _, 0]],
}


def build(links=LINKS, zones=ZONES):
    g = nodeweave.GraphAlgorithms()
    g.add_edges([(u, v, dict(a)) for u, v, a in links])
    if zones:
        g.set_centroids(list(zones))
    return g


@threads
def test_hand_checked(num_thread):
    g = build()
    cost, skims = g.field_skim_to_numpy(STARTS, ENDS, ["length", "toll"], weight_name="time",
                                        num_thread=num_thread)
    assert cost.tolist() == EXPECTED["cost"]
    assert list(skims) == ["length", "toll"]
    assert skims["length"].tolist() == EXPECTED["length"]
    assert skims["toll"].tolist() == EXPECTED["toll"]
    for array in (cost, *skims.values()):
        assert type(array) is np.ndarray and array.dtype == np.float64
        assert array.shape == (len(STARTS), len(ENDS)) and array.flags.c_contiguous


def test_cost_is_the_cost_matrix_and_the_weight_field_is_the_cost():
    g = build()
    cost, skims = g.field_skim_to_numpy(STARTS, ENDS, ["time"], weight_name="time", cut_off=3.5)
    matrix = g.cost_matrix_to_numpy(STARTS, ENDS, weight_name="time", cut_off=3.5)
    assert cost.tolist() == matrix.tolist()
    assert skims["time"].tolist() == matrix.tolist()  # every link carries "time"


@pytest.mark.parametrize("fields,names", [
    ([], []),
    (["toll", "length", "toll"], ["toll", "length"]),
    (("length",), ["length"]),
    ([b"length"], ["length"]),
], ids=repr)
def test_field_lists(fields, names):
    g = build()
    cost, skims = g.field_skim_to_numpy(STARTS, ENDS, fields, weight_name="time")
    assert cost.tolist() == EXPECTED["cost"]
    assert list(skims) == names
    for name in names:
        assert skims[name].tolist() == EXPECTED[name]


@pytest.mark.parametrize("starts,ends", [([], [1, 2]), ([1, 2], []), ([], [])], ids=repr)
def test_no_starts_or_no_ends(starts, ends):
    cost, skims = build().field_skim_to_numpy(starts, ends, ["length"], weight_name="time")
    assert cost.shape == skims["length"].shape == (len(starts), len(ends))


def test_sums_follow_edits():
    g = build()
    g.field_skim_to_numpy([1], [2], ["length"], weight_name="time")
    g.remove_edge(11, 12)
    cost, skims = g.field_skim_to_numpy([1], [2], ["length", "toll"], weight_name="time")
    # now over 10 -> 12 (1 + 4 + 1) rather than over 11 -> 2 (1 + 2 + 3): equal times; the
    # in-link from the node that leaves the frontier first (11 at cost 3) wins
    assert cost.tolist() == [[6.0]]
    assert skims["length"].tolist() == [[0.5 + 3 + 0.2]]
    assert skims["toll"].tolist() == [[1.5 + 0.25]]
    assert g.path_list_to_numpy([1], [2], weight_name="time") == {(1, 2): [[1, 10, 11, 2]]}


def test_store_is_left_alone():
    g = build()
    ids = [1, 2, 10, 11, 12, 99, 98]
    before = (g.get_graph_info(), [g.get_node_info(n) for n in ids])
    g.field_skim_to_numpy([99, 1], [98, 2], ["length"], weight_name="time")
    assert (g.get_graph_info(), [g.get_node_info(n) for n in ids]) == before
    assert g.single_source_cost(1, weight_name="time") == {1: 0.0}


class TestArguments:
    def test_keywords_positions_and_defaults(self):
        g = build()
        by_keyword = g.field_skim_to_numpy(starts=[1], ends=[2, 11], fields=["length"],
                                           method="Dijkstra", cut_off=2.5, weight_name="time",
                                           num_thread=2)
        by_position = g.field_skim_to_numpy([1], [2, 11], ["length"], "Dijkstra", 2.5, "time", 2)
        for cost, skims in (by_keyword, by_position):
            # 11 (3) and 12 (5, from 10) lie past the cut-off: not expanded; both enter 2 at 6,
            # and 11 leaves the frontier first
            assert cost.tolist() == [[6, 3]] and skims["length"].tolist() == [[3.7, 3.5]]
        # every link weighs 1.0: 11 and 12 both cost 2 and enter 2 at 3; 11 has the smaller id
        cost, skims = g.field_skim_to_numpy([1], [2], ["length"])
        assert cost.tolist() == [[3]] and skims["length"].tolist() == [[3.7]]

    @pytest.mark.parametrize("name,bad", [
        ("starts", 1), ("starts", [1, "2"]), ("starts", None), ("ends", "12"), ("ends", [2.5]),
        ("fields", "length"), ("fields", b"length"), ("fields", [1]), ("fields", None),
        ("method", 1), ("cut_off", "1"), ("weight_name", 2), ("num_thread", "1"),
        ("num_thread", 1.0),
    ], ids=repr)
    def test_unconvertible_argument_is_named(self, name, bad):
        g = build()
        args = {"starts": [1], "ends": [2], "fields": ["length"], name: bad}
        with pytest.raises(TypeError, match=f"^argument '{name}': "):
            g.field_skim_to_numpy(**args)

    def test_first_unconvertible_argument_decides(self):
        g = build()
        with pytest.raises(TypeError, match="^argument 'fields': "):
            g.field_skim_to_numpy([1], [2], "length", method=3, num_thread="x")

    @pytest.mark.parametrize("method", ["dijkstra", "", "ch", "Dijkstra "])
    def test_other_method_is_refused(self, method):
        with pytest.raises(ValueError, match="method must be 'Dijkstra' or 'CH'"):
            build().field_skim_to_numpy([1], [2], ["length"], method=method)

    @pytest.mark.parametrize("bad", [-1.0, math.nan, -INF])
    def test_bad_weight_is_refused(self, bad):
        links = LINKS + [(12, 11, {"time": bad})]
        with pytest.raises(ValueError, match=r"\(12, 11\).*'time'"):
            build(links).field_skim_to_numpy([1], [2], ["length"], weight_name="time")

    @pytest.mark.parametrize("value", [-2.0, math.nan, INF, -INF])
    def test_any_field_value_is_summed(self, value):
        # fields are not weights: negative, infinite and NaN values are summed as they are
        links = [(u, v, dict(a, odd=value)) if (u, v) == (10, 11) else (u, v, a)
                 for u, v, a in LINKS]
        _, skims = build(links).field_skim_to_numpy([1, 2], [11, 12], ["odd"], weight_name="time")
        expected = np.array([[value, value], [value, 0.0]])
        np.testing.assert_array_equal(skims["odd"], expected)


def random_case(seed):
    rng = random.Random(seed)
    n = rng.randrange(3, 40)
    ids = random_ids(rng, n, 200)
    links = random_links(seed, n, rng.randrange(n, 4 * n), missing=0.2, node_ids=ids)
    for _, _, attrs in links:  # two fields, each missing on some links
        if rng.random() < 0.8:
            attrs["a"] = rng.randrange(-16, 64) / 8
        if rng.random() < 0.5:
            attrs["b"] = rng.randrange(0, 1000) / 4
    centroids = rng.sample(ids, rng.randrange(0, max(2, n // 4)))
    late = [W(a, b, rng.randrange(0, 40) / 8, a=1.0) for a in centroids for b in centroids
            if a != b and rng.random() < 0.3]
    g, model = build_with_model(links, centroids, late)
    pool = ids + [600]
    starts = [rng.choice(pool) for _ in range(rng.randrange(1, 10))] + centroids[:2]
    ends = [rng.choice(pool) for _ in range(rng.randrange(1, 12))] + centroids[-2:]
    return rng, g, model, starts, ends


@pytest.mark.filterwarnings("ignore:set_centroid:RuntimeWarning")
@pytest.mark.parametrize("seed", range(30))
def test_random_graphs_against_the_route_model(seed):
    rng, g, model, starts, ends = random_case(seed)
    cut_off = rng.choice([INF, INF, rng.randrange(0, 24) / 8])
    fields = ["a", "b", "w"]
    with pytest.raises(ValueError, match="^no link has the attribute 'absent' of fields$"):
        g.field_skim_to_numpy(starts, ends, fields + ["absent"], cut_off=cut_off, weight_name="w")
    results = [g.field_skim_to_numpy(starts, ends, fields, cut_off=cut_off, weight_name="w",
                                     num_thread=t) for t in THREADS]
    costs, sums = model.field_skim(starts, ends, fields, cut_off, "w")
    for cost, skims in results:
        assert cost.tolist() == costs
        assert cost.tolist() == g.cost_matrix_to_numpy(starts, ends, cut_off=cut_off,
                                                       weight_name="w").tolist()
        for f in fields:
            assert skims[f].tolist() == sums[f]


@pytest.mark.parametrize("seed", range(10))
def test_random_graphs_sums_over_the_path_list_routes(seed):
    _, g, model, starts, ends = random_case(100 + seed)
    _, skims = g.field_skim_to_numpy(starts, ends, ["a", "b"], weight_name="w")
    routes = g.path_list_to_numpy(starts, ends, weight_name="w")
    stored = model.link_attributes()
    for k, s in enumerate(starts):
        for j, e in enumerate(ends):
            for f in ("a", "b"):
                if not routes[(s, e)]:
                    assert skims[f][k, j] == -1.0
                    continue
                route = routes[(s, e)][0]
                total = 0.0
                for u, v in zip(route, route[1:]):
                    total = stored[(u, v)].get(f, 0.0) + total
                assert skims[f][k, j] == total


@pytest.mark.parametrize("file_name,zone_step", [("Anaheim_net.tntp", 1),
                                                 ("ChicagoSketch_net.tntp", 7)])
def test_real_network_sums_over_routes_and_scipy_costs(network_file, file_name, zone_step):
    pytest.importorskip("scipy")
    from zone_skim import first_weights, scipy_zone_skim

    graph, net = tntp.load_graph(network_file(file_name),
                                 weight_columns=["free_flow_time", "length", "toll"])
    zones = net.zone_ids[::zone_step]
    ends = net.zone_ids
    cost, skims = graph.field_skim_to_numpy(zones, ends, ["length", "toll"],
                                            weight_name="free_flow_time", num_thread=-1)
    expected = scipy_zone_skim(first_weights(net.links, "free_flow_time"), net.centroids, zones, ends)
    assert cost.tolist() == expected.tolist()
    routes = graph.path_list_to_numpy(zones, ends, weight_name="free_flow_time")
    length, toll = first_weights(net.links, "length"), first_weights(net.links, "toll")
    for k, s in enumerate(zones):
        for j, e in enumerate(ends):
            (route,) = routes[(s, e)]  # these networks are strongly connected
            total_length = total_toll = 0.0
            for u, v in zip(route, route[1:]):
                total_length = length[(u, v)] + total_length
                total_toll = toll[(u, v)] + total_toll
            assert (skims["length"][k, j], skims["toll"][k, j]) == (total_length, total_toll)
