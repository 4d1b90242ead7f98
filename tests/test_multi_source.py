"""Multi-source queries: multi_source_cost / _path / _all over a list of start nodes."""

import functools
import random

import pytest

import nodeweave
from reference import (CAST_PREFIX, INF, W, as_dict, build, link_map, link_weight, path_cost,
                       random_ids, random_links, search, source_query)

KINDS = ["cost", "path", "all"]
query = functools.partial(source_query, "multi")  # query(g, kind, starts, **kw)


#  1 -1-> 2 -1-> 3 -1-> 7      5 -1-> 3,  5 -2-> 6,  1 -4-> 3
LINKS = [W(1, 2, 1), W(1, 3, 4), W(2, 3, 1), W(5, 3, 1), W(5, 6, 2), W(3, 7, 1)]
FROM_1_AND_5 = ({1: 0, 5: 0, 2: 1, 3: 1, 6: 2, 7: 2},
                {1: [1], 5: [5], 2: [1, 2], 3: [5, 3], 6: [5, 6], 7: [5, 3, 7]})

# id, links, centroids, starts, arguments,
#   costs of the cost query, costs of the _all query (None: the same), paths
CASES = [
    ("nearest-start-wins", LINKS, (), [1, 5], {}, FROM_1_AND_5[0], None, FROM_1_AND_5[1]),
    ("start-order-is-irrelevant", LINKS, (), [5, 1], {}, FROM_1_AND_5[0], None, FROM_1_AND_5[1]),
    ("duplicate-starts-count-once", LINKS, (), [1, 1, 5, 1, 5], {},
     FROM_1_AND_5[0], None, FROM_1_AND_5[1]),
    ("one-start", LINKS, (), [1], {},
     {1: 0, 2: 1, 3: 2, 7: 3}, None, {1: [1], 2: [1, 2], 3: [1, 2, 3], 7: [1, 2, 3, 7]}),
    ("no-starts", LINKS, (), [], {}, {}, None, {}),
    ("no-starts-with-target", LINKS, (), [], {"target": 3}, {}, None, {}),
    ("start-reachable-from-other-start-stays-at-zero", LINKS, (), [1, 2], {},
     {1: 0, 2: 0, 3: 1, 7: 2}, None, {1: [1], 2: [2], 3: [2, 3], 7: [2, 3, 7]}),
    ("unknown-start-is-ordinary", LINKS, (), [99, 1], {},
     {99: 0, 1: 0, 2: 1, 3: 2, 7: 3}, None,
     {99: [99], 1: [1], 2: [1, 2], 3: [1, 2, 3], 7: [1, 2, 3, 7]}),
    ("target-is-start-after-smaller-id", LINKS, (), [1, 2], {"target": 2},
     {1: 0, 2: 0, 3: 4}, {2: 0}, {2: [2]}),
    ("target-is-start-before-larger-id", LINKS, (), [5, 1], {"target": 1},
     {5: 0, 1: 0}, {1: 0}, {1: [1]}),
    ("shortcut-takes-target-from-anywhere-in-list", LINKS, (), [3, 1, 3], {"target": 3},
     {3: 0, 1: 0, 2: 1}, {3: 0}, {3: [3]}),
    ("unknown-target-start-after-smaller-id", LINKS, (), [100, 1], {"target": 100},
     {100: 0, 1: 0, 2: 1, 3: 4}, {100: 0}, {100: [100]}),
    ("unknown-target-start-before-larger-id", LINKS, (), [5, 4], {"target": 4},
     {5: 0, 4: 0}, {4: 0}, {4: [4]}),
    ("target-reached-from-second-start", LINKS, (), [1, 5], {"target": 7},
     FROM_1_AND_5[0], None, FROM_1_AND_5[1]),
    ("target-stops-before-equal-cost-larger-id", LINKS, (), [1, 5], {"target": 2},
     {1: 0, 5: 0, 2: 1, 3: 1, 6: 2}, None, {1: [1], 5: [5], 2: [1, 2], 3: [5, 3], 6: [5, 6]}),
    ("cut-off-zero-expands-every-start", LINKS, (), [1, 5], {"cut_off": 0},
     {1: 0, 5: 0, 2: 1, 3: 1, 6: 2}, None, {1: [1], 5: [5], 2: [1, 2], 3: [5, 3], 6: [5, 6]}),
    ("negative-cut-off-keeps-starts", LINKS, (), [1, 5, 1], {"cut_off": -0.5},
     {1: 0, 5: 0}, None, {1: [1], 5: [5]}),
    ("centroid-start-adds-only-itself", LINKS, (5,), [1, 5], {},
     {1: 0, 5: 0, 2: 1, 3: 2, 7: 3}, None,
     {1: [1], 5: [5], 2: [1, 2], 3: [1, 2, 3], 7: [1, 2, 3, 7]}),
    ("equal-cost-from-two-starts-smaller-id-first", [W(5, 9, 1), W(2, 9, 1)], (), [5, 2], {},
     {5: 0, 2: 0, 9: 1}, None, {5: [5], 2: [2], 9: [2, 9]}),
    ("negative-id-start-comes-off-first", [W(5, 9, 1), W(-2, 9, 1)], (), [5, -2], {},
     {5: 0, -2: 0, 9: 1}, None, {5: [5], -2: [-2], 9: [-2, 9]}),
]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize(
    "links,centroids,starts,kwargs,cost_query,all_query,expected_paths",
    [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_small_graphs(kind, links, centroids, starts, kwargs, cost_query, all_query,
                      expected_paths):
    g = build(links, centroids)
    kwargs = {"weight_name": "w", **kwargs}
    costs, paths = query(g, kind, starts, **kwargs)
    if kind == "cost":
        assert costs == cost_query
    if kind == "all":
        assert costs == (cost_query if all_query is None else all_query)
    if paths is not None:
        assert paths == expected_paths


def test_starts_list_is_not_changed():
    starts = [5, 1, 5]
    g = build(LINKS)
    g.multi_source_cost(starts, weight_name="w")
    g.multi_source_path(starts, target=5)
    assert starts == [5, 1, 5]


class TestResultTypes:
    def test_cost_is_plain_dict(self):
        costs = build(LINKS).multi_source_cost([1, 5])
        assert type(costs) is dict
        assert all(type(k) is int and type(v) is float for k, v in costs.items())

    def test_path_and_all(self):
        g = build(LINKS)
        paths = g.multi_source_path([1, 5], weight_name="w")
        assert isinstance(paths, nodeweave.MapIntToListInt)
        assert type(paths[7]) is list
        both = g.multi_source_all([1, 5], weight_name="w")
        assert isinstance(both, nodeweave.dis_and_path)
        assert type(both.cost) is dict
        assert isinstance(both.paths, nodeweave.MapIntToListInt)

    def test_empty_results_are_empty_containers(self):
        g = build(LINKS)
        assert g.multi_source_cost([]) == {}
        paths = g.multi_source_path([])
        assert isinstance(paths, nodeweave.MapIntToListInt) and len(paths) == 0
        both = g.multi_source_all([])
        assert isinstance(both, nodeweave.dis_and_path)
        assert both.cost == {} and len(both.paths) == 0


class TestArguments:
    def test_keyword_call_keeps_other_defaults(self):
        g = build(LINKS)
        # default weight name: every link counts 1
        assert g.multi_source_cost([1, 2], cut_off=10.0) == {1: 0, 2: 0, 3: 1, 7: 2}
        assert g.multi_source_cost(start_nodes=[1, 5], weight_name="w") == FROM_1_AND_5[0]

    def test_positional_order(self):
        g = build(LINKS)
        # start_nodes, method, target, cut_off, weight_name
        assert g.multi_source_cost([1, 5], "Dijkstra", 6, 0, "w") == \
            {1: 0, 5: 0, 2: 1, 3: 1, 6: 2}
        assert g.multi_source_cost([1, 5], "Dijkstra", 2, INF, "w") == \
            {1: 0, 5: 0, 2: 1, 3: 1, 6: 2}
        assert as_dict(g.multi_source_path([1], "Dijkstra", -1, 1, "")) == \
            {1: [1], 2: [1, 2], 3: [1, 3], 7: [1, 3, 7]}

    def test_tuple_of_starts(self):
        g = build(LINKS)
        assert g.multi_source_cost((1, 5), weight_name="w") == FROM_1_AND_5[0]
        assert as_dict(g.multi_source_path((5, 1), weight_name="w")) == FROM_1_AND_5[1]

    @pytest.mark.parametrize("method", ["dijkstra", "DIJKSTRA", "Dijkstra ", "", "A*"])
    @pytest.mark.filterwarnings("ignore:method .* runs no search:RuntimeWarning")  # another method, on purpose
    def test_other_method_gives_empty_result(self, method):
        g = build(LINKS)
        assert g.multi_source_cost([1, 5], method) == {}
        assert len(g.multi_source_path([1, 5], method=method)) == 0
        both = g.multi_source_all([1, 5], method=method)
        assert both.cost == {} and len(both.paths) == 0

    @pytest.mark.parametrize("kind", KINDS)
    @pytest.mark.parametrize("kwargs,bad_type", [
        ({"start_nodes": 1}, "int"),
        ({"start_nodes": "15"}, "str"),
        ({"start_nodes": None}, "NoneType"),
        ({"start_nodes": [1, "5"]}, "list"),
        ({"start_nodes": [1, 5.0]}, "list"),
        ({"start_nodes": [1, 2**31]}, "list"),
        ({"start_nodes": [[1]]}, "list"),
        ({"method": 5}, "int"),
        ({"target": "5"}, "str"),
        ({"target": 5.0}, "float"),
        ({"cut_off": "inf"}, "str"),
        ({"cut_off": [1.0]}, "list"),
        ({"weight_name": 1.5}, "float"),
    ], ids=lambda v: repr(v) if isinstance(v, dict) else v)
    def test_unconvertible_argument(self, kind, kwargs, bad_type):
        g = build(LINKS)
        args = {"start_nodes": [1, 5], **kwargs}
        with pytest.raises(RuntimeError) as info:
            getattr(g, "multi_source_" + kind)(**args)
        head = str(info.value).split(" to C++")[0]
        assert head.startswith(CAST_PREFIX)
        assert f"'{bad_type}'" in head

    @pytest.mark.parametrize("first_bad", range(5))
    def test_first_unconvertible_argument_decides(self, first_bad):
        good = [[1, 5], "Dijkstra", -1, 1.0, "w"]
        bad = ["15", 2.5, None, [1.0], {"w": 1}]
        args = good[:first_bad] + bad[first_bad:]
        g = build(LINKS)
        for kind in KINDS:
            with pytest.raises(RuntimeError) as info:
                getattr(g, "multi_source_" + kind)(*args)
            head = str(info.value).split(" to C++")[0]
            assert head.startswith(CAST_PREFIX)
            assert f"'{type(bad[first_bad]).__name__}'" in head


def test_results_do_not_follow_later_edits():
    g = build(LINKS)
    costs = g.multi_source_cost([1, 5], weight_name="w")
    paths = g.multi_source_path([1, 5], weight_name="w")
    both = g.multi_source_all([1, 5], weight_name="w")
    g.remove_edge(5, 3)
    g.add_edge(1, 7, {"w": 0.5})
    g.set_centroid(2)
    assert costs == FROM_1_AND_5[0]
    assert as_dict(paths) == FROM_1_AND_5[1]
    assert (both.cost, as_dict(both.paths)) == FROM_1_AND_5
    assert g.multi_source_cost([1, 5], weight_name="w") == {1: 0, 5: 0, 3: 4, 6: 2, 7: 0.5}


def random_case(seed):
    rng = random.Random(seed)
    n = rng.randrange(2, 40)
    ids = random_ids(rng, n, 300)
    links = random_links(seed, n, rng.randrange(0, 4 * n), missing=0.2, node_ids=ids)
    centroids = rng.sample(ids, rng.randrange(0, 3)) if n > 5 else []
    starts = [rng.choice(ids + [1000, 1001]) for _ in range(rng.randrange(1, 6))]
    return rng, ids, links, centroids, starts


@pytest.mark.parametrize("seed", range(40))
def test_random_graphs_against_single_sources_and_reference(seed):
    rng, ids, links, centroids, starts = random_case(seed)
    g = build(links, centroids)

    costs = g.multi_source_cost(starts, weight_name="w")
    paths = as_dict(g.multi_source_path(starts, weight_name="w"))
    both = g.multi_source_all(starts, weight_name="w")
    assert (both.cost, as_dict(both.paths)) == (costs, paths)

    # each node costs the least of its costs from the single starts
    singles = {s: g.single_source_cost(s, weight_name="w") for s in set(starts)}
    best = {}
    for single in singles.values():
        for v, c in single.items():
            best[v] = min(c, best.get(v, INF))
    assert costs == best

    # each path comes from a start that gives the node its cost
    for v, path in paths.items():
        assert path[0] in singles and path[-1] == v
        assert singles[path[0]][v] == costs[v]
        assert path_cost(links, path, "w") == costs[v]

    # certificate: no link lowers a cost; every node but the starts has a tight in-link
    tight = set(starts)
    for u, row in link_map(links, centroids).items():
        for v, attrs in row.items():
            if u in costs:
                offer = link_weight(attrs, "w") + costs[u]
                assert costs.get(v, INF) <= offer, f"link ({u}, {v}) lowers a cost"
                if costs[v] == offer:
                    tight.add(v)
    assert tight == set(costs)

    assert (costs, paths) == search(links, starts, weight_name="w", centroids=centroids)

    for _ in range(5):
        kwargs = {"target": rng.choice(ids + starts + [-1]),
                  "cut_off": rng.choice([INF, rng.randrange(-8, 40) / 8])}
        assert g.multi_source_cost(starts, weight_name="w", **kwargs) == \
            search(links, starts, weight_name="w", centroids=centroids, shortcut=False,
                   **kwargs)[0]
        expected = search(links, starts, weight_name="w", centroids=centroids, **kwargs)
        assert as_dict(g.multi_source_path(starts, weight_name="w", **kwargs)) == expected[1]
        both = g.multi_source_all(starts, weight_name="w", **kwargs)
        assert (both.cost, as_dict(both.paths)) == expected


@pytest.mark.parametrize("seed", range(10))
def test_one_start_matches_single_source(seed):
    rng, ids, links, centroids, _ = random_case(1000 + seed)
    g = build(links, centroids)
    for s in rng.sample(ids, min(4, len(ids))):
        kwargs = {"weight_name": "w", "target": rng.choice(ids), "cut_off": rng.randrange(0, 30) / 8}
        assert g.multi_source_cost([s], **kwargs) == g.single_source_cost(s, **kwargs)
        assert as_dict(g.multi_source_path([s], **kwargs)) == \
            as_dict(g.single_source_path(s, **kwargs))
        m, s1 = g.multi_source_all([s], **kwargs), g.single_source_all(s, **kwargs)
        assert (m.cost, as_dict(m.paths)) == (s1.cost, as_dict(s1.paths))
