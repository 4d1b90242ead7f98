"""Latency of Ctrl-C: the time from SIGINT to the KeyboardInterrupt in the caller, for each kind
of long call (target: under 0.2 s). Another process sends the signal 0.5 s into the call, so
the signal is sent on time whatever the calling thread holds; the latency is measured from
that process's own clock reading (CLOCK_MONOTONIC, shared by both processes).

Graph: a square grid with two-way links (side 150 by default: 22,500 nodes, 89,400 links),
weights "w"; one worker thread per call (num_thread=1) unless --threads says otherwise. The
calls marked "cold" run on a larger grid (--cold-links, 6 million by default; 0 leaves them
out) bulk loaded afresh before each run, so that they build what a graph caches (its search
arrays and weights, its link table) or walk every link once.

    PYTHONPATH=build/dev python bench/interrupts.py [--side 150] [--threads 1] [--repeat 3]
"""
import argparse
import os
import pickle
import signal
import subprocess
import sys
import time

import numpy as np

import nodeweave

# Python leaves SIGINT ignored when it starts with it ignored (a background job of a script).
signal.signal(signal.SIGINT, signal.default_int_handler)


def grid(side):
    items = []
    for r in range(side):
        for c in range(side):
            v = r * side + c
            if c + 1 < side:
                items += [(v, v + 1, {"w": 1.0}), (v + 1, v, {"w": 1.25})]
            if r + 1 < side:
                items += [(v, v + side, {"w": 1.5}), (v + side, v, {"w": 1.75})]
    return items


def grid_arrays(links):
    """About `links` links of a square grid, both ways, sorted by (start, end), with weights."""
    side = int((links / 4) ** 0.5) + 1
    v = np.arange(side * side, dtype=np.int32).reshape(side, side)
    ends = np.stack([v - side, v - 1, v + 1, v + side], axis=-1)
    inside = np.stack([v >= side, v % side > 0, v % side < side - 1, v < side * (side - 1)], axis=-1)
    start = np.broadcast_to(v[..., None], ends.shape)[inside]
    end = ends[inside]
    return start, end, 1.0 + (start * 7 + end * 13) % 10 / 10.0


def latency(call, delay):
    """Seconds from SIGINT to KeyboardInterrupt, or None when the call ended first."""
    killer = subprocess.Popen(
        [sys.executable, "-c", "import os, signal, time; time.sleep(%r); t = time.monotonic(); "
         "os.kill(%d, signal.SIGINT); print(t)" % (delay, os.getpid())],
        stdout=subprocess.PIPE, text=True)
    try:
        call()
    except KeyboardInterrupt:
        caught = time.monotonic()
        return caught - float(killer.communicate()[0])
    killer.kill()
    killer.wait()
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--side", type=int, default=150)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--delay", type=float, default=0.5)
    parser.add_argument("--only", default="", help="run only the calls whose label contains this text")
    parser.add_argument("--cold-links", type=int, default=6_000_000)
    args = parser.parse_args()
    items = grid(args.side)
    g = nodeweave.GraphAlgorithms()
    g.add_edges(items)
    nodes = list(range(args.side * args.side))
    many = nodes * 4
    n = args.threads
    big = pickle.dumps(g)
    ones = np.ones((len(nodes), 500))
    long_starts, long_ends = [0, 5] * 4_000_000, [7] * 8_000_000  # Python lists, converted by the call
    distinct = [(s + k * len(nodes), e + k * len(nodes), a) for k in range(40) for s, e, a in items]
    calls = {
        "cost_matrix_to_numpy (all x 2000)": lambda: g.cost_matrix_to_numpy(nodes, nodes[:2000], num_thread=n),
        "path_list_to_numpy (all x 300)": lambda: g.path_list_to_numpy(nodes, nodes[:300], num_thread=n),
        "multi_single_source_cost": lambda: g.multi_single_source_cost(nodes, num_thread=n),
        "multi_single_source_path": lambda: g.multi_single_source_path(nodes, num_thread=n),
        "multi_multi_source_all": lambda: g.multi_multi_source_all([[s] for s in nodes], num_thread=n),
        "test": lambda: g.test(nodes),
        "pair_costs_to_numpy": lambda: g.pair_costs_to_numpy(many, many[::-1], num_thread=n),
        "pair_costs_to_numpy (8 M pairs in lists)": lambda: g.pair_costs_to_numpy(long_starts, long_ends),
        "field_skim_to_numpy (all x 2000)": lambda: g.field_skim_to_numpy(nodes, nodes[:2000], ["w"], num_thread=n),
        "all_or_nothing_load (all x 500)": lambda: g.all_or_nothing_load(nodes, nodes[:500], ones, num_thread=n),
        "add_edges (3.6 M items)": lambda: nodeweave.CGraph().add_edges(distinct),
        "pickle.loads (repeated)": lambda: [pickle.loads(big) for _ in range(1000)],
        "single_source_all (repeated)": lambda: [g.single_source_all(s) and None for s in nodes],
    }
    if args.cold_links:
        start, end, w = grid_arrays(args.cold_links)
        cold = {}

        def loaded():
            cold["g"] = None
            cold["g"] = nodeweave.GraphAlgorithms()
            cold["g"].add_edges_from_numpy(start, end, {"w": w})

        def empty():
            cold["g"] = nodeweave.GraphAlgorithms()

        millions = f"{len(start) / 1e6:.0f} M links"
        # label: (made before each run, the call)
        calls.update({
            f"cold: first query ({millions})": (loaded, lambda: cold["g"].single_source_cost(0, cut_off=5.0)),
            "cold: first set_link_values": (loaded, lambda: cold["g"].set_link_values("w", w)),
            "cold: set_link_values of pairs": (loaded, lambda: cold["g"].set_link_values("w", w, start=start, end=end)),
            "cold: first link_table_to_numpy": (loaded, lambda: cold["g"].link_table_to_numpy(["w"])),
            "cold: pickle.dumps": (loaded, lambda: pickle.dumps(cold["g"])),
            "cold: add_edges_from_numpy": (empty, lambda: cold["g"].add_edges_from_numpy(start, end, {"w": w})),
        })
    print(f"grid side {args.side}, num_thread {n}, SIGINT {args.delay} s into the call; latency in ms")
    print(f"{'call':40} {'runs':>16}   worst")
    worst = 0.0
    for label, call in calls.items():
        if args.only not in label:
            continue
        prepare, call = call if isinstance(call, tuple) else (None, call)
        got = []
        for _ in range(args.repeat):
            if prepare:
                prepare()
            got.append(latency(call, args.delay))
        shown = ["--" if t is None else f"{1000 * t:.0f}" for t in got]
        measured = [t for t in got if t is not None]
        if measured:
            worst = max(worst, max(measured))
        print(f"{label:40} {' '.join(f'{s:>5}' for s in shown):>16}   {1000 * max(measured or [0]):5.0f}", flush=True)
    print(f"worst {1000 * worst:.0f} ms (target 200 ms); '--': the call ended before the signal")


if __name__ == "__main__":
    main()
