"""Static user-equilibrium traffic assignment of a TNTP network with nodeweave.

Reads a road network, its trips and, when the collection publishes one, its equilibrium
link flows (``Name_net.tntp``, ``Name_trips.tntp``, ``Name_flow.tntp``), assigns the trips
with ``GraphAlgorithms.traffic_assignment`` (BPR link times, bi-conjugate Frank-Wolfe by
default) under a progress bar, prints the relative gap of every iteration and how the
result compares with the published solution, and draws the gap per iteration (log scale)
beside a histogram of volume / capacity.

    python examples/assignment.py                                  # SiouxFalls
    python examples/assignment.py ChicagoSketch_net.tntp --out chicago.png
    python examples/assignment.py Anaheim_net.tntp --algorithm fw --max-iterations 200

Link cost = travel time + the fixed part: for ChicagoSketch the collection's generalized
cost, 0.02 * toll + 0.04 * length (minutes per cent and per mile); travel time alone
elsewhere, unless ``--toll-factor`` / ``--length-factor`` say otherwise. Zones numbered
below <FIRST THRU NODE> are centroids: routes start and end there but never pass through.
A bare file name is looked up in the folder named by the environment variable
NODEWEAVE_NETWORKS (see nodeweave.tntp). The progress bar needs tqdm and the picture
matplotlib (``pip install tqdm matplotlib``); without them the example prints only.
"""
from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path
from typing import Dict, Optional, Sequence

import numpy as np

import nodeweave
from nodeweave import tntp

# Generalized-cost weights the collection publishes its solutions with.
COST_WEIGHTS: Dict[str, Dict[str, float]] = {"ChicagoSketch": {"toll": 0.02, "length": 0.04}}
# Optimal objective values as the collection publishes them (SiouxFalls: in units of 10^5).
PUBLISHED_OBJECTIVE = {"SiouxFalls": 42.31335287107440e5, "ChicagoSketch": 17313018.7387477,
                       "Winnipeg": 827911.494629963, "Barcelona": 1265654.92203176}
COLUMNS = ("free_flow_time", "capacity", "b", "power", "toll", "length")


def beckmann_objective(volume, fft, capacity, b, power, fixed) -> float:
    """Sum over links of the integral of the link cost from 0 to the volume."""
    v = np.maximum(volume, 0.0)
    return float(np.sum(fft * (v + b * capacity / (power + 1.0) * (v / capacity) ** (power + 1.0)) + fixed * v))


class Progress:
    """The assignment's callback: a tqdm bar (when tqdm is installed) and one printed line
    per iteration."""

    def __init__(self, max_iterations: int, target_gap: float, quiet: bool):
        self.quiet = quiet
        self.target = target_gap
        self.start = time.perf_counter()
        try:
            from tqdm import tqdm
        except ImportError:
            self.bar = None
        else:
            self.bar = tqdm(total=max_iterations, unit="it", desc="assignment", leave=False)

    def write(self, text: str) -> None:
        if self.bar is not None:
            self.bar.write(text)
        else:
            print(text, flush=True)

    def __call__(self, iteration: int, gap: float, objective: float) -> None:
        if not self.quiet:
            self.write(f"{iteration:5d}  gap {gap:.3e}  objective {objective:.6f}  "
                       f"{time.perf_counter() - self.start:7.2f} s")
        if self.bar is not None:
            self.bar.update(1)
            self.bar.set_postfix(gap=f"{gap:.2e}", target=f"{self.target:.0e}")

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()


def draw(path: Path, name: str, gaps: np.ndarray, target_gap: float, vc: np.ndarray,
         published_vc: Optional[np.ndarray]) -> bool:
    try:
        import matplotlib
    except ImportError:
        print("matplotlib is not installed, so no picture is drawn (pip install matplotlib)")
        return False
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (left, right) = plt.subplots(1, 2, figsize=(11, 4.2))
    left.semilogy(np.arange(1, len(gaps) + 1), np.maximum(gaps, 1e-17), lw=1.4)
    left.axhline(target_gap, color="grey", ls="--", lw=1, label=f"target {target_gap:.0e}")
    left.set_xlabel("iteration")
    left.set_ylabel("relative gap")
    left.set_title(f"{name}: convergence")
    left.legend()
    bins = np.linspace(0.0, max(1.0, float(np.quantile(vc, 0.995))), 40)
    right.hist(vc, bins=bins, alpha=0.75, label="nodeweave")
    if published_vc is not None:
        right.hist(published_vc, bins=bins, histtype="step", lw=1.5, color="black", label="published")
    right.set_xlabel("volume / capacity")
    right.set_ylabel("links")
    right.set_title(f"{name}: {len(vc)} links")
    right.legend()
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True


def parse_args(argv: Optional[Sequence[str]] = None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("network", nargs="?", type=tntp.network_argument, default="SiouxFalls_net.tntp",
                        help="TNTP network file (default SiouxFalls_net.tntp)")
    parser.add_argument("--algorithm", choices=("msa", "fw", "cfw", "bfw"), default="bfw")
    parser.add_argument("--target-gap", type=float, default=1e-5)
    parser.add_argument("--max-iterations", type=int, default=500)
    parser.add_argument("--method", choices=("Dijkstra", "CH"), default="Dijkstra",
                        help="how each all-or-nothing load finds routes (CH: on a contraction hierarchy, "
                             "faster on large networks with many zones)")
    parser.add_argument("--toll-factor", type=float, help="minutes per unit of toll")
    parser.add_argument("--length-factor", type=float, help="minutes per unit of length")
    parser.add_argument("--out", type=Path, default=Path("assignment.png"), help="picture (default assignment.png)")
    parser.add_argument("--quiet", action="store_true", help="no line per iteration")
    return parser.parse_args(argv)


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = parse_args(argv)
    net = tntp.read_network(args.network)
    name = net.name
    folder = Path(net.path).parent
    trips_path = folder / f"{name}_trips.tntp"
    if not trips_path.is_file():
        print(f"no trips file {trips_path.name} beside {net.path}", file=sys.stderr)
        return 2
    demand = tntp.read_trips(trips_path).matrix
    graph, _ = tntp.load_graph(net, weight_columns=[c for c in COLUMNS if c in net.columns])

    weights = dict(COST_WEIGHTS.get(name, {}))
    if args.toll_factor is not None:
        weights["toll"] = args.toll_factor
    if args.length_factor is not None:
        weights["length"] = args.length_factor
    weights = {column: factor for column, factor in weights.items() if factor != 0.0}
    print(f"{name}: {len(net.links)} links, {net.zones} zones, {demand.sum():.1f} trips; "
          f"cost = time" + "".join(f" + {f} * {c}" for c, f in weights.items())
          + f"; {args.algorithm} to gap {args.target_gap:.0e} (at most {args.max_iterations} iterations)")

    progress = Progress(args.max_iterations, args.target_gap, args.quiet)
    start = time.perf_counter()
    try:
        result = graph.traffic_assignment(
            net.zone_ids, demand, fixed_cost=weights or None, algorithm=args.algorithm,
            target_gap=args.target_gap, max_iterations=args.max_iterations, callback=progress,
            method=args.method)
    finally:
        progress.close()
    seconds = time.perf_counter() - start
    gaps = np.asarray(result["gap"])
    state = "reached" if result["converged"] else "not reached"
    print(f"{result['iterations']} iterations in {seconds:.2f} s: gap {gaps[-1]:.3e} (target {state}), "
          f"objective {result['objective'][-1]:.6f}")

    # Link arrays come in link-table order: ascending (start, end), one row per link.
    rows = net.first_rows()
    init, term = net.arrays.init[rows], net.arrays.term[rows]
    order = np.lexsort((term, init))
    init, term = init[order], term[order]
    column = {c: net.arrays.column(c)[rows][order] for c in COLUMNS if c in net.columns}
    fixed = sum((f * column[c] for c, f in weights.items()), np.zeros(len(init)))
    volume = np.asarray(result["volume"])
    capacity = column["capacity"]
    ours = beckmann_objective(volume, column["free_flow_time"], capacity, column["b"], column["power"], fixed)
    print(f"Beckmann objective of the volumes, computed here: {ours:.6f}")

    published_vc = None
    flows_path = folder / f"{name}_flow.tntp"
    if flows_path.is_file():
        flows = tntp.read_flows(flows_path)
        index = {(u, v): i for i, (u, v) in enumerate(zip(init.tolist(), term.tolist()))}
        published = np.zeros(len(init))
        for u, v, x in zip(flows.init.tolist(), flows.term.tolist(), flows.volume.tolist()):
            published[index[(u, v)]] = x
        theirs = beckmann_objective(published, column["free_flow_time"], capacity, column["b"],
                                    column["power"], fixed)
        deviation = np.abs(volume - published)
        largest = published.max()
        print(f"published solution ({flows_path.name}): objective {theirs:.6f}, ours relative to it "
              f"{(ours - theirs) / theirs:+.2e}")
        print(f"link volumes: largest difference {deviation.max():.2f} "
              f"({100 * deviation.max() / largest:.3f} % of the largest published volume {largest:.1f}), "
              f"mean {deviation.mean():.2f}")
        published_vc = published / capacity
    if name in PUBLISHED_OBJECTIVE:
        optimum = PUBLISHED_OBJECTIVE[name]
        print(f"published optimal objective {optimum:.6f}: ours relative to it {(ours - optimum) / optimum:+.2e}")
    if draw(args.out, name, gaps, args.target_gap, volume / capacity, published_vc):
        print(f"picture written to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
