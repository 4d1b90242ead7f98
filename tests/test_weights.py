"""Link weights: which attribute a query reads, the 1.0 fallback, special values, and the
refusal of negative and NaN weights."""

import math
import random

import pytest

from reference import INF, as_dict, build, search

NAN = math.nan


# id, links, weight_name, cut_off, expected costs from node 1
WEIGHT_CASES = [
    ("default-name-counts-links",
     [(1, 2, {"w": 5}), (2, 3, {"w": 5}), (1, 3, {"w": 0.5})], "", INF, {1: 0, 2: 1, 3: 1}),
    ("unknown-name-counts-links",
     [(1, 2, {"w": 5}), (2, 3, {"w": 5}), (1, 3, {"w": 0.5})], "speed", INF, {1: 0, 2: 1, 3: 1}),
    ("missing-attribute-weighs-one",
     [(1, 2, {"w": 5}), (1, 3, {}), (3, 2, {"w": 0.5}), (2, 4, {"x": 9})], "w", INF,
     {1: 0, 2: 1.5, 3: 1, 4: 2.5}),
    ("other-attributes-ignored", [(1, 2, {"w": 2, "x": 0.125, "": 7})], "w", INF, {1: 0, 2: 2}),
    ("name-is-case-sensitive-upper", [(1, 2, {"W": 3, "w": 5})], "W", INF, {1: 0, 2: 3}),
    ("name-is-case-sensitive-lower", [(1, 2, {"W": 3, "w": 5})], "w", INF, {1: 0, 2: 5}),
    ("name-matched-exactly", [(1, 2, {"w ": 3, " w": 4, "ww": 6})], "w", INF, {1: 0, 2: 1}),
    ("empty-name-attribute-read-by-default",
     [(1, 2, {"": 0.25}), (2, 3, {"w": 7})], "", INF, {1: 0, 2: 0.25, 3: 1.25}),
    ("non-ascii-name", [(1, 2, {"时间": 2.5}), (2, 3, {"zeit": 2.5})], "时间", INF,
     {1: 0, 2: 2.5, 3: 3.5}),
    ("integer-values", [(1, 2, {"w": 3}), (2, 3, {"w": 0})], "w", INF, {1: 0, 2: 3, 3: 3}),
    ("zero-weights", [(1, 2, {"w": 0.0}), (2, 3, {"w": 0.0}), (1, 3, {"w": 0.5})], "w", INF,
     {1: 0, 2: 0, 3: 0}),
    ("negative-zero-is-ordinary", [(1, 2, {"w": -0.0}), (2, 3, {"w": 1.0})], "w", INF,
     {1: 0, 2: 0, 3: 1}),
    ("infinite-weight-reaches-at-infinity",
     [(1, 2, {"w": INF}), (2, 3, {"w": 1.0}), (1, 4, {"w": 1.0})], "w", INF,
     {1: 0, 2: INF, 3: INF, 4: 1}),
    ("infinite-cost-is-over-finite-cut-off",
     [(1, 2, {"w": INF}), (2, 3, {"w": 1.0}), (1, 4, {"w": 1.0})], "w", 1e300,
     {1: 0, 2: INF, 4: 1}),
    ("overflow-to-infinity", [(1, 2, {"w": 1e308}), (2, 3, {"w": 1e308})], "w", INF,
     {1: 0, 2: 1e308, 3: INF}),
    ("subnormal-weights",
     [(1, 2, {"w": 5e-324}), (2, 3, {"w": 5e-324}), (1, 3, {"w": 1e-323})], "w", INF,
     {1: 0, 2: 5e-324, 3: 1e-323}),
]


@pytest.mark.parametrize("links,weight_name,cut_off,expected",
                         [c[1:] for c in WEIGHT_CASES], ids=[c[0] for c in WEIGHT_CASES])
@pytest.mark.filterwarnings("ignore:method .* runs no search:RuntimeWarning")  # another method, on purpose
@pytest.mark.filterwarnings("ignore:no link carries the attribute:RuntimeWarning")  # weight names that no link carries, on purpose
def test_weight_selection(links, weight_name, cut_off, expected):
    g = build(links)
    kwargs = {"weight_name": weight_name, "cut_off": cut_off}
    costs = g.single_source_cost(1, **kwargs)
    assert costs == expected
    assert all(math.copysign(1.0, c) == 1.0 for c in costs.values())  # never -0.0
    ref_costs, ref_paths = search(links, [1], **kwargs)
    assert as_dict(g.single_source_path(1, **kwargs)) == ref_paths
    both = g.multi_source_all([1], **kwargs)
    assert (both.cost, as_dict(both.paths)) == (expected, ref_paths)


def test_weight_name_picks_the_route():
    links = [(1, 2, {"time": 1, "length": 10}), (2, 4, {"time": 1, "length": 10}),
             (1, 3, {"time": 5, "length": 1}), (3, 4, {"time": 5, "length": 1})]
    g = build(links)
    assert as_dict(g.single_source_path(1, weight_name="time"))[4] == [1, 2, 4]
    assert as_dict(g.single_source_path(1, weight_name="length"))[4] == [1, 3, 4]
    assert g.single_source_cost(1, weight_name="time")[4] == 2
    assert g.single_source_cost(1, weight_name="length")[4] == 2
    assert g.shortest_simple_paths(1, 4, weight_name="length") == [[1, 3, 4]]
    assert g.shortest_simple_paths(1, 4, "time") == [[1, 2, 4]]


def test_first_attribute_map_of_a_repeated_link_counts():
    g = build([(1, 2, {"w": 3}), (1, 2, {"w": 0.5}), (1, 2, {"w": -1})])
    assert g.single_source_cost(1, weight_name="w") == {1: 0, 2: 3}


# ---- negative and NaN weights are refused --------------------------------------------

QUERIES = {
    "single_source_cost": lambda g, s, e, **kw: g.single_source_cost(s, **kw),
    "single_source_path": lambda g, s, e, **kw: g.single_source_path(s, **kw),
    "single_source_all": lambda g, s, e, **kw: g.single_source_all(s, **kw),
    "multi_source_cost": lambda g, s, e, **kw: g.multi_source_cost([s], **kw),
    "multi_source_path": lambda g, s, e, **kw: g.multi_source_path([s], **kw),
    "multi_source_all": lambda g, s, e, **kw: g.multi_source_all([s], **kw),
    "shortest_simple_paths": lambda g, s, e, **kw: g.shortest_simple_paths(s, e, **kw),
}
BAD_VALUES = [-1.0, -1e-300, -INF, NAN, -5]
query_names = pytest.mark.parametrize("name", list(QUERIES))


def refused(name, g, start=1, end=3, **kwargs):
    with pytest.raises(ValueError) as info:
        QUERIES[name](g, start, end, **kwargs)
    return str(info.value)


@query_names
@pytest.mark.parametrize("bad", BAD_VALUES, ids=repr)
def test_bad_weight_on_route_is_refused(name, bad):
    g = build([(1, 2, {"w": 1.0}), (2, 3, {"w": bad}), (3, 4, {"w": 1.0})])
    message = refused(name, g, weight_name="w")
    assert "(2, 3)" in message
    assert "'w'" in message


@query_names
def test_bad_weight_out_of_reach_is_refused(name):
    g = build([(1, 2, {"w": 1.0}), (2, 3, {"w": 1.0}), (8, 9, {"w": -2.0})])
    message = refused(name, g, weight_name="w")
    assert "(8, 9)" in message and "'w'" in message


@query_names
@pytest.mark.parametrize("centroids", [(5,), (6,), (5, 6)], ids=["from-centroid", "to-centroid",
                                                                  "between-centroids"])
def test_bad_weight_on_centroid_link_is_refused(name, centroids):
    g = build([(1, 2, {"w": 1.0}), (2, 3, {"w": 1.0}), (5, 6, {"w": NAN}), (6, 7, {"w": 1.0}),
               (4, 5, {"w": 1.0})], centroids)
    message = refused(name, g, weight_name="w")
    assert "(5, 6)" in message and "'w'" in message


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("bad_pairs,named", [
    ([(7, 1), (2, 9), (2, 5), (3, 0)], (2, 5)),
    ([(2, 5), (-3, 8), (-3, 4), (0, -7)], (-3, 4)),
    ([(10, 2), (9, 30), (9, 4)], (9, 4)),
], ids=["positive-ids", "negative-ids", "second-id-decides"])
def test_smallest_bad_link_is_named(seed, bad_pairs, named):
    links = [(u, v, {"w": -1.0 if i % 2 else NAN}) for i, (u, v) in enumerate(bad_pairs)]
    links += [(1, 2, {"w": 1.0}), (2, 3, {"w": 1.0})]
    random.Random(seed).shuffle(links)
    g = build(links)
    for name in QUERIES:
        message = refused(name, g, weight_name="w")
        assert "(%d, %d)" % named in message
        for pair in bad_pairs:
            if pair != named:
                assert "(%d, %d)" % pair not in message


@query_names
def test_good_name_on_same_graph_works(name):
    links = [(1, 2, {"w": -1.0, "t": 2.0}), (2, 3, {"w": NAN, "t": 0.5}), (1, 3, {"w": 1.0})]
    g = build(links)
    refused(name, g, weight_name="w")
    costs = g.single_source_cost(1, weight_name="t")
    assert costs == {1: 0, 2: 2, 3: 1}
    QUERIES[name](g, 1, 3, weight_name="t")  # no error
    QUERIES[name](g, 1, 3)  # default name: no link carries ""
    assert g.shortest_simple_paths(1, 3, weight_name="t") == [[1, 3]]


@query_names
def test_empty_attribute_name_is_checked_by_default(name):
    g = build([(1, 2, {"": -0.5, "w": 1.0}), (2, 3, {})])
    message = refused(name, g)
    assert "(1, 2)" in message and "''" in message
    QUERIES[name](g, 1, 3, weight_name="w")


@query_names
def test_refused_before_any_shortcut(name):
    g = build([(1, 2, {"w": 1.0}), (2, 3, {"w": -1.0})])
    # the start is the target / end, or nothing would be expanded at all
    refused(name, g, start=1, end=1, weight_name="w")
    if name != "shortest_simple_paths":
        refused(name, g, start=1, target=1, weight_name="w")
        refused(name, g, start=1, cut_off=-1.0, weight_name="w")
        refused(name, g, start=42, weight_name="w")


@pytest.mark.parametrize("name", ["multi_source_cost", "multi_source_path", "multi_source_all"])
def test_refused_with_no_starts(name):
    g = build([(1, 2, {"w": -1.0})])
    with pytest.raises(ValueError):
        getattr(g, name)([], weight_name="w")


@pytest.mark.parametrize("name", [n for n in QUERIES if n != "shortest_simple_paths"])
@pytest.mark.parametrize("method", ["dijkstra", "Bellman-Ford", ""])
@pytest.mark.filterwarnings("ignore:method .* runs no search:RuntimeWarning")  # another method, on purpose
def test_other_method_returns_empty_without_error(name, method):
    g = build([(1, 2, {"w": 1.0}), (2, 3, {"w": -1.0})])
    result = QUERIES[name](g, 1, 3, method=method, weight_name="w")
    if name.endswith("_all"):
        assert result.cost == {} and len(result.paths) == 0
    else:
        assert len(result) == 0


@pytest.mark.parametrize("call", [
    lambda g: g.single_source_cost("1", weight_name="w"),
    lambda g: g.single_source_path(1, cut_off=None, weight_name="w"),
    lambda g: g.single_source_all(1, method="other", target=2.5, weight_name="w"),
    lambda g: g.multi_source_cost([1, "2"], weight_name="w"),
    lambda g: g.multi_source_path([1], target="x", weight_name="w"),
    lambda g: g.multi_source_all([1], method=None, weight_name="w"),
    lambda g: g.shortest_simple_paths("1", 3, weight_name="w"),
    lambda g: g.shortest_simple_paths(1, 3.0, weight_name="w"),
    lambda g: g.shortest_simple_paths(1, 3, weight_name=7),
], ids=["single-start", "single-cut-off", "single-target-with-other-method", "multi-starts",
        "multi-target", "multi-method", "ssp-start", "ssp-end", "ssp-weight-name"])
def test_conversion_errors_come_first(call):
    g = build([(1, 2, {"w": 1.0}), (2, 3, {"w": -1.0})])
    with pytest.raises(RuntimeError) as info:
        call(g)
    assert str(info.value).startswith("Unable to cast Python instance of type ")


def test_edits_lift_and_restore_the_refusal():
    g = build([(1, 2, {"w": 1.0}), (2, 3, {"w": -1.0}), (1, 3, {"w": 4.0})])
    with pytest.raises(ValueError):
        g.single_source_cost(1, weight_name="w")
    g.remove_edge(2, 3)
    assert g.single_source_cost(1, weight_name="w") == {1: 0, 2: 1, 3: 4}
    g.add_edge(2, 3, {"w": 0.5})
    assert g.single_source_cost(1, weight_name="w") == {1: 0, 2: 1, 3: 1.5}
    g.add_edge(3, 1, {"w": NAN})
    with pytest.raises(ValueError) as info:
        g.single_source_path(1, weight_name="w")
    assert "(3, 1)" in str(info.value)
    g.remove_edges([(3, 1)])
    assert as_dict(g.single_source_path(1, weight_name="w"))[3] == [1, 2, 3]


def test_refusal_leaves_the_graph_usable():
    g = build([(1, 2, {"w": 1.0, "t": 1.0}), (2, 3, {"w": -1.0, "t": 1.0})])
    for _ in range(3):
        with pytest.raises(ValueError):
            g.single_source_all(1, weight_name="w")
    both = g.single_source_all(1, weight_name="t")
    assert both.cost == {1: 0, 2: 1, 3: 2}
    assert as_dict(both.paths) == {1: [1], 2: [1, 2], 3: [1, 2, 3]}


@query_names
def test_negative_zero_and_infinity_are_accepted(name):
    g = build([(1, 2, {"w": -0.0}), (2, 3, {"w": INF}), (1, 3, {"w": 2.0})])
    QUERIES[name](g, 1, 3, weight_name="w")
    assert g.single_source_cost(1, weight_name="w") == {1: 0, 2: 0, 3: 2}
