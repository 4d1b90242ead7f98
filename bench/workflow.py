"""Field skims and all-or-nothing demand loading, against the cost matrix alone and against
SciPy predecessors walked with NumPy.

1. Field skim: ChicagoRegional (12,982 nodes, 39,018 links, zones 1..1790 as centroids),
   1790 x 1790, weight free_flow_time, fields length and toll:
   - ``field_skim_to_numpy`` (goal: at most 1.3x the cost matrix alone),
   - ``cost_matrix_to_numpy`` alone,
   - SciPy ``dijkstra(return_predecessors=True)`` + NumPy: the field sums along the
     predecessor trees by pointer doubling.
2. Demand loading, one worker: ChicagoSketch (387 zones, its trips) and ChicagoRegional (a
   gravity demand generated from the free-flow skim, every cell > 0):
   - ``all_or_nothing_load`` (goals: at least 3x faster than SciPy + NumPy, at most 1.5x the
     skim alone),
   - ``cost_matrix_to_numpy`` alone,
   - SciPy ``dijkstra(return_predecessors=True)`` + NumPy: demand put on the zone nodes and
     passed up each tree level by level, deepest first, then onto the tree links.

SciPy sees the same routes: every centroid is split in two, the node itself keeping its
out-links and a new sink node taking its in-links, so a route can start and end at a zone but
never pass through one (a repeated link keeps its first row, as the store does). SciPy runs
blocks of 128 origins at a time. nodeweave runs with num_thread=1 (with 2 hardware threads
the worker count is 1 anyway).

Timing: one untimed warm-up of each contender, then rounds in which every contender runs once,
so that outside load spreads evenly; best and median wall time per contender, and the best
processor time of the process (every contender is single-threaded here), which a loaded
machine disturbs less. The answers are compared:
costs exactly, field sums and volumes within 1e-9 relative where SciPy's tie choice takes the
same route (ChicagoRegional's connectors weigh 0.0, so equal-cost routes exist).

Usage: PYTHONPATH=build/dev python bench/workflow.py [--rounds 3] [--json FILE]
"""
import argparse
import gc
import json
import os
import statistics
import time

import numpy as np
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import dijkstra

import nodeweave
from common import tntp

WEIGHT = "free_flow_time"
FIELDS = ["length", "toll"]
BLOCK = 128


class SplitNetwork:
    """A TNTP network as SciPy sees it: node indices 0..n-1 in id order, then one sink per
    centroid holding its in-links."""

    def __init__(self, net, columns):
        first = {}
        for u, v, attrs in net.links:
            first.setdefault((u, v), attrs)
        ids = net.node_ids
        index = {node: i for i, node in enumerate(ids)}
        centroids = set(net.centroids)
        sink = {c: len(ids) + k for k, c in enumerate(net.centroids)}
        self.size = len(ids) + len(sink)
        tails = np.fromiter((index[u] for u, _ in first), dtype=np.int64, count=len(first))
        heads = np.fromiter((sink[v] if v in centroids else index[v] for _, v in first),
                            dtype=np.int64, count=len(first))
        self.values = {c: np.fromiter((float(a.get(c, 0.0)) for a in first.values()), dtype=float,
                                      count=len(first)) for c in columns}
        order = np.argsort(tails * self.size + heads)
        self.keys = (tails * self.size + heads)[order]
        self.values = {c: v[order] for c, v in self.values.items()}
        self.pairs = [list(first)[i] for i in order]  # (u, v) of each link, in key order
        weights = self.values[WEIGHT]
        self.graph = csr_matrix((weights, (tails[order], heads[order])), shape=(self.size, self.size))
        self.source = np.array([index[z] for z in net.zone_ids])
        self.target = np.array([sink[z] if z in centroids else index[z] for z in net.zone_ids])

    def tree(self, rows):
        """Costs and predecessors of the searches from the origins ``rows``, with the link
        (position in key order) into every node (-1 at the root and unreached nodes)."""
        dist, pred = dijkstra(self.graph, directed=True, indices=self.source[rows],
                              return_predecessors=True)
        has = pred >= 0
        link = np.full(pred.shape, -1, dtype=np.int64)
        heads = np.broadcast_to(np.arange(self.size), pred.shape)
        link[has] = np.searchsorted(self.keys, pred[has].astype(np.int64) * self.size + heads[has])
        return dist, pred, link


def scipy_field_skim(split, columns):
    """Cost matrix and field sums along SciPy's routes (pointer doubling on each tree)."""
    zones = len(split.source)
    cost = np.empty((zones, zones))
    sums = {c: np.empty((zones, zones)) for c in columns}
    for first in range(0, zones, BLOCK):
        rows = np.arange(first, min(first + BLOCK, zones))
        dist, pred, link = split.tree(rows)
        r = np.arange(len(rows))[:, None]
        for c in columns:
            s = np.where(link >= 0, split.values[c][link], 0.0)
            up = pred.astype(np.int64)
            while True:
                has = up >= 0
                if not has.any():
                    break
                at = np.where(has, up, 0)
                s = s + np.where(has, s[r, at], 0.0)
                up = np.where(has, up[r, at], -1)
            sums[c][rows] = s[:, split.target]
        cost[rows] = dist[:, split.target]
    reached = np.isfinite(cost)
    for m in (cost, *sums.values()):
        m[~reached] = -1.0
    np.fill_diagonal(cost, 0.0)
    for m in sums.values():
        np.fill_diagonal(m, 0.0)
    return cost, sums


def scipy_load(split, demand):
    """Link volumes (in key order) and total cost of an all-or-nothing load on SciPy's trees:
    demand on the zone nodes, passed up level by level, deepest first."""
    zones = len(split.source)
    volume = np.zeros(len(split.keys))
    total = 0.0
    for first in range(0, zones, BLOCK):
        rows = np.arange(first, min(first + BLOCK, zones))
        dist, pred, link = split.tree(rows)
        count = len(rows)
        r = np.arange(count)[:, None]
        depth = (pred >= 0).astype(np.int64)
        up = pred.astype(np.int64)
        while True:  # depth by pointer doubling
            has = up >= 0
            if not has.any():
                break
            at = np.where(has, up, 0)
            depth = depth + np.where(has, depth[r, at], 0)
            up = np.where(has, up[r, at], -1)
        flow = np.zeros(count * split.size)
        diagonal = rows[:, None] == np.arange(zones)[None, :]  # a zone to itself loads no link
        load = np.where(diagonal, 0.0, demand[rows])
        ends = (np.arange(count)[:, None] * split.size + split.target[None, :]).ravel()
        np.add.at(flow, ends, load.ravel())
        total += float((load * dist[:, split.target]).sum())
        flat_depth = depth.ravel()
        nodes = np.flatnonzero(flat_depth > 0)
        nodes = nodes[np.argsort(-flat_depth[nodes], kind="stable")]
        levels = flat_depth[nodes]
        bounds = np.flatnonzero(np.diff(levels)) + 1
        parent = (nodes // split.size) * split.size + pred.ravel()[nodes]
        for chunk, parents in zip(np.split(nodes, bounds), np.split(parent, bounds)):
            np.add.at(flow, parents, flow[chunk])
        volume += np.bincount(link.ravel()[nodes], weights=flow[nodes], minlength=len(volume))
    return volume, total


def gravity_demand(skim, seed=11):
    """Every cell > 0: productions x attractions x exp(-0.05 x free-flow minutes)."""
    rng = np.random.default_rng(seed)
    zones = skim.shape[0]
    p, a = rng.lognormal(3.0, 0.8, zones), rng.lognormal(3.0, 0.8, zones)
    demand = np.outer(p, a) * np.exp(-0.05 * np.maximum(skim, 0.0))
    np.fill_diagonal(demand, 0.0)
    return demand * (1e6 / demand.sum())


def rounds(contenders, count):
    """Warm each contender up once, then ``count`` rounds of one call each; returns the
    first results and the (wall, processor) times."""
    results = {name: fn() for name, fn in contenders.items()}
    times = {name: [] for name in contenders}
    for _ in range(count):
        for name, fn in contenders.items():
            gc.collect()
            wall, cpu = time.perf_counter(), time.process_time()
            out = fn()
            times[name].append((time.perf_counter() - wall, time.process_time() - cpu))
            del out
    return results, times


def summary(times):
    return {name: {"best": min(w for w, _ in t), "median": statistics.median(w for w, _ in t),
                   "cpu": min(c for _, c in t)} for name, t in times.items()}


def show(title, stats, base):
    print(f"\n{title}")
    for name, s in stats.items():
        print(f"  {name:22s} wall best {s['best']:7.3f} s, median {s['median']:7.3f} s (x{s['best'] / stats[base]['best']:.2f})"
              f"   processor {s['cpu']:7.3f} s (x{s['cpu'] / stats[base]['cpu']:.2f} of {base})")


def field_bench(args):
    net = tntp.read_network("ChicagoRegional_net.tntp")
    graph, _ = tntp.load_graph(net, weight_columns=[WEIGHT] + FIELDS)
    split = SplitNetwork(net, [WEIGHT] + FIELDS)
    zones = net.zone_ids
    results, times = rounds({
        "field_skim_to_numpy": lambda: graph.field_skim_to_numpy(zones, zones, FIELDS, weight_name=WEIGHT),
        "cost_matrix_to_numpy": lambda: graph.cost_matrix_to_numpy(zones, zones, weight_name=WEIGHT),
        "scipy + numpy": lambda: scipy_field_skim(split, FIELDS),
    }, args.rounds)
    cost, sums = results["field_skim_to_numpy"]
    scipy_cost, scipy_sums = results["scipy + numpy"]
    same_cost = bool(np.array_equal(cost, results["cost_matrix_to_numpy"]))
    agree = {c: float(np.mean(np.isclose(sums[c], scipy_sums[c], rtol=1e-9, atol=1e-9))) for c in FIELDS}
    stats = summary(times)
    show("field skim, ChicagoRegional 1790 x 1790, free_flow_time + length + toll", stats,
         "cost_matrix_to_numpy")
    print(f"  costs: field skim == cost matrix: {same_cost}; == SciPy: {np.array_equal(cost, scipy_cost)}; "
          f"field cells equal to SciPy's routes' sums: "
          + ", ".join(f"{c} {100 * v:.2f} %" for c, v in agree.items()))
    return {"network": "ChicagoRegional", "zones": len(zones), "times": times, "stats": stats,
            "same_cost_as_matrix": same_cost, "same_cost_as_scipy": bool(np.array_equal(cost, scipy_cost)),
            "field_cells_equal_to_scipy": agree}


def load_bench(args, name, demand_of):
    net = tntp.read_network(f"{name}_net.tntp")
    graph, _ = tntp.load_graph(net, weight_columns=[WEIGHT])
    split = SplitNetwork(net, [WEIGHT])
    zones = net.zone_ids
    demand, origin = demand_of(net, graph)
    results, times = rounds({
        "all_or_nothing_load": lambda: graph.all_or_nothing_load(zones, zones, demand, weight_name=WEIGHT),
        "cost_matrix_to_numpy": lambda: graph.cost_matrix_to_numpy(zones, zones, weight_name=WEIGHT),
        "scipy + numpy": lambda: scipy_load(split, demand),
    }, args.rounds)
    load = results["all_or_nothing_load"]
    scipy_volume, scipy_total = results["scipy + numpy"]
    rows = {pair: i for i, pair in enumerate(sorted(set(split.pairs)))}
    in_key_order = load["volume"][[rows[p] for p in split.pairs]]
    close = float(np.mean(np.isclose(in_key_order, scipy_volume, rtol=1e-9, atol=1e-6)))
    total_gap = abs(load["total_cost"] - scipy_total) / scipy_total
    stats = summary(times)
    show(f"demand loading, {name} ({len(zones)} zones, {origin}), one worker", stats, "cost_matrix_to_numpy")
    ours = stats["all_or_nothing_load"]
    print(f"  SciPy + NumPy / all_or_nothing_load: x{stats['scipy + numpy']['best'] / ours['best']:.2f} wall, "
          f"x{stats['scipy + numpy']['cpu'] / ours['cpu']:.2f} processor; "
          f"total cost {load['total_cost']:.6g} (SciPy's differs by {total_gap:.1e} relative); "
          f"link volumes equal to SciPy's: {100 * close:.2f} %; unreachable pairs {load['unreachable_pairs']}")
    return {"network": name, "zones": len(zones), "demand": origin, "times": times, "stats": stats,
            "total_cost": load["total_cost"], "total_cost_gap_to_scipy": total_gap,
            "volumes_equal_to_scipy": close}


def trips_of(net, graph):
    return tntp.read_trips(f"{net.name}_trips.tntp").matrix, "its trips"


def gravity_of(net, graph):
    skim = graph.cost_matrix_to_numpy(net.zone_ids, net.zone_ids, weight_name=WEIGHT)
    return gravity_demand(skim), "gravity demand, every cell > 0"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--json", help="write every time and check to this file")
    args = parser.parse_args()
    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    load_before = os.getloadavg()[0]
    report = {"started": started, "load_average_before": load_before,
              "field_skim": field_bench(args),
              "loading": [load_bench(args, "ChicagoSketch", trips_of),
                          load_bench(args, "ChicagoRegional", gravity_of)]}
    report["load_average_after"] = os.getloadavg()[0]
    print(f"\nload average (1 min) {load_before:.2f} before, {report['load_average_after']:.2f} after")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1)


if __name__ == "__main__":
    main()
