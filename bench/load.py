"""Loading benchmark on a generated road grid.

1. Load: the same links (int64 id arrays and one float64 weight array, as a DataFrame would
   hold them) through ``add_edges_from_numpy``, through tuples + ``add_edges`` (building the
   tuples timed apart), into a SciPy CSR array, and into an igraph graph.
2. Churn: remove 10% of the links with ``remove_edges`` and add them back.
3. Update: one attribute of every link changed with ``set_link_values`` followed by the next
   query, against building the graph again (from arrays, and from tuples) followed by the
   same query: what an assignment iteration pays for new link costs.

Reports wall seconds (best of the repeats) and, beside them, the process CPU seconds, which
stay meaningful when other work shares the machine.
Usage: python bench/load.py [--side 510] [--update-side 1000] [--repeats 3]
"""
import argparse
import gc
import random
import time

import numpy as np

import nodeweave
from common import grid_arcs, link_tuples, random_eighths, rss_bytes


class Clock:
    """Best wall and CPU seconds of the timed blocks, per label."""

    def __init__(self):
        self.best = {}

    def time(self, label, fn):
        gc.collect()
        w0, c0 = time.perf_counter(), time.process_time()
        out = fn()
        wall, cpu = time.perf_counter() - w0, time.process_time() - c0
        old = self.best.get(label)
        if old is None or wall < old[0]:
            self.best[label] = (wall, cpu)
        return out

    def line(self, label, links=None):
        wall, cpu = self.best[label]
        rate = f"  {links / wall / 1e6:6.2f} M links/s" if links else ""
        return f"{label:<44} {wall:8.3f} s (cpu {cpu:7.3f} s){rate}"


def load_section(side, repeats, clock):
    tails, heads = grid_arcs(side)
    weights = np.array(random_eighths(len(tails), random.Random(1)))
    m, n = len(tails), side * side
    print(f"grid {side}x{side}: {n} nodes, {m} links")

    rss = {}
    for _ in range(repeats):
        before = rss_bytes()
        g = nodeweave.GraphAlgorithms()
        added = clock.time("add_edges_from_numpy (int64 ids)", lambda: g.add_edges_from_numpy(tails, heads, {"w": weights}))
        assert added == m
        rss["arrays"] = min(rss.get("arrays", 1e18), (rss_bytes() - before) / m)
        del g
        t32, h32 = tails.astype(np.int32), heads.astype(np.int32)
        g = nodeweave.GraphAlgorithms()
        clock.time("add_edges_from_numpy (int32 ids)", lambda: g.add_edges_from_numpy(t32, h32, {"w": weights}))
        del g

        links = clock.time("building tuples", lambda: link_tuples(tails, heads, {"w": weights}))
        before = rss_bytes()
        g = nodeweave.GraphAlgorithms()
        clock.time("add_edges (tuples)", lambda: g.add_edges(links))
        after = rss_bytes()
        rss["tuples"] = min(rss.get("tuples", 1e18), (after - before) / m)
        subset = random.Random(2).sample(links, m // 10)
        clock.time("remove_edges 10%", lambda: g.remove_edges([(u, v) for u, v, _ in subset]))
        clock.time("re-add 10% (add_edges)", lambda: g.add_edges(subset))
        churned = rss_bytes()
        rss["churn"] = min(rss.get("churn", 1e18), (churned - before) / m)
        assert g.get_graph_info()["number_of_link"] == m
        del g, links, subset

        try:
            import scipy.sparse as sp
            clock.time("scipy csr_array((w, (u, v)))", lambda: sp.csr_array((weights, (tails, heads)), shape=(n, n)))
        except ImportError:
            pass
        try:
            import igraph

            def build_igraph():
                h = igraph.Graph(n=n, edges=np.column_stack([tails, heads]), directed=True)
                h.es["w"] = weights
                return h
            clock.time("igraph Graph(edges) + es['w']", build_igraph)
        except ImportError:
            pass

    print(clock.line("add_edges_from_numpy (int64 ids)", m))
    print(clock.line("add_edges_from_numpy (int32 ids)", m))
    tuples = clock.best["building tuples"][0] + clock.best["add_edges (tuples)"][0]
    print(clock.line("building tuples", m))
    print(clock.line("add_edges (tuples)", m))
    print(f"{'tuples + add_edges':<44} {tuples:8.3f} s  -> arrays are "
          f"{tuples / clock.best['add_edges_from_numpy (int64 ids)'][0]:.1f}x faster")
    for label in ("scipy csr_array((w, (u, v)))", "igraph Graph(edges) + es['w']"):
        if label in clock.best:
            print(clock.line(label, m))
    print(clock.line("remove_edges 10%", m // 10))
    print(clock.line("re-add 10% (add_edges)", m // 10))
    print(f"resident memory: {rss['arrays']:.1f} bytes/link from arrays, {rss['tuples']:.1f} from tuples, "
          f"{rss['churn']:.1f} after remove + re-add")


def update_section(side, repeats, clock):
    tails, heads = grid_arcs(side)
    m = len(tails)
    rng = np.random.default_rng(3)
    weights = rng.integers(1, 65, m) / 8
    print(f"\nupdate: grid {side}x{side}, {m} links; query = single_source_cost_to_numpy from the middle node")
    source = (side // 2) * side + side // 2
    g = nodeweave.GraphAlgorithms()
    g.add_edges_from_numpy(tails, heads, {"w": weights, "length": weights * 2})
    start, end, _ = g.link_table_to_numpy()
    # the same new costs in the link table's order, for the update, and in grid order, for a rebuild
    new_grid = rng.integers(1, 65, m) / 8
    order = np.lexsort((heads, tails))
    new_table = new_grid[order]
    assert np.array_equal(start, tails[order]) and np.array_equal(end, heads[order])
    g.single_source_cost_to_numpy(source, weight_name="w")
    for r in range(repeats):
        values = new_table if r % 2 == 0 else new_table[::-1].copy()
        clock.time("set_link_values (every link)", lambda: g.set_link_values("w", values))
        clock.time("next query (weights of 'w' rebuilt)", lambda: g.single_source_cost_to_numpy(source, weight_name="w"))
        clock.time("query again (nothing rebuilt)", lambda: g.single_source_cost_to_numpy(source, weight_name="w"))

        def rebuild_arrays():
            h = nodeweave.GraphAlgorithms()
            h.add_edges_from_numpy(tails, heads, {"w": new_grid, "length": weights * 2})
            return h
        h = clock.time("rebuild from arrays", rebuild_arrays)
        clock.time("first query after a rebuild (topology + weights)",
                   lambda: h.single_source_cost_to_numpy(source, weight_name="w"))
        del h
    links = link_tuples(tails, heads, {"w": new_grid, "length": weights * 2})

    def rebuild_tuples():
        h = nodeweave.GraphAlgorithms()
        h.add_edges(links)
        return h
    h = clock.time("rebuild with add_edges (tuples ready)", rebuild_tuples)
    del h
    for label in ("set_link_values (every link)", "next query (weights of 'w' rebuilt)",
                  "query again (nothing rebuilt)", "rebuild from arrays",
                  "first query after a rebuild (topology + weights)", "rebuild with add_edges (tuples ready)"):
        print(clock.line(label))
    update = clock.best["set_link_values (every link)"][0] + clock.best["next query (weights of 'w' rebuilt)"][0]
    query = clock.best["first query after a rebuild (topology + weights)"][0]
    arrays = clock.best["rebuild from arrays"][0] + query
    tuples = clock.best["rebuild with add_edges (tuples ready)"][0] + query
    print(f"{'update + next query':<44} {update:8.3f} s; rebuild from arrays + query {arrays:.3f} s "
          f"({arrays / update:.1f}x), add_edges + query {tuples:.3f} s ({tuples / update:.1f}x)")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--side", type=int, default=510, help="grid side of the load test (links = 4*side*(side-1))")
    ap.add_argument("--update-side", type=int, default=1000, help="grid side of the update test (0: skip)")
    ap.add_argument("--repeats", type=int, default=3)
    args = ap.parse_args()
    clock = Clock()
    load_section(args.side, args.repeats, clock)
    if args.update_side:
        update_section(args.update_side, args.repeats, clock)


if __name__ == "__main__":
    main()
