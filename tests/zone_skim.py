"""Zone-to-zone least costs computed with SciPy, as a second opinion on
``cost_matrix_to_numpy`` for networks whose zones are centroids."""
import numpy as np
from scipy.sparse import coo_matrix
from scipy.sparse.csgraph import dijkstra


def first_weights(links, weight):
    """``(start, end) -> weight`` taking the first link of a repeated pair (as the store
    does) and 1.0 for a link without the attribute."""
    result = {}
    for u, v, attrs in links:
        result.setdefault((u, v), float(attrs.get(weight, 1.0)))
    return result


def scipy_zone_skim(weights, centroids, origins, destinations):
    """Least costs from every origin to every destination; -1.0 where unreachable and
    0.0 where the origin is the destination.

    One search per origin over the links, leaving out the out-links of every centroid
    but the origin, so that a route may start and end at a centroid but never pass
    through one.
    """
    centroids = set(centroids)
    pairs = np.array(list(weights), dtype=np.int64).reshape(-1, 2)
    values = np.fromiter(weights.values(), dtype=float, count=len(weights))
    size = int(max(pairs.max(initial=0), max(origins, default=0), max(destinations, default=0))) + 1
    from_centroid = np.isin(pairs[:, 0], list(centroids))
    result = np.empty((len(origins), len(destinations)))
    for row, origin in enumerate(origins):
        keep = ~from_centroid | (pairs[:, 0] == origin)
        graph = coo_matrix((values[keep], (pairs[keep, 0], pairs[keep, 1])), shape=(size, size)).tocsr()
        result[row] = dijkstra(graph, directed=True, indices=origin)[list(destinations)]
    result[~np.isfinite(result)] = -1.0
    result[np.equal.outer(np.asarray(origins), np.asarray(destinations))] = 0.0
    return result
