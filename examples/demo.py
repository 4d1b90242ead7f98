"""Zone-to-zone travel times and distances on a city network with nodeweave.

By default the demo builds a synthetic city in memory: a road grid of about 100,000
junctions with faster arterials every few blocks, one-way side streets, a river crossed
only by the arterial bridges, and a few hundred zones joined to the grid by connector
links in both directions and marked as centroids (routes start and end there but never
pass through). It then computes the zones-by-zones matrices (the "skims") of travel time
and of the distance along the fastest routes, prints a summary, and draws both matrices
beside the network with the route of the longest trip (taken from the path list). It also
times the travel-time matrix alone by both methods of ``cost_matrix_to_numpy``: one search
per zone (``method="Dijkstra"``) and a contraction hierarchy (``method="CH"``), once with
the hierarchy built by the call and once with the hierarchy kept from it.

    python examples/demo.py                          # the synthetic city (about 10 s)
    python examples/demo.py --side 60 --zones 40     # a small one
    python examples/demo.py --network SiouxFalls_net.tntp --save-matrix skim.npy
    python examples/demo.py --save-omx skims.omx     # both skims as OpenMatrix

With ``--network`` the same job runs on a road network in the TNTP format: zones numbered
below <FIRST THRU NODE> become centroids, and the network is drawn when a node
coordinate file (``Name_node.tntp``) lies beside it. A bare file name is looked up in the
folder named by the environment variable NODEWEAVE_NETWORKS (see nodeweave.tntp). The
picture needs matplotlib (``pip install "nodeweave[demo]"``); without it the demo prints the
summary only; ``--save-omx`` needs the ``openmatrix`` package.
"""
from __future__ import annotations

import argparse
import os
import sys
import time
from contextlib import contextmanager
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence, Tuple

import numpy as np

import nodeweave
from nodeweave import tntp

sys.path.insert(0, str(Path(__file__).resolve().parent))  # omx_skims, beside this file

LOCAL_KMH = 30.0
ARTERIAL_KMH = 55.0


# ---------------------------------------------------------------------------
# Networks


@dataclass
class RoadNetwork:
    """Links with attributes, the zones (in matrix order) and what is needed to draw it."""

    name: str
    links: List[Tuple[int, int, Dict[str, float]]]
    zones: List[int]
    centroids: List[int]
    weight: str
    distance: Optional[str] = None  # link attribute skimmed along the routes
    weight_unit: str = ""
    distance_unit: str = ""
    coordinates: Optional[Dict[int, Tuple[float, float]]] = None
    link_classes: Dict[str, np.ndarray] = field(default_factory=dict)  # name -> (m, 2, 2) segments
    river: Optional[Tuple[float, float, float]] = None  # (y, x_min, x_max) of a river band
    duplicates: int = 0


def build_city(side: int = 316, zones: int = 300, arterial_every: int = 10,
               seed: int = 7, block_km: float = 0.1) -> RoadNetwork:
    """A synthetic city of ``side`` x ``side`` junctions.

    Streets are two-way except every fourth side street, which is one-way in alternating
    directions. Every ``arterial_every``-th row and column is a faster arterial (two-way).
    A river crosses the city between the two middle rows; only arterials bridge it.
    Each zone sits next to one junction and is joined to it by a connector link in each
    direction. Link attributes: "time" (minutes) and "length" (km). Junction ids are
    ``row * side + column``; zone ids follow, numbered along a snake through the city so
    that nearby zones get nearby numbers.
    """
    if side < 4:
        raise ValueError("the city needs at least 4 x 4 junctions")
    n = side * side
    if not 2 <= zones <= n:
        raise ValueError(f"the number of zones must be between 2 and {n}")
    rng = np.random.default_rng(seed)
    row, col = np.divmod(np.arange(n), side)
    xy = np.column_stack([col, row]).astype(float) * block_km
    xy += rng.uniform(-0.2, 0.2, size=(n, 2)) * block_km

    def arterial(i):
        return (i % arterial_every == 0) | (i == side - 1)

    def one_way(i):  # +1: towards higher index, -1: towards lower, 0: two-way
        direction = np.where((i // 4) % 2 == 0, 1, -1)
        return np.where(~arterial(i) & (i % 4 == 2), direction, 0)

    river_row = side // 2  # the river runs between rows river_row - 1 and river_row

    # Undirected street segments (a, b) with b the next junction east or north.
    east_a = np.flatnonzero(col < side - 1)
    north_a = np.flatnonzero(row < side - 1)
    north_a = north_a[(row[north_a] != river_row - 1) | arterial(col[north_a])]
    a = np.concatenate([east_a, north_a])
    b = np.concatenate([east_a + 1, north_a + side])
    along = np.concatenate([row[east_a], col[north_a]])  # the row or column the street follows
    fast = arterial(along)
    direction = one_way(along)

    length = np.hypot(*(xy[b] - xy[a]).T)
    speed = np.where(fast, ARTERIAL_KMH, LOCAL_KMH)
    base = length / speed * 60.0
    links: List[Tuple[int, int, Dict[str, float]]] = []
    forward = direction >= 0
    backward = direction <= 0
    for u, v, keep in ((a, b, forward), (b, a, backward)):
        congestion = rng.lognormal(0.0, 0.15, size=len(a))
        times = (base * congestion)[keep].tolist()
        lengths = length[keep].tolist()
        links += [(int(p), int(q), {"time": t, "length": d})
                  for p, q, t, d in zip(u[keep].tolist(), v[keep].tolist(), times, lengths)]

    # Zones: distinct junctions, numbered along a snake of horizontal bands.
    anchors = rng.choice(n, size=zones, replace=False)
    bands = max(1, int(round(np.sqrt(zones))))
    band = np.minimum((row[anchors] * bands) // side, bands - 1)
    snake_x = np.where(band % 2 == 0, col[anchors], -col[anchors])
    anchors = anchors[np.lexsort((snake_x, band))]
    zone_ids = list(range(n, n + zones))
    zone_xy = xy[anchors] + rng.uniform(-0.3, 0.3, size=(zones, 2)) * block_km
    for zone, node, zxy in zip(zone_ids, anchors.tolist(), zone_xy):
        access = float(rng.uniform(0.5, 2.0))  # minutes to walk or drive to the street
        dist = float(np.hypot(*(xy[node] - zxy)))
        links.append((zone, node, {"time": access, "length": dist}))
        links.append((node, zone, {"time": access, "length": dist}))

    coordinates = np.vstack([xy, zone_xy])
    segments = np.stack([xy[a], xy[b]], axis=1)
    return RoadNetwork(
        name=f"synthetic city, {side} x {side} junctions",
        links=links,
        zones=zone_ids,
        centroids=zone_ids,
        weight="time",
        distance="length",
        weight_unit="min",
        distance_unit="km",
        coordinates={i: (float(x), float(y)) for i, (x, y) in enumerate(coordinates)},
        link_classes={
            "side street": segments[~fast & (direction == 0)],
            "one-way street": segments[~fast & (direction != 0)],
            "arterial": segments[fast],
        },
        river=((river_row - 0.5) * block_km, -block_km, side * block_km),
    )


def read_tntp_network(path: Path, weight: str, distance: Optional[str] = "length") -> RoadNetwork:
    """A TNTP network: zones 1..<NUMBER OF ZONES>, centroids below <FIRST THRU NODE>.
    ``distance`` is skimmed along the routes when the file has that column."""
    net = tntp.read_network(path)
    if weight not in net.columns:
        raise SystemExit(f"{path} has no column {weight!r}; columns: {', '.join(net.columns[2:])}")
    if distance not in net.columns or distance == weight:
        distance = None
    columns = [c for c in (weight, distance) if c]
    links = [(u, v, {c: attrs[c] for c in columns if c in attrs}) for u, v, attrs in net.links]
    present = {u for u, _, _ in links} | {v for _, v, _ in links}
    coordinates = None
    segments = {}
    node_file = tntp.node_file_for(path)
    if node_file is not None:
        coordinates = tntp.read_node_coordinates(node_file)
        drawn = [(coordinates[u], coordinates[v]) for u, v in {(min(u, v), max(u, v)) for u, v, _ in links}
                 if u in coordinates and v in coordinates]
        segments = {"link": np.array(drawn, dtype=float).reshape(-1, 2, 2)}
    return RoadNetwork(
        name=path.name,
        links=links,
        zones=[z for z in net.zone_ids if z in present],
        centroids=[z for z in net.centroids if z in present],
        weight=weight,
        distance=distance,
        weight_unit="min" if weight in ("free_flow_time", "time") else "",
        distance_unit="",  # TNTP files do not say (feet, miles or km)
        coordinates=coordinates,
        link_classes=segments,
        duplicates=net.duplicates,
    )


# ---------------------------------------------------------------------------
# Routing


def zone_route(graph, network: RoadNetwork, origin: int, destination: int):
    """The least-cost route between two zones as (nodes, cost), from the path list: the
    route of the skim cell (out of the origin zone over one of its connectors, into the
    destination zone over one of its connectors, never through another zone), or
    ``(None, inf)`` when there is none."""
    (route,) = graph.path_list_to_numpy([origin], [destination], weight_name=network.weight).values()
    if not route:
        return None, np.inf
    (nodes,) = route
    cost = graph.cost_matrix_to_numpy([origin], [destination], weight_name=network.weight)[0, 0]
    return nodes, float(cost)


# ---------------------------------------------------------------------------
# Picture


def load_pyplot():
    try:
        import matplotlib
    except ImportError:
        return None
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def unit_label(name: str, unit: str) -> str:
    return f"{name} [{unit}]" if unit else f"{name} (units of the file)"


def zone_ticks(ax, zones: Sequence[int], count: int = 6) -> None:
    """Ticks at a few matrix positions, labelled with the zone ids there."""
    positions = np.unique(np.linspace(0, len(zones) - 1, num=min(count, len(zones))).round().astype(int))
    labels = [str(zones[p]) for p in positions]
    ax.set_xticks(positions, labels, rotation=30, ha="right")
    ax.set_yticks(positions, labels)


def draw_skim(fig, ax, plt, matrix: np.ndarray, zones: Sequence[int], title: str, label: str,
              pair, percentile: float = 99.0) -> None:
    """One skim as a heatmap: grey where unreachable, colours clipped at a high percentile
    of the reachable trips (a few remote zones would otherwise take the whole scale)."""
    from matplotlib.colors import Normalize
    from matplotlib.patches import Patch

    reachable = matrix[(matrix >= 0) & ~np.eye(*matrix.shape, dtype=bool)]
    top = float(np.percentile(reachable, percentile)) if reachable.size else 1.0
    clipped = bool(reachable.size) and float(reachable.max()) > top
    cmap = plt.get_cmap("viridis").copy()
    cmap.set_bad("lightgrey")
    cmap.set_over("#fde725")
    image = ax.imshow(np.ma.masked_less(matrix, 0.0), cmap=cmap, interpolation="nearest",
                      norm=Normalize(vmin=0.0, vmax=top if top > 0 else 1.0))
    bar = fig.colorbar(image, ax=ax, fraction=0.046, pad=0.04, extend="max" if clipped else "neither")
    bar.set_label(f"{label}; scale ends at the {percentile:g}th percentile" if clipped else label)
    ax.set_title(title)
    zone_ticks(ax, zones)
    ax.set_xlabel("destination zone (id)")
    ax.set_ylabel("origin zone (id)")
    handles = []
    if pair is not None:
        # a red square in a white frame, drawn over the axes edge so that a corner cell shows
        ax.plot(pair[1], pair[0], linestyle="none", marker="s", markersize=18, markerfacecolor="none",
                markeredgecolor="white", markeredgewidth=1.5, clip_on=False, zorder=4)
        (mark,) = ax.plot(pair[1], pair[0], linestyle="none", marker="s", markersize=14,
                          markerfacecolor="none", markeredgecolor="red", markeredgewidth=2.5,
                          clip_on=False, zorder=5, label="longest trip")
        handles.append(mark)
    if np.any(matrix < 0):
        handles.append(Patch(facecolor="lightgrey", label="unreachable"))
    if handles:
        ax.legend(handles=handles, loc="upper center", bbox_to_anchor=(0.5, -0.14), ncol=2,
                  fontsize=8, frameon=False)


def draw(plt, network: RoadNetwork, skims: Dict[str, np.ndarray], route, pair, out: Path) -> None:
    """The skims (travel time, then the distance, if any) as heatmaps beside the network
    with the route of the longest trip."""
    from matplotlib.collections import LineCollection

    with_map = network.coordinates is not None and bool(network.link_classes)
    panels = len(skims) + int(with_map)
    fig, axes = plt.subplots(1, panels, figsize=(7.4 * panels, 7.8), squeeze=False)
    zones = network.zones
    size = f"{len(zones)} x {len(zones)} zones"
    for ax, (name, matrix) in zip(axes[0], skims.items()):
        if name == network.weight:
            label = unit_label("travel time" if network.weight_unit == "min" else name, network.weight_unit)
            title = f"least {'travel time' if network.weight_unit == 'min' else name}, {size}"
        else:
            label = unit_label(name, network.distance_unit)
            title = f"{name} along the least-{'time' if network.weight_unit == 'min' else 'cost'} routes, {size}"
        draw_skim(fig, ax, plt, matrix, zones, title, label, pair)
    if not with_map:
        fig.suptitle(network.name)
    else:
        ax = axes[0][-1]
        styles: Dict[str, Dict[str, Any]] = {
            "side street": dict(color="#c8c8c8", linewidths=0.25),
            "one-way street": dict(color="#9ab7d3", linewidths=0.25),
            "arterial": dict(color="#505050", linewidths=0.7),
            "link": dict(color="#707070", linewidths=0.4),
        }
        for name, segments in network.link_classes.items():
            if len(segments):
                ax.add_collection(LineCollection(segments, label=name, **styles.get(name, {})))
        if network.river is not None:
            y, x0, x1 = network.river
            ax.plot([x0, x1], [y, y], color="#4f8fd8", linewidth=3, alpha=0.6, label="river")
        coords = network.coordinates or {}
        zone_xy = np.array([coords[z] for z in zones if z in coords]).reshape(-1, 2)
        ax.scatter(zone_xy[:, 0], zone_xy[:, 1], s=6, color="#e08a1e", zorder=3, label="zone")
        if route:
            route_xy = np.array([coords[v] for v in route if v in coords])
            ax.plot(route_xy[:, 0], route_xy[:, 1], color="red", linewidth=2.2, zorder=4,
                    label="route of the longest trip")
            ax.plot(*route_xy[0], linestyle="none", marker="o", color="red", markersize=8, zorder=5,
                    markeredgecolor="white", label=f"origin: zone {route[0]}")
            ax.plot(*route_xy[-1], linestyle="none", marker="*", color="red", markersize=15, zorder=5,
                    markeredgecolor="white", label=f"destination: zone {route[-1]}")
        ax.autoscale()
        ax.set_aspect("equal")
        ax.set_title(network.name)
        ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.01), ncol=3, fontsize=8, frameon=False)
        ax.set_xticks([])
        ax.set_yticks([])
    fig.tight_layout()
    fig.savefig(out, dpi=110)
    plt.close(fig)


# ---------------------------------------------------------------------------
# Main


@contextmanager
def step(label: str, timings: Dict[str, float], key: str):
    print(f"{label}... ", end="", flush=True)
    start = time.perf_counter()
    yield
    timings[key] = time.perf_counter() - start
    print(f"done in {timings[key]:.1f} s", flush=True)


def parse_args(argv: Optional[Sequence[str]] = None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--network", type=tntp.network_argument,
                        help="a TNTP network file instead of the synthetic city (a bare name is "
                             f"looked up in ${tntp.NETWORKS_VARIABLE})")
    parser.add_argument("--weight", help='link attribute to minimise (default: "time" for the city, '
                                         '"free_flow_time" for a TNTP network)')
    parser.add_argument("--side", type=int, default=316, help="junctions per side of the city (default 316)")
    parser.add_argument("--zones", type=int, default=300, help="number of zones in the city (default 300)")
    parser.add_argument("--arterial-every", type=int, default=10,
                        help="every k-th row and column is an arterial (default 10)")
    parser.add_argument("--seed", type=int, default=7, help="random seed of the city (default 7)")
    parser.add_argument("--threads", type=int, default=os.cpu_count() or 1,
                        help="worker threads for the skim (default: the number of CPUs)")
    parser.add_argument("--out", type=Path, default=Path("demo.png"), help="picture to write (default demo.png)")
    parser.add_argument("--distance", default="length",
                        help='link attribute summed along the routes, a second skim (default "length"; '
                             '"" for none)')
    parser.add_argument("--save-matrix", type=Path, help="also save the travel-time skim as a .npy file")
    parser.add_argument("--save-omx", type=Path,
                        help="also save the skims as an OpenMatrix file (needs the openmatrix package)")
    args = parser.parse_args(argv)
    if args.threads < 1:
        parser.error("--threads must be at least 1")
    if args.arterial_every < 1:
        parser.error("--arterial-every must be at least 1")
    return args


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = parse_args(argv)
    timings: Dict[str, float] = {}

    if args.network is not None:
        print(f"nodeweave demo: {args.network}")
        with step("reading the TNTP file", timings, "build"):
            network = read_tntp_network(args.network, args.weight or "free_flow_time", args.distance or None)
    else:
        print(f"nodeweave demo: synthetic city of {args.side} x {args.side} junctions, {args.zones} zones")
        with step("building the city", timings, "build"):
            try:
                network = build_city(args.side, args.zones, args.arterial_every, args.seed)
            except ValueError as error:
                print(f"\n{error}", file=sys.stderr)
                return 2
            if args.weight and args.weight != network.weight:
                network.weight_unit = {"length": "km"}.get(args.weight, "")
                network.weight = args.weight
            network.distance = args.distance if args.distance and args.distance != network.weight else None

    with step("loading the network into nodeweave", timings, "load"):
        graph = nodeweave.GraphAlgorithms()
        graph.add_edges(network.links)
        if network.centroids:
            graph.set_centroids(network.centroids)
    info = graph.get_graph_info()

    zones = network.zones
    fields = [network.distance] if network.distance else []
    with step(f"computing the {len(zones)} x {len(zones)} zone skim", timings, "skim"):
        # the least-cost matrix, and the distance summed along the same routes
        matrix, along = graph.field_skim_to_numpy(zones, zones, fields, weight_name=network.weight,
                                                  num_thread=args.threads)
    skims = {network.weight: matrix, **along}

    # The travel-time matrix alone, by each method; the hierarchy is built by the first "CH"
    # call and kept with the graph for the next.
    def cost_matrix(method):
        return graph.cost_matrix_to_numpy(zones, zones, method, weight_name=network.weight,
                                          num_thread=args.threads)
    with step('cost matrix, method="Dijkstra"', timings, "dijkstra"):
        by_search = cost_matrix("Dijkstra")
    with step('cost matrix, method="CH", hierarchy built', timings, "ch_cold"):
        cost_matrix("CH")
    with step('cost matrix, method="CH", hierarchy kept', timings, "ch_warm"):
        by_hierarchy = cost_matrix("CH")
    unreached = by_search == -1.0
    methods_agree = bool(np.array_equal(unreached, by_hierarchy == -1.0) and np.allclose(
        by_hierarchy[~unreached], by_search[~unreached], rtol=1e-9, atol=0.0))

    off_diagonal = ~np.eye(len(zones), dtype=bool)
    reachable = off_diagonal & (matrix >= 0)
    share = reachable.sum() / max(off_diagonal.sum(), 1)
    pair = None
    route, route_cost = None, np.inf
    if reachable.any():
        trips = np.where(reachable, matrix, -np.inf)
        pair = np.unravel_index(int(np.argmax(trips)), matrix.shape)
        origin, destination = zones[pair[0]], zones[pair[1]]
        with step("finding the route of the longest trip", timings, "route"):
            route, route_cost = zone_route(graph, network, origin, destination)

    if args.save_matrix is not None:
        np.save(args.save_matrix, matrix)
    if args.save_omx is not None:
        try:
            import omx_skims
            omx_skims.write_skims(args.save_omx, zones, {
                name: (skim, network.weight_unit if name == network.weight else network.distance_unit)
                for name, skim in skims.items()})
        except ImportError:
            print("the openmatrix package is not installed, so no OMX file is written "
                  "(install it with: pip install openmatrix)", file=sys.stderr)
            args.save_omx = None

    picture = None
    plt = load_pyplot()
    if plt is None:
        print("matplotlib is not installed, so no picture is drawn "
              "(install it with: pip install matplotlib, or pip install \"nodeweave[demo]\")")
    else:
        with step(f"drawing {args.out}", timings, "draw"):
            draw(plt, network, skims, route, pair, args.out)
        picture = args.out.resolve()

    unit = f" {network.weight_unit}" if network.weight_unit else ""
    distance_unit = f" {network.distance_unit}" if network.distance_unit else ""
    print()
    print(f"network:        {network.name}: {info['number_of_node']:,} nodes, "
          f"{info['number_of_link']:,} links, {len(network.centroids):,} centroid zones")
    if network.duplicates:
        print(f"                {network.duplicates} repeated link rows skipped (the first row of a pair is kept)")
    print(f"timings:        load {timings['load']:.2f} s, skim {timings['skim']:.2f} s "
          f"({len(zones):,} searches, {args.threads} thread{'s' if args.threads != 1 else ''})")
    print(f"cost matrix:    \"Dijkstra\" {timings['dijkstra']:.2f} s, \"CH\" {timings['ch_cold']:.2f} s "
          f"(hierarchy built), {timings['ch_warm']:.2f} s (hierarchy kept): "
          + ("same cells" if methods_agree else "CELLS DIFFER"))
    print(f"reachable:      {100 * share:.1f} % of {int(off_diagonal.sum()):,} zone pairs")
    if pair is not None:
        trips = matrix[reachable]
        print(f"mean trip:      {trips.mean():.2f}{unit}")
        if network.distance:
            distances = along[network.distance][reachable]
            print(f"mean {network.distance}:".ljust(16) + f"{distances.mean():.2f}{distance_unit} "
                  "along the least-cost routes")
        print(f"longest trip:   {matrix[pair]:.2f}{unit}, zone {origin} -> zone {destination}")
        if route:
            print(f"example route:  zone {origin} -> zone {destination}: {len(route) - 1} links, "
                  f"{route_cost:.2f}{unit} (skim: {matrix[pair]:.2f}{unit})"
                  + (f", {network.distance} {along[network.distance][pair]:.2f}{distance_unit}"
                     if network.distance else ""))
    if args.save_matrix is not None:
        print(f"matrix:         {args.save_matrix} ({matrix.shape[0]} x {matrix.shape[1]}, float64, -1 = unreachable)")
    if args.save_omx is not None:
        print(f"OpenMatrix:     {args.save_omx} ({', '.join(skims)}; zone ids in the mapping 'zone')")
    if picture is not None:
        print(f"picture:        {picture}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
