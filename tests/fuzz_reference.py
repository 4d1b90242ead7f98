"""Plain-Python model of a whole nodeweave store, for the differential fuzz tests.

``tests/reference.py`` models the searches over a list of links; this module adds
what a fuzzer needs around it: the store itself (where each link lives after
centroid marks, registered nodes, the link count, the centroid messages), the
inspection results, the batches, the two exports, pair costs and ``test()``, and
the rule that refuses negative or NaN weights.

Where each link lives (the store keeps links that touch a centroid apart):

- a link added while neither end is a centroid sits in the link map;
- added from a centroid: in the centroid out-link map ``[start][end]``;
- added into a centroid: in the centroid in-link map ``[end][start]``;
- added between two centroids: in both centroid maps;
- marking a node moves its link map row to the centroid out-link map and the
  link map entries of its predecessors into its centroid in-link row; a link that
  already sits in a centroid map stays where it is.
"""

import math

from reference import INF, first_bad_link, search, simple_paths

CENTROID_ERROR = "Error: Node {} does not exist"
CENTROID_WARNING = "Warning: Node {} is already a centroid"
NO_PATH = "No paths found from {} to {}"


class CutOffNeedsDijkstra(Exception):
    """What the model expects of method="CH" with a cut-off that limits the search:
    ValueError saying that the cut-off needs method="Dijkstra"."""


class BadWeight(Exception):
    """What the model expects instead of a result: ValueError naming ``pair`` and ``name``."""

    def __init__(self, pair, name):
        super().__init__(pair, name)
        self.pair = pair
        self.name = name


MATRIX_METHODS = ("Dijkstra", "CH")  # cost_matrix_to_numpy: a search per start, or the hierarchy


def search_would_run(operation, method, starts=None):
    """Whether a call checks the link weights (and so may raise ValueError)."""
    if operation == "shortest_simple_paths":
        return True
    if operation == "cost_matrix_to_numpy":
        return method in MATRIX_METHODS and len(starts) > 0
    return method == "Dijkstra"


class StoreModel:
    def __init__(self):
        self.centroid = {}  # registered node -> is it a centroid
        self.links = {}  # start -> {end: attrs}: the map searches walk
        self.centroid_out = {}  # centroid start -> {end: attrs}
        self.centroid_in = {}  # centroid end -> {start: attrs}
        self.successors = {}  # start -> set of ends, for every link
        self.link_count = 0

    # ---- editing ---------------------------------------------------------------

    def add_link(self, start, end, attrs):
        attrs = {str(k): float(v) for k, v in attrs.items()}
        self.centroid.setdefault(start, False)
        self.centroid.setdefault(end, False)
        ends = self.successors.setdefault(start, set())
        if end in ends:
            return
        ends.add(end)
        from_centroid, to_centroid = self.centroid[start], self.centroid[end]
        if from_centroid:
            self.centroid_out.setdefault(start, {})[end] = attrs
        if to_centroid:
            self.centroid_in.setdefault(end, {})[start] = attrs
        if not (from_centroid or to_centroid):
            self.links.setdefault(start, {})[end] = attrs
        self.link_count += 1

    def remove_link(self, start, end):
        removed = 0
        for table, row, col in ((self.links, start, end), (self.centroid_out, start, end),
                                (self.centroid_in, end, start)):
            if col in table.get(row, {}):
                del table[row][col]
                removed += 1
                if not table[row]:
                    del table[row]
        ends = self.successors.get(start)
        if ends is not None:
            ends.discard(end)
            if not ends:
                del self.successors[start]
        if removed:
            self.link_count = max(0, self.link_count - 1)

    def mark_centroid(self, node):
        """Mark ``node``; returns the line printed on sys.stdout, or None."""
        if node not in self.centroid:
            return CENTROID_ERROR.format(node)
        if self.centroid[node]:
            return CENTROID_WARNING.format(node)
        self.centroid[node] = True
        if self.successors.get(node):
            self.centroid_out[node] = self.links.pop(node, {})
        for pred in [p for p, ends in self.successors.items() if node in ends]:
            row = self.links.get(pred, {})
            if node in row:
                self.centroid_in.setdefault(node, {})[pred] = row.pop(node)
        return None

    def is_centroid(self, node):
        return self.centroid.get(node, False)

    # ---- inspection --------------------------------------------------------------

    def graph_info(self):
        return {"number_of_node": len(self.centroid), "number_of_link": self.link_count}

    def node_info(self, node):
        if node not in self.centroid:
            return {"error": "Node %d does not exist" % node}
        return {"out_degree": len(self.links.get(node, {}))}

    def link_info(self, start, end):
        for node in (start, end):
            if node not in self.centroid:
                return {"error": "Node %d does not exist" % node}
        if end in self.links.get(start, {}):
            return dict(self.links[start][end])
        return {"error": "No edge between %d and %d" % (start, end)}

    # ---- weights ----------------------------------------------------------------

    def all_links(self):
        """Every stored link once, as (start, end, attrs), wherever it lives."""
        seen = {}
        for start, row in self.links.items():
            for end, attrs in row.items():
                seen[(start, end)] = attrs
        for start, row in self.centroid_out.items():
            for end, attrs in row.items():
                seen[(start, end)] = attrs
        for end, row in self.centroid_in.items():
            for start, attrs in row.items():
                seen[(start, end)] = attrs
        return [(s, e, a) for (s, e), a in seen.items()]

    def check_weights(self, weight_name):
        bad = first_bad_link(self.all_links(), weight_name)
        if bad is not None:
            raise BadWeight(bad, weight_name)

    # ---- searches ------------------------------------------------------------------

    @staticmethod
    def _triples(adjacency):
        return [(s, e, a) for s, row in adjacency.items() for e, a in row.items()]

    def _search(self, starts, target, cut_off, weight_name, shortcut, adjacency=None):
        triples = self._triples(self.links if adjacency is None else adjacency)
        return search(triples, list(starts), target=target, cut_off=cut_off,
                      weight_name=weight_name, shortcut=shortcut)

    def query(self, kind, starts, method="Dijkstra", target=-1, cut_off=INF, weight_name=""):
        """One search from ``starts`` together; ``kind`` is cost, path or all.

        Returns (costs or None, paths or None)."""
        if search_would_run("query", method):
            self.check_weights(weight_name)
        else:
            return ({} if kind != "path" else None), ({} if kind != "cost" else None)
        costs, paths = self._search(starts, target, cut_off, weight_name,
                                    shortcut=(kind != "cost"))
        return (costs if kind != "path" else None), (paths if kind != "cost" else None)

    def batch(self, kind, items, grouped, method="Dijkstra", target=-1, cut_off=INF,
              weight_name=""):
        if search_would_run("batch", method):
            self.check_weights(weight_name)
        return [self.query(kind, list(item) if grouped else [item], method, target, cut_off,
                           weight_name) for item in items]

    def shortest_simple_paths(self, start, end, weight_name=""):
        """Returns (paths, native stdout text)."""
        self.check_weights(weight_name)
        result = simple_paths(self._triples(self.links), start, end, weight_name)
        return result, ("" if result else NO_PATH.format(start, end) + "\n")

    def zone_search(self, start, cut_off=INF, weight_name=""):
        """The search of one skim row: ``(costs, paths)`` from ``start`` alone, over the link
        map with the start's own stored out-links opened when it is a centroid, no stop
        node."""
        adjacency = self.links
        if self.is_centroid(start):
            adjacency = dict(self.links)
            adjacency[start] = self.centroid_out.get(start, {})
        # The export has no stop node (None: not even a node numbered -1 stops it).
        return self._search([start], None, cut_off, weight_name, shortcut=False,
                            adjacency=adjacency)

    def zone_route(self, start, end, row, weight_name=""):
        """``(cost, route)`` of one skim cell after :meth:`zone_search` gave ``row``, or
        None where the cell is -1.0.

        A centroid end is reached over a stored in-link from the start or from a node that
        is not a centroid (a route never passes through one), or over a link kept only at
        the start, which the search itself followed; the least sum of predecessor cost and
        link weight wins, and among equal sums the predecessor that leaves the frontier
        first: the start, then the least (cost, id). An infinite sum does not count.
        """
        costs, paths = row
        if start == end:
            return 0.0, [start]
        if not self.is_centroid(end):
            return (costs[end], paths[end]) if end in costs else None
        offers = []  # (sum, leaves later than the start, predecessor cost, id, route)
        if end in costs and costs[end] != INF:
            offers.append((costs[end], 0, 0.0, start, paths[end]))
        for p, attrs in self.centroid_in.get(end, {}).items():
            if p in costs and (p == start or not self.is_centroid(p)):
                total = (attrs[weight_name] if weight_name in attrs else 1.0) + costs[p]
                if total != INF:
                    offers.append((total, int(p != start), costs[p], p, paths[p] + [end]))
        if not offers:
            return None
        best = min(offers, key=lambda o: o[:4])
        return best[0], best[4]

    def zone_routes(self, starts, ends, cut_off=INF, weight_name=""):
        """{(start, end): (cost, route) or None} for every pair, by :meth:`zone_route`."""
        result = {}
        for s in dict.fromkeys(starts):
            row = self.zone_search(s, cut_off, weight_name)
            for e in ends:
                result[(s, e)] = self.zone_route(s, e, row, weight_name)
        return result

    def cost_matrix(self, starts, ends, method="Dijkstra", cut_off=INF, weight_name=""):
        """Rows as lists of floats."""
        if method == "CH" and starts and cut_off < INF:  # NaN limits nothing
            raise CutOffNeedsDijkstra()
        if search_would_run("cost_matrix_to_numpy", method, starts):
            self.check_weights(weight_name)
        if method not in MATRIX_METHODS:
            return [[0.0 if s == e else -1.0 for e in ends] for s in starts]
        routes = self.zone_routes(starts, ends, cut_off, weight_name)
        return [[-1.0 if routes[(s, e)] is None else routes[(s, e)][0] for e in ends]
                for s in starts]

    def pair_costs(self, starts, ends, cut_off=INF, weight_name=""):
        """The cost of each pair ``(starts[i], ends[i])``: its cost-matrix cell, from a full
        search of the pair's start alone. Weights are checked when there is a pair."""
        if starts:
            self.check_weights(weight_name)
        rows, costs = {}, []
        for s, e in zip(starts, ends):
            if s not in rows:
                rows[s] = self.zone_search(s, cut_off, weight_name)
            route = self.zone_route(s, e, rows[s], weight_name)
            costs.append(-1.0 if route is None else route[0])
        return costs

    def path_list(self, starts, ends, method="Dijkstra", cut_off=INF, weight_name=""):
        """List of ((start, end), value) in the result dict's order."""
        if search_would_run("path_list_to_numpy", method):
            self.check_weights(weight_name)
        routes = {}
        if method == "Dijkstra":
            routes = self.zone_routes(starts, ends, cut_off, weight_name)
        result = {}
        for s in starts:
            for e in ends:
                route = routes.get((s, e))
                result[(s, e)] = [] if route is None else [route[1]]
        return list(result.items())

    def link_attributes(self):
        """(start, end) -> attributes of every stored link."""
        return {(s, e): a for s, e, a in self.all_links()}

    # ---- links as arrays -------------------------------------------------------------

    def link_table(self, names):
        """``(pairs, {name: [value or None per pair]})``: every stored link once in link-table
        order (ascending pairs), None where a link lacks the name (a stored NaN is a value)."""
        stored = self.link_attributes()
        pairs = sorted(stored)
        return pairs, {n: [stored[p].get(n) for p in pairs] for n in names}

    def set_link_value(self, start, end, name, value):
        """Sets ``name`` of the stored link (start, end) wherever it is kept; None removes it."""
        for table, row, col in ((self.links, start, end), (self.centroid_out, start, end),
                                (self.centroid_in, end, start)):
            attrs = table.get(row, {}).get(col)
            if attrs is None:
                continue
            if value is None:
                attrs.pop(name, None)
            else:
                attrs[name] = float(value)

    def link_rows(self):
        """Every stored link's (start, end), in link-table order: ascending pairs."""
        return sorted(self.link_attributes())

    def field_skim(self, starts, ends, fields, cut_off=INF, weight_name=""):
        """``(cost rows, {field: rows})``: each field summed from the start, link by link,
        along the route of the cell (0.0 for a link without it); -1.0 where there is no
        route."""
        routes = self.zone_routes(starts, ends, cut_off, weight_name)
        stored = self.link_attributes()
        costs = [[-1.0 if routes[(s, e)] is None else routes[(s, e)][0] for e in ends]
                 for s in starts]
        sums = {}
        for f in fields:
            rows = []
            for s in starts:
                row = []
                for e in ends:
                    route = routes[(s, e)]
                    if route is None:
                        row.append(-1.0)
                        continue
                    total = 0.0
                    for u, v in zip(route[1], route[1][1:]):
                        total = float(stored[(u, v)].get(f, 0.0)) + total
                    row.append(total)
                rows.append(row)
            sums[f] = rows
        return costs, sums

    def load(self, starts, ends, demand, weight_name=""):
        """All-or-nothing load, route by route in row-major order: ``(volume per link in
        link-table order, total cost, unreachable pairs, unreachable demand)``."""
        routes = self.zone_routes(starts, ends, INF, weight_name)
        volume = dict.fromkeys(self.link_rows(), 0.0)
        total, lost_pairs, lost = 0.0, 0, 0.0
        for k, s in enumerate(starts):
            for j, e in enumerate(ends):
                d = float(demand[k][j])
                if not d > 0:
                    continue
                route = routes[(s, e)]
                if route is None:
                    lost_pairs += 1
                    lost += d
                    continue
                total += d * route[0]
                for u, v in zip(route[1], route[1][1:]):
                    volume[(u, v)] += d
        return list(volume.values()), total, lost_pairs, lost


def path_weight(model, path, weight_name):
    """Cost of ``path`` over the link map, summed from the start as a search does."""
    total = 0.0
    for u, v in zip(path, path[1:]):
        attrs = model.links.get(u, {}).get(v)
        if attrs is None:
            return None
        total = (attrs[weight_name] if weight_name in attrs else 1.0) + total
    return total


def is_nan(x):
    return isinstance(x, float) and math.isnan(x)


def build_with_model(links, centroids=(), late_links=()):
    """A GraphAlgorithms and its StoreModel after the same steps: ``links`` added, then
    ``centroids`` marked in the order given, then ``late_links`` added."""
    import nodeweave

    graph, model = nodeweave.GraphAlgorithms(), StoreModel()
    for group in (links, None, late_links):
        if group is None:
            for c in centroids:
                graph.set_centroids([c])
                model.mark_centroid(c)
            continue
        for u, v, attrs in group:
            graph.add_edge(u, v, dict(attrs))
            model.add_link(u, v, attrs)
    return graph, model
