"""Single-source queries: single_source_cost / _path / _all."""

import copy
import functools
import math
import random

import pytest

import nodeweave
from reference import (CAST_PREFIX, INF, W, as_dict, build, link_map, link_weight, path_cost,
                       random_ids, random_links, search, source_query, unit)

KINDS = ["cost", "path", "all"]
query = functools.partial(source_query, "single")  # query(g, kind, start, **kw)


CHAIN = unit((1, 2), (2, 3), (3, 4), (4, 5))
FORK = unit((1, 2), (1, 3), (2, 4), (3, 5))
BIG = 2**31 - 1
SMALL = -(2**31)

# id, links, centroids, start, query arguments, expected costs, expected paths
CASES = [
    ("cut-off-exactly-at-node", CHAIN, (), 1, {"cut_off": 2},
     {1: 0, 2: 1, 3: 2, 4: 3}, {1: [1], 2: [1, 2], 3: [1, 2, 3], 4: [1, 2, 3, 4]}),
    ("cut-off-between-costs", CHAIN, (), 1, {"cut_off": 1.5},
     {1: 0, 2: 1, 3: 2}, {1: [1], 2: [1, 2], 3: [1, 2, 3]}),
    ("cut-off-zero-keeps-neighbours", CHAIN, (), 1, {"cut_off": 0.0},
     {1: 0, 2: 1}, {1: [1], 2: [1, 2]}),
    ("negative-cut-off-keeps-start-only", CHAIN, (), 1, {"cut_off": -1},
     {1: 0}, {1: [1]}),
    ("nan-cut-off-limits-nothing", CHAIN, (), 1, {"cut_off": math.nan},
     {1: 0, 2: 1, 3: 2, 4: 3, 5: 4},
     {1: [1], 2: [1, 2], 3: [1, 2, 3], 4: [1, 2, 3, 4], 5: [1, 2, 3, 4, 5]}),
    ("cut-off-zero-expands-zero-cost-nodes",
     [W(1, 2, 0), W(2, 3, 0), W(3, 4, 1), W(4, 5, 1)], (), 1, {"cut_off": 0, "weight_name": "w"},
     {1: 0, 2: 0, 3: 0, 4: 1}, {1: [1], 2: [1, 2], 3: [1, 2, 3], 4: [1, 2, 3, 4]}),
    ("node-over-cut-off-listed-not-expanded",
     [W(1, 2, 0.5), W(1, 3, 7), W(3, 4, 1)], (), 1, {"cut_off": 1, "weight_name": "w"},
     {1: 0, 2: 0.5, 3: 7}, {1: [1], 2: [1, 2], 3: [1, 3]}),
    ("target-stops-with-tentative-costs",
     [W(1, 2, 1), W(1, 3, 5), W(2, 4, 1)], (), 1, {"target": 2, "weight_name": "w"},
     {1: 0, 2: 1, 3: 5}, {1: [1], 2: [1, 2], 3: [1, 3]}),
    ("target-is-start", CHAIN, (), 1, {"target": 1}, {1: 0}, {1: [1]}),
    ("target-unreachable-runs-to-the-end", CHAIN, (), 3, {"target": 1},
     {3: 0, 4: 1, 5: 2}, {3: [3], 4: [3, 4], 5: [3, 4, 5]}),
    ("target-not-in-graph", CHAIN, (), 4, {"target": 99}, {4: 0, 5: 1}, {4: [4], 5: [4, 5]}),
    ("target-after-equal-cost-smaller-id", FORK, (), 1, {"target": 3},
     {1: 0, 2: 1, 3: 1, 4: 2}, {1: [1], 2: [1, 2], 3: [1, 3], 4: [1, 2, 4]}),
    ("target-before-equal-cost-larger-id", FORK, (), 1, {"target": 2},
     {1: 0, 2: 1, 3: 1}, {1: [1], 2: [1, 2], 3: [1, 3]}),
    ("target-beyond-cut-off", CHAIN, (), 1, {"target": 4, "cut_off": 1},
     {1: 0, 2: 1, 3: 2}, {1: [1], 2: [1, 2], 3: [1, 2, 3]}),
    ("node-minus-one-stops-default-search", unit((0, -1), (-1, 5)), (), 0, {},
     {0: 0, -1: 1}, {0: [0], -1: [0, -1]}),
    ("start-minus-one-is-its-own-target", unit((-1, 2), (2, 3)), (), -1, {},
     {-1: 0}, {-1: [-1]}),
    ("explicit-target-frees-node-minus-one", unit((0, -1), (-1, 5)), (), 0, {"target": 7},
     {0: 0, -1: 1, 5: 2}, {0: [0], -1: [0, -1], 5: [0, -1, 5]}),
    ("start-not-in-graph", CHAIN, (), 42, {}, {42: 0}, {42: [42]}),
    ("start-without-outgoing-links", CHAIN, (), 5, {}, {5: 0}, {5: [5]}),
    ("detour-beats-direct-link", [W(1, 3, 9), W(1, 2, 1), W(2, 3, 1)], (), 1, {"weight_name": "w"},
     {1: 0, 2: 1, 3: 2}, {1: [1], 2: [1, 2], 3: [1, 2, 3]}),
    ("improvement-replaces-path",
     [W(1, 4, 10), W(1, 2, 1), W(2, 3, 1), W(3, 4, 1), W(4, 5, 1)], (), 1, {"weight_name": "w"},
     {1: 0, 2: 1, 3: 2, 4: 3, 5: 4},
     {1: [1], 2: [1, 2], 3: [1, 2, 3], 4: [1, 2, 3, 4], 5: [1, 2, 3, 4, 5]}),
    ("cycles-and-self-loops",
     [W(1, 1, 0), W(1, 2, 1), W(2, 1, 1), W(2, 2, 3), W(2, 3, 2)], (), 1, {"weight_name": "w"},
     {1: 0, 2: 1, 3: 3}, {1: [1], 2: [1, 2], 3: [1, 2, 3]}),
    ("negative-ids", [W(-3, -2, 1), W(-2, 4, 1), W(-3, 4, 5)], (), -3, {"weight_name": "w"},
     {-3: 0, -2: 1, 4: 2}, {-3: [-3], -2: [-3, -2], 4: [-3, -2, 4]}),
    ("int32-extreme-ids", [W(BIG, SMALL, 1), W(SMALL, 0, 2)], (), BIG, {"weight_name": "w"},
     {BIG: 0, SMALL: 1, 0: 3}, {BIG: [BIG], SMALL: [BIG, SMALL], 0: [BIG, SMALL, 0]}),
    ("centroid-start-reaches-only-itself", unit((1, 2), (2, 3)), (1,), 1, {}, {1: 0}, {1: [1]}),
    ("centroid-is-not-passed-through", unit((1, 2), (2, 3), (1, 4), (4, 3)), (2,), 1, {},
     {1: 0, 4: 1, 3: 2}, {1: [1], 4: [1, 4], 3: [1, 4, 3]}),
    ("centroid-target-is-never-reached", unit((1, 2), (1, 3)), (2,), 1, {"target": 2},
     {1: 0, 3: 1}, {1: [1], 3: [1, 3]}),
    ("dyadic-weights-add-exactly",
     [W(1, 2, 0.25), W(2, 3, 0.125), W(1, 3, 0.5)], (), 1, {"weight_name": "w"},
     {1: 0, 2: 0.25, 3: 0.375}, {1: [1], 2: [1, 2], 3: [1, 2, 3]}),
]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize(
    "links,centroids,start,kwargs,expected_costs,expected_paths",
    [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_small_graphs(kind, links, centroids, start, kwargs, expected_costs, expected_paths):
    g = build(links, centroids)
    costs, paths = query(g, kind, start, **kwargs)
    if costs is not None:
        assert costs == expected_costs
        assert all(type(c) is float for c in costs.values())
    if paths is not None:
        assert paths == expected_paths


class TestResultTypes:
    def test_cost_is_plain_dict(self):
        costs = build(CHAIN).single_source_cost(1)
        assert type(costs) is dict
        assert all(type(k) is int and type(v) is float for k, v in costs.items())

    def test_path_is_map_of_lists(self):
        paths = build(CHAIN).single_source_path(1)
        assert isinstance(paths, nodeweave.MapIntToListInt)
        assert len(paths) == 5
        assert type(paths[3]) is list
        assert paths[3] == [1, 2, 3]

    def test_all_is_record_of_both(self):
        result = build(CHAIN).single_source_all(1)
        assert isinstance(result, nodeweave.dis_and_path)
        assert type(result.cost) is dict
        assert isinstance(result.paths, nodeweave.MapIntToListInt)
        assert result.cost == {1: 0.0, 2: 1.0, 3: 2.0, 4: 3.0, 5: 4.0}
        assert as_dict(result.paths)[5] == [1, 2, 3, 4, 5]

    def test_paths_are_independent_lists(self):
        paths = build(CHAIN).single_source_path(1)
        got = paths[4]
        got.append(99)
        assert paths[4] == [1, 2, 3, 4]
        assert paths[3] == [1, 2, 3]


class TestArguments:
    def test_keyword_call_keeps_other_defaults(self):
        g = build([W(1, 2, 3), W(2, 3, 3), W(1, 3, 9)])
        assert g.single_source_cost(start=1, weight_name="w") == {1: 0, 2: 3, 3: 6}
        assert as_dict(g.single_source_path(weight_name="w", start=1))[3] == [1, 2, 3]
        assert g.single_source_all(1, cut_off=2.0).cost == {1: 0, 2: 1, 3: 1}

    def test_positional_order(self):
        g = build([W(1, 2, 3), W(2, 3, 3), W(3, 4, 3)])
        # start, method, target, cut_off, weight_name
        assert g.single_source_cost(1, "Dijkstra", 9, 3, "w") == {1: 0, 2: 3, 3: 6}
        assert g.single_source_cost(1, "Dijkstra", 3, INF, "w") == {1: 0, 2: 3, 3: 6}
        assert as_dict(g.single_source_path(1, "Dijkstra", -1, 0, "")) == {1: [1], 2: [1, 2]}

    def test_unknown_keyword_is_refused(self):
        with pytest.raises(TypeError):
            build(CHAIN).single_source_cost(1, weight="w")

    @pytest.mark.parametrize("method", ["dijkstra", "DIJKSTRA", "Dijkstra ", " Dijkstra", "",
                                        "Dijkstr", "BellmanFord", "Dijkstra\x00"])
    @pytest.mark.filterwarnings("ignore:method .* runs no search:RuntimeWarning")  # another method, on purpose
    def test_other_method_gives_empty_result(self, method):
        g = build(CHAIN)
        assert g.single_source_cost(1, method=method) == {}
        assert len(g.single_source_path(1, method=method)) == 0
        result = g.single_source_all(1, method)
        assert result.cost == {}
        assert len(result.paths) == 0

    @pytest.mark.parametrize("kind", KINDS)
    @pytest.mark.parametrize("kwargs,bad_type", [
        ({"start": "1"}, "str"),
        ({"start": 1.0}, "float"),
        ({"start": None}, "NoneType"),
        ({"start": [1]}, "list"),
        ({"start": 2**31}, "int"),
        ({"method": 5}, "int"),
        ({"method": None}, "NoneType"),
        ({"target": "3"}, "str"),
        ({"target": 3.0}, "float"),
        ({"target": -(2**31) - 1}, "int"),
        ({"cut_off": "1"}, "str"),
        ({"cut_off": None}, "NoneType"),
        ({"weight_name": 5}, "int"),
        ({"weight_name": None}, "NoneType"),
    ], ids=lambda v: repr(v) if isinstance(v, dict) else v)
    def test_unconvertible_argument(self, kind, kwargs, bad_type):
        g = build(CHAIN)
        args = {"start": 1, **kwargs}
        with pytest.raises(RuntimeError) as info:
            getattr(g, "single_source_" + kind)(**args)
        assert str(info.value).startswith(CAST_PREFIX)
        assert f"'{bad_type}'" in str(info.value).split(" to C++")[0]

    @pytest.mark.parametrize("first_bad", range(5))
    def test_first_unconvertible_argument_decides(self, first_bad):
        good = [1, "Dijkstra", -1, 1.0, "w"]
        bad = ["x", 2.5, None, [1.0], {"w": 1}]
        args = good[:first_bad] + bad[first_bad:]
        g = build(CHAIN)
        for kind in KINDS:
            with pytest.raises(RuntimeError) as info:
                getattr(g, "single_source_" + kind)(*args)
            head = str(info.value).split(" to C++")[0]
            assert head.startswith(CAST_PREFIX)
            assert f"'{type(bad[first_bad]).__name__}'" in head

    def test_conversion_error_wins_over_method_name(self):
        g = build(CHAIN)
        with pytest.raises(RuntimeError):
            g.single_source_cost(1, method="nope", cut_off=None)

    def test_integer_like_arguments(self):
        g = build(CHAIN)
        assert g.single_source_cost(True, target=3, cut_off=1) == {1: 0, 2: 1, 3: 2}
        assert g.single_source_cost(2, cut_off=True) == {2: 0, 3: 1, 4: 2}


class TestEdits:
    BASE = [W(1, 2, 1), W(2, 3, 1), W(3, 4, 1), W(1, 4, 5)]

    def test_results_do_not_follow_later_edits(self):
        g = build(self.BASE)
        costs = g.single_source_cost(1, weight_name="w")
        paths = g.single_source_path(1, weight_name="w")
        both = g.single_source_all(1, weight_name="w")
        saved_costs = copy.deepcopy(costs)
        saved_paths = as_dict(paths)

        g.remove_edge(2, 3)
        g.add_edge(1, 3, {"w": 0.5})
        g.add_edge(4, 6, {"w": 1})
        g.set_centroid(2)

        assert costs == saved_costs
        assert as_dict(paths) == saved_paths
        assert both.cost == saved_costs
        assert as_dict(both.paths) == saved_paths

    @pytest.mark.parametrize("edit,expected_costs,expected_path_to_4", [
        (lambda g: g.remove_edge(2, 3), {1: 0, 2: 1, 4: 5}, [1, 4]),
        (lambda g: g.remove_edges([(1, 2), (1, 4)]), {1: 0}, None),
        (lambda g: g.set_centroid(2), {1: 0, 4: 5}, [1, 4]),
        (lambda g: g.set_centroids([4]), {1: 0, 2: 1, 3: 2}, None),
        (lambda g: g.add_edge(1, 3, {"w": 0.5}), {1: 0, 2: 1, 3: 0.5, 4: 1.5}, [1, 3, 4]),
        (lambda g: g.add_edges([(4, 7, {"w": 2}), (7, 8)]), {1: 0, 2: 1, 3: 2, 4: 3, 7: 5, 8: 6},
         [1, 2, 3, 4]),
        (lambda g: (g.remove_edge(2, 3), g.add_edge(2, 3, {"w": 0.25})),
         {1: 0, 2: 1, 3: 1.25, 4: 2.25}, [1, 2, 3, 4]),
        (lambda g: g.add_edge(1, 4, {"w": 0.5}), {1: 0, 2: 1, 3: 2, 4: 3}, [1, 2, 3, 4]),
        (lambda g: g.remove_edge(4, 1), {1: 0, 2: 1, 3: 2, 4: 3}, [1, 2, 3, 4]),
    ], ids=["remove-link", "remove-links", "mark-centroid", "mark-centroids", "add-link",
            "add-links", "re-add-with-new-weight", "repeat-link-ignored", "remove-missing-link"])
    def test_next_search_sees_edit(self, edit, expected_costs, expected_path_to_4):
        g = build(self.BASE)
        assert g.single_source_cost(1, weight_name="w") == {1: 0, 2: 1, 3: 2, 4: 3}
        assert as_dict(g.single_source_path(1, weight_name="w"))[4] == [1, 2, 3, 4]
        edit(g)
        assert g.single_source_cost(1, weight_name="w") == expected_costs
        paths = as_dict(g.single_source_path(1, weight_name="w"))
        assert paths.get(4) == expected_path_to_4
        both = g.single_source_all(1, weight_name="w")
        assert both.cost == expected_costs
        assert as_dict(both.paths) == paths

    def test_weight_name_switch_between_searches(self):
        g = build([(1, 2, {"a": 1, "b": 5}), (2, 3, {"a": 1, "b": 5}), (1, 3, {"a": 5, "b": 1})])
        assert g.single_source_cost(1, weight_name="a") == {1: 0, 2: 1, 3: 2}
        assert g.single_source_cost(1, weight_name="b") == {1: 0, 2: 5, 3: 1}
        assert g.single_source_cost(1) == {1: 0, 2: 1, 3: 1}
        assert g.single_source_cost(1, weight_name="a") == {1: 0, 2: 1, 3: 2}


def certify(links, centroids, start, costs, paths, weight_name="w"):
    """Checks a complete search result without another search: no link lowers a cost,
    every reached node but the start has a tight incoming link, paths add up."""
    adjacency = link_map(links, centroids)
    assert costs[start] == 0.0
    assert paths[start] == [start]
    assert set(paths) == set(costs)
    tight = {start}
    for u, row in adjacency.items():
        if u not in costs:
            continue
        for v, attrs in row.items():
            offer = link_weight(attrs, weight_name) + costs[u]
            assert v in costs, f"link ({u}, {v}) leaves the reached set"
            assert costs[v] <= offer, f"link ({u}, {v}) lowers the cost of {v}"
            if costs[v] == offer:
                tight.add(v)
    assert tight == set(costs)
    for v, path in paths.items():
        assert path[0] == start and path[-1] == v
        assert path_cost(links, path, weight_name) == costs[v]
        if v != start:
            assert path[:-1] == paths[path[-2]]


@pytest.mark.parametrize("seed", range(40))
@pytest.mark.filterwarnings("ignore:set_centroid:RuntimeWarning")  # centroids that are not nodes, on purpose
def test_random_graphs_against_reference(seed):
    rng = random.Random(seed)
    n = rng.randrange(2, 40)
    ids = random_ids(rng, n, 500)
    links = random_links(seed, n, rng.randrange(0, 4 * n), missing=0.2, node_ids=ids)
    centroids = rng.sample(ids, rng.randrange(0, 3)) if n > 5 else []
    g = build(links, centroids)
    start = rng.choice(ids)

    costs = g.single_source_cost(start, weight_name="w")
    paths = as_dict(g.single_source_path(start, weight_name="w"))
    both = g.single_source_all(start, weight_name="w")
    certify(links, centroids, start, costs, paths)
    assert (costs, paths) == search(links, [start], weight_name="w", centroids=centroids)
    assert both.cost == costs
    assert as_dict(both.paths) == paths

    for _ in range(5):
        kwargs = {"target": rng.choice(ids + [-1, 10_000]),
                  "cut_off": rng.choice([INF, rng.randrange(0, 40) / 8])}
        exp_costs, exp_paths = search(links, [start], weight_name="w", centroids=centroids, **kwargs)
        assert g.single_source_cost(start, weight_name="w", **kwargs) == exp_costs
        assert as_dict(g.single_source_path(start, weight_name="w", **kwargs)) == exp_paths
        both = g.single_source_all(start, weight_name="w", **kwargs)
        assert (both.cost, as_dict(both.paths)) == (exp_costs, exp_paths)
