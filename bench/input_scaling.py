"""Doubling checks: every path that takes a list, a dict or a state whose size an attacker
chooses must grow linearly in it. For each path, the best of --repeat runs at n and 2n; the
ratio should stay near 2 (a quadratic path gives 4). Fails (exit 1) when a ratio exceeds
--limit (2.5).

    PYTHONPATH=build/dev python bench/input_scaling.py [--n 40000] [--repeat 3] [--limit 2.5]
"""
import argparse
import pickle
import sys
import time

import numpy as np

import nodeweave


def names(n, prefix="k"):
    return {f"{prefix}{i}": float(i) for i in range(n)}


def small_graph():
    g = nodeweave.GraphAlgorithms()
    g.add_edges([(i, i + 1, {"w": 1.0}) for i in range(100)])
    return g


def one_link(n):
    g = nodeweave.GraphAlgorithms()
    g.add_edge(1, 2, names(n))
    return g


# name -> make(n): returns the call to time (set-up outside the timing)
PATHS = {
    "add_edge, n names on one link": lambda n: (lambda d: lambda: nodeweave.CGraph().add_edge(1, 2, d))(names(n)),
    "add_edge, n names given as str and bytes": lambda n: (
        lambda d: lambda: nodeweave.CGraph().add_edge(1, 2, d))({**names(n), **{b"k%d" % i: 0.0 for i in range(n)}}),
    "add_edges, n names on one link": lambda n: (
        lambda items: lambda: nodeweave.CGraph().add_edges(items))([(1, 2, names(n))]),
    "add_edges_from_numpy, n attribute arrays": lambda n: (
        lambda cols: lambda: nodeweave.CGraph().add_edges_from_numpy([1], [2], cols))(
            {k: np.array([v]) for k, v in names(n).items()}),
    "state load, n names on one link": lambda n: (
        lambda state: lambda: nodeweave.GraphAlgorithms().__setstate__(state))(one_link(n).__getstate__()),
    "unpickle, n names on one link": lambda n: (lambda data: lambda: pickle.loads(data))(pickle.dumps(one_link(n))),
    "get_link_info, n names": lambda n: (lambda g: lambda: g.get_link_info(1, 2))(one_link(n)),
    "multi_source_cost, n unknown starts": lambda n: (
        lambda g, s: lambda: g.multi_source_cost(s))(small_graph(), list(range(10**6, 10**6 + n))),
    "multi_source_path, n unknown starts": lambda n: (
        lambda g, s: lambda: g.multi_source_path(s))(small_graph(), list(range(10**6, 10**6 + n))),
    "multi_source_all, n unknown starts": lambda n: (
        lambda g, s: lambda: g.multi_source_all(s))(small_graph(), list(range(10**6, 10**6 + n))),
    "multi_multi_source_cost, one group of n unknown starts": lambda n: (
        lambda g, s: lambda: g.multi_multi_source_cost([s]))(small_graph(), list(range(10**6, 10**6 + n))),
    "link_table_to_numpy, n names asked of a link with n names": lambda n: (
        lambda g, asked: lambda: g.link_table_to_numpy(asked))(one_link(n), list(names(n))),
    "field_skim_to_numpy, n fields of a link with n names": lambda n: (
        lambda g, asked: lambda: g.field_skim_to_numpy([1], [2], asked))(one_link(n), list(names(n))),
}


def best(call, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        call()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=40_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--limit", type=float, default=2.5)
    args = parser.parse_args()
    worst = 0.0
    print(f"{'path':58} {'n':>8} {'t(n) s':>9} {'t(2n) s':>9} {'ratio':>6}")
    for label, make in PATHS.items():
        small = best(make(args.n), args.repeat)
        large = best(make(2 * args.n), args.repeat)
        ratio = large / small
        worst = max(worst, ratio)
        print(f"{label:58} {args.n:>8} {small:9.4f} {large:9.4f} {ratio:6.2f}", flush=True)
    print(f"worst ratio {worst:.2f} (limit {args.limit})")
    return 0 if worst <= args.limit else 1


if __name__ == "__main__":
    sys.exit(main())
