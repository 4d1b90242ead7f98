"""Pair costs and one-to-all costs on the contraction hierarchy (``method="CH"``) against the
Dijkstra method and edsger: 20 and 2000 random zone pairs, and one start to every node, with
the hierarchy's build time beside them.

The graph is the network's links weighted by ``free_flow_time`` with no centroid marked (edsger
knows none, so routes may pass through zones in every library); pairs are drawn among the zones
(ids 1 .. zones), the one-to-all start is ``bench.peers``' source. nodeweave: one
``pair_costs_to_numpy`` call for all pairs, one ``single_source_cost_to_numpy`` call; edsger:
``run(s, termination_nodes=[t])`` per pair and ``run(s)``. Libraries take turns call by call;
times are the thread's CPU time (``time.thread_time``) per call, median and minimum over the
rounds, with the wall-clock median beside. The hierarchy is built by the first ``"CH"`` call
and kept with the graph: "build" is that call less a warm one, and every CH figure after it
is warm. One worker throughout.

Usage: NODEWEAVE_NETWORKS=<folder> PYTHONPATH=<module> python -m bench.hierarchy_queries
       [-n chicago sydney] [-r 20]
"""
import argparse
import gc
import time
import warnings

import numpy as np

from bench.peers.__main__ import parse_args as peers_args
from bench.peers.networks import load_tntp, prepare, resolve_networks


def timed(f):
    gc.collect()
    w0, c0 = time.perf_counter(), time.thread_time()
    out = f()
    return out, time.thread_time() - c0, time.perf_counter() - w0


def edsger_of(net):
    try:
        import pandas as pd
        from edsger.path import Dijkstra
    except ImportError as exc:
        print(f"  edsger left out: {exc}")
        return None
    df = pd.DataFrame({"tail": net.u.astype(np.uint32), "head": net.v.astype(np.uint32), "weight": net.w})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return Dijkstra(df, orientation="out", check_edges=False, permute=False)


def run(net, repeats, seed):
    import nodeweave
    g = nodeweave.GraphAlgorithms()
    g.add_edges_from_numpy(net.u_id, net.v_id, {"w": net.w})
    rng = np.random.default_rng(seed)
    zones = np.arange(1, int(net.info["zones"]) + 1, dtype=np.int32)
    zones = zones[np.isin(zones, net.ids)]

    # the hierarchy: a cold call builds it, a warm one reuses it
    probe = np.array([zones[0]], dtype=np.int32), np.array([zones[-1]], dtype=np.int32)
    _, cold_cpu, cold_wall = timed(lambda: g.pair_costs_to_numpy(*probe, weight_name="w", method="CH"))
    _, warm_cpu, warm_wall = timed(lambda: g.pair_costs_to_numpy(*probe, weight_name="w", method="CH"))
    print(f"  hierarchy build (first CH call less a warm one): cpu {1e3 * (cold_cpu - warm_cpu):.1f} ms, "
          f"wall {1e3 * (cold_wall - warm_wall):.1f} ms")

    e = edsger_of(net)
    source = net.source
    for count in (20, 2000):
        pairs = rng.choice(zones, size=(count, 2))
        starts, ends = pairs[:, 0].copy(), pairs[:, 1].copy()
        calls = {
            "nodeweave CH": lambda: g.pair_costs_to_numpy(starts, ends, weight_name="w", method="CH"),
            "nodeweave Dijkstra": lambda: g.pair_costs_to_numpy(starts, ends, weight_name="w"),
        }
        if e is not None:
            index_pairs = net.idx(pairs.ravel()).reshape(-1, 2).tolist()
            calls["edsger run(termination_nodes=[t])"] = lambda: np.array(
                [float(e.run(s, termination_nodes=[t])[0]) for s, t in index_pairs])
        report(f"{count} zone pairs", calls, repeats if count == 20 else max(3, repeats // 4), pairs=True)

    s_index = int(net.idx([source])[0])
    calls = {
        "nodeweave CH": lambda: g.single_source_cost_to_numpy(source, weight_name="w", method="CH")[1],
        "nodeweave Dijkstra": lambda: g.single_source_cost_to_numpy(source, weight_name="w")[1],
    }
    convert = {}
    if e is not None:
        calls["edsger run(s)"] = lambda: e.run(s_index)
        positions = net.idx(g.single_source_cost_to_numpy(source)[0])  # edsger's answer by node id
        convert["edsger run(s)"] = lambda a: np.asarray(a, dtype=float)[positions]
    report("one to all", calls, repeats, pairs=False, convert=convert)


def report(title, calls, repeats, pairs, convert=None):
    """Checks that every call gives the same costs (``convert`` maps a call's answer to
    nodeweave's order, outside the timing), then times them in turns."""
    convert = convert or {}
    answers = {k: np.asarray(convert.get(k, lambda a: a)(f()), dtype=float) for k, f in calls.items()}
    ref = answers["nodeweave Dijkstra"]
    ref = np.where(ref < 0, np.inf, ref) if pairs else ref
    for name, a in answers.items():
        a = np.where(a < 0, np.inf, a) if pairs else a
        assert np.array_equal(np.isinf(a), np.isinf(ref)), name
        assert np.allclose(a[np.isfinite(ref)], ref[np.isfinite(ref)], rtol=1e-9), name
    cpu = {k: [] for k in calls}
    wall = {k: [] for k in calls}
    for _ in range(repeats):
        for k, f in calls.items():
            _, c, w = timed(f)
            cpu[k].append(c)
            wall[k].append(w)
    print(f"  {title} ({repeats} rounds)")
    base = np.median(cpu["nodeweave CH"])
    for k in calls:
        print(f"    {k:<36} cpu median {np.median(cpu[k]) * 1e3:9.3f} ms  min {min(cpu[k]) * 1e3:9.3f} ms"
              f"   wall median {np.median(wall[k]) * 1e3:9.3f} ms   (x{np.median(cpu[k]) / base:.1f} of CH)")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-n", "--networks", nargs="+", default=["chicago", "sydney"])
    ap.add_argument("-r", "--repeats", type=int, default=20)
    args = ap.parse_args()
    peer_args = peers_args([])
    for kind, name in resolve_networks(args.networks):
        net = load_tntp(name, peer_args.weight)
        prepare(net, peer_args)
        print(f"{net.name}: {net.n} nodes, {net.m} links, {net.info['zones']} zones, source {net.source}")
        run(net, args.repeats, peer_args.seed)


if __name__ == "__main__":
    main()
