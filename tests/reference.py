"""Plain-Python model of nodeweave's searches, used as a second opinion by the tests.

Links are given as ``(start, end, attributes)`` triples, ``attributes`` being a dict
from attribute name to number. As in the graph store, the first triple of a
(start, end) pair wins and later repeats are ignored, and links that touch a
centroid are invisible to searches.

How the queries map onto :func:`search`:

- ``*_source_cost``  -> ``search(..., shortcut=False)[0]``
- ``*_source_path``  -> ``search(...)[1]``
- ``*_source_all``   -> ``search(...)`` (costs and paths)
- ``shortest_simple_paths`` -> :func:`simple_paths`
"""

import heapq
import math
import random

INF = math.inf

__all__ = [
    "INF",
    "link_map",
    "link_weight",
    "search",
    "simple_paths",
    "first_bad_link",
    "random_links",
    "path_cost",
]


def _stored_links(links):
    """Attribute map of every (start, end) pair, first occurrence wins."""
    stored = {}
    for start, end, attrs in links:
        stored.setdefault((start, end), dict(attrs))
    return stored


def link_map(links, centroids=()):
    """Adjacency the searches walk: start -> {end: attributes}, centroid links left out."""
    centroids = set(centroids)
    adjacency = {}
    for (start, end), attrs in _stored_links(links).items():
        if start in centroids or end in centroids:
            continue
        adjacency.setdefault(start, {})[end] = attrs
    return adjacency


def link_weight(attrs, weight_name=""):
    """A link weighs its attribute called ``weight_name``, or 1.0 without one."""
    return float(attrs[weight_name]) if weight_name in attrs else 1.0


def search(links, starts, target=-1, cut_off=INF, weight_name="", centroids=(), shortcut=True):
    """Dijkstra from all ``starts`` at once; returns ``(costs, paths)``.

    The frontier yields the least (cost, node id) first; outdated entries are
    skipped; a popped node equal to ``target`` ends the search (checked before
    the cut-off); a node above ``cut_off`` is not expanded; only a strictly
    smaller cost replaces a recorded one. With ``shortcut`` (the path searches),
    a start equal to ``target`` returns ``{target: 0.0}, {target: [target]}``
    before anything else happens.
    """
    starts = list(starts)
    if shortcut:
        for s in starts:
            if s == target:
                return {target: 0.0}, {target: [target]}

    adjacency = link_map(links, centroids)
    costs = {}
    paths = {}
    frontier = []
    for s in starts:
        costs[s] = 0.0
        paths[s] = [s]
        heapq.heappush(frontier, (0.0, s))

    while frontier:
        c, u = heapq.heappop(frontier)
        if c > costs[u]:
            continue
        if u == target:
            break
        if c > cut_off:
            continue
        for v, attrs in adjacency.get(u, {}).items():
            n = link_weight(attrs, weight_name) + c
            if v in costs and not costs[v] > n:
                continue
            costs[v] = n
            paths[v] = paths[u] + [v]
            heapq.heappush(frontier, (n, v))
    return costs, paths


def simple_paths(links, start, end, weight_name="", centroids=()):
    """Result of ``shortest_simple_paths``: ``[[start]]`` when start == end, else the
    least-cost path as a one-element list, or ``[]`` when ``end`` is unreachable."""
    if start == end:
        return [[start]]
    _, paths = search(links, [start], target=end, weight_name=weight_name, centroids=centroids)
    return [paths[end]] if end in paths else []


def first_bad_link(links, weight_name=""):
    """Smallest (start, end) pair whose stored ``weight_name`` value is negative or NaN
    (centroid links included), or None."""
    bad = [
        pair
        for pair, attrs in _stored_links(links).items()
        if weight_name in attrs and (math.isnan(attrs[weight_name]) or attrs[weight_name] < 0)
    ]
    return min(bad) if bad else None


def path_cost(links, path, weight_name=""):
    """Cost of a node sequence, summed from the start as the searches do; None if a
    step is not a link."""
    stored = _stored_links(links)
    total = 0.0
    for u, v in zip(path, path[1:]):
        if (u, v) not in stored:
            return None
        total = link_weight(stored[(u, v)], weight_name) + total
    return total


def random_links(seed, nodes, count, weight_name="w", denominator=8, max_weight=4.0,
                 missing=0.0, node_ids=None):
    """``count`` distinct random links among ``nodes`` nodes, weights k/denominator in
    [0, max_weight] so that every sum is exact; a fraction ``missing`` of the links
    carries no weight attribute. ``node_ids`` maps 0..nodes-1 to the ids used."""
    rng = random.Random(seed)
    ids = list(node_ids) if node_ids is not None else list(range(nodes))
    pairs = set()
    limit = nodes * nodes
    while len(pairs) < min(count, limit):
        pairs.add((rng.randrange(nodes), rng.randrange(nodes)))
    result = []
    for a, b in sorted(pairs):
        attrs = {"other": float(rng.randrange(100))}
        if rng.random() >= missing:
            attrs[weight_name] = rng.randrange(int(max_weight * denominator) + 1) / denominator
        result.append((ids[a], ids[b], attrs))
    rng.shuffle(result)
    return result


# Helpers shared by the query tests.

CAST_PREFIX = "Unable to cast Python instance of type "


def unit(*pairs):
    """Links without attributes (each weighs 1.0)."""
    return [(u, v, {}) for u, v in pairs]


def W(u, v, w=None, **more):
    """A link with the attribute "w" (left out when ``w`` is None) and any ``more``."""
    attrs = {} if w is None else {"w": w}
    attrs.update(more)
    return (u, v, attrs)


def random_ids(rng, count, span):
    """``count`` distinct node ids from ``-span .. span - 1``, never -1 (a search's
    default target)."""
    return rng.sample([i for i in range(-span, span) if i != -1], count)


def source_query(family, g, kind, starts, **kw):
    """Run ``{family}_source_{kind}`` (family "single" or "multi", kind "cost", "path" or
    "all"); returns (costs or None, paths or None) as plain dicts."""
    if kind == "cost":
        return getattr(g, f"{family}_source_cost")(starts, **kw), None
    if kind == "path":
        return None, as_dict(getattr(g, f"{family}_source_path")(starts, **kw))
    result = getattr(g, f"{family}_source_all")(starts, **kw)
    return result.cost, as_dict(result.paths)


def build(links, centroids=()):
    """A GraphAlgorithms holding ``links`` (added one by one), then ``centroids`` marked."""
    import nodeweave
    g = nodeweave.GraphAlgorithms()
    for u, v, attrs in links:
        g.add_edge(u, v, attrs)
    for c in centroids:
        g.set_centroid(c)
    return g


def as_dict(path_map):
    """A MapIntToListInt as a plain dict of lists."""
    return {k: list(v) for k, v in path_map.items()}


# What the inspection methods return.

def counts(nodes, links):
    return {"number_of_node": nodes, "number_of_link": links}


def no_edge(u, v):
    return {"error": f"No edge between {u} and {v}"}


def missing(node):
    return {"error": f"Node {node} does not exist"}
