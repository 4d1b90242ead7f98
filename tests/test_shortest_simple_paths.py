"""shortest_simple_paths(start, end, weight_name="")."""

import contextlib
import io
import random

import pytest

from reference import (CAST_PREFIX, W, as_dict, build, path_cost, random_ids, random_links,
                       simple_paths, unit)


def no_path(start, end):
    return "No paths found from %d to %d\n" % (start, end)


TWO_LINKS = [W(1, 2, 1), W(2, 3, 1)]

# id, links, centroids, start, end, weight_name, expected result, expected native output
CASES = [
    ("path-ends-at-sink", TWO_LINKS, (), 1, 3, "w", [[1, 2, 3]], ""),
    ("sink-off-route-popped-after-end", TWO_LINKS + [W(1, 4, 5)], (), 1, 3, "w", [[1, 2, 3]], ""),
    ("sink-off-route-popped-before-end", TWO_LINKS + [W(1, 4, 1)], (), 1, 3, "w",
     [[1, 2, 3]], ""),
    ("start-is-sink", TWO_LINKS, (), 3, 1, "w", [], no_path(3, 1)),
    ("end-not-in-graph", unit((1, 2), (2, 1)), (), 1, 5, "", [], no_path(1, 5)),
    ("start-not-in-graph", TWO_LINKS, (), 42, 1, "w", [], no_path(42, 1)),
    ("end-only-reaches-back", TWO_LINKS, (), 2, 1, "w", [], no_path(2, 1)),
    ("start-equals-end", TWO_LINKS, (), 2, 2, "w", [[2]], ""),
    ("start-equals-end-sink", TWO_LINKS, (), 3, 3, "w", [[3]], ""),
    ("start-equals-end-unknown-node", TWO_LINKS, (), 42, 42, "w", [[42]], ""),
    ("start-equals-end-centroid", TWO_LINKS, (2,), 2, 2, "w", [[2]], ""),
    ("negative-ids-in-message", unit((-3, -2), (7, -3)), (), -3, 7, "", [], no_path(-3, 7)),
    ("negative-ids-path", unit((-3, -2), (-2, -1), (-1, 7)), (), -3, 7, "", [[-3, -2, -1, 7]], ""),
    ("end-is-minus-one", unit((0, -1), (-1, 5)), (), 0, -1, "", [[0, -1]], ""),
    ("end-is-centroid", unit((1, 2), (2, 3)), (3,), 1, 3, "", [], no_path(1, 3)),
    ("start-is-centroid", unit((1, 2), (2, 3)), (1,), 1, 3, "", [], no_path(1, 3)),
    ("route-avoids-centroid", unit((1, 2), (2, 3), (1, 4), (4, 5), (5, 3)), (2,), 1, 3, "",
     [[1, 4, 5, 3]], ""),
    ("detour-cheaper-than-direct", [W(1, 3, 9), W(1, 2, 1), W(2, 3, 1)], (), 1, 3, "w",
     [[1, 2, 3]], ""),
    ("default-weight-counts-links", [W(1, 3, 9), W(1, 2, 1), W(2, 3, 1)], (), 1, 3, "",
     [[1, 3]], ""),
    ("missing-attribute-weighs-one", [(1, 3, {}), W(1, 2, 0.25), W(2, 3, 1)], (), 1, 3, "w",
     [[1, 3]], ""),
    ("cycles-on-the-way", [W(1, 2, 1), W(2, 1, 1), W(2, 3, 1), W(3, 2, 1), W(3, 4, 1)], (),
     1, 4, "w", [[1, 2, 3, 4]], ""),
    ("zero-weights", [W(1, 2, 0), W(2, 3, 0), W(1, 3, 0.5)], (), 1, 3, "w", [[1, 2, 3]], ""),
    ("self-loop-at-start", [W(1, 1, 0), W(1, 2, 2)], (), 1, 2, "w", [[1, 2]], ""),
    ("equal-cost-smaller-id-first", unit((1, 3), (1, 2), (3, 4), (2, 4)), (), 1, 4, "",
     [[1, 2, 4]], ""),
]


@pytest.mark.parametrize("links,centroids,start,end,weight_name,expected,printed",
                         [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_small_graphs(capfd, links, centroids, start, end, weight_name, expected, printed):
    g = build(links, centroids)
    capfd.readouterr()
    result = g.shortest_simple_paths(start, end, weight_name)
    out = capfd.readouterr().out
    assert result == expected
    assert type(result) is list and all(type(p) is list for p in result)
    assert out == printed


def test_message_bypasses_python_stdout(capfd):
    g = build(TWO_LINKS)
    capfd.readouterr()
    buffer = io.StringIO()
    with contextlib.redirect_stdout(buffer):
        assert g.shortest_simple_paths(3, 1) == []
    assert buffer.getvalue() == ""
    assert capfd.readouterr().out == no_path(3, 1)


def test_message_once_per_call(capfd):
    g = build(TWO_LINKS)
    capfd.readouterr()
    g.shortest_simple_paths(3, 1)
    g.shortest_simple_paths(1, 3)
    g.shortest_simple_paths(2, 7)
    assert capfd.readouterr().out == no_path(3, 1) + no_path(2, 7)


def test_keyword_and_positional_calls():
    g = build([W(1, 3, 9), W(1, 2, 1), W(2, 3, 1)])
    assert g.shortest_simple_paths(start=1, end=3, weight_name="w") == [[1, 2, 3]]
    assert g.shortest_simple_paths(end=3, start=1) == [[1, 3]]
    assert g.shortest_simple_paths(1, 3, "w") == [[1, 2, 3]]
    with pytest.raises(TypeError):
        g.shortest_simple_paths(1, 3, weight="w")
    with pytest.raises(TypeError):
        g.shortest_simple_paths(1)


@pytest.mark.parametrize("args,bad_type", [
    (("1", 3, "w"), "str"),
    ((1.0, 3, "w"), "float"),
    ((2**31, 3, "w"), "int"),
    ((1, None, "w"), "NoneType"),
    ((1, [3], "w"), "list"),
    ((1, 3, 5), "int"),
    ((1, 3, None), "NoneType"),
    (("x", None, 2.5), "str"),
    ((1, 3.0, None), "float"),
], ids=repr)
def test_unconvertible_argument(capfd, args, bad_type):
    g = build(TWO_LINKS)
    capfd.readouterr()
    with pytest.raises(RuntimeError) as info:
        g.shortest_simple_paths(*args)
    head = str(info.value).split(" to C++")[0]
    assert head.startswith(CAST_PREFIX)
    assert f"'{bad_type}'" in head
    assert capfd.readouterr().out == ""


def test_graph_unchanged_by_the_call():
    links = [W(1, 2, 1), W(2, 3, 1), W(1, 3, 5), W(3, 4, 1), W(4, 1, 1)]
    g = build(links)
    before = [g.single_source_cost(s, weight_name="w") for s in (1, 2, 3, 4)]
    assert g.shortest_simple_paths(1, 4, "w") == [[1, 2, 3, 4]]
    assert g.shortest_simple_paths(1, 4, "w") == [[1, 2, 3, 4]]
    assert g.shortest_simple_paths(2, 1, "w") == [[2, 3, 4, 1]]
    assert [g.single_source_cost(s, weight_name="w") for s in (1, 2, 3, 4)] == before


@pytest.mark.parametrize("edit,expected", [
    (lambda g: g.remove_edge(2, 3), [[1, 3, 4]]),
    (lambda g: g.set_centroid(3), []),
    (lambda g: g.add_edge(1, 4, {"w": 0.5}), [[1, 4]]),
    (lambda g: g.add_edge(2, 4, {"w": 1}), [[1, 2, 4]]),
], ids=["remove-link", "mark-centroid", "add-shortcut", "add-link-on-the-way"])
def test_next_call_sees_edit(capfd, edit, expected):
    g = build([W(1, 2, 1), W(2, 3, 1), W(1, 3, 5), W(3, 4, 1)])
    assert g.shortest_simple_paths(1, 4, "w") == [[1, 2, 3, 4]]
    edit(g)
    capfd.readouterr()
    assert g.shortest_simple_paths(1, 4, "w") == expected
    assert capfd.readouterr().out == ("" if expected else no_path(1, 4))


@pytest.mark.parametrize("seed", range(30))
@pytest.mark.filterwarnings("ignore:set_centroid:RuntimeWarning")  # centroids that are not nodes, on purpose
@pytest.mark.filterwarnings("ignore:no link carries the attribute:RuntimeWarning")  # weight names that no link carries, on purpose
def test_random_graphs_match_path_query(capfd, seed):
    rng = random.Random(seed)
    n = rng.randrange(2, 30)
    ids = random_ids(rng, n, 100)
    links = random_links(seed, n, rng.randrange(0, 3 * n), missing=0.2, node_ids=ids)
    centroids = rng.sample(ids, rng.randrange(0, 3)) if n > 5 else []
    g = build(links, centroids)
    for _ in range(8):
        start, end = rng.choice(ids + [500]), rng.choice(ids + [501])
        capfd.readouterr()
        result = g.shortest_simple_paths(start, end, "w")
        out = capfd.readouterr().out
        assert result == simple_paths(links, start, end, "w", centroids)
        paths = as_dict(g.single_source_path(start, target=end, weight_name="w"))
        if start == end:
            assert result == [[start]]
        elif end in paths:
            assert result == [paths[end]]
            assert path_cost(links, result[0], "w") == \
                g.single_source_cost(start, weight_name="w")[end]
        else:
            assert result == []
        assert out == ("" if result else no_path(start, end))
