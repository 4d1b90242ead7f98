"""Answers as arrays against edsger and SciPy: the costs of 20 (start, end) pairs, and the
costs from one start to every node.

nodeweave: ``pair_costs_to_numpy`` (all pairs in one call) and ``single_source_cost_to_numpy``;
edsger: ``run(s, termination_nodes=[t])`` per pair and ``run(s)``; SciPy: ``dijkstra`` (no
early stop). The dict calls of nodeweave are timed too, for comparison. Libraries take turns
call by call, so outside load spreads over all of them; each time is the thread's CPU time
(``time.thread_time``), which a busy machine disturbs far less than wall time (both are
reported). Networks and questions are those of ``bench.peers`` (same pairs, same source).

Usage: PYTHONPATH=build/dev python -m bench.arrays [-n chicago sydney grid] [-r 40]
"""
import argparse
import gc
import time
import warnings

import numpy as np

from bench.peers.__main__ import parse_args as peers_args
from bench.peers.networks import load_tntp, make_grid, prepare, resolve_networks


def libraries(net):
    import nodeweave
    g = nodeweave.GraphAlgorithms()
    g.add_edges_from_numpy(net.u_id, net.v_id, {"w": net.w})
    starts, ends = net.pairs[:, 0].copy(), net.pairs[:, 1].copy()
    pairs = net.pairs.tolist()
    source = net.source
    calls = {
        ("pairs", "nodeweave pair_costs_to_numpy"): lambda: g.pair_costs_to_numpy(starts, ends, weight_name="w"),
        ("pairs", "nodeweave dict per pair"): lambda: [
            g.single_source_cost(s, target=t, weight_name="w").get(t, -1.0) for s, t in pairs],
        ("one-to-all", "nodeweave single_source_cost_to_numpy"): lambda: g.single_source_cost_to_numpy(
            source, weight_name="w"),
        ("one-to-all", "nodeweave single_source_cost (dict)"): lambda: g.single_source_cost(source, weight_name="w"),
    }
    try:
        import pandas as pd
        from edsger.path import Dijkstra
        df = pd.DataFrame({"tail": net.u.astype(np.uint32), "head": net.v.astype(np.uint32), "weight": net.w})
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            e = Dijkstra(df, orientation="out", check_edges=False, permute=False)
        index_pairs = net.idx(net.pairs.ravel()).reshape(-1, 2).tolist()
        s_index = int(net.idx([source])[0])
        calls[("pairs", "edsger run(termination_nodes=[t])")] = lambda: [
            float(e.run(s, termination_nodes=[t])[0]) for s, t in index_pairs]
        calls[("one-to-all", "edsger run(s)")] = lambda: e.run(s_index)
    except ImportError as exc:
        print(f"edsger left out: {exc}")
    try:
        import scipy.sparse as sp
        from scipy.sparse.csgraph import dijkstra
        a = sp.csr_array((net.w, (net.u, net.v)), shape=(net.n, net.n))
        index_pairs = net.idx(net.pairs.ravel()).reshape(-1, 2)
        s_index = int(net.idx([source])[0])
        calls[("pairs", "scipy dijkstra (full search per pair)")] = lambda: [
            float(dijkstra(a, indices=int(s))[int(t)]) for s, t in index_pairs]
        calls[("one-to-all", "scipy dijkstra")] = lambda: dijkstra(a, indices=s_index)
    except ImportError as exc:
        print(f"scipy left out: {exc}")
    return calls


def check(calls, net):
    """All pair answers agree, and so do the one-to-all costs (inf / -1.0 = unreachable)."""
    pairs = {k: np.asarray(f(), dtype=float) for k, f in calls.items() if k[0] == "pairs"}
    ref = None
    for name, a in pairs.items():
        a = np.where(a < 0, np.inf, a)
        ref = a if ref is None else ref
        assert np.allclose(a, ref, rtol=1e-12), name
    nw_ids, nw_costs = calls[("one-to-all", "nodeweave single_source_cost_to_numpy")]()
    dense = np.full(net.n, np.inf)
    dense[net.idx(nw_ids)] = nw_costs
    for (task, name), f in calls.items():
        if task == "one-to-all" and name.split()[0] != "nodeweave":
            other = np.asarray(f(), dtype=float)
            other = np.concatenate([other, np.full(net.n - len(other), np.inf)])
            assert np.allclose(dense, other, rtol=1e-12), name


def run(net, repeats):
    calls = libraries(net)
    check(calls, net)
    cpu = {k: [] for k in calls}
    wall = {k: [] for k in calls}
    for _ in range(repeats):
        for k, f in calls.items():
            gc.collect()
            w0, c0 = time.perf_counter(), time.thread_time()
            out = f()
            c1, w1 = time.thread_time(), time.perf_counter()
            del out
            cpu[k].append(c1 - c0)
            wall[k].append(w1 - w0)
    for task in ("pairs", "one-to-all"):
        print(f"  {task}" + (f" ({len(net.pairs)} pairs, times per call)" if task == "pairs" else ""))
        keys = [k for k in calls if k[0] == task]
        nw = keys[0]
        for k in keys:
            ratio = np.median(cpu[k]) / np.median(cpu[nw])
            print(f"    {k[1]:<42} cpu median {np.median(cpu[k]) * 1e3:9.3f} ms  min {min(cpu[k]) * 1e3:9.3f} ms"
                  f"   wall median {np.median(wall[k]) * 1e3:9.3f} ms   (x{ratio:.2f} of {nw[1].split()[1]})")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-n", "--networks", nargs="+", default=["chicago", "sydney", "grid"])
    ap.add_argument("-r", "--repeats", type=int, default=40)
    args = ap.parse_args()
    peer_args = peers_args([])
    for kind, name in resolve_networks(args.networks):
        net = make_grid(int(name), peer_args.seed) if kind == "grid" else load_tntp(name, peer_args.weight)
        prepare(net, peer_args)
        print(f"{net.name}: {net.n} nodes, {net.m} links, source {net.source}")
        run(net, args.repeats if kind != "grid" else max(3, args.repeats // 8))


if __name__ == "__main__":
    main()
