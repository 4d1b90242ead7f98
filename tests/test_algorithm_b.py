"""Algorithm B (traffic_assignment(algorithm="algorithm_b")): the published equilibria of TNTP
networks to the rounding level, the gap measured against the module's own skims (zone rules
included), and the route flows of the bushes. The rules it shares with the other algorithms
(bad inputs, the callback, overflow, two routes) are tested with them in
test_traffic_assignment.py and test_assignment_overflow.py."""
import heapq

import numpy as np
import pytest

from nodeweave import tntp
from test_traffic_assignment import Case, beckmann, network_params, random_network

# Links whose cost depends on their volume carry the unique equilibrium volumes.
PUBLISHED_VOLUME_TOLERANCE = 1e-4  # times the largest published volume


@pytest.fixture(scope="module")
def solutions(network_file):
    """One Algorithm B run to a gap of 1e-12 per network, shared by the tests."""
    runs = {}

    def get(name, fixed_cost):
        if name not in runs:
            case = Case(network_file, name, fixed_cost)
            case.centroids = tntp.read_network(network_file(f"{name}_net.tntp")).centroids
            runs[name] = (case, case.assign(algorithm="algorithm_b", target_gap=1e-12, max_iterations=200))
        return runs[name]

    return get


def least_costs(case, cost, origin):
    """Least route costs from zone `origin` over the case's links at the link costs `cost`, with
    the zone rule: no route passes through a centroid (zones below the first thru node) other
    than its origin, nor comes back to it."""
    centroids = set(case.centroids)
    out_links = {}
    for s, e, c in zip(case.start.tolist(), case.end.tolist(), cost.tolist()):
        out_links.setdefault(s, []).append((e, c))
    dist = {origin: 0.0}
    heap = [(0.0, origin)]
    while heap:
        d, u = heapq.heappop(heap)
        if d > dist[u] or (u != origin and u in centroids):
            continue
        for v, c in out_links.get(u, ()):
            if v != origin and d + c < dist.get(v, np.inf):
                dist[v] = d + c
                heapq.heappush(heap, (d + c, v))
    return dist


@pytest.mark.parametrize("name, fixed_cost, optimum", network_params())
def test_reaches_the_published_equilibrium_to_rounding(solutions, name, fixed_cost, optimum):
    case, result = solutions(name, fixed_cost)
    assert result["converged"] and result["gap"][-1] <= 1e-12
    objective = result["objective"][-1]
    assert beckmann(result["volume"], case.links, case.fixed) == pytest.approx(objective, rel=1e-13)
    if optimum is not None:
        assert abs(objective - optimum) <= 1e-10 * optimum
    congested = case.links["b"] > 0.0
    largest = np.max(case.published)
    assert np.max(np.abs(result["volume"] - case.published)[congested]) <= PUBLISHED_VOLUME_TOLERANCE * largest


@pytest.mark.parametrize("name, fixed_cost, optimum", network_params(["SiouxFalls", "Anaheim"]))
def test_route_flows_make_the_demand_and_the_volumes(solutions, name, fixed_cost, optimum):
    """Every pair: the routes follow links from origin to destination through no other
    centroid, their flows sum to the demand, each costs the least to within a few gaps, and the
    route flows of all pairs add up to the link volumes."""
    case, result = solutions(name, fixed_cost)
    bushes = result["bushes"]
    cost = result["cost"]
    row = {(s, e): i for i, (s, e) in enumerate(zip(case.start.tolist(), case.end.tolist()))}
    centroids = set(case.centroids)
    volume = np.zeros(len(cost))
    for k, origin in enumerate(case.zones):
        least = least_costs(case, cost, origin)
        for j, destination in enumerate(case.zones):
            routes = bushes.route_flows(origin, destination)
            demand = case.demand[k, j]
            if demand == 0.0:
                assert routes == []
                continue
            assert sum(flow for _, flow in routes) == pytest.approx(demand, rel=1e-12)
            if origin == destination:
                assert routes == [([origin], demand)]
                continue
            for nodes, flow in routes:
                assert flow > 0.0 and nodes[0] == origin and nodes[-1] == destination
                assert not centroids.intersection(nodes[1:-1])
                links = [row[pair] for pair in zip(nodes, nodes[1:])]
                assert sum(cost[links]) == pytest.approx(least[destination], rel=1e-9)
                volume[links] += flow
    np.testing.assert_allclose(volume, result["volume"], rtol=1e-9, atol=1e-9 * result["volume"].max())
    assert bushes.link_count >= len(case.zones) and bushes.nbytes >= 12 * bushes.link_count


def test_route_flows_refuse_a_node_that_is_not_a_zone(solutions):
    case, result = solutions("Anaheim", None)
    with pytest.raises(ValueError, match="origin 400 is not a zone of the assignment"):
        result["bushes"].route_flows(400, 1)
    with pytest.raises(TypeError, match="destination"):
        result["bushes"].route_flows(1, "a")


RANDOM = [  # id, nodes, links, zones, centroids, seed
    ("no centroids", 60, 300, 8, 0, 1),
    ("centroid zones", 60, 300, 8, 4, 7),  # direct links between centroid zones
    ("larger", 300, 1500, 30, 15, 3),
]


@pytest.mark.parametrize("nodes, links, zones, centroids, seed", [c[1:] for c in RANDOM], ids=[c[0] for c in RANDOM])
def test_gap_is_the_one_of_the_module_skims(nodes, links, zones, centroids, seed):
    """The gap and unreachable demand that Algorithm B reports are those of the module's own
    least costs at the returned link costs (cost_matrix_to_numpy: its zone rules), and bfw run
    long agrees on the equilibrium."""
    graph, zone_ids, demand = random_network(seed, nodes, links, zones, centroids)
    count = len(graph.link_table_to_numpy()[0])
    graph.set_link_values("b", np.random.default_rng(seed).uniform(0.1, 1.0, count))
    result = graph.traffic_assignment(zone_ids, demand, algorithm="algorithm_b", target_gap=1e-12,
                                      max_iterations=100)
    assert result["converged"]
    graph.set_link_values("congested", result["cost"])
    skim = graph.cost_matrix_to_numpy(zone_ids, zone_ids, weight_name="congested")
    routed = skim >= 0.0
    assert result["unreachable_demand"] == pytest.approx(demand[~routed].sum(), rel=1e-12)
    assert result["unreachable_pairs"] == np.count_nonzero(demand[~routed])
    total = float(result["cost"] @ result["volume"])
    gap = (total - float(np.sum(demand[routed] * skim[routed]))) / total
    assert result["gap"][-1] == pytest.approx(gap, abs=1e-13)
    # bfw to 1e-7 (a few hundred iterations here) is within a thousandth of the largest volume
    bfw = graph.traffic_assignment(zone_ids, demand, target_gap=1e-7, max_iterations=2000)
    assert bfw["converged"] and result["objective"][-1] <= bfw["objective"][-1] * (1.0 + 1e-12)
    np.testing.assert_allclose(result["volume"], bfw["volume"], rtol=0, atol=1e-3 * result["volume"].max())


def test_route_flows_of_a_zone_to_itself_and_of_pairs_without_route(make_graph):
    """Zone 1 to zone 2 over node 3 or node 4 (both centroids, so no route passes through
    zone 2 to reach zone 5, which nothing reaches)."""
    def bpr(fft, capacity):
        return {"free_flow_time": fft, "capacity": capacity, "b": 1.0, "power": 1.0}

    graph = make_graph([(1, 3, bpr(10.0, 100.0)), (3, 2, bpr(0.0, 1.0)), (1, 4, bpr(15.0, 200.0)),
                        (4, 2, bpr(0.0, 1.0)), (2, 5, bpr(1.0, 1.0))], centroids=[1, 2])
    trips = np.zeros((3, 3))
    trips[0, 0], trips[0, 1], trips[0, 2] = 4.0, 200.0, 7.0
    result = graph.traffic_assignment([1, 2, 5], trips, algorithm="algorithm_b", target_gap=1e-12)
    bushes = result["bushes"]
    assert result["unreachable_pairs"] == 1 and result["unreachable_demand"] == 7.0
    assert bushes.route_flows(1, 1) == [([1], 4.0)]
    assert bushes.route_flows(1, 5) == [] and bushes.route_flows(2, 1) == []
    routes = dict((tuple(nodes), flow) for nodes, flow in bushes.route_flows(1, 2))
    assert set(routes) == {(1, 3, 2), (1, 4, 2)}
    # 10 * (1 + v / 100) = 15 * (1 + (200 - v) / 200) (links into zone 2 cost nothing)
    assert routes[1, 3, 2] == pytest.approx(20.0 / 0.175, rel=1e-12)
    assert routes[1, 3, 2] + routes[1, 4, 2] == pytest.approx(200.0, rel=1e-15)


@pytest.mark.parametrize("extra", [
    {"classes": [{"name": "car", "demand": np.full((2, 2), 5.0)}], "demand": None},
    {"preload": "free_flow_time"},
    {"vdf": "conical", "alpha": "b"},
    {"initial_volume": np.zeros(2)},
    {"select_links": {"first": [(1, 3)]}},
], ids=["classes", "preload", "conical", "initial_volume", "select_links"])
def test_options_of_the_class_assignment_are_refused(make_graph, extra):
    bpr = {"free_flow_time": 1.0, "capacity": 10.0, "b": 1.5, "power": 1.0}
    graph = make_graph([(1, 3, bpr), (3, 2, bpr)], centroids=[1, 2])
    arguments = {"demand": np.full((2, 2), 5.0), **extra}
    with pytest.raises(ValueError, match="'algorithm_b' assigns one demand with BPR costs"):
        graph.traffic_assignment([1, 2], algorithm="algorithm_b", **arguments)
    assert graph.traffic_assignment([1, 2], algorithm="bfw", **arguments)["converged"]
