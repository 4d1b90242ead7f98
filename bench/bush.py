"""Algorithm B (``traffic_assignment(algorithm="algorithm_b")``) against our own bi-conjugate
Frank-Wolfe (``algorithm="bfw"``, with ``method="Dijkstra"`` and ``method="CH"``) on the TNTP
networks with published trips: time to the relative gaps 1e-4, 1e-5, 1e-6, 1e-8, 1e-10 and 1e-12
(from the callback, at the first iteration at or below each), the final gap and objective
against the published optimum, and the size of the bushes.

Problems: BPR link time ``fft * (1 + b * (v / cap) ** power)``; generalized cost = time +
0.02 * toll + 0.04 * length for ChicagoSketch, time alone elsewhere; zones below the first
thru node never passed through (as the collection publishes its equilibria).

Each run is one thread. Algorithm B runs to a gap of 1e-12; bfw runs until it reaches 1e-12,
its iteration limit or its time budget (``--bfw-seconds``, default 60), whichever comes
first: a gap it never reached within that is reported as ``None``. Wall and process CPU
time are both recorded (on a shared machine the CPU time is the steadier measure).

Memory: ``Bushes.link_count`` (origin, link) pairs and ``Bushes.nbytes``, the bytes that hold
them (a 4-byte link row and an 8-byte origin volume per pair, plus vector slack), and the
growth of the process's resident memory over the run.

Usage, from the repository root (networks from ``$NODEWEAVE_NETWORKS`` or the shared data)::

    python -m bench.bush                                   # the four networks
    python -m bench.bush -n ChicagoSketch --bfw-seconds 30

Results go to ``bench/results/bush.json`` (merged by network and run).
"""
from __future__ import annotations

import argparse
import json
import os
import platform
import time
from pathlib import Path

import nodeweave
from nodeweave import tntp

from bench.common import rss_bytes

DATA = Path(os.environ.get("NODEWEAVE_NETWORKS", "/work/shared/data/networks"))
NETWORKS = {  # name: (fixed cost, published optimum or None)
    "Anaheim": (None, None),
    "ChicagoSketch": ({"toll": 0.02, "length": 0.04}, 17313018.7387477),
    "Winnipeg": (None, 827911.494629963),
    "Barcelona": (None, 1265654.92203176),
}
GAPS = (1e-4, 1e-5, 1e-6, 1e-8, 1e-10, 1e-12)
COLUMNS = ("free_flow_time", "capacity", "b", "power", "toll", "length")
RESULTS = Path(__file__).resolve().parent / "results" / "bush.json"


class OutOfTime(Exception):
    pass


def load(name):
    net = tntp.read_network(str(DATA / f"{name}_net.tntp"))
    demand = tntp.read_trips(str(DATA / f"{name}_trips.tntp")).matrix
    graph, _ = tntp.load_graph(net, weight_columns=[c for c in COLUMNS if c in net.columns])
    return graph, net.zone_ids, demand


def run(graph, zones, demand, fixed_cost, optimum, algorithm, method, seconds):
    reached = {}
    last = {}
    rss_before = rss_bytes()
    wall, cpu = time.perf_counter(), time.process_time()

    def callback(iteration, gap, objective):
        now_wall, now_cpu = time.perf_counter() - wall, time.process_time() - cpu
        last.update(iterations=iteration, gap=gap, objective=objective)
        for target in GAPS:
            if gap <= target and target not in reached:
                reached[target] = {"wall_s": round(now_wall, 3), "cpu_s": round(now_cpu, 3), "iteration": iteration}
        if now_wall > seconds:
            raise OutOfTime

    result = None
    try:
        result = graph.traffic_assignment(zones, demand, fixed_cost=fixed_cost, algorithm=algorithm, method=method,
                                          target_gap=1e-12, max_iterations=100000, callback=callback)
    except OutOfTime:
        pass
    record = {
        "algorithm": algorithm,
        "method": method,
        "wall_s": round(time.perf_counter() - wall, 3),
        "cpu_s": round(time.process_time() - cpu, 3),
        "iterations": last.get("iterations"),
        "final_gap": last.get("gap"),
        "objective": last.get("objective"),
        "objective_vs_published": None if optimum is None else (last["objective"] - optimum) / optimum,
        "time_to_gap": {f"{g:g}": reached.get(g) for g in GAPS},
    }
    if result is not None and "bushes" in result:
        bushes = result["bushes"]
        record["bush_links"] = bushes.link_count
        record["bush_bytes"] = bushes.nbytes
        record["bytes_per_origin_link"] = round(bushes.nbytes / max(bushes.link_count, 1), 2)
        after = rss_bytes()
        if rss_before is not None and after is not None:
            record["rss_growth_bytes"] = after - rss_before
    return record


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-n", "--networks", nargs="+", default=list(NETWORKS), choices=list(NETWORKS))
    parser.add_argument("--bfw-seconds", type=float, default=60.0)
    args = parser.parse_args()
    results = json.loads(RESULTS.read_text()) if RESULTS.exists() else {}
    for name in args.networks:
        fixed_cost, optimum = NETWORKS[name]
        graph, zones, demand = load(name)
        for algorithm, method, seconds in (("algorithm_b", "Dijkstra", 600.0), ("bfw", "Dijkstra", args.bfw_seconds),
                                           ("bfw", "CH", args.bfw_seconds)):
            record = run(graph, zones, demand, fixed_cost, optimum, algorithm, method, seconds)
            record["machine"] = platform.node()
            record["version"] = nodeweave.__version__
            results.setdefault(name, {})[f"{algorithm}/{method}"] = record
            reached = "  ".join(f"{g}: {'-' if t is None else '%.2fs/%d' % (t['wall_s'], t['iteration'])}"
                                for g, t in record["time_to_gap"].items())
            print(f"{name:14s} {algorithm:12s} {method:9s} gap {record['final_gap']:.2e}  {reached}"
                  + (f"  bytes/(origin, link) {record['bytes_per_origin_link']}" if "bush_links" in record else ""),
                  flush=True)
    RESULTS.parent.mkdir(exist_ok=True)
    RESULTS.write_text(json.dumps(results, indent=1, sort_keys=True) + "\n")


if __name__ == "__main__":
    main()
