"""Static user-equilibrium assignment (GraphAlgorithms.traffic_assignment): the published
equilibria of TNTP networks, two routes with a known equilibrium, the descent of Frank-Wolfe,
bad inputs, the graph left as it was, the callback and Ctrl-C."""
import math
import os
import pickle
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import nodeweave
from nodeweave import tntp
from child import SANITIZED, describe

COLUMNS = ("free_flow_time", "capacity", "b", "power", "toll", "length")
ALGORITHMS = ("msa", "fw", "cfw", "bfw", "algorithm_b")
# Generalized-cost weights and optimal objectives as the collection publishes them.
NETWORKS = [  # name, fixed cost, published optimum (None: not given)
    ("SiouxFalls", None, 42.31335287107440e5),
    ("Anaheim", None, None),
    ("ChicagoSketch", {"toll": 0.02, "length": 0.04}, 17313018.7387477),
]
# Each ChicagoSketch run takes seconds, ten times more under the sanitizers.
LONG = {"ChicagoSketch"}


def network_params(names=None):
    return [pytest.param(*case, id=case[0],
                         marks=pytest.mark.skipif(SANITIZED and case[0] in LONG, reason="long under the sanitizers"))
            for case in NETWORKS if names is None or case[0] in names]


# ---------------------------------------------------------------------------
# Independent computations


def beckmann(volume, links, fixed):
    """Sum over links of the integral of the BPR cost plus the fixed part, from 0 to the volume."""
    v = np.maximum(volume, 0.0)
    fft, cap, b, power = (links[c] for c in ("free_flow_time", "capacity", "b", "power"))
    return float(np.sum(fft * (v + b * cap / (power + 1.0) * (v / cap) ** (power + 1.0)) + fixed * v))


def bpr_time(volume, links):
    return links["free_flow_time"] * (1.0 + links["b"] * (np.maximum(volume, 0.0) / links["capacity"]) ** links["power"])


def node_balance(start, end, volume, nodes):
    """Volume in minus volume out at each node."""
    index = {n: i for i, n in enumerate(nodes)}
    balance = np.zeros(len(nodes))
    np.add.at(balance, [index[n] for n in end], volume)
    np.subtract.at(balance, [index[n] for n in start], volume)
    return balance


class Case:
    """A TNTP network, its trips and published flows, with its links in link-table order
    (ascending (start, end)) computed here from the file."""

    def __init__(self, network_file, name, fixed_cost):
        self.name = name
        self.fixed_cost = fixed_cost
        net = tntp.read_network(network_file(f"{name}_net.tntp"))
        self.zones = net.zone_ids
        self.demand = tntp.read_trips(network_file(f"{name}_trips.tntp")).matrix
        self.graph, _ = tntp.load_graph(net, weight_columns=[c for c in COLUMNS if c in net.columns])
        rows = net.first_rows()
        order = np.lexsort((net.arrays.term[rows], net.arrays.init[rows]))
        self.start = net.arrays.init[rows][order]
        self.end = net.arrays.term[rows][order]
        self.links = {c: net.arrays.column(c)[rows][order] for c in COLUMNS if c in net.columns}
        self.fixed = sum((f * self.links[c] for c, f in (fixed_cost or {}).items()), np.zeros(len(self.start)))
        flows = tntp.read_flows(network_file(f"{name}_flow.tntp"))
        row = {(u, v): i for i, (u, v) in enumerate(zip(self.start.tolist(), self.end.tolist()))}
        self.published = np.zeros(len(self.start))
        for u, v, x in zip(flows.init.tolist(), flows.term.tolist(), flows.volume.tolist()):
            self.published[row[(u, v)]] = x
        self.nodes = sorted(set(self.start.tolist()) | set(self.end.tolist()))

    def assign(self, **options):
        return self.graph.traffic_assignment(self.zones, self.demand, fixed_cost=self.fixed_cost, **options)


@pytest.fixture(scope="module")
def cases(network_file):
    loaded = {}

    def get(name, fixed_cost):
        if name not in loaded:
            loaded[name] = Case(network_file, name, fixed_cost)
        return loaded[name]

    return get


@pytest.fixture(scope="module")
def bfw_runs(cases):
    """One bi-conjugate Frank-Wolfe run to a gap of 1e-5 per network and method, shared by the
    tests."""
    runs = {}

    def get(name, fixed_cost, method="Dijkstra"):
        if (name, method) not in runs:
            case = cases(name, fixed_cost)
            runs[name, method] = (case, case.assign(algorithm="bfw", target_gap=1e-5, max_iterations=500,
                                                    method=method))
        return runs[name, method]

    return get


# ---------------------------------------------------------------------------
# The published equilibria


@pytest.mark.parametrize("method", ["Dijkstra", "CH"])
@pytest.mark.parametrize("name, fixed_cost, optimum", network_params())
def test_bfw_reaches_the_published_equilibrium(bfw_runs, name, fixed_cost, optimum, method):
    case, result = bfw_runs(name, fixed_cost, method)
    assert result["converged"] and result["gap"][-1] <= 1e-5
    assert result["iterations"] == len(result["gap"]) == len(result["objective"]) < 500
    volume = result["volume"]
    objective = beckmann(volume, case.links, case.fixed)
    published = beckmann(case.published, case.links, case.fixed)
    assert abs(objective - published) <= 1e-5 * published
    if optimum is not None:
        assert abs(published - optimum) <= 1e-10 * optimum  # this reading of the data
        assert abs(objective - optimum) <= 1e-5 * optimum
    assert np.max(np.abs(volume - case.published)) <= 0.02 * case.published.max()


@pytest.mark.parametrize("name, fixed_cost, optimum", network_params())
def test_result_is_consistent_with_its_volumes(bfw_runs, name, fixed_cost, optimum):
    """Times, costs and the objective recomputed from the returned volumes; the demand is
    conserved at every node; the gap recomputed with an all-or-nothing load of a copy of the
    graph carrying the returned costs."""
    case, result = bfw_runs(name, fixed_cost)
    volume = result["volume"]
    start, end, _ = case.graph.link_table_to_numpy()
    assert np.array_equal(start, case.start) and np.array_equal(end, case.end)
    for key in ("volume", "time", "cost", "gap", "objective"):
        assert result[key].dtype == np.float64
    assert volume.shape == result["time"].shape == result["cost"].shape == (len(case.start),)
    time_ = bpr_time(volume, case.links)
    np.testing.assert_allclose(result["time"], time_, rtol=1e-13)
    np.testing.assert_allclose(result["cost"], time_ + case.fixed, rtol=1e-13)
    assert result["objective"][-1] == pytest.approx(beckmann(volume, case.links, case.fixed), rel=1e-12)
    assert result["unreachable_pairs"] == 0 and result["unreachable_demand"] == 0.0

    zone_balance = case.demand.sum(axis=0) - case.demand.sum(axis=1)  # trips in - trips out
    expected = np.zeros(len(case.nodes))
    index = {n: i for i, n in enumerate(case.nodes)}
    for z, b in zip(case.zones, zone_balance):
        expected[index[z]] += b
    balance = node_balance(case.start, case.end, volume, case.nodes)
    np.testing.assert_allclose(balance, expected, atol=1e-8 * case.demand.sum())

    copy = pickle.loads(pickle.dumps(case.graph))
    copy.set_link_values("congested", result["cost"])
    load = copy.all_or_nothing_load(case.zones, case.zones, case.demand, weight_name="congested")
    total = float(np.dot(result["cost"], volume))
    assert (total - load["total_cost"]) / total == pytest.approx(result["gap"][-1], rel=1e-6, abs=1e-12)


@pytest.mark.parametrize("name, fixed_cost, optimum", network_params())
def test_frank_wolfe_lowers_the_objective_every_iteration(cases, name, fixed_cost, optimum):
    case = cases(name, fixed_cost)
    result = case.assign(algorithm="fw", target_gap=0.0, max_iterations=40 if name in LONG else 200)
    objective = result["objective"]
    assert len(objective) == (40 if name in LONG else 200) and not result["converged"]
    assert np.all(np.diff(objective) < 0.0)
    assert objective[-1] == pytest.approx(beckmann(result["volume"], case.links, case.fixed), rel=1e-12)


def test_msa_after_1000_iterations_on_siouxfalls(cases):
    case = cases("SiouxFalls", None)
    result = case.assign(algorithm="msa", target_gap=0.0, max_iterations=1000)
    gap = result["gap"]
    assert result["iterations"] == 1000 and not result["converged"]
    # about 9.3e-4: the averaging closes in slowly, yet steadily
    assert 0.0 < gap[-1] < 2e-3
    assert gap[-1] < gap[99] < gap[9]
    # The objective is convex and the gap bounds the distance to its minimum (which the
    # published volumes reach): f(x) - f(x*) <= gap * total cost.
    published = beckmann(case.published, case.links, case.fixed)
    bound = gap[-1] * float(np.dot(result["cost"], result["volume"]))
    assert 0.0 <= result["objective"][-1] - published <= bound


# ---------------------------------------------------------------------------
# The hierarchy method's all-or-nothing load


def random_network(seed, nodes, links, zones, centroids):
    """Links with random real free-flow times (so that no two routes cost the same) and b = 0
    (costs that do not change with volume), random demand between the first `zones` nodes, of
    which the first `centroids` are centroids."""
    rng = np.random.default_rng(seed)
    pairs = set()
    while len(pairs) < links:
        u, v = (int(x) for x in rng.integers(nodes, size=2))
        pairs.add((u, v))
    graph = nodeweave.GraphAlgorithms()
    graph.add_edges([(u, v, {"free_flow_time": float(rng.uniform(0.1, 10.0)), "capacity": 100.0,
                             "b": 0.0, "power": 4.0}) for u, v in sorted(pairs)])
    zone_ids = list(range(zones))
    if centroids:
        graph.set_centroids(zone_ids[:centroids])
    demand = rng.uniform(0.0, 10.0, (zones, zones)) * (rng.random((zones, zones)) < 0.7)
    return graph, zone_ids, demand


HIERARCHY_LOADS = [  # id, nodes, links, zones, centroids, seeds
    ("sparse", 60, 300, 8, 0, range(6)),
    ("sparse-with-centroid-zones", 60, 300, 8, 4, range(6, 18)),  # direct zone links among them
    ("larger", 400, 2000, 40, 20, range(2)),
    ("denser", 400, 6000, 40, 20, range(1)),
    ("dense", 400, 14000, 40, 20, range(1)),  # too dense to contract: a hierarchy of its core only
]


@pytest.mark.parametrize("nodes, links, zones, centroids, seeds", [c[1:] for c in HIERARCHY_LOADS],
                         ids=[c[0] for c in HIERARCHY_LOADS])
def test_hierarchy_method_loads_the_dijkstra_routes(nodes, links, zones, centroids, seeds):
    """With one iteration the volumes are the first all-or-nothing load, at free-flow costs:
    where no two routes cost the same, the hierarchy must load the routes of the Dijkstra
    loader, zone rules included."""
    for seed in seeds:
        graph, zone_ids, demand = random_network(seed, nodes, links, zones, centroids)
        runs = {method: graph.traffic_assignment(zone_ids, demand, algorithm="fw", target_gap=0.0,
                                                 max_iterations=1, method=method)
                for method in ("Dijkstra", "CH")}
        load = graph.all_or_nothing_load(zone_ids, zone_ids, demand, weight_name="free_flow_time")
        np.testing.assert_allclose(runs["CH"]["volume"], load["volume"], rtol=1e-12, atol=1e-9)
        np.testing.assert_allclose(runs["CH"]["volume"], runs["Dijkstra"]["volume"], rtol=1e-12, atol=1e-9)
        for key in ("gap", "objective"):
            np.testing.assert_allclose(runs["CH"][key], runs["Dijkstra"][key], rtol=1e-12, atol=1e-15)
        for key in ("unreachable_pairs", "unreachable_demand"):
            assert runs["CH"][key] == pytest.approx(runs["Dijkstra"][key], rel=1e-12)


# ---------------------------------------------------------------------------
# Two routes with a known equilibrium

# Zone 1 to zone 2 over node 3 (route a) or node 4 (route b); links into zone 2 cost nothing.
FREE = {"free_flow_time": 0.0, "capacity": 1.0, "b": 0.0, "power": 1.0}
T0 = 10.0 * (1.0 + 0.15 * (1800.0 / 1000.0) ** 4)
FFT1 = T0 / (1.0 + 0.15 * (1200.0 / 1500.0) ** 4)  # equal times at 1800 on route a
TWO_ROUTES = [  # id, route a (fft, capacity, b, power, toll), route b, demand, equilibrium volume on a
    ("linear", (10, 100, 1, 1, 0), (15, 200, 2, 1, 0), 200.0, 140.0),  # 10 + 0.1 v = 15 + 0.15 (200 - v)
    ("fixed cost", (10, 100, 1, 1, 5), (15, 200, 2, 1, 0), 200.0, 120.0),  # the toll moves it
    ("bpr power 4", (10, 1000, 0.15, 4, 0), (FFT1, 1500, 0.15, 4, 0), 3000.0, 1800.0),
    ("constant time", (10, 100, 1, 1, 0), (20, 100, 0.5, 0, 0), 300.0, 200.0),  # 10 + 0.1 v = 30
    ("unused route", (10, 100, 1, 1, 0), (100, 200, 2, 1, 0), 200.0, 200.0),
    ("equal routes", (5, 100, 0.15, 4, 0), (5, 100, 0.15, 4, 0), 400.0, 200.0),
]


def two_routes(make_graph, a, b):
    def attrs(p):
        fft, cap, b_, power, toll = p
        out = {"free_flow_time": fft, "capacity": cap, "b": b_, "power": power}
        if toll:
            out["toll"] = toll  # a link without the fixed-cost attribute adds nothing
        return out

    return make_graph([(1, 3, attrs(a)), (3, 2, FREE), (1, 4, attrs(b)), (4, 2, FREE)], centroids=[1, 2])


@pytest.mark.parametrize("algorithm", ALGORITHMS)
@pytest.mark.parametrize("a, b, demand, volume_a", [c[1:] for c in TWO_ROUTES], ids=[c[0] for c in TWO_ROUTES])
def test_two_routes_reach_the_analytic_equilibrium(make_graph, algorithm, a, b, demand, volume_a):
    graph = two_routes(make_graph, a, b)
    msa = algorithm == "msa"
    limit = 2000 if msa else 50
    trips = np.array([[0.0, demand], [0.0, 0.0]])
    fixed_cost = {"toll": 1.0} if a[4] or b[4] else None
    result = graph.traffic_assignment([1, 2], trips, fixed_cost=fixed_cost, algorithm=algorithm,
                                      target_gap=0.0 if msa else 1e-12, max_iterations=limit)
    # link-table order: (1, 3), (1, 4), (3, 2), (4, 2)
    v13, v14, v32, v42 = result["volume"]
    # averaging all-or-nothing loads is off by up to about demand / k after k steps
    tolerance = 2.0 * demand / limit if msa else 1e-9 * demand
    assert abs(v13 - volume_a) <= tolerance
    assert v13 == v32 and v14 == v42
    assert abs(v13 + v14 - demand) <= 1e-12 * demand
    if not msa:
        assert result["converged"] and result["iterations"] <= 3
        links = {k: np.array([p[i] for p in (a, b)], dtype=float)
                 for i, k in enumerate(("free_flow_time", "capacity", "b", "power"))}
        fixed = np.array([a[4], b[4]], dtype=float)
        expected = beckmann(np.array([volume_a, demand - volume_a]), links, fixed)
        assert result["objective"][-1] == pytest.approx(expected, rel=1e-9)


def test_first_iteration_by_hand(make_graph):
    """All 200 trips on route a (cost 30 there, 15 on route b): total cost 6000, all-or-nothing
    3000, gap 0.5, objective 10 * 200 + 0.1 * 200 ** 2 / 2 = 4000."""
    graph = two_routes(make_graph, (10, 100, 1, 1, 0), (15, 200, 2, 1, 0))
    for algorithm in ALGORITHMS:
        result = graph.traffic_assignment([1, 2], [[0, 200], [0, 0]], algorithm=algorithm, max_iterations=1)
        assert result["gap"].tolist() == [0.5] and result["objective"].tolist() == [pytest.approx(4000.0)]
        assert result["volume"].tolist() == [200.0, 0.0, 200.0, 0.0]
        assert result["time"].tolist() == [30.0, 15.0, 0.0, 0.0] == result["cost"].tolist()
        assert result["iterations"] == 1 and result["converged"] is False


@pytest.mark.parametrize("algorithm", ["bfw", "algorithm_b"])
def test_no_demand_converges_at_once(make_graph, algorithm):
    graph = two_routes(make_graph, (10, 100, 1, 1, 0), (15, 200, 2, 1, 0))
    result = graph.traffic_assignment([1, 2], np.zeros((2, 2)), algorithm=algorithm)
    assert result["iterations"] == 1 and result["converged"] is True
    assert result["gap"].tolist() == [0.0] and result["objective"].tolist() == [0.0]
    assert result["volume"].tolist() == [0.0] * 4
    assert result["time"].tolist() == [10.0, 15.0, 0.0, 0.0]


@pytest.mark.parametrize("algorithm", ["bfw", "algorithm_b"])
def test_demand_without_route_is_reported_and_left_out(make_graph, algorithm):
    graph = two_routes(make_graph, (10, 100, 1, 1, 0), (15, 200, 2, 1, 0))
    graph.add_edge(5, 6, {"free_flow_time": 1.0, "capacity": 1.0, "b": 0.0, "power": 1.0})
    trips = np.zeros((3, 3))
    trips[0, 1], trips[0, 2], trips[2, 0] = 200.0, 7.0, 3.0  # zone 5 is cut off from 1 and 2
    result = graph.traffic_assignment([1, 2, 5], trips, target_gap=1e-12, algorithm=algorithm)
    assert result["unreachable_pairs"] == 2 and result["unreachable_demand"] == 10.0
    assert result["volume"][0] == pytest.approx(140.0)  # the rest as in the linear case


# ---------------------------------------------------------------------------
# Bad inputs

BASE_LINKS = {
    (1, 3): {"free_flow_time": 10.0, "capacity": 100.0, "b": 1.0, "power": 1.0, "toll": 5.0},
    (3, 2): dict(FREE),
    (1, 4): {"free_flow_time": 15.0, "capacity": 200.0, "b": 2.0, "power": 1.0, "toll": 0.0},
    (4, 2): dict(FREE),
}
DROP = object()
BAD_INPUTS = [  # id, link changes {(u, v): {name: value or DROP}}, arguments, error, message
    ("demand shape", {}, {"demand": np.zeros((3, 3))}, ValueError,
     "argument 'demand': the shape must be (2, 2) (zones x zones), not (3, 3)"),
    ("demand 1-d", {}, {"demand": np.zeros(4)}, ValueError, "not (4,)"),
    ("negative demand", {}, {"demand": [[0, -1], [0, 0]]}, ValueError, "demand[0, 1] (from 1 to 2) is -1"),
    ("NaN demand", {}, {"demand": [[0, 1], [math.nan, 0]]}, ValueError, "demand[1, 0] (from 2 to 1) is nan"),
    ("infinite demand", {}, {"demand": [[0, math.inf], [0, 0]]}, ValueError, "is inf"),
    ("unknown zone", {}, {"zones": [1, 99]}, ValueError, "zone 99 is not a node of the graph"),
    ("unknown zone before bad demand", {}, {"zones": [99, 2], "demand": [[0, -1], [0, 0]]}, ValueError,
     "zone 99"),
    # a repeated zone would give one zone two rows and two columns of the demand
    ("zone listed twice", {}, {"zones": [1, 2, 1], "demand": np.ones((3, 3))}, ValueError,
     "zone 1 is listed twice in zones"),
    ("zone listed twice in a row", {}, {"zones": [2, 2], "demand": np.zeros((2, 2))}, ValueError,
     "zone 2 is listed twice in zones"),
    ("road node listed twice", {}, {"zones": [1, 3, 2, 3], "demand": np.ones((4, 4))}, ValueError,
     "zone 3 is listed twice in zones"),
    ("zone listed twice, method CH", {}, {"zones": [2, 1, 2], "demand": np.ones((3, 3)), "method": "CH"},
     ValueError, "zone 2 is listed twice in zones"),
    ("repeated zone before unknown zone", {}, {"zones": [1, 1, 99], "demand": np.ones((3, 3))}, ValueError,
     "zone 1 is listed twice"),
    ("repeated zone before bad demand", {}, {"zones": [1, 1], "demand": [[0, -1], [0, 0]]}, ValueError,
     "zone 1 is listed twice"),
    ("missing attribute", {}, {"capacity": "cap"}, ValueError, "link (1, 3) has no attribute 'cap' (capacity)"),
    ("attribute missing on one link", {(3, 2): {"b": DROP}}, {}, ValueError,
     "link (3, 2) has no attribute 'b' (b)"),
    ("missing before bad value", {(1, 3): {"capacity": 0.0}, (4, 2): {"power": DROP}}, {}, ValueError,
     "link (4, 2) has no attribute 'power'"),
    ("zero capacity", {(1, 4): {"capacity": 0.0}}, {}, ValueError,
     "link (1, 4): capacity 'capacity' must be positive, got 0"),
    ("negative capacity", {(3, 2): {"capacity": -5.0}}, {}, ValueError, "link (3, 2): capacity 'capacity' must be positive"),
    ("NaN capacity", {(3, 2): {"capacity": math.nan}}, {}, ValueError, "link (3, 2): capacity 'capacity' must be a finite number"),
    ("negative free-flow time", {(1, 3): {"free_flow_time": -1.0}}, {}, ValueError,
     "link (1, 3): free-flow time 'free_flow_time' must not be negative, got -1"),
    ("negative b", {(4, 2): {"b": -0.15}}, {}, ValueError, "link (4, 2): b 'b' must not be negative"),
    ("negative power", {(1, 4): {"power": -4.0}}, {}, ValueError, "link (1, 4): power 'power' must not be negative"),
    ("first link in link-table order", {(4, 2): {"b": -1.0}, (1, 4): {"capacity": 0.0}}, {}, ValueError,
     "link (1, 4): capacity"),
    ("renamed attribute", {(1, 3): {"fft": 10.0}, (3, 2): {"fft": 0.0}, (1, 4): {"fft": -2.0}, (4, 2): {"fft": 0.0}},
     {"free_flow_time": "fft"}, ValueError, "link (1, 4): free-flow time 'fft' must not be negative, got -2"),
    ("negative fixed cost", {}, {"fixed_cost": {"toll": -1.0}}, ValueError,
     "link (1, 3): fixed cost -1 * 'toll' must not be negative, got -5"),
    ("unknown fixed-cost attribute", {}, {"fixed_cost": {"tol": 0.02}}, ValueError,
     "no link has the attribute 'tol' of fixed_cost"),
    ("unknown algorithm", {}, {"algorithm": "newton"}, ValueError,
     "algorithm must be one of 'bfw', 'cfw', 'fw', 'msa', 'algorithm_b', not 'newton'"),
    ("negative target gap", {}, {"target_gap": -1e-4}, ValueError, "target_gap must be a number >= 0"),
    ("NaN target gap", {}, {"target_gap": math.nan}, ValueError, "target_gap must be a number >= 0, got nan"),
    ("no iterations", {}, {"max_iterations": 0}, ValueError, "max_iterations must be at least 1, got 0"),
    ("unknown method", {}, {"method": "ch"}, ValueError, "method must be 'Dijkstra' or 'CH', not 'ch'"),
    ("method not text", {}, {"method": 1}, TypeError, "argument 'method'"),
    ("zones not ids", {}, {"zones": ["a", "b"]}, TypeError, "argument 'zones'"),
    ("demand not numbers", {}, {"demand": [["a", "b"], ["c", "d"]]}, TypeError, "argument 'demand'"),
    ("attribute name not text", {}, {"capacity": 3}, TypeError, "argument 'capacity'"),
    ("fixed cost not a dict", {}, {"fixed_cost": [("toll", 1.0)]}, TypeError, "argument 'fixed_cost'"),
    ("fixed cost factor not a number", {}, {"fixed_cost": {"toll": "x"}}, TypeError, "argument 'fixed_cost'"),
    ("algorithm not text", {}, {"algorithm": None}, TypeError, "argument 'algorithm'"),
    ("callback not callable", {}, {"callback": 5}, TypeError, "argument 'callback'"),
    ("type errors before value errors", {}, {"zones": [1, 99], "num_thread": "x"}, TypeError,
     "argument 'num_thread'"),
]


def changed_links(changes):
    links = {k: dict(v) for k, v in BASE_LINKS.items()}
    for key, update in changes.items():
        for name, value in update.items():
            if value is DROP:
                del links[key][name]
            else:
                links[key][name] = value
    return links


@pytest.mark.parametrize("changes, arguments, error, message", [c[1:] for c in BAD_INPUTS],
                         ids=[c[0] for c in BAD_INPUTS])
def test_bad_inputs_raise_and_change_nothing(make_graph, changes, arguments, error, message):
    graph = make_graph([(u, v, attrs) for (u, v), attrs in changed_links(changes).items()], centroids=[1, 2])
    before = pickle.dumps(graph)
    calls = []
    kwargs = {"zones": [1, 2], "demand": [[0, 200], [0, 0]], "callback": lambda *a: calls.append(a)}
    kwargs.update(arguments)
    with pytest.raises(error) as caught:
        graph.traffic_assignment(**kwargs)
    assert message in str(caught.value)
    assert calls == []
    assert pickle.dumps(graph) == before


# ---------------------------------------------------------------------------
# The graph left as it was; the callback


def test_graph_unchanged_by_a_run(cases):
    case = cases("SiouxFalls", None)
    graph = case.graph
    names = list(COLUMNS)
    before = pickle.dumps(graph)
    _, _, values = graph.link_table_to_numpy(names)
    skim = graph.cost_matrix_to_numpy(case.zones, case.zones, weight_name="free_flow_time")
    result = case.assign(target_gap=1e-4)
    assert result["converged"]
    assert pickle.dumps(graph) == before
    _, _, after = graph.link_table_to_numpy(names)
    for name in names:
        assert np.array_equal(after[name], values[name], equal_nan=True)
    # searches on the graph's own attributes see no congested cost
    assert np.array_equal(graph.cost_matrix_to_numpy(case.zones, case.zones, weight_name="free_flow_time"), skim)
    with pytest.raises(ValueError):  # nothing written under another name either
        graph.traffic_assignment(case.zones, case.demand, capacity="volume")


@pytest.mark.parametrize("algorithm", ["bfw", "algorithm_b"])
def test_callback_sees_every_iteration(cases, algorithm):
    case = cases("SiouxFalls", None)
    seen = []
    result = case.assign(algorithm=algorithm, target_gap=1e-4, callback=lambda *args: seen.append(args))
    assert [k for k, _, _ in seen] == list(range(1, result["iterations"] + 1))
    assert [g for _, g, _ in seen] == result["gap"].tolist()
    assert [f for _, _, f in seen] == result["objective"].tolist()
    assert all(type(g) is float and type(f) is float for _, g, f in seen)
    assert seen[-1][1] <= 1e-4 < seen[-2][1]


def test_edits_from_the_callback_leave_the_run_alone(cases):
    """The run goes on with the links and the demand it started with."""
    case = cases("SiouxFalls", None)
    expected = case.assign(target_gap=1e-4)
    graph = pickle.loads(pickle.dumps(case.graph))
    demand = case.demand.copy()

    def edit(iteration, gap, objective):
        if iteration == 2:
            graph.add_edge(1, 24, {"free_flow_time": 0.0, "capacity": 1e9, "b": 0.0, "power": 1.0})
            graph.set_link_values("capacity", np.ones(len(graph.link_table_to_numpy()[0])))
            demand[:] = 0.0

    result = graph.traffic_assignment(case.zones, demand, callback=edit, target_gap=1e-4)
    for key in ("volume", "time", "cost", "gap", "objective"):
        assert np.array_equal(result[key], expected[key]), key


@pytest.mark.parametrize("algorithm", ["bfw", "algorithm_b"])
def test_exception_in_the_callback_propagates(cases, algorithm):
    case = cases("SiouxFalls", None)
    before = pickle.dumps(case.graph)
    calls = []

    class Stop(Exception):
        pass

    def callback(iteration, gap, objective):
        calls.append(iteration)
        if iteration == 3:
            raise Stop("enough")

    with pytest.raises(Stop, match="enough"):
        case.assign(algorithm=algorithm, target_gap=0.0, max_iterations=100, callback=callback)
    assert calls == [1, 2, 3]
    assert pickle.dumps(case.graph) == before


def test_same_result_with_more_workers(cases):
    case = cases("Anaheim", None)
    one = case.assign(target_gap=1e-4, num_thread=1)
    again = case.assign(target_gap=1e-4, num_thread=1)
    two = case.assign(target_gap=1e-4, num_thread=2)
    for key in ("volume", "gap", "objective"):
        assert np.array_equal(one[key], again[key])
    # other workers load with other rounding, so the runs part slightly
    assert two["converged"] and two["objective"][-1] == pytest.approx(one["objective"][-1], rel=1e-5)
    assert np.max(np.abs(two["volume"] - one["volume"])) <= 0.01 * one["volume"].max()


# ---------------------------------------------------------------------------
# Ctrl-C

INTERRUPTED_RUN = """
import pickle, signal, sys, time
signal.signal(signal.SIGINT, signal.default_int_handler)  # even where the parent ignores SIGINT
import numpy as np
from nodeweave import tntp

name = sys.argv[1]
net = tntp.read_network(name + "_net.tntp")
demand = tntp.read_trips(name + "_trips.tntp").matrix
graph, _ = tntp.load_graph(net, weight_columns=["free_flow_time", "capacity", "b", "power", "toll", "length"])
before = pickle.dumps(graph)
print("running", flush=True)
try:
    graph.traffic_assignment(net.zone_ids, demand, algorithm="fw", target_gap=0.0, max_iterations=10**8)
except KeyboardInterrupt:
    print("interrupted", flush=True)
else:
    print("finished", flush=True)
print("unchanged" if pickle.dumps(graph) == before else "changed", flush=True)
result = graph.traffic_assignment(net.zone_ids, demand, max_iterations=2)
print("runs again", result["iterations"], flush=True)
"""


def interrupt_child(script, *args, delay, networks=None):
    """Runs `script` in a child interpreter and sends it SIGINT `delay` s after it prints
    "running"; returns the finished process (stdout after "running"), and the seconds from the
    signal to the child's next line of output."""
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.dirname(nodeweave.__file__)] + [p for p in sys.path if p]))
    if networks is not None:
        environment["NODEWEAVE_NETWORKS"] = str(networks)
    with subprocess.Popen([sys.executable, "-c", textwrap.dedent(script), *args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, env=environment) as child:
        stopper = threading.Timer(300, child.kill)  # a child that the signal did not stop
        stopper.start()
        try:
            assert child.stdout.readline() == "running\n", child.stderr.read()
            time.sleep(delay)
            child.send_signal(signal.SIGINT)
            sent = time.monotonic()
            line = child.stdout.readline()
            waited = time.monotonic() - sent
            # The rest through the same buffered stream: communicate() would read the pipe
            # underneath it and lose what readline() has buffered.
            stdout = child.stdout.read()
            stderr = child.stderr.read()
        finally:
            stopper.cancel()
            if child.poll() is None:
                child.kill()
    return subprocess.CompletedProcess(child.args, child.returncode, line + stdout, stderr), waited


def test_ctrl_c_stops_a_long_run(network_file):
    # Frank-Wolfe to a gap of 0 runs for hours; the interrupt comes a second after it starts.
    name = "Anaheim" if SANITIZED else "ChicagoSketch"
    folder = network_file(f"{name}_net.tntp").parent
    result, _ = interrupt_child(INTERRUPTED_RUN, name, delay=1.0, networks=folder)
    assert result.returncode == 0, describe(result)
    assert result.stdout.splitlines() == ["interrupted", "unchanged", "runs again 2"], describe(result)


# An iteration on a 500 x 500 grid from 400 zones takes over 30 s (two all-or-nothing loads);
# the interrupt must stop the load itself within seconds, not wait for the iteration's end.
INTERRUPTED_LOAD = """
import signal, sys
signal.signal(signal.SIGINT, signal.default_int_handler)  # even where the parent ignores SIGINT
import numpy as np
import nodeweave

side = 500
node = np.arange(side * side, dtype=np.int64).reshape(side, side)
start = np.concatenate([node[:, :-1].ravel(), node[:, 1:].ravel(), node[:-1, :].ravel(), node[1:, :].ravel()])
end = np.concatenate([node[:, 1:].ravel(), node[:, :-1].ravel(), node[1:, :].ravel(), node[:-1, :].ravel()])
count = len(start)
graph = nodeweave.GraphAlgorithms()
graph.add_edges_from_numpy(start, end, {
    "free_flow_time": 1.0 + (np.arange(count) % 7) / 10.0, "capacity": np.full(count, 500.0),
    "b": np.full(count, 0.15), "power": np.full(count, 4.0)})
zones = node[::25, ::25].ravel().tolist()
demand = np.ones((len(zones), len(zones)))
reported = []
print("running", flush=True)
try:
    graph.traffic_assignment(zones, demand, callback=lambda *item: reported.append(item), method=sys.argv[1],
                             algorithm=sys.argv[2])
except KeyboardInterrupt:
    print("interrupted after", len(reported), "iterations", flush=True)
else:
    print("finished", flush=True)
"""


@pytest.mark.parametrize("method, algorithm", [
    ("Dijkstra", "bfw"),
    ("CH", "bfw"),  # the interrupt comes while it contracts
    ("Dijkstra", "algorithm_b"),  # ... while it builds the first bushes
])
def test_ctrl_c_stops_an_iteration_midway(method, algorithm):
    result, waited = interrupt_child(INTERRUPTED_LOAD, method, algorithm, delay=0.5)
    assert result.returncode == 0, describe(result)
    assert result.stdout == "interrupted after 0 iterations\n", describe(result)
    assert waited < 5.0, "the interrupt waited %.1f s for the iteration" % waited
