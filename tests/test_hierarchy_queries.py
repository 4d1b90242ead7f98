"""method="CH" beyond the cost matrix: pair costs, one-to-all costs, field skims and demand
loads on the contraction hierarchy, each compared with the "Dijkstra" method of the same call.

Costs agree within 1e-9 relative (the hierarchy adds a route's weights in another order; with
weights k/8 every sum is exact and they agree exactly), unreachable entries are the same, and
cut_off acts the same. Field sums and volumes may follow another route of the same cost, so
they are compared where the route is unique (real-valued random weights), and otherwise
through what every least-cost route shares (the skim of the weight itself is the cost, the
total cost of a load)."""
import math
import os
import random
import re

import numpy as np
import pytest

import nodeweave
from nodeweave import tntp
from reference import INF, W

SANITIZED = os.environ.get("NODEWEAVE_SANITIZED") == "1"


def build(links, centroids=(), late_links=()):
    """Links, the centroid marks, then ``late_links`` (a link between two marked centroids
    is kept at its start and at its end)."""
    g = nodeweave.GraphAlgorithms()
    g.add_edges([(u, v, dict(a)) for u, v, a in links])
    if centroids:
        g.set_centroids(list(centroids))
    g.add_edges([(u, v, dict(a)) for u, v, a in late_links])
    return g


def same_costs(got, want):
    """-1.0 (or inf) entries identical, the others within 1e-9 relative."""
    got, want = np.asarray(got), np.asarray(want)
    assert got.shape == want.shape
    assert np.array_equal(got == -1.0, want == -1.0)
    np.testing.assert_allclose(got, want, rtol=1e-9, atol=0.0)


# id, nodes, links per node, zones, weights ("eighths": k/8 with zeros and ties; "real":
# uniform, no ties), share of links without the weight
RANDOM = [
    ("sparse-eighths", 30, 2.0, 4, "eighths", 0.1),
    ("dense-eighths", 25, 5.0, 5, "eighths", 0.0),
    ("zero-heavy", 30, 3.0, 3, "zeros", 0.0),
    ("real-weights", 40, 3.0, 6, "real", 0.0),
    ("no-zones", 35, 2.5, 0, "real", 0.2),
    ("disconnected", 40, 1.2, 5, "eighths", 0.0),
    ("larger", 300, 3.0, 20, "real", 0.0),
]


def weight_of(rng, kind):
    if kind == "real":
        return rng.uniform(0.0, 10.0)
    if kind == "zeros":
        return rng.choice([0.0, 0.0, 0.5, 1.0])
    return rng.randrange(0, 25) / 8


def random_graph(seed, nodes, per_node, zones, kind, missing):
    """Nodes 0..nodes-1 with random links; the first ``zones`` nodes are centroids, each with
    a few links to and from the others and some between zones. Returns the graph, the ids and
    the zone ids."""
    rng = random.Random(seed)
    links = {}
    for _ in range(int(nodes * per_node)):
        u, v = rng.randrange(zones, nodes), rng.randrange(zones, nodes)
        links.setdefault((u, v), None if rng.random() < missing else weight_of(rng, kind))
    for z in range(zones):
        for _ in range(rng.randrange(1, 4)):
            links.setdefault((z, rng.randrange(zones, nodes)), weight_of(rng, kind))
        for _ in range(rng.randrange(0, 4)):
            links.setdefault((rng.randrange(zones, nodes), z), weight_of(rng, kind))
    late = {}
    for _ in range(zones // 2):
        a, b = rng.randrange(zones), rng.randrange(zones)
        late.setdefault((a, b), weight_of(rng, kind))
    g = build([W(u, v, w) for (u, v), w in links.items()], range(zones),
              [W(u, v, w) for (u, v), w in late.items() if (u, v) not in links])
    return rng, g, list(range(nodes)), list(range(zones))


def random_pairs(rng, ids, zones, count):
    """Pairs among nodes, zones, an id that is not a node (777), and start == end."""
    pool = ids + zones * 3 + [777]
    pairs = [(rng.choice(pool), rng.choice(pool)) for _ in range(count)]
    pairs += [(ids[3], ids[3]), (777, 777)]
    if zones:
        pairs.append((zones[0], zones[0]))
    rng.shuffle(pairs)
    return [p for p, _ in pairs], [q for _, q in pairs]


CUT_OFFS = [INF, math.nan, 2.5, 0.0, -1.0, 7.25]
random_cases = pytest.mark.parametrize("case", RANDOM, ids=[c[0] for c in RANDOM])


def cut_offs_for(kind):
    """Cut-offs between the costs for exact weights; real weights only meet inf and NaN (a
    cut-off next to a cost may fall either side of the other method's rounding)."""
    return CUT_OFFS if kind != "real" else [INF, math.nan, -1.0, 0.0]


@random_cases
@pytest.mark.parametrize("seed", range(3))
def test_pair_costs_as_dijkstra(case, seed):
    _, nodes, per_node, zones, kind, missing = case
    rng, g, ids, zone_ids = random_graph(seed, nodes, per_node, zones, kind, missing)
    starts, ends = random_pairs(rng, ids, zone_ids, 60)
    for cut_off in cut_offs_for(kind):
        want = g.pair_costs_to_numpy(starts, ends, cut_off, "w")
        for threads in (1, 2):
            got = g.pair_costs_to_numpy(starts, ends, cut_off, "w", threads, method="CH")
            if kind == "real":
                same_costs(got, want)
            else:
                assert got.tolist() == want.tolist(), cut_off
    # the cost matrix is a second route to the same answer
    matrix = g.cost_matrix_to_numpy(sorted(set(starts)), sorted(set(ends)), "CH", weight_name="w")
    row = {s: k for k, s in enumerate(sorted(set(starts)))}
    col = {e: k for k, e in enumerate(sorted(set(ends)))}
    same_costs(g.pair_costs_to_numpy(starts, ends, weight_name="w", method="CH"),
               [matrix[row[s], col[e]] for s, e in zip(starts, ends)])


@random_cases
@pytest.mark.parametrize("seed", range(2))
def test_single_source_as_dijkstra(case, seed):
    _, nodes, per_node, zones, kind, missing = case
    rng, g, ids, zone_ids = random_graph(seed, nodes, per_node, zones, kind, missing)
    starts = rng.sample(ids, 6) + zone_ids[:2] + [777]
    for start in starts:
        for cut_off in cut_offs_for(kind):
            ids_d, want = g.single_source_cost_to_numpy(start, cut_off, "w")
            ids_h, got = g.single_source_cost_to_numpy(start, cut_off, "w", method="CH")
            assert ids_h.tolist() == ids_d.tolist()
            assert np.array_equal(np.isinf(got), np.isinf(want)), (start, cut_off)
            finite = np.isfinite(want)
            if kind == "real":
                np.testing.assert_allclose(got[finite], want[finite], rtol=1e-9, atol=0.0)
            else:
                assert got.tolist() == want.tolist(), (start, cut_off)


def fields_of(g):
    """A second attribute on every link ("toll", unrelated to the weight) and the weight
    copied as a field ("w_copy", 1.0 where the link has no weight, as the weight reads)."""
    start, end, values = g.link_table_to_numpy(["w"])
    rng = np.random.default_rng(len(start))
    g.set_link_values("toll", rng.uniform(0.0, 5.0, len(start)))
    g.set_link_values("w_copy", np.where(np.isnan(values["w"]), 1.0, values["w"]))
    return ["toll", "w_copy"]


@random_cases
def test_field_skim_as_dijkstra(case):
    _, nodes, per_node, zones, kind, missing = case
    rng, g, ids, zone_ids = random_graph(7, nodes, per_node, zones, kind, missing)
    fields = fields_of(g)
    starts = rng.sample(ids, 9) + zone_ids[:3] + [777]
    ends = rng.sample(ids, 8) + zone_ids + [777]
    for cut_off in cut_offs_for(kind):
        cost_d, skims_d = g.field_skim_to_numpy(starts, ends, fields, "Dijkstra", cut_off, "w", 1)
        for threads in (1, 2):
            cost_h, skims_h = g.field_skim_to_numpy(starts, ends, fields, "CH", cut_off, "w", threads)
            same_costs(cost_h, cost_d)
            assert list(skims_h) == fields
            # every least-cost route sums its own weights to the cost
            same_costs(skims_h["w_copy"], cost_h)
            for name in fields:
                assert np.array_equal(skims_h[name] == -1.0, cost_h == -1.0)
            if kind == "real":  # one least-cost route: the same sums
                np.testing.assert_allclose(skims_h["toll"], skims_d["toll"], rtol=1e-9, atol=1e-12)


@random_cases
def test_demand_load_as_dijkstra(case):
    _, nodes, per_node, zones, kind, missing = case
    rng, g, ids, zone_ids = random_graph(11, nodes, per_node, zones, kind, missing)
    starts = zone_ids + rng.sample(ids[zones:], 5) + [777]
    ends = zone_ids + rng.sample(ids[zones:], 6) + [778]
    demand = np.array([[rng.choice([0, 0, 1, 2.5]) for _ in ends] for _ in starts])
    want = g.all_or_nothing_load(starts, ends, demand, "w")
    for threads in (1, 2):
        got = g.all_or_nothing_load(starts, ends, demand, "w", threads, method="CH")
        assert (got["unreachable_pairs"], got["unreachable_demand"]) == \
            (want["unreachable_pairs"], want["unreachable_demand"])
        assert got["total_cost"] == pytest.approx(want["total_cost"], rel=1e-9, abs=1e-12)
        start, end, values = g.link_table_to_numpy(["w"])
        weight = np.where(np.isnan(values["w"]), 1.0, values["w"])
        # the volumes are a load of least-cost routes: they cost the total
        assert float(got["volume"] @ weight) == pytest.approx(got["total_cost"], rel=1e-9, abs=1e-12)
        if kind == "real":
            np.testing.assert_allclose(got["volume"], want["volume"], rtol=1e-9, atol=1e-12)


# id, links, centroids, late links, starts and ends (all against all)
SPECIAL = [
    ("start-is-end", [W(1, 2, 1), W(2, 1, 1)], [], [], [1, 2]),
    ("zero-cost-cycle", [W(1, 2, 0), W(2, 3, 0), W(3, 1, 0), W(3, 4, 0.5), W(4, 2, 0)], [], [], [1, 2, 3, 4]),
    ("ties", [W(1, 2, 1), W(1, 3, 1), W(2, 4, 1), W(3, 4, 1), W(4, 8, 0), W(2, 8, 1), W(3, 8, 1),
              W(8, 1, 2)], [8], [W(8, 8, 1)], [1, 2, 3, 4, 8]),
    ("infinite-weights", [W(1, 2, INF), W(2, 3, 1), W(1, 3, 4), W(3, 4, INF), W(4, 9, 1), W(3, 9, INF),
                          W(9, 5, 1), W(5, 6, INF)], [9], [], [1, 2, 3, 4, 5, 6, 9]),
    ("overflow-to-infinity", [W(1, 2, 1e308), W(2, 3, 1e308), W(3, 4, 1), W(1, 4, INF), W(4, 9, 1e308),
                              W(9, 1, 1)], [9], [], [1, 2, 3, 4, 9]),
    ("zone-to-zone-links", [W(1, 2, 1), W(2, 1, 1), W(7, 1, 2), W(2, 8, 1)], [7, 8], [W(7, 8, 5), W(8, 7, 1)],
     [1, 2, 7, 8, 99]),
    ("only-centroids", [W(1, 2, 1), W(2, 3, 1), W(3, 1, 0)], [1, 2, 3], [W(2, 1, 4)], [1, 2, 3]),
    ("unreachable", [W(1, 2, 1), W(3, 4, 1), W(9, 3, 1)], [9], [], [1, 2, 3, 4, 9]),
]


@pytest.mark.parametrize("links,centroids,late,ids", [c[1:] for c in SPECIAL], ids=[c[0] for c in SPECIAL])
@pytest.mark.parametrize("cut_off", [INF, 1.0, 0.0, -1.0], ids=repr)
def test_special_graphs_as_dijkstra(links, centroids, late, ids, cut_off):
    g = build(links, centroids, late)
    starts = [s for s in ids for _ in ids]
    ends = [e for _ in ids for e in ids]
    assert g.pair_costs_to_numpy(starts, ends, cut_off, "w", method="CH").tolist() == \
        g.pair_costs_to_numpy(starts, ends, cut_off, "w").tolist()
    for s in ids:
        assert g.single_source_cost_to_numpy(s, cut_off, "w", method="CH")[1].tolist() == \
            g.single_source_cost_to_numpy(s, cut_off, "w")[1].tolist()
    cost, skims = g.field_skim_to_numpy(ids, ids, ["w"], "CH", cut_off, "w")
    want_cost, want_skims = g.field_skim_to_numpy(ids, ids, ["w"], "Dijkstra", cut_off, "w")
    assert cost.tolist() == want_cost.tolist()
    assert skims["w"].tolist() == want_skims["w"].tolist()  # the weight summed is the cost
    if cut_off == INF:
        demand = np.ones((len(ids), len(ids)))
        got = g.all_or_nothing_load(ids, ids, demand, "w", method="CH")
        want = g.all_or_nothing_load(ids, ids, demand, "w")
        assert (got["total_cost"], got["unreachable_pairs"]) == (want["total_cost"], want["unreachable_pairs"])


@pytest.mark.parametrize("call", [
    lambda g, m: g.pair_costs_to_numpy([1], [2], method=m),
    lambda g, m: g.single_source_cost_to_numpy(1, method=m),
    lambda g, m: g.field_skim_to_numpy([1], [2], ["w"], m),
    lambda g, m: g.all_or_nothing_load([1], [2], np.ones((1, 1)), method=m),
], ids=["pair_costs", "single_source", "field_skim", "load"])
@pytest.mark.parametrize("method", ["ch", "dijkstra", "", "CH ", "Floyd"])
def test_unknown_method_raises(call, method):
    g = build([W(1, 2, 1)])
    with pytest.raises(ValueError, match="^%s$" % re.escape("method must be 'Dijkstra' or 'CH', not '%s'" % method)):
        call(g, method)


@pytest.mark.parametrize("call", [
    lambda g: g.pair_costs_to_numpy([1], [2], weight_name="w", method="CH"),
    lambda g: g.single_source_cost_to_numpy(1, weight_name="w", method="CH"),
    lambda g: g.field_skim_to_numpy([1], [2], ["w"], "CH", weight_name="w"),
    lambda g: g.all_or_nothing_load([1], [2], np.ones((1, 1)), "w", method="CH"),
], ids=["pair_costs", "single_source", "field_skim", "load"])
def test_bad_weight_is_refused_as_dijkstra(call):
    g = build([W(1, 2, 1), W(2, 3, -1.0)])
    with pytest.raises(ValueError, match=r"\(2, 3\).*'w'"):
        call(g)


def test_absent_weight_warns_as_dijkstra():
    g = build([W(1, 2, 1)])
    for method in ("Dijkstra", "CH"):
        with pytest.warns(RuntimeWarning, match="no link carries the attribute 'x'"):
            g.pair_costs_to_numpy([1], [2], weight_name="x", method=method)
        with pytest.warns(RuntimeWarning, match="no link carries the attribute 'x'"):
            g.single_source_cost_to_numpy(1, weight_name="x", method=method)


def test_out_is_filled_and_returned():
    g = build([W(1, 2, 1.5), W(2, 3, 1)])
    out = np.full(3, 7.0)
    assert g.pair_costs_to_numpy([1, 1, 3], [3, 1, 1], out=out, weight_name="w", method="CH") is out
    assert out.tolist() == [2.5, 0.0, -1.0]
    row = np.full((2, 3), 7.0)
    ids, costs = g.single_source_cost_to_numpy(2, weight_name="w", out=row[1], method="CH")
    assert costs.base is row or costs is row[1] or np.shares_memory(costs, row)
    assert row.tolist() == [[7.0] * 3, [INF, 0.0, 1.0]]


def test_edits_between_calls_are_seen():
    """The hierarchy kept with the graph follows new values and new links."""
    g = build([W(1, 2, 1), W(2, 3, 1), W(1, 3, 5)])
    assert g.pair_costs_to_numpy([1], [3], weight_name="w", method="CH").tolist() == [2.0]
    g.set_link_values("w", np.array([9.0]), np.array([2]), np.array([3]))
    assert g.pair_costs_to_numpy([1], [3], weight_name="w", method="CH").tolist() == [5.0]
    g.add_edge(1, 4, {"w": 0.5})
    g.add_edge(4, 3, {"w": 0.5})
    assert g.single_source_cost_to_numpy(1, weight_name="w", method="CH")[1].tolist() == [0.0, 1.0, 1.0, 0.5]


# ---- the bundled road networks --------------------------------------------------------

NETWORKS = ["SiouxFalls_net.tntp", "Anaheim_net.tntp", "ChicagoSketch_net.tntp", "Winnipeg_net.tntp",
            "Barcelona_net.tntp"]
WEIGHT = "free_flow_time"


@pytest.fixture(scope="module", params=NETWORKS)
def network(request, network_file):
    g, net = tntp.load_graph(network_file(request.param), [WEIGHT, "length"])
    return g, net


def test_network_pairs_and_one_to_all(network):
    g, net = network
    zones = net.zone_ids
    rng = np.random.default_rng(5)
    ids, _ = g.single_source_cost_to_numpy(zones[0])
    nodes = [int(v) for v in ids]
    count = 200 if SANITIZED else 2000
    starts = rng.choice(zones + nodes, count).astype(np.int32)
    ends = rng.choice(zones + nodes, count).astype(np.int32)
    want = g.pair_costs_to_numpy(starts, ends, weight_name=WEIGHT)
    same_costs(g.pair_costs_to_numpy(starts, ends, weight_name=WEIGHT, num_thread=2, method="CH"), want)
    assert np.count_nonzero(want > 0) > 0.5 * count
    for start in rng.choice(nodes, 4):
        _, want = g.single_source_cost_to_numpy(int(start), weight_name=WEIGHT)
        _, got = g.single_source_cost_to_numpy(int(start), weight_name=WEIGHT, method="CH")
        assert np.array_equal(np.isinf(got), np.isinf(want))
        np.testing.assert_allclose(got[np.isfinite(want)], want[np.isfinite(want)], rtol=1e-9, atol=0.0)
        # halfway between two costs, so that neither method's rounding puts a cost across it
        costs = np.unique(want[np.isfinite(want)])
        if len(costs) < 2:
            continue  # a start that reaches only itself (a centroid): no cut-off between two costs
        cut_off = float(costs[len(costs) // 2] + costs[len(costs) // 2 + 1]) / 2
        _, want = g.single_source_cost_to_numpy(int(start), cut_off, WEIGHT)
        _, got = g.single_source_cost_to_numpy(int(start), cut_off, WEIGHT, method="CH")
        assert np.array_equal(np.isinf(got), np.isinf(want))
        np.testing.assert_allclose(got[np.isfinite(want)], want[np.isfinite(want)], rtol=1e-9, atol=0.0)


def test_network_skims_and_load(network):
    g, net = network
    zones = net.zone_ids[:: max(1, len(net.zone_ids) // (8 if SANITIZED else 40))]
    cost_d, skims_d = g.field_skim_to_numpy(zones, zones, ["length", WEIGHT], "Dijkstra", weight_name=WEIGHT)
    cost_h, skims_h = g.field_skim_to_numpy(zones, zones, ["length", WEIGHT], "CH", weight_name=WEIGHT,
                                            num_thread=2)
    same_costs(cost_h, cost_d)
    same_costs(skims_h[WEIGHT], cost_h)
    assert np.array_equal(skims_h["length"] == -1.0, cost_d == -1.0)
    demand = np.random.default_rng(3).uniform(0.0, 10.0, (len(zones), len(zones)))
    want = g.all_or_nothing_load(zones, zones, demand, WEIGHT)
    got = g.all_or_nothing_load(zones, zones, demand, WEIGHT, 2, "CH")
    assert got["total_cost"] == pytest.approx(want["total_cost"], rel=1e-9)
    assert (got["unreachable_pairs"], got["unreachable_demand"]) == \
        (want["unreachable_pairs"], want["unreachable_demand"])
    _, _, values = g.link_table_to_numpy([WEIGHT])
    assert float(got["volume"] @ values[WEIGHT]) == pytest.approx(got["total_cost"], rel=1e-9)
