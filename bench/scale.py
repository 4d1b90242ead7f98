"""Scale benchmark: a generated road grid of 10^6 nodes with 1000 zones as centroids.

Graph: a side x side grid (default 1000 x 1000 = 10^6 nodes) with links both ways between
neighbours, each carrying "time" = k/8 for a random k in 1..64; 1000 zone nodes (ids from
10^7 on), laid out on a lattice over the grid, each joined to its nearest grid node and the
grid node right of it by connectors both ways ("time" 0.5), then marked as centroids.

Measured, each with wall time and the process's peak resident memory (ru_maxrss):

1. building the store (add_edges in chunks, then set_centroids);
2. the zones x zones skim: cost_matrix_to_numpy(zones, zones), 1000 x 1000, no cut-off;
3. a batch of 10^5 single-start searches: multi_single_source_cost over random grid nodes,
   with a cut-off (default 10.0) that keeps each result to a few dozen nodes.

Usage: python bench/scale.py [--side 1000] [--zones 1000] [--batch 100000] [--cut-off 10]
                             [--threads N] [--json FILE]
Worker threads: the module runs min(num_thread, hardware threads - 1) workers, at least 1.
"""
import argparse
import json
import math
import os
import random

import numpy as np

import nodeweave
from common import grid_arcs, link_tuples, peak_rss_bytes, random_eighths, rss_bytes, timed

ZONE_BASE = 10_000_000


def rss_mib():
    return rss_bytes() / 2 ** 20


def peak_mib():
    return peak_rss_bytes() / 2 ** 20


def grid_link_chunks(side, rng, chunk=250_000):
    """The grid's links a few rows at a time (about ``chunk`` links), so that they never
    all sit in memory as Python objects."""
    rows = max(1, chunk // (4 * side))
    for first in range(0, side, rows):
        tails, heads = grid_arcs(side, rows=range(first, min(side, first + rows)))
        yield link_tuples(tails, heads, {"time": random_eighths(len(tails), rng)})


def zone_connectors(side, zones):
    """Zones on a lattice over the grid; each tied to two grid nodes both ways."""
    cols = math.ceil(math.sqrt(zones))
    rows = math.ceil(zones / cols)
    links = []
    ids = []
    for z in range(zones):
        r = (z // cols) * side // rows + side // (2 * rows)
        c = (z % cols) * side // cols + side // (2 * cols)
        node = r * side + min(c, side - 2)
        zone = ZONE_BASE + z
        ids.append(zone)
        for grid_node in (node, node + 1):
            links.append((zone, grid_node, {"time": 0.5}))
            links.append((grid_node, zone, {"time": 0.5}))
    return ids, links


def measured(label, results, fn):
    value, (seconds,) = timed(fn)
    results[label] = {"seconds": round(seconds, 3), "peak_rss_mib": round(peak_mib(), 1),
                      "rss_mib": round(rss_mib(), 1)}
    print(f"{label:<28} {seconds:9.2f} s   peak RSS {peak_mib():9.1f} MiB   "
          f"RSS now {rss_mib():9.1f} MiB", flush=True)
    return value


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--side", type=int, default=1000)
    ap.add_argument("--zones", type=int, default=1000)
    ap.add_argument("--batch", type=int, default=100_000)
    ap.add_argument("--cut-off", type=float, default=10.0)
    ap.add_argument("--threads", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--json", help="also write the results to this file")
    args = ap.parse_args()

    rng = random.Random(args.seed)
    results = {"side": args.side, "nodes": args.side ** 2, "zones": args.zones,
               "batch": args.batch, "cut_off": args.cut_off, "num_thread": args.threads,
               "hardware_threads": os.cpu_count()}
    print(f"grid {args.side} x {args.side} = {args.side ** 2} nodes, {args.zones} zones, "
          f"num_thread={args.threads} on {os.cpu_count()} hardware threads", flush=True)
    print(f"{'start':<28} {'':>9}     peak RSS {peak_mib():9.1f} MiB   "
          f"RSS now {rss_mib():9.1f} MiB", flush=True)

    g = nodeweave.GraphAlgorithms()

    def build():
        for chunk in grid_link_chunks(args.side, rng):
            g.add_edges(chunk)
        zones, connectors = zone_connectors(args.side, args.zones)
        g.add_edges(connectors)
        g.set_centroids(zones)
        return zones

    zones = measured("build store", results, build)
    info = g.get_graph_info()
    results.update(info)
    print(f"  {info['number_of_node']} nodes, {info['number_of_link']} links", flush=True)

    matrix = measured("cost matrix zones x zones", results, lambda: g.cost_matrix_to_numpy(
        zones, zones, weight_name="time", num_thread=args.threads))
    off_diagonal = matrix[~np.eye(len(zones), dtype=bool)]
    results["matrix"] = {"shape": list(matrix.shape), "unreachable": int((matrix < 0).sum()),
                         "mean_cost": round(float(off_diagonal[off_diagonal >= 0].mean()), 3)}
    print(f"  shape {matrix.shape}, unreachable cells {results['matrix']['unreachable']}, "
          f"mean cost {results['matrix']['mean_cost']}", flush=True)
    del matrix, off_diagonal

    starts = [rng.randrange(args.side ** 2) for _ in range(args.batch)]
    costs = measured(f"batch of {args.batch} searches", results,
                  lambda: g.multi_single_source_cost(starts, weight_name="time",
                                                     cut_off=args.cut_off,
                                                     num_thread=args.threads))
    entries = sum(len(c) for c in costs)
    results["batch_entries"] = entries
    print(f"  cut_off {args.cut_off}: {entries} cost entries, "
          f"{entries / len(costs):.1f} per search", flush=True)

    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)


if __name__ == "__main__":
    main()
