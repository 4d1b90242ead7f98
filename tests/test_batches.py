"""Batch queries: multi_single_source_* and multi_multi_source_* run many independent
searches in one call, spread over worker threads, one result per item in item order."""

import math
import random

import pytest

import nodeweave
from reference import CAST_PREFIX, INF, as_dict, path_cost, random_ids, random_links, search

KINDS = ["cost", "path", "all"]
# 0 and 1 both mean one worker, -1 and 64 the whole machine (hardware threads minus one)
THREADS = [0, 1, 2, -1, 64]
threads = pytest.mark.parametrize("num_thread", THREADS)
kinds = pytest.mark.parametrize("kind", KINDS)


def build(links, centroids=()):
    g = nodeweave.GraphAlgorithms()
    g.add_edges([(u, v, dict(attrs)) for u, v, attrs in links])
    if centroids:
        g.set_centroids(list(centroids))
    return g


def plain(kind, result):
    """One batch entry as plain data: (costs or None, paths or None)."""
    if kind == "cost":
        assert type(result) is dict
        return result, None
    if kind == "path":
        assert isinstance(result, nodeweave.MapIntToListInt)
        return None, as_dict(result)
    assert isinstance(result, nodeweave.dis_and_path)
    return result.cost, as_dict(result.paths)


def batch(g, kind, items, grouped=False, **kwargs):
    prefix = "multi_multi_source_" if grouped else "multi_single_source_"
    result = getattr(g, prefix + kind)(items, **kwargs)
    assert type(result) is list
    return [plain(kind, r) for r in result]


def single(g, kind, item, grouped=False, **kwargs):
    """The one-item query that batch entry ``item`` must equal."""
    if grouped:
        return plain(kind, getattr(g, "multi_source_" + kind)(item, **kwargs))
    return plain(kind, getattr(g, "single_source_" + kind)(item, **kwargs))


def expected_from_reference(links, centroids, kind, item, grouped, **kwargs):
    starts = list(item) if grouped else [item]
    if kind == "cost":
        return search(links, starts, centroids=centroids, shortcut=False, **kwargs)[0], None
    costs, paths = search(links, starts, centroids=centroids, **kwargs)
    return (None if kind == "path" else costs), paths


#   1 -1-> 2 -1.5-> 3 -0.5-> 4 -1-> 6 (centroid) -2-> 1
#   1 -4-> 3,   2 -(no w)-> 5 -3-> 4
LINKS = [
    (1, 2, {"w": 1.0}),
    (1, 3, {"w": 4.0}),
    (2, 3, {"w": 1.5}),
    (3, 4, {"w": 0.5}),
    (2, 5, {}),
    (5, 4, {"w": 3.0}),
    (6, 1, {"w": 2.0}),
    (4, 6, {"w": 1.0}),
]
CENTROIDS = [6]
P1 = {1: [1], 2: [1, 2], 3: [1, 2, 3], 5: [1, 2, 5], 4: [1, 2, 3, 4]}
C1 = {1: 0, 2: 1, 3: 2.5, 5: 2, 4: 3}
C2 = {2: 0, 3: 1.5, 5: 1, 4: 2}

# id, grouped, items, arguments, expected costs per item, expected paths per item
CASES = [
    ("one-item", False, [1], {"weight_name": "w"}, [C1], [P1]),
    ("items-in-order", False, [3, 1, 2], {"weight_name": "w"},
     [{3: 0, 4: 0.5}, C1, C2],
     [{3: [3], 4: [3, 4]}, P1, {2: [2], 3: [2, 3], 5: [2, 5], 4: [2, 3, 4]}]),
    ("duplicates-each-get-an-entry", False, [2, 1, 2, 2], {"weight_name": "w"},
     [C2, C1, C2, C2], None),
    ("centroid-and-unknown-start-reach-only-themselves", False, [6, 99, 4], {"weight_name": "w"},
     [{6: 0}, {99: 0}, {4: 0}], [{6: [6]}, {99: [99]}, {4: [4]}]),
    ("default-weight-counts-links", False, [1], {},
     [{1: 0, 2: 1, 3: 1, 5: 2, 4: 2}],
     [{1: [1], 2: [1, 2], 3: [1, 3], 5: [1, 2, 5], 4: [1, 3, 4]}]),
    ("cut-off-limits-expansion", False, [1, 2], {"weight_name": "w", "cut_off": 1.0},
     [{1: 0, 2: 1, 3: 2.5, 5: 2}, {2: 0, 3: 1.5, 5: 1, 4: 4}], None),
    ("target-stops-each-search", False, [1, 2, 3], {"weight_name": "w", "target": 2},
     [{1: 0, 2: 1, 3: 4}, {2: 0}, {3: 0, 4: 0.5}],
     [{1: [1], 2: [1, 2], 3: [1, 3]}, {2: [2]}, {3: [3], 4: [3, 4]}]),
    ("groups-search-their-starts-together", True, [[1, 3], [5, 2], [6, 4]], {"weight_name": "w"},
     [{1: 0, 3: 0, 2: 1, 4: 0.5, 5: 2}, {5: 0, 2: 0, 3: 1.5, 4: 2}, {6: 0, 4: 0}],
     [{1: [1], 3: [3], 2: [1, 2], 4: [3, 4], 5: [1, 2, 5]},
      {5: [5], 2: [2], 3: [2, 3], 4: [2, 3, 4]}, {6: [6], 4: [4]}]),
    ("empty-group-gives-empty-result", True, [[], [3], []], {"weight_name": "w"},
     [{}, {3: 0, 4: 0.5}, {}], [{}, {3: [3], 4: [3, 4]}, {}]),
    ("identical-groups-each-get-an-entry", True, [[2, 1], [1, 2]], {"weight_name": "w"},
     [{1: 0, 2: 0, 3: 1.5, 5: 1, 4: 2}] * 2, None),
    ("group-with-target-inside", True, [[1, 2]], {"weight_name": "w", "target": 2},
     [{1: 0, 2: 0, 3: 4}], [{2: [2]}]),
]


@pytest.mark.parametrize("grouped,items,kwargs,costs,paths",
                         [c[1:] for c in CASES], ids=[c[0] for c in CASES])
@kinds
@threads
def test_small_graph(grouped, items, kwargs, costs, paths, kind, num_thread):
    g = build(LINKS, CENTROIDS)
    got = batch(g, kind, items, grouped, num_thread=num_thread, **kwargs)
    assert len(got) == len(items)
    for k, (item, (got_costs, got_paths)) in enumerate(zip(items, got)):
        # entry k is the query for item k alone
        assert (got_costs, got_paths) == single(g, kind, item, grouped, **kwargs)
        if kind == "cost":
            assert got_costs == costs[k]
        elif kind == "all":  # a start equal to the target ends the _all search at once
            assert got_costs == expected_from_reference(LINKS, CENTROIDS, kind, item,
                                                        grouped, **kwargs)[0]
        if kind != "cost" and paths is not None:
            assert got_paths == paths[k]


@kinds
@pytest.mark.parametrize("grouped", [False, True], ids=["single", "groups"])
@threads
def test_no_items_gives_empty_list(kind, grouped, num_thread):
    g = build(LINKS, CENTROIDS)
    prefix = "multi_multi_source_" if grouped else "multi_single_source_"
    assert getattr(g, prefix + kind)([], num_thread=num_thread) == []
    assert getattr(g, prefix + kind)((), "Dijkstra", 3, 1.0, "w", num_thread) == []


@kinds
@pytest.mark.parametrize("grouped", [False, True], ids=["single", "groups"])
@pytest.mark.parametrize("method", ["dijkstra", "DIJKSTRA", "Dijkstra ", " Dijkstra", "", "BFS"])
@pytest.mark.filterwarnings("ignore:method .* runs no search:RuntimeWarning")  # another method, on purpose
def test_other_method_gives_empty_results(kind, grouped, method):
    g = build(LINKS, CENTROIDS)
    items = [[1], [2, 3], []] if grouped else [1, 2, 2]
    for num_thread in THREADS:
        got = batch(g, kind, items, grouped, method=method, weight_name="w", num_thread=num_thread)
        empty = {"cost": ({}, None), "path": (None, {}), "all": ({}, {})}[kind]
        assert got == [empty] * len(items)


def random_case(seed):
    rng = random.Random(seed)
    n = rng.randrange(3, 40)
    ids = random_ids(rng, n, 200)
    links = random_links(seed, n, rng.randrange(0, 4 * n), missing=0.2, node_ids=ids)
    centroids = rng.sample(ids, rng.randrange(0, 3))
    return rng, ids, links, centroids


@pytest.mark.parametrize("seed", range(25))
@pytest.mark.parametrize("grouped", [False, True], ids=["single", "groups"])
@pytest.mark.filterwarnings("ignore:set_centroid:RuntimeWarning")  # centroids that are not nodes, on purpose
def test_random_graphs_entry_equals_query_alone(seed, grouped):
    rng, ids, links, centroids = random_case(seed)
    g = build(links, centroids)
    pool = ids + [500, 501]
    if grouped:
        items = [rng.sample(pool, rng.randrange(0, 4)) for _ in range(rng.randrange(1, 12))]
    else:
        items = [rng.choice(pool) for _ in range(rng.randrange(1, 25))]
    kwargs = {"weight_name": "w",
              "target": rng.choice([-1, -1] + ids),
              "cut_off": rng.choice([INF, rng.randrange(-4, 40) / 8])}
    for kind in KINDS:
        by_threads = [batch(g, kind, items, grouped, num_thread=t, **kwargs) for t in THREADS]
        for got in by_threads:
            assert got == by_threads[0]
        got = by_threads[0]
        assert len(got) == len(items)
        for item, (costs, paths) in zip(items, got):
            assert (costs, paths) == single(g, kind, item, grouped, **kwargs)
            ref_costs, ref_paths = expected_from_reference(links, centroids, kind, item, grouped,
                                                           **kwargs)
            if costs is not None:
                assert costs == ref_costs
            if paths is not None:
                assert set(paths) == set(ref_paths)
                for v, path in paths.items():
                    assert path[-1] == v
                    assert path[0] in (item if grouped else [item])
                    if ref_costs is not None:
                        assert path_cost(links, path, "w") == ref_costs[v]


@threads
def test_many_items_stay_in_item_order(num_thread):
    # a chain: the search from node k reaches exactly the nodes k..59
    links = [(k, k + 1, {"w": 0.5}) for k in range(59)]
    g = build(links)
    rng = random.Random(7)
    starts = list(range(60)) * 3
    rng.shuffle(starts)
    costs = g.multi_single_source_cost(starts, weight_name="w", num_thread=num_thread)
    assert costs == [{v: (v - s) / 2 for v in range(s, 60)} for s in starts]
    paths = g.multi_single_source_path(starts, num_thread=num_thread)
    assert [as_dict(p) for p in paths] == \
        [{v: list(range(s, v + 1)) for v in range(s, 60)} for s in starts]
    groups = [[s, s + 1] if s < 59 else [s] for s in starts]
    both = g.multi_multi_source_all(groups, weight_name="w", num_thread=num_thread)
    assert [r.cost for r in both] == [{v: 0.0 if v <= s + 1 else (v - s - 1) / 2
                                       for v in range(s, 60)} for s in starts]


def test_batch_does_not_change_the_graph_or_its_arguments():
    g = build(LINKS, CENTROIDS)
    starts, groups = [1, 2], [[1, 3], []]
    before = (g.get_graph_info(), [g.get_node_info(n) for n in (1, 2, 6, 99)])
    for kind in KINDS:
        batch(g, kind, starts + [99], weight_name="w", num_thread=-1)
        batch(g, kind, groups + [[99]], True, weight_name="w", num_thread=-1)
    assert (g.get_graph_info(), [g.get_node_info(n) for n in (1, 2, 6, 99)]) == before
    assert starts == [1, 2] and groups == [[1, 3], []]


def test_results_do_not_follow_later_edits():
    g = build(LINKS, CENTROIDS)
    costs = g.multi_single_source_cost([1], weight_name="w")
    paths = g.multi_multi_source_path([[1]], weight_name="w")
    both = g.multi_single_source_all([1], weight_name="w")
    g.remove_edge(2, 3)
    g.set_centroid(5)
    assert costs == [C1]
    assert as_dict(paths[0]) == P1
    assert (both[0].cost, as_dict(both[0].paths)) == (C1, P1)
    assert g.multi_single_source_cost([1], weight_name="w") == [{1: 0, 2: 1, 3: 4, 4: 4.5}]


class TestArguments:
    @kinds
    def test_keywords_and_positions(self, kind):
        g = build(LINKS, CENTROIDS)
        expected = [plain(kind, r) for r in getattr(g, "multi_single_source_" + kind)(
            start_nodes=[1, 2], method="Dijkstra", target=3, cut_off=2.0, weight_name="w",
            num_thread=2)]
        positional = [plain(kind, r) for r in getattr(g, "multi_single_source_" + kind)(
            [1, 2], "Dijkstra", 3, 2.0, "w", 2)]
        assert positional == expected
        assert expected == [single(g, kind, s, target=3, cut_off=2.0, weight_name="w")
                            for s in (1, 2)]
        grouped = [plain(kind, r) for r in getattr(g, "multi_multi_source_" + kind)(
            [[1, 2]], "Dijkstra", 3, 2.0, "w", 2)]
        assert grouped == [single(g, kind, [1, 2], True, target=3, cut_off=2.0, weight_name="w")]

    @kinds
    def test_defaults(self, kind):
        g = build(LINKS, CENTROIDS)
        assert batch(g, kind, [1]) == [single(g, kind, 1)]
        costs = batch(g, "cost", [1])[0][0]
        assert costs == {1: 0, 2: 1, 3: 1, 5: 2, 4: 2}  # every link 1.0, no target, no limit

    @kinds
    def test_tuples_and_integer_like_values(self, kind):
        g = build(LINKS, CENTROIDS)
        assert batch(g, kind, (1, 2), weight_name="w", cut_off=3, num_thread=True) == \
            batch(g, kind, [1, 2], weight_name="w", cut_off=3.0, num_thread=1)
        assert batch(g, kind, ((1,), [2, 3]), True, weight_name="w") == \
            batch(g, kind, [[1], [2, 3]], True, weight_name="w")

    @kinds
    @pytest.mark.parametrize("grouped", [False, True], ids=["single", "groups"])
    @pytest.mark.parametrize("name,bad,bad_type", [
        ("start_nodes", 1, "int"),
        ("start_nodes", "12", "str"),
        ("start_nodes", None, "NoneType"),
        ("method", 5, "int"),
        ("method", None, "NoneType"),
        ("target", "2", "str"),
        ("target", 2.0, "float"),
        ("target", 2**31, "int"),
        ("cut_off", "inf", "str"),
        ("cut_off", None, "NoneType"),
        ("weight_name", 1.5, "float"),
        ("weight_name", ["w"], "list"),
        ("num_thread", "2", "str"),
        ("num_thread", 2.0, "float"),
        ("num_thread", None, "NoneType"),
    ], ids=lambda v: repr(v))
    def test_unconvertible_argument(self, kind, grouped, name, bad, bad_type):
        g = build(LINKS, CENTROIDS)
        args = {"start_nodes": [[1], [2]] if grouped else [1, 2], name: bad}
        prefix = "multi_multi_source_" if grouped else "multi_single_source_"
        with pytest.raises(RuntimeError) as info:
            getattr(g, prefix + kind)(**args)
        head = str(info.value).split(" to C++")[0]
        assert head.startswith(CAST_PREFIX)
        assert f"'{bad_type}'" in head

    @pytest.mark.parametrize("bad_items,grouped", [
        ([1, "2"], False), ([1, 2.0], False), ([1, 2**31], False), ([[1]], False),
        ([1, 2], True), ([[1], ["2"]], True), ([[1], None], True), ([[1], [2.5]], True),
    ], ids=repr)
    def test_bad_item(self, bad_items, grouped):
        g = build(LINKS, CENTROIDS)
        for kind in KINDS:
            prefix = "multi_multi_source_" if grouped else "multi_single_source_"
            with pytest.raises(RuntimeError, match="^" + CAST_PREFIX + "<class 'list'>"):
                getattr(g, prefix + kind)(bad_items)

    @pytest.mark.parametrize("first_bad", range(6))
    @pytest.mark.parametrize("grouped", [False, True], ids=["single", "groups"])
    def test_first_unconvertible_argument_decides(self, first_bad, grouped):
        good = [[[1], [2]] if grouped else [1, 2], "Dijkstra", -1, 1.0, "w", 2]
        bad = ["12", 2.5, None, [1.0], {"w": 1}, b"2"]
        args = good[:first_bad] + bad[first_bad:]
        g = build(LINKS, CENTROIDS)
        prefix = "multi_multi_source_" if grouped else "multi_single_source_"
        for kind in KINDS:
            with pytest.raises(RuntimeError) as info:
                getattr(g, prefix + kind)(*args)
            head = str(info.value).split(" to C++")[0]
            assert head.startswith(CAST_PREFIX)
            assert f"'{type(bad[first_bad]).__name__}'" in head

    def test_conversion_error_even_with_other_method(self):
        g = build(LINKS, CENTROIDS)
        for kind in KINDS:
            with pytest.raises(RuntimeError):
                getattr(g, "multi_single_source_" + kind)([1], "none", "x")
            with pytest.raises(RuntimeError):
                getattr(g, "multi_multi_source_" + kind)([[1]], "none", -1, 1.0, "w", "x")


class TestBadWeights:
    BAD = [-1.0, -0.125, -INF, math.nan, -3]

    @staticmethod
    def graph(bad, centroids=()):
        return build([(1, 2, {"w": 1.0}), (2, 3, {"w": bad, "x": 1.0}), (3, 4, {"w": 1.0}),
                      (7, 8, {"w": 0.5})], centroids)

    @kinds
    @pytest.mark.parametrize("grouped", [False, True], ids=["single", "groups"])
    @pytest.mark.parametrize("bad", BAD, ids=repr)
    def test_refused(self, kind, grouped, bad):
        g = self.graph(bad)
        # the bad link is named whether or not a search would use it
        for items in ([1], [7, 8], [99]):
            if grouped:
                items = [items]
            for num_thread in (1, -1):
                with pytest.raises(ValueError) as info:
                    batch(g, kind, items, grouped, weight_name="w", num_thread=num_thread)
                assert "(2, 3)" in str(info.value) and "'w'" in str(info.value)

    @kinds
    @pytest.mark.parametrize("centroids", [(2,), (3,), (2, 3)],
                             ids=["from-centroid", "to-centroid", "between-centroids"])
    def test_refused_on_centroid_link(self, kind, centroids):
        g = self.graph(math.nan, centroids)
        for grouped, items in ((False, [1]), (True, [[1, 7]])):
            with pytest.raises(ValueError) as info:
                batch(g, kind, items, grouped, weight_name="w")
            assert "(2, 3)" in str(info.value) and "'w'" in str(info.value)

    @kinds
    @pytest.mark.parametrize("grouped", [False, True], ids=["single", "groups"])
    @pytest.mark.filterwarnings("ignore:method .* runs no search:RuntimeWarning")  # another method, on purpose
    def test_empty_batch_checks_weights_like_a_query(self, kind, grouped):
        # As with multi_source_cost([]), "Dijkstra" checks the weights even with nothing to
        # search; another method checks nothing.
        g = self.graph(-1.0)
        with pytest.raises(ValueError):
            batch(g, kind, [], grouped, weight_name="w")
        assert batch(g, kind, [], grouped, method="other", weight_name="w") == []

    @kinds
    @pytest.mark.parametrize("grouped", [False, True], ids=["single", "groups"])
    @pytest.mark.filterwarnings("ignore:method .* runs no search:RuntimeWarning")  # another method, on purpose
    def test_no_error_with_other_method(self, kind, grouped):
        g = self.graph(-1.0)
        items = [[1], [2]] if grouped else [1, 2]
        empty = {"cost": ({}, None), "path": (None, {}), "all": ({}, {})}[kind]
        assert batch(g, kind, items, grouped, method="dijkstra", weight_name="w") == [empty] * 2

    @kinds
    @pytest.mark.parametrize("grouped", [False, True], ids=["single", "groups"])
    @pytest.mark.parametrize("name", ["x", "", "W"])
    @pytest.mark.filterwarnings("ignore:no link carries the attribute:RuntimeWarning")  # weight names that no link carries, on purpose
    def test_no_error_for_other_weight_names(self, kind, grouped, name):
        g = self.graph(-1.0)
        items = [[1], [2]] if grouped else [1, 2]
        got = batch(g, kind, items, grouped, weight_name=name)
        assert got == [single(g, kind, item, grouped, weight_name=name) for item in items]
        if kind != "path":
            assert got[0][0][4] == 3.0  # every link on 1-2-3-4 weighs 1 under these names
