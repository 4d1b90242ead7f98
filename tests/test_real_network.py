"""Searches on real road networks (TNTP files), checked against SciPy's Dijkstra."""

import numpy as np
import pytest
from scipy.sparse import coo_matrix
from scipy.sparse.csgraph import dijkstra

import nodeweave
from nodeweave import tntp

WEIGHT = "free_flow_time"
COLUMNS = ("capacity", "length", WEIGHT)


class Network:
    def __init__(self, path):
        net = tntp.read_network(path)
        self.links = [(u, v, {c: attrs[c] for c in COLUMNS}) for u, v, attrs in net.links]
        self.centroids = list(range(1, net.first_thru_node))
        self.graph = nodeweave.GraphAlgorithms()
        self.graph.add_edges(self.links)
        self.graph.set_centroids(self.centroids)
        self.nodes = sorted({u for u, _, _ in self.links} | {v for _, v, _ in self.links})

        # SciPy sees only the links that a search may walk
        blocked = set(self.centroids)
        walk = [(u, v, a[WEIGHT]) for u, v, a in self.links
                if u not in blocked and v not in blocked]
        size = max(self.nodes) + 1
        rows, cols, data = zip(*walk)
        self.matrix = coo_matrix((np.array(data, dtype=float), (np.array(rows), np.array(cols))),
                                 shape=(size, size)).tocsr()
        self.weight = {(u, v): w for u, v, w in walk}
        self.in_links = {}
        for u, v, w in walk:
            self.in_links.setdefault(v, []).append((u, w))

    def scipy_costs(self, starts):
        d = dijkstra(self.matrix, directed=True, indices=list(starts), min_only=True)
        return {v: float(d[v]) for v in range(len(d)) if np.isfinite(d[v])}

    def check_path(self, path, cost, start_set):
        assert path[0] in start_set
        total = 0.0
        for u, v in zip(path, path[1:]):
            total = self.weight[(u, v)] + total
        assert total == cost


@pytest.fixture(scope="module")
def sioux_falls(network_file):
    return Network(network_file("SiouxFalls_net.tntp"))


@pytest.fixture(scope="module")
def chicago(network_file):
    return Network(network_file("ChicagoSketch_net.tntp"))


@pytest.fixture(scope="module")
def anaheim(network_file):
    return Network(network_file("Anaheim_net.tntp"))


def starts_of(net, count, seed):
    rng = np.random.default_rng(seed)
    candidates = [v for v in net.nodes if v not in set(net.centroids)]
    return [int(v) for v in rng.choice(candidates, size=count, replace=False)]


def check_single_sources(net, starts):
    g = net.graph
    for s in starts:
        expected = net.scipy_costs([s])
        costs = g.single_source_cost(s, weight_name=WEIGHT)
        assert costs == expected
        both = g.single_source_all(s, weight_name=WEIGHT)
        assert both.cost == costs
        paths = {k: list(v) for k, v in g.single_source_path(s, weight_name=WEIGHT).items()}
        assert paths == {k: list(v) for k, v in both.paths.items()}
        assert set(paths) == set(costs)
        for v, path in paths.items():
            assert path[-1] == v
            net.check_path(path, costs[v], {s})


def test_sioux_falls_every_start(sioux_falls):
    assert len(sioux_falls.links) == 76
    check_single_sources(sioux_falls, sioux_falls.nodes)


def test_chicago_sketch_some_starts(chicago):
    assert len(chicago.links) == 2950
    check_single_sources(chicago, starts_of(chicago, 20, seed=7))


def test_anaheim_with_centroids(anaheim):
    assert anaheim.centroids == list(range(1, 39))
    check_single_sources(anaheim, starts_of(anaheim, 4, seed=3))
    for c in (1, 17, 38):
        assert anaheim.graph.single_source_cost(c, weight_name=WEIGHT) == {c: 0.0}
        assert anaheim.graph.shortest_simple_paths(c, c, WEIGHT) == [[c]]


@pytest.mark.parametrize("fixture", ["sioux_falls", "chicago"])
def test_multi_source(request, fixture):
    net = request.getfixturevalue(fixture)
    starts = starts_of(net, 4, seed=11)
    expected = net.scipy_costs(starts)
    costs = net.graph.multi_source_cost(starts, weight_name=WEIGHT)
    assert costs == expected
    both = net.graph.multi_source_all(starts, weight_name=WEIGHT)
    assert both.cost == costs
    for v, path in both.paths.items():
        assert path[-1] == v
        net.check_path(list(path), costs[v], set(starts))


@pytest.mark.parametrize("fixture", ["sioux_falls", "chicago"])
def test_cut_off(request, fixture):
    net = request.getfixturevalue(fixture)
    for s in starts_of(net, 3, seed=5):
        exact = net.scipy_costs([s])
        limit = float(np.median(list(exact.values())))
        # nodes within the limit carry their least cost; the others reached over one
        # link from an expanded node carry the best such offer
        expected = {v: c for v, c in exact.items() if c <= limit}
        for v, ins in net.in_links.items():
            if v in expected:
                continue
            offers = [exact[u] + w for u, w in ins if u in exact and exact[u] <= limit]
            if offers:
                expected[v] = min(offers)
        assert net.graph.single_source_cost(s, cut_off=limit, weight_name=WEIGHT) == expected


@pytest.mark.parametrize("fixture", ["sioux_falls", "chicago"])
def test_target_and_simple_paths(request, fixture):
    net = request.getfixturevalue(fixture)
    rng = np.random.default_rng(19)
    g = net.graph
    for s in starts_of(net, 4, seed=23):
        exact = net.scipy_costs([s])
        reachable = sorted(v for v in exact if v != s)
        for t in rng.choice(reachable, size=3, replace=False):
            t = int(t)
            costs = g.single_source_cost(s, target=t, weight_name=WEIGHT)
            assert costs[t] == exact[t]
            # every node settled before the target carries its least cost
            for v, c in costs.items():
                if c < exact[t]:
                    assert c == exact[v]
            path = list(g.single_source_path(s, target=t, weight_name=WEIGHT)[t])
            net.check_path(path, exact[t], {s})
            assert path[-1] == t
            assert g.shortest_simple_paths(s, t, WEIGHT) == [path]
