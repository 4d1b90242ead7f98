"""Static user-equilibrium traffic assignment of a TNTP network with nodeweave.

Reads a road network, its trips and, when the collection publishes one, its equilibrium
link flows (``Name_net.tntp``, ``Name_trips.tntp``, ``Name_flow.tntp``), assigns the trips
with ``GraphAlgorithms.traffic_assignment`` (BPR link times, bi-conjugate Frank-Wolfe by
default) under a progress bar, prints the relative gap of every iteration and how the
result compares with the published solution. With ``--trucks SHARE`` a second run assigns
two classes: cars, and trucks (that share of every cell's trips) at a passenger-car
equivalent of 2.5, weighing toll and length three times as cars do, on a network whose
low-capacity streets are closed to them. The last run carries a select-link analysis of one
busy link: the trips whose routes use it, and where they drive. The picture shows the gap
per iteration, the modelled against the published link volumes, and a map of the
select-link volumes (where the collection has node coordinates).

    python examples/assignment.py                                  # SiouxFalls
    python examples/assignment.py ChicagoSketch_net.tntp --trucks 0.1 --out chicago.png
    python examples/assignment.py Anaheim_net.tntp --algorithm fw --max-iterations 200

Link cost = travel time + the fixed part: for ChicagoSketch the collection's generalized
cost, 0.02 * toll + 0.04 * length (minutes per cent and per mile); travel time alone
elsewhere, unless ``--toll-factor`` / ``--length-factor`` say otherwise. Zones numbered
below <FIRST THRU NODE> are centroids: routes start and end there but never pass through.
The select-link analysis needs the Dijkstra loads (the default ``--method``).
A bare file name is looked up in the folder named by the environment variable
NODEWEAVE_NETWORKS (see nodeweave.tntp). The progress bar needs tqdm and the picture
matplotlib (``pip install tqdm matplotlib``); without them the example prints only.
"""
from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple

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


class Panels:
    """What the picture shows; a panel without its data is left out."""

    def __init__(self, name: str, target_gap: float):
        self.name = name
        self.target_gap = target_gap
        self.gaps: List[Tuple[str, np.ndarray]] = []
        self.volumes: Optional[Tuple[np.ndarray, np.ndarray]] = None  # modelled, published
        self.select: Optional[dict] = None  # links, coordinates, selected volume, the link


def draw(path: Path, panels: Panels) -> bool:
    try:
        import matplotlib
    except ImportError:
        print("matplotlib is not installed, so no picture is drawn (pip install matplotlib)")
        return False
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.collections import LineCollection

    count = 1 + (panels.volumes is not None) + (panels.select is not None)
    fig, axes = plt.subplots(1, count, figsize=(5.2 * count, 4.6))
    axes = list(np.atleast_1d(axes))
    left = axes.pop(0)
    for label, gaps in panels.gaps:
        left.semilogy(np.arange(1, len(gaps) + 1), np.maximum(gaps, 1e-17), lw=1.4, label=label)
    left.axhline(panels.target_gap, color="grey", ls="--", lw=1, label=f"target {panels.target_gap:.0e}")
    left.set_xlabel("iteration")
    left.set_ylabel("relative gap")
    left.set_title(f"{panels.name}: convergence")
    left.legend()
    if panels.volumes is not None:
        ax = axes.pop(0)
        ours, published = panels.volumes
        top = float(max(ours.max(), published.max(), 1.0))
        ax.plot([0.0, top], [0.0, top], color="grey", lw=1, ls="--", label="equal")
        ax.scatter(published, ours, s=6, alpha=0.6, label=f"{len(ours)} links")
        ax.set_xlabel("published volume")
        ax.set_ylabel("modelled volume")
        ax.set_title(f"{panels.name}: one class against the published flows")
        ax.legend()
    if panels.select is not None:
        ax = axes.pop(0)
        sel = panels.select
        xy = sel["coordinates"]
        known = [(u, v) for u, v in zip(sel["start"], sel["end"]) if u in xy and v in xy]
        ax.add_collection(LineCollection([(xy[u], xy[v]) for u, v in known], colors="0.8", linewidths=0.4))
        volume = sel["volume"]
        used = [i for i, (u, v) in enumerate(zip(sel["start"], sel["end"]))
                if volume[i] > 0.0 and u in xy and v in xy]
        if used:
            widths = 0.5 + 5.0 * volume[used] / volume[used].max()
            ax.add_collection(LineCollection([(xy[sel["start"][i]], xy[sel["end"][i]]) for i in used],
                                             colors="tab:blue", linewidths=widths))
        u, v = sel["link"]
        if u in xy and v in xy:
            ax.plot([xy[u][0], xy[v][0]], [xy[u][1], xy[v][1]], color="tab:red", lw=3,
                    label=f"selected link ({u}, {v})")
            ax.legend(loc="lower right")
        ax.autoscale()
        ax.set_aspect("equal")
        ax.set_xticks([])
        ax.set_yticks([])
        ax.set_title(f"{panels.name}: {sel['label']}")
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
    parser.add_argument("--trucks", type=float, default=0.0, metavar="SHARE",
                        help="a second run with two classes: trucks make this share of every cell's trips")
    parser.add_argument("--truck-pce", type=float, default=2.5, help="passenger-car equivalent of a truck")
    parser.add_argument("--truck-cost-factor", type=float, default=3.0,
                        help="trucks weigh toll and length this many times as cars do")
    parser.add_argument("--truck-min-capacity", type=float, default=1500.0,
                        help="links between two nodes that are not zones, with less capacity, are closed to trucks")
    parser.add_argument("--select-link", type=int, nargs=2, metavar=("START", "END"),
                        help="the link of the select-link analysis (default: the busiest published link, "
                             "or the busiest of a free-flow load)")
    parser.add_argument("--out", type=Path, default=Path("assignment.png"), help="picture (default assignment.png)")
    parser.add_argument("--quiet", action="store_true", help="no line per iteration")
    return parser.parse_args(argv)


def assign(graph: "nodeweave.GraphAlgorithms", zones: Sequence[int], args: argparse.Namespace, **options) -> dict:
    """One traffic_assignment call under the progress bar; prints its summary line."""
    progress = Progress(args.max_iterations, args.target_gap, args.quiet)
    start = time.perf_counter()
    try:
        result = graph.traffic_assignment(
            zones, algorithm=args.algorithm, target_gap=args.target_gap, max_iterations=args.max_iterations,
            callback=progress, method=args.method, **options)
    finally:
        progress.close()
    seconds = time.perf_counter() - start
    gaps = np.asarray(result["gap"])
    state = "reached" if result["converged"] else "not reached"
    print(f"{result['iterations']} iterations in {seconds:.2f} s: gap {gaps[-1]:.3e} (target {state}), "
          f"objective {result['objective'][-1]:.6f}")
    return result


def report_select_link(result: dict, classes: Dict[str, np.ndarray], link: Tuple[int, int], row: int) -> np.ndarray:
    """Prints, per class, the trips whose routes use the selected link; returns the volume of
    those trips per link (vehicles, summed over the classes)."""
    selected = None
    for label, trips in classes.items():
        own = result["classes"][label] if "classes" in result else result
        part = own["select_links"]["link"]
        users = part["demand"]
        share = 100.0 * users.sum() / max(trips.sum(), 1e-300)
        print(f"select link {link}, {label}: {users.sum():.1f} trips use it ({share:.2f} % of {label} trips), "
              f"from {np.count_nonzero(users.sum(axis=1))} origins to {np.count_nonzero(users.sum(axis=0))} "
              f"destinations; their volume on it {part['volume'][row]:.1f} of {own['volume'][row]:.1f}")
        selected = part["volume"] if selected is None else selected + part["volume"]
    return selected


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = parse_args(argv)
    if not 0.0 <= args.trucks < 1.0:
        print(f"--trucks must be a share in [0, 1), got {args.trucks}", file=sys.stderr)
        return 2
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

    # Link arrays come in link-table order: ascending (start, end), one row per link.
    rows = net.first_rows()
    init, term = net.arrays.init[rows], net.arrays.term[rows]
    order = np.lexsort((term, init))
    init, term = init[order], term[order]
    index = {(u, v): i for i, (u, v) in enumerate(zip(init.tolist(), term.tolist()))}
    column = {c: net.arrays.column(c)[rows][order] for c in COLUMNS if c in net.columns}
    fixed = sum((f * column[c] for c, f in weights.items()), np.zeros(len(init)))
    capacity = column["capacity"]
    published = None
    flows_path = folder / f"{name}_flow.tntp"
    if flows_path.is_file():
        flows = tntp.read_flows(flows_path)
        published = np.zeros(len(init))
        for u, v, x in zip(flows.init.tolist(), flows.term.tolist(), flows.volume.tolist()):
            published[index[(u, v)]] = x

    # Streets: links between two nodes that are not zones (where the network has any).
    zones = set(net.zone_ids)
    street = np.array([u not in zones and v not in zones for u, v in zip(init.tolist(), term.tolist())])
    # The link of the select-link analysis, which the last run carries: by default the busiest
    # street (a zone's own links carry only its trips).
    select = args.method == "Dijkstra"
    if args.select_link is not None:
        link = tuple(args.select_link)
        if link not in index:
            print(f"no link {link} in {net.path}", file=sys.stderr)
            return 2
    else:
        if published is not None:
            busy = published.copy()
        else:
            busy = graph.all_or_nothing_load(net.zone_ids, net.zone_ids, demand, weight_name="free_flow_time")["volume"]
        if street.any():
            busy[~street] = -1.0
        link = (int(init[busy.argmax()]), int(term[busy.argmax()]))
    row = index[link]
    if not select:
        print("no select-link analysis: it needs the Dijkstra loads (--method Dijkstra)")
    select_links = {"link": [link]} if select else None

    result = assign(graph, net.zone_ids, args, demand=demand, fixed_cost=weights or None,
                    select_links=select_links if args.trucks == 0.0 else None)
    volume = np.asarray(result["volume"])
    ours = beckmann_objective(volume, column["free_flow_time"], capacity, column["b"], column["power"], fixed)
    print(f"Beckmann objective of the volumes, computed here: {ours:.6f}")
    panels = Panels(name, args.target_gap)
    panels.gaps.append(("one class" if args.trucks else args.algorithm, np.asarray(result["gap"])))
    if published is not None:
        theirs = beckmann_objective(published, column["free_flow_time"], capacity, column["b"],
                                    column["power"], fixed)
        deviation = np.abs(volume - published)
        largest = published.max()
        print(f"published solution ({flows_path.name}): objective {theirs:.6f}, ours relative to it "
              f"{(ours - theirs) / theirs:+.2e}")
        print(f"link volumes: largest difference {deviation.max():.2f} "
              f"({100 * deviation.max() / largest:.3f} % of the largest published volume {largest:.1f}), "
              f"mean {deviation.mean():.2f}")
        panels.volumes = (volume, published)
    if name in PUBLISHED_OBJECTIVE:
        optimum = PUBLISHED_OBJECTIVE[name]
        print(f"published optimal objective {optimum:.6f}: ours relative to it {(ours - optimum) / optimum:+.2e}")

    classes = {"all": demand}
    if args.trucks > 0.0:
        # Trucks: a share of every cell, heavier on the roads and on the purse, kept off the
        # small streets (links between two nodes that are not zones, below a capacity).
        closed = street & (capacity < args.truck_min_capacity)
        graph.set_link_values("closed_to_trucks", closed.astype(float))
        classes = {"car": demand * (1.0 - args.trucks), "truck": demand * args.trucks}
        truck_weights = {c: f * args.truck_cost_factor for c, f in weights.items()}
        print(f"two classes: cars {classes['car'].sum():.1f} trips, trucks {classes['truck'].sum():.1f} trips "
              f"(PCE {args.truck_pce}, toll and length x {args.truck_cost_factor}, "
              f"{int(closed.sum())} links closed to them)")
        result = assign(graph, net.zone_ids, args, fixed_cost=weights or None, select_links=select_links, classes=[
            {"name": "car", "demand": classes["car"]},
            {"name": "truck", "demand": classes["truck"], "pce": args.truck_pce,
             "fixed_cost": truck_weights or None, "closed": "closed_to_trucks" if closed.any() else None}])
        for label in classes:
            own = result["classes"][label]
            print(f"{label}: {own['unreachable_demand']:.1f} trips without a route; "
                  f"largest volume {own['volume'].max():.1f} vehicles")
        moved = np.abs(result["volume"] - volume)
        print(f"PCE volume against the one-class run: largest difference {moved.max():.1f} "
              f"on link ({init[moved.argmax()]}, {term[moved.argmax()]})")
        panels.gaps.append(("two classes", np.asarray(result["gap"])))
    if select:
        selected = report_select_link(result, classes, link, row)
        node_file = tntp.node_file_for(net.path)
        if node_file is not None:
            panels.select = {"coordinates": tntp.read_node_coordinates(node_file), "start": init.tolist(),
                             "end": term.tolist(), "volume": selected, "link": link,
                             "label": f"volume of the trips over ({link[0]}, {link[1]})"}
    if draw(args.out, panels):
        print(f"picture written to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
