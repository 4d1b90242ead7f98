"""Equal-cost routes.

Our rule: among equal-cost routes to a node, the one through the predecessor that comes off
the frontier first (smaller cost, then smaller node id as a signed int) wins, whatever order
the links were added in. Each graph here is loaded in several shuffled link orders and must
give the same paths every time.
"""

import random

import pytest

from reference import W, as_dict, build, random_ids, random_links, search, simple_paths, unit

BIG = 2**31 - 1
SMALL = -(2**31)


def shuffled(links, seed):
    links = list(links)
    random.Random(seed).shuffle(links)
    return links


SEEDS = range(6)

# id, links, starts, node, expected path to node
TIE_CASES = [
    ("diamond-smaller-id-first", unit((1, 2), (1, 3), (2, 4), (3, 4)), [1], 4, [1, 2, 4]),
    ("diamond-larger-ids-added-first", unit((10, 30), (30, 40), (10, 20), (20, 40)), [10], 40,
     [10, 20, 40]),
    ("smaller-cost-beats-smaller-id", [W(1, 5, 1), W(1, 2, 2), W(5, 9, 2), W(2, 9, 1)], [1], 9,
     [1, 5, 9]),
    ("negative-id-first", unit((0, 3), (0, -5), (3, 7), (-5, 7)), [0], 7, [0, -5, 7]),
    ("int32-extremes-signed-order", unit((0, BIG), (0, SMALL), (BIG, 7), (SMALL, 7)), [0], 7,
     [0, SMALL, 7]),
    ("direct-link-before-longer-chain", [W(1, 2, 1), W(2, 3, 1), W(3, 4, 1), W(1, 4, 3)], [1], 4,
     [1, 4]),
    ("longer-chain-when-direct-comes-later",
     [W(1, 2, 1), W(2, 3, 1), W(3, 9, 1), W(1, 5, 2), W(5, 9, 1)], [1], 9, [1, 2, 3, 9]),
    ("zero-weight-tie-start-first", [W(1, 3, 0), W(1, 2, 1), W(3, 2, 1)], [1], 2, [1, 2]),
    ("zero-cost-node-after-other-start", [W(1, 4, 0), W(4, 2, 1), W(3, 2, 1)], [3, 1], 2, [3, 2]),
    ("zero-cost-node-before-other-start", [W(1, 0, 0), W(0, 2, 1), W(3, 2, 1)], [3, 1], 2,
     [1, 0, 2]),
    ("improved-node-keeps-first-equal-offer",
     [W(1, 2, 5), W(1, 3, 1), W(3, 2, 1), W(1, 4, 1), W(4, 2, 1)], [1], 2, [1, 3, 2]),
    ("equal-cost-starts-smaller-id", [W(5, 9, 1), W(2, 9, 1)], [5, 2], 9, [2, 9]),
    ("fractional-tie", [W(1, 2, 0.25), W(2, 4, 0.5), W(1, 3, 0.5), W(3, 4, 0.25)], [1], 4,
     [1, 2, 4]),
]


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("links,starts,node,expected", [c[1:] for c in TIE_CASES],
                         ids=[c[0] for c in TIE_CASES])
@pytest.mark.filterwarnings("ignore:no link carries the attribute:RuntimeWarning")  # weight names that no link carries, on purpose
def test_equal_cost_routes(seed, links, starts, node, expected):
    order = shuffled(links, seed)
    g = build(order)
    paths = as_dict(g.multi_source_path(starts, weight_name="w"))
    assert paths[node] == expected
    both = g.multi_source_all(starts, weight_name="w")
    assert as_dict(both.paths) == paths
    assert both.cost == g.multi_source_cost(starts, weight_name="w")
    assert (both.cost, paths) == search(order, starts, weight_name="w")
    if len(starts) == 1:
        assert as_dict(g.single_source_path(starts[0], weight_name="w"))[node] == expected
        assert g.shortest_simple_paths(starts[0], node, "w") == [expected]


def grid(side, rng):
    """Bidirectional unit grid with scrambled (partly negative) node ids: many ties."""
    ids = random_ids(rng, side * side, 200)
    links = []
    for r in range(side):
        for c in range(side):
            here = ids[r * side + c]
            if c + 1 < side:
                links += [(here, ids[r * side + c + 1], {}), (ids[r * side + c + 1], here, {})]
            if r + 1 < side:
                links += [(here, ids[(r + 1) * side + c], {}), (ids[(r + 1) * side + c], here, {})]
    return ids, links


def tie_heavy_graph(seed):
    rng = random.Random(seed)
    if seed % 2:
        ids, links = grid(rng.randrange(2, 7), rng)
        return rng, ids, links, []
    n = rng.randrange(3, 30)
    ids = random_ids(rng, n, 100)
    # weights 0, 1/2 or 1 make many equal-cost routes
    links = random_links(seed, n, rng.randrange(n, 5 * n), denominator=2, max_weight=1.0,
                         missing=0.3, node_ids=ids)
    centroids = rng.sample(ids, 1) if n > 6 else []
    return rng, ids, links, centroids


@pytest.mark.parametrize("seed", range(24))
@pytest.mark.filterwarnings("ignore:no link carries the attribute:RuntimeWarning")  # weight names that no link carries, on purpose
def test_link_order_does_not_matter(seed):
    rng, ids, links, centroids = tie_heavy_graph(seed)
    starts_list = [[rng.choice(ids)] for _ in range(3)] + [rng.sample(ids, 2)]
    results = None
    for order_seed in SEEDS:
        g = build(shuffled(links, order_seed), centroids)
        got = []
        for starts in starts_list:
            both = g.multi_source_all(starts, weight_name="w")
            got.append((both.cost, as_dict(both.paths),
                        as_dict(g.multi_source_path(starts, weight_name="w")),
                        as_dict(g.single_source_path(starts[0], weight_name="w"))))
        if results is None:
            results = got
            for starts, (costs, paths, paths_only, single) in zip(starts_list, got):
                assert (costs, paths) == search(links, starts, weight_name="w",
                                                centroids=centroids)
                assert paths_only == paths
                assert single == search(links, starts[:1], weight_name="w",
                                        centroids=centroids)[1]
        else:
            assert got == results, f"link order {order_seed} changed a result"


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.filterwarnings("ignore:no link carries the attribute:RuntimeWarning")  # weight names that no link carries, on purpose
def test_link_order_does_not_matter_for_simple_paths(seed):
    rng, ids, links, centroids = tie_heavy_graph(100 + seed)
    pairs = [(rng.choice(ids), rng.choice(ids)) for _ in range(6)]
    expected = [simple_paths(links, s, e, "w", centroids) for s, e in pairs]
    for order_seed in SEEDS:
        g = build(shuffled(links, order_seed), centroids)
        assert [g.shortest_simple_paths(s, e, "w") for s, e in pairs] == expected
