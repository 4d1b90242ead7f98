"""Loading benchmark: bulk-add a generated road grid, then remove and re-add 10% of its links.

Reports links per second for each phase and the resident memory the store adds per link.
Usage: python bench/load.py [--side 510] [--repeats 3]
"""
import argparse
import gc
import random
import time

import nodeweave
from common import grid_arcs, link_tuples, random_eighths, rss_bytes


def grid_links(side, seed=1):
    tails, heads = grid_arcs(side)
    return link_tuples(tails, heads, {"w": random_eighths(len(tails), random.Random(seed))})


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--side", type=int, default=510, help="grid side (links = 4*side*(side-1))")
    ap.add_argument("--repeats", type=int, default=3)
    args = ap.parse_args()

    links = grid_links(args.side)
    rng = random.Random(2)
    subset = rng.sample(links, len(links) // 10)
    removals = [(u, v) for u, v, _ in subset]
    print(f"grid {args.side}x{args.side}: {args.side * args.side} nodes, {len(links)} links")

    best = {}
    for _ in range(args.repeats):
        gc.collect()
        before = rss_bytes()
        g = nodeweave.GraphAlgorithms()
        t0 = time.perf_counter()
        g.add_edges(links)
        t1 = time.perf_counter()
        after = rss_bytes()
        g.remove_edges(removals)
        t2 = time.perf_counter()
        g.add_edges(subset)
        t3 = time.perf_counter()
        churned = rss_bytes()
        assert g.get_graph_info()["number_of_link"] == len(links)
        sample = {
            "load": len(links) / (t1 - t0),
            "remove": len(removals) / (t2 - t1),
            "re-add": len(subset) / (t3 - t2),
            "bytes_per_link": (after - before) / len(links),
            "bytes_per_link_after_churn": (churned - before) / len(links),
        }
        for k, v in sample.items():
            if k.startswith("bytes"):
                best[k] = min(best.get(k, v), v)
            else:
                best[k] = max(best.get(k, 0.0), v)
        del g
    print(f"add_edges:    {best['load'] / 1e6:6.2f} M links/s")
    print(f"remove_edges: {best['remove'] / 1e6:6.2f} M links/s")
    print(f"re-add:       {best['re-add'] / 1e6:6.2f} M links/s")
    print(f"resident memory: {best['bytes_per_link']:.1f} bytes/link after load, "
          f"{best['bytes_per_link_after_churn']:.1f} after remove + re-add")


if __name__ == "__main__":
    main()
