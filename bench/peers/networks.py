"""The networks the libraries are timed on: a TNTP file or a generated grid, with node ids
mapped to 0-based indices for the array libraries, and the questions' starts and pairs."""
from dataclasses import dataclass, field
from typing import Any, Dict, List, Tuple

import numpy as np

from bench.common import grid_arcs, tntp


@dataclass
class Network:
    """One network, its links deduplicated; the questions' nodes are set by :func:`prepare`."""

    name: str
    kind: str                 # "tntp" or "grid"
    ids: np.ndarray           # sorted node ids (int64); index = position
    u_id: np.ndarray          # link tails (ids)
    v_id: np.ndarray          # link heads (ids)
    w: np.ndarray             # link weights (float64)
    weight_name: str
    zone_ids: np.ndarray
    info: Dict[str, Any] = field(default_factory=dict)
    # filled by prepare()
    u: np.ndarray = None      # link tails (0-based index)
    v: np.ndarray = None
    source: int = 0           # id
    starts: np.ndarray = None         # ids, multi-source
    pairs: np.ndarray = None          # ids, shape (k, 2)
    matrix_zones: np.ndarray = None   # ids
    batch_starts: np.ndarray = None   # ids

    @property
    def n(self) -> int:
        return len(self.ids)

    @property
    def m(self) -> int:
        return len(self.w)

    def idx(self, ids) -> np.ndarray:
        """Node ids -> 0-based indices."""
        ids = np.asarray(ids, dtype=np.int64)
        pos = np.searchsorted(self.ids, ids)
        if np.any(pos >= self.n) or np.any(self.ids[np.minimum(pos, self.n - 1)] != ids):
            raise KeyError("unknown node id")
        return pos


def load_tntp(name: str, weight: str) -> Network:
    """A TNTP file (a bare name is looked up in $NODEWEAVE_NETWORKS); a repeated (init, term)
    pair keeps its first row, as nodeweave does. Node ids: those of the links and
    1..<NUMBER OF NODES>."""
    net = tntp.read_network(name)
    rows = net.arrays
    keep = net.first_rows()
    u = rows.init[keep]
    v = rows.term[keep]
    w = rows.column(weight)[keep]
    if np.isnan(w).any() or (w < 0).any():
        raise ValueError(f"{net.name}: {weight} has missing or negative values")
    info = {
        "file": net.path.name,
        "links_in_file": len(net.links),
        "duplicates_dropped": int(len(net.links) - len(keep)),
        "self_loops": int((u == v).sum()),
        "zero_weight_links": int((w == 0).sum()),
        "zones": net.zones,
        "first_thru_node": net.first_thru_node,
    }
    ids = np.union1d(np.union1d(rows.init, rows.term), np.arange(1, net.nodes + 1, dtype=np.int64))
    return Network(name=net.name, kind="tntp", ids=ids, u_id=u, v_id=v, w=w, weight_name=weight,
                   zone_ids=np.asarray(net.zone_ids, dtype=np.int64), info=info)


def make_grid(side: int, seed: int, weight: str = "free_flow_time") -> Network:
    """side x side road grid, two-way links, dyadic weights k/4 (k = 1..100).

    Dyadic weights add up exactly in floating point, so every library must
    return bit-identical costs whatever order it adds them in.
    """
    rng = np.random.default_rng(seed)
    u, v = grid_arcs(side, first_id=1)
    w = rng.integers(1, 101, size=len(u)).astype(np.float64) / 4.0
    info = {"file": f"generated {side}x{side} grid, seed {seed}", "links_in_file": int(len(u)),
            "duplicates_dropped": 0, "self_loops": 0, "zero_weight_links": 0, "zones": 0,
            "first_thru_node": 1}
    return Network(name=f"grid{side}x{side}", kind="grid", ids=np.arange(1, side * side + 1, dtype=np.int64),
                   u_id=u, v_id=v, w=w, weight_name=weight, zone_ids=np.zeros(0, dtype=np.int64), info=info)


def prepare(net: Network, args) -> None:
    rng = np.random.default_rng(args.seed)
    net.u = net.idx(net.u_id)
    net.v = net.idx(net.v_id)
    pool = net.zone_ids if len(net.zone_ids) >= 20 else net.ids
    if net.kind == "grid":
        side = int(round(np.sqrt(net.n)))
        net.source = int(net.ids[(side // 2) * side + side // 2])
    else:
        net.source = int(args.source) if args.source else int(pool[0])
    net.starts = np.sort(rng.choice(pool, size=min(args.multi_starts, len(pool)), replace=False))
    pairs = []
    while len(pairs) < args.p2p_queries:
        s, t = rng.choice(pool, size=2, replace=False)
        pairs.append((int(s), int(t)))
    net.pairs = np.array(pairs, dtype=np.int64)
    if net.kind == "grid":
        net.matrix_zones = np.sort(rng.choice(net.ids, size=args.grid_zones, replace=False))
        net.batch_starts = np.sort(rng.choice(net.ids, size=args.grid_batch, replace=False))
    else:
        z = net.zone_ids if len(net.zone_ids) else net.ids
        if args.matrix_zones and args.matrix_zones < len(z):
            z = np.sort(rng.choice(z, size=args.matrix_zones, replace=False))
        net.matrix_zones = z
        k = min(args.batch_starts, net.n)
        src = net.zone_ids if len(net.zone_ids) >= k else net.ids
        net.batch_starts = np.sort(rng.choice(src, size=k, replace=False))


def resolve_networks(names: List[str]) -> List[Tuple[str, str]]:
    """("grid", side) or ("tntp", file name) for each name given on the command line."""
    aliases = {"chicago": "ChicagoRegional_net.tntp", "chicagoregional": "ChicagoRegional_net.tntp",
               "sydney": "Sydney_net.tntp", "sioux": "SiouxFalls_net.tntp",
               "siouxfalls": "SiouxFalls_net.tntp", "anaheim": "Anaheim_net.tntp",
               "chicagosketch": "ChicagoSketch_net.tntp", "philadelphia": "Philadelphia_net.tntp",
               "berlin": "berlin-center_net.tntp", "birmingham": "Birmingham_Net.tntp",
               "goldcoast": "Goldcoast_network_2016_01.tntp"}
    chosen = []
    for name in names:
        key = name.lower()
        if key.startswith("grid"):
            side = key[4:].lstrip(":x") or "1000"
            chosen.append(("grid", side))
        elif key in aliases:
            chosen.append(("tntp", aliases[key]))
        else:
            chosen.append(("tntp", name if name.endswith(".tntp") else name + "_net.tntp"))
    return chosen

