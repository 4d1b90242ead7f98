"""Side-by-side timings of nodeweave and peer shortest-path libraries.

Every library gets the same network (same links, same weights, duplicate
``(init, term)`` rows dropped so that only the first link of a pair is
kept, as nodeweave does), its load time is measured on its own, and then
each question is timed with repeats in one process:

  sssp    least cost from one source to every node
  multi   least cost from 10 sources taken together
  paths   least-cost paths from one source to every node
  p2p     least cost between a pair of nodes (stop at the target)
  matrix  zones x zones cost matrix            (when nodeweave has it)
  batch   one cost table per start, many starts (when nodeweave has it)

Each library answers in its own natural form: nodeweave and networkx
return Python dicts, the array-based peers return arrays or lists.  The
``dict floor`` row is the time Python alone needs to build a dict of the
same size from ready lists: no dict-returning library can beat it.

Costs of every library are checked against each other (scipy is the
reference when present); any difference is printed loudly and recorded.

Usage::

    PYTHONPATH=build/dev python bench/peers.py                      # Chicago + Sydney
    PYTHONPATH=build/dev python bench/peers.py -n chicago -r 7 --readme
    PYTHONPATH=build/dev python bench/peers.py -n grid --no-networkx-on-grid
    python bench/peers.py --report-only --readme                    # redraw from JSON

Writes ``bench/results/peers.json`` and ``bench/peers.png``; ``--readme``
refreshes the table between the peers markers in ``bench/README.md``.
"""

from __future__ import annotations

import argparse
import datetime as _dt
import gc
import importlib
import json
import os
import platform
import re
import statistics
import sys
import time
import traceback
import warnings
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Optional, Tuple

import numpy as np

# igraph warns for every search that leaves nodes unreached; that is expected here
warnings.filterwarnings("ignore", message="Couldn't reach some vertices")

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

import tntp  # noqa: E402

RESULTS_JSON = os.path.join(HERE, "results", "peers.json")
CHART_PNG = os.path.join(HERE, "peers.png")
README_MD = os.path.join(HERE, "README.md")
BEGIN_MARK = "<!-- peers:begin -->"
END_MARK = "<!-- peers:end -->"

SECTIONS = ["sssp", "multi", "paths", "p2p", "matrix", "batch"]
SECTION_TITLES = {
    "sssp": "single source, all nodes",
    "multi": "multi-source ({k} starts)",
    "paths": "all paths from one source",
    "p2p": "point to point (per query, {k} queries)",
    "matrix": "zones x zones matrix ({k} zones)",
    "batch": "one table per start ({k} starts)",
}
HEAVY = {"matrix", "batch"}
LIB_ORDER = ["nodeweave", "nodeweave (2 threads)", "scipy", "igraph", "networkit",
             "rustworkx", "edsger", "networkx", "dict floor"]
PEERS = ["scipy", "igraph", "networkit", "rustworkx", "edsger", "networkx"]
PIP_NAME = {"scipy": "scipy", "igraph": "python-igraph", "networkit": "networkit",
            "rustworkx": "rustworkx", "edsger": "edsger", "networkx": "networkx",
            "nodeweave": "(this project)"}
REL_TOL = 1e-9
NK_INF = 1e300  # networkit marks unreachable nodes with the largest double


class NotAvailable(Exception):
    """A library cannot answer this question (reason in the message)."""


# --------------------------------------------------------------------------
# networks
# --------------------------------------------------------------------------
@dataclass
class Network:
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


def _dedupe_first(u: np.ndarray, v: np.ndarray) -> np.ndarray:
    key = np.stack([u, v], axis=1)
    _, first = np.unique(key, axis=0, return_index=True)
    return np.sort(first)


def load_tntp(path: str, weight: str) -> Network:
    net = tntp.read_net(path)
    keep = net.first_occurrence()
    u = net.init_node[keep]
    v = net.term_node[keep]
    w = net.column(weight)[keep].astype(np.float64)
    if np.isnan(w).any() or (w < 0).any():
        raise ValueError(f"{net.name}: {weight} has missing or negative values")
    info = {
        "file": os.path.basename(net.path),
        "links_in_file": net.number_of_links,
        "duplicates_dropped": int(net.number_of_links - len(keep)),
        "self_loops": int((u == v).sum()),
        "zero_weight_links": int((w == 0).sum()),
        "zones": net.zones,
        "first_thru_node": net.first_thru_node,
    }
    return Network(name=net.name, kind="tntp", ids=net.node_ids(), u_id=u, v_id=v, w=w,
                   weight_name=weight, zone_ids=net.zone_ids, info=info)


def make_grid(side: int, seed: int, weight: str = "free_flow_time") -> Network:
    """side x side road grid, two-way links, dyadic weights k/4 (k = 1..100).

    Dyadic weights add up exactly in floating point, so every library must
    return bit-identical costs whatever order it adds them in.
    """
    rng = np.random.default_rng(seed)
    node = np.arange(side * side, dtype=np.int64).reshape(side, side) + 1
    right = (node[:, :-1].ravel(), node[:, 1:].ravel())
    down = (node[:-1, :].ravel(), node[1:, :].ravel())
    u = np.concatenate([right[0], right[1], down[0], down[1]])
    v = np.concatenate([right[1], right[0], down[1], down[0]])
    w = rng.integers(1, 101, size=len(u)).astype(np.float64) / 4.0
    info = {"file": f"generated {side}x{side} grid, seed {seed}", "links_in_file": int(len(u)),
            "duplicates_dropped": 0, "self_loops": 0, "zero_weight_links": 0, "zones": 0,
            "first_thru_node": 1}
    return Network(name=f"grid{side}x{side}", kind="grid", ids=node.ravel().copy(), u_id=u, v_id=v,
                   w=w, weight_name=weight, zone_ids=np.zeros(0, dtype=np.int64), info=info)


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


# --------------------------------------------------------------------------
# dense views used to compare answers
# --------------------------------------------------------------------------
def dict_to_dense(net: Network, d) -> np.ndarray:
    out = np.full(net.n, np.inf)
    if len(d):
        keys = np.fromiter(d.keys(), dtype=np.int64, count=len(d))
        vals = np.fromiter(d.values(), dtype=np.float64, count=len(d))
        out[net.idx(keys)] = vals
    return out


def idxdict_to_dense(n: int, d, source: Optional[int] = None) -> np.ndarray:
    out = np.full(n, np.inf)
    if len(d):
        keys = np.fromiter(d.keys(), dtype=np.int64, count=len(d))
        vals = np.fromiter(d.values(), dtype=np.float64, count=len(d))
        out[keys] = vals
    if source is not None:
        out[source] = 0.0
    return out


def nk_dense(values) -> np.ndarray:
    a = np.asarray(values, dtype=np.float64)
    a[a >= NK_INF] = np.inf
    return a


def pad(a: np.ndarray, n: int) -> np.ndarray:
    a = np.asarray(a, dtype=np.float64)
    if a.shape[-1] >= n:
        return a
    extra = np.full(a.shape[:-1] + (n - a.shape[-1],), np.inf)
    return np.concatenate([a, extra], axis=-1)


# --------------------------------------------------------------------------
# libraries
# --------------------------------------------------------------------------
@dataclass
class Task:
    fn: Callable[[], Any]
    note: str = ""
    dense: Optional[Callable[[Any], np.ndarray]] = None     # costs, comparable
    paths: Optional[Callable[[Any, np.ndarray], Any]] = None  # (result, targets idx) -> paths
    extra_rows: Dict[str, "Task"] = field(default_factory=dict)


class Lib:
    name = "?"
    module = "?"

    def __init__(self):
        self.version = None
        self.available = False
        self.error = None
        self.g = None

    def import_(self):
        try:
            self.mod = importlib.import_module(self.module)
            self.version = getattr(self.mod, "__version__", None)
            self.available = True
        except Exception as exc:  # reported, never hidden
            self.error = f"{type(exc).__name__}: {exc}"
        return self.available

    def load(self, net: Network):
        raise NotImplementedError

    def unload(self):
        self.g = None

    # tasks: return Task or raise NotAvailable
    def sssp(self, net): raise NotAvailable("no single-source call")
    def multi(self, net): raise NotAvailable("no multi-source call")
    def paths(self, net): raise NotAvailable("no path output")
    def p2p(self, net): raise NotAvailable("no point-to-point call")
    def matrix(self, net): raise NotAvailable("no many-to-many call")
    def batch(self, net): raise NotAvailable("no many-source call")


def _loop_min(fn_one, starts):
    best = None
    for s in starts:
        d = fn_one(s)
        # copy the first answer: a library may hand back a buffer it reuses
        best = np.array(d, dtype=np.float64) if best is None else np.minimum(best, d)
    return best


class NodeweaveLib(Lib):
    name = "nodeweave"
    module = "nodeweave"

    def import_(self):
        ok = super().import_()
        if ok and self.version is None:
            self.version = "dev build"
            try:
                import subprocess
                root = os.path.dirname(HERE)
                so = os.path.abspath(getattr(self.mod, "__file__", ""))
                stamp = _dt.datetime.fromtimestamp(os.path.getmtime(so), _dt.timezone.utc).strftime("%H:%M UTC")
                if not so.startswith(root + os.sep):
                    self.version = f"dev build copied to {os.path.dirname(so)} ({stamp})"
                    return ok
                rev = subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"],
                                     capture_output=True, text=True, timeout=10).stdout.strip()
                dirty = subprocess.run(["git", "-C", root, "status", "--porcelain", "--untracked-files=no",
                                        "src"], capture_output=True, text=True, timeout=10).stdout.strip()
                if rev:
                    self.version = (f"dev build of {rev}" + (" + uncommitted src changes" if dirty else "")
                                    + f" ({stamp})")
            except Exception:
                pass
        return ok

    def load(self, net):
        t0 = time.perf_counter()
        g = self.mod.GraphAlgorithms()
        wn = net.weight_name
        edges = [(a, b, {wn: c}) for a, b, c in zip(net.u_id.tolist(), net.v_id.tolist(), net.w.tolist())]
        t1 = time.perf_counter()
        g.add_edges(edges)
        t2 = time.perf_counter()
        self.g = g
        return {"build_tuple_list_s": t1 - t0, "add_edges_s": t2 - t1}

    def _need(self, method):
        if not hasattr(self.g, method):
            raise NotAvailable(f"nodeweave has no {method}() yet")
        return getattr(self.g, method)

    def sssp(self, net):
        f = self._need("single_source_cost")
        s, wn = net.source, net.weight_name
        return Task(lambda: f(s, weight_name=wn), "dict {node: cost}",
                    dense=lambda r: dict_to_dense(net, r))

    def multi(self, net):
        f = self._need("multi_source_cost")
        starts, wn = net.starts.tolist(), net.weight_name
        return Task(lambda: f(starts, weight_name=wn), "dict {node: cost}",
                    dense=lambda r: dict_to_dense(net, r))

    def paths(self, net):
        f = self._need("single_source_path")
        s, wn = net.source, net.weight_name
        ids = net.ids

        def get_paths(res, targets):
            out = []
            for t in targets.tolist():
                key = int(ids[t])
                if key in res:
                    out.append(net.idx(list(res[key])))
                else:
                    out.append(None)
            return out
        task = Task(lambda: f(s, weight_name=wn), "MapIntToListInt (C++ map, paths built)",
                    paths=get_paths)
        task.extra_rows["nodeweave -> dict of lists"] = Task(
            lambda: {k: list(p) for k, p in f(s, weight_name=wn).items()},
            "same, then copied into a Python dict of lists")
        return task

    def p2p(self, net):
        f = self._need("single_source_cost")
        pairs, wn = net.pairs.tolist(), net.weight_name
        inf = float("inf")

        def run():
            return [f(s, target=t, weight_name=wn).get(t, inf) for s, t in pairs]
        return Task(run, "single_source_cost(s, target=t)[t] (dict of settled nodes)",
                    dense=np.asarray)

    def matrix(self, net, threads=1):
        f = self._need("cost_matrix_to_numpy")
        z, wn = net.matrix_zones.tolist(), net.weight_name

        def dense(r):
            a = np.array(r, dtype=np.float64)
            a[a == -1.0] = np.inf
            return a
        task = Task(lambda: f(z, z, weight_name=wn, num_thread=1), "float64 array, 1 thread", dense=dense)
        task.extra_rows["nodeweave (2 threads)"] = Task(
            lambda: f(z, z, weight_name=wn, num_thread=2), "float64 array, num_thread=2", dense=dense)
        return task

    def batch(self, net):
        f = self._need("multi_single_source_cost")
        starts, wn = net.batch_starts.tolist(), net.weight_name

        def dense(r):
            return np.stack([dict_to_dense(net, d) for d in r[:3]])
        task = Task(lambda: f(starts, weight_name=wn, num_thread=1), "list of dicts, 1 thread", dense=dense)
        task.extra_rows["nodeweave (2 threads)"] = Task(
            lambda: f(starts, weight_name=wn, num_thread=2), "list of dicts, num_thread=2", dense=dense)
        return task


class ScipyLib(Lib):
    name = "scipy"
    module = "scipy"

    def import_(self):
        ok = super().import_()
        if ok:
            import scipy.sparse as sp
            from scipy.sparse.csgraph import dijkstra
            self.sp, self.dijkstra = sp, dijkstra
        return ok

    def load(self, net):
        # explicit zeros are kept by the COO -> CSR conversion and count as
        # zero-cost links in csgraph
        self.g = self.sp.csr_array((net.w, (net.u, net.v)), shape=(net.n, net.n))

    def sssp(self, net):
        g, dj, s = self.g, self.dijkstra, int(net.idx([net.source])[0])
        return Task(lambda: dj(g, directed=True, indices=s), "ndarray (inf = unreachable)",
                    dense=lambda r: r)

    def multi(self, net):
        g, dj, st = self.g, self.dijkstra, net.idx(net.starts)
        return Task(lambda: dj(g, directed=True, indices=st, min_only=True), "ndarray, min_only=True",
                    dense=lambda r: r)

    def paths(self, net):
        g, dj, s = self.g, self.dijkstra, int(net.idx([net.source])[0])

        def get_paths(res, targets):
            pred = res[1]
            out = []
            for t in targets.tolist():
                if not np.isfinite(res[0][t]):
                    out.append(None)
                    continue
                p = [t]
                while p[-1] != s:
                    p.append(int(pred[p[-1]]))
                out.append(np.array(p[::-1]))
            return out
        return Task(lambda: dj(g, directed=True, indices=s, return_predecessors=True),
                    "(costs, predecessors) arrays; paths not built", paths=get_paths)

    def p2p(self, net):
        g, dj = self.g, self.dijkstra
        pairs = [(int(a), int(b)) for a, b in net.idx(net.pairs.ravel()).reshape(-1, 2)]

        def run():
            return [float(dj(g, directed=True, indices=s)[t]) for s, t in pairs]
        return Task(run, "no early stop: full search, then [t]", dense=np.asarray)

    def matrix(self, net):
        g, dj, z = self.g, self.dijkstra, net.idx(net.matrix_zones)
        return Task(lambda: dj(g, directed=True, indices=z)[:, z], "dijkstra(indices=zones)[:, zones]",
                    dense=lambda r: r)

    def batch(self, net):
        g, dj, st = self.g, self.dijkstra, net.idx(net.batch_starts)
        return Task(lambda: dj(g, directed=True, indices=st), "2-d ndarray starts x nodes",
                    dense=lambda r: r[:3])


class IgraphLib(Lib):
    name = "igraph"
    module = "igraph"

    def load(self, net):
        g = self.mod.Graph(n=net.n, edges=list(zip(net.u.tolist(), net.v.tolist())), directed=True)
        g.es["w"] = net.w.tolist()
        self.g = g

    def sssp(self, net):
        g, s = self.g, int(net.idx([net.source])[0])
        return Task(lambda: g.distances(source=[s], weights="w", mode="out")[0], "list of floats",
                    dense=lambda r: np.asarray(r, dtype=np.float64))

    def multi(self, net):
        g, st = self.g, net.idx(net.starts).tolist()
        return Task(lambda: np.min(np.asarray(g.distances(source=st, weights="w", mode="out")), axis=0),
                    f"no multi-source search: {len(st)} searches + min", dense=lambda r: r)

    def paths(self, net):
        g, s = self.g, int(net.idx([net.source])[0])

        def get_paths(res, targets):
            return [np.asarray(res[t]) if len(res[t]) else None for t in targets.tolist()]
        return Task(lambda: g.get_shortest_paths(s, to=None, weights="w", mode="out", output="vpath"),
                    "list of vertex lists", paths=get_paths)

    def p2p(self, net):
        g = self.g
        pairs = [(int(a), int(b)) for a, b in net.idx(net.pairs.ravel()).reshape(-1, 2)]

        def run():
            return [g.distances(source=s, target=t, weights="w", mode="out")[0][0] for s, t in pairs]
        return Task(run, "distances(source=s, target=t)", dense=np.asarray)

    def matrix(self, net):
        g, z = self.g, net.idx(net.matrix_zones).tolist()
        return Task(lambda: g.distances(source=z, target=z, weights="w", mode="out"),
                    "list of lists", dense=lambda r: np.asarray(r, dtype=np.float64))

    def batch(self, net):
        g, st = self.g, net.idx(net.batch_starts).tolist()
        return Task(lambda: g.distances(source=st, weights="w", mode="out"), "list of lists",
                    dense=lambda r: np.asarray(r[:3], dtype=np.float64))


class NetworkitLib(Lib):
    name = "networkit"
    module = "networkit"

    def load(self, net):
        self.g = self.mod.graph.GraphFromCoo((net.w, (net.u, net.v)), n=net.n,
                                             weighted=True, directed=True)

    def _one(self, s, store_paths=False, target=None):
        nk = self.mod
        if target is None:
            d = nk.distance.Dijkstra(self.g, s, storePaths=store_paths)
        else:
            d = nk.distance.Dijkstra(self.g, s, storePaths=store_paths, target=target)
        d.run()
        return d

    def sssp(self, net):
        s = int(net.idx([net.source])[0])
        return Task(lambda: self._one(s).getDistances(), "list of floats (max double = unreachable)",
                    dense=nk_dense)

    def multi(self, net):
        st = net.idx(net.starts).tolist()
        return Task(lambda: _loop_min(lambda s: nk_dense(self._one(s).getDistances()), st),
                    f"no multi-source search: {len(st)} searches + min", dense=lambda r: r)

    def paths(self, net):
        s = int(net.idx([net.source])[0])

        def get_paths(res, targets):
            out = []
            for t in targets.tolist():
                p = res.getPath(t)
                out.append(np.asarray(p) if len(p) or t == s else None)
                if t == s:
                    out[-1] = np.array([s])
            return out
        return Task(lambda: self._one(s, store_paths=True), "storePaths=True; paths built on request",
                    paths=get_paths)

    def p2p(self, net):
        pairs = [(int(a), int(b)) for a, b in net.idx(net.pairs.ravel()).reshape(-1, 2)]

        def run():
            out = []
            for s, t in pairs:
                c = self._one(s, target=t).distance(t)
                out.append(np.inf if c >= NK_INF else c)
            return out
        return Task(run, "Dijkstra(target=t)", dense=np.asarray)

    def _spsp(self, sources, targets=None):
        a = self.mod.distance.SPSP(self.g, sources)
        if targets is not None:
            a.setTargets(targets)
        a.run()
        return a.getDistances()

    def matrix(self, net):
        z = net.idx(net.matrix_zones).tolist()
        thr = self.mod.getMaxNumberOfThreads()
        return Task(lambda: self._spsp(z, z), f"SPSP with targets, list of lists, {thr} OpenMP threads",
                    dense=nk_dense)

    def batch(self, net):
        st = net.idx(net.batch_starts).tolist()
        thr = self.mod.getMaxNumberOfThreads()
        return Task(lambda: self._spsp(st), f"SPSP, list of lists, {thr} OpenMP threads",
                    dense=lambda r: nk_dense(r[:3]))


class RustworkxLib(Lib):
    name = "rustworkx"
    module = "rustworkx"

    def load(self, net):
        g = self.mod.PyDiGraph(multigraph=False)
        g.add_nodes_from(range(net.n))
        g.add_edges_from(list(zip(net.u.tolist(), net.v.tolist(), net.w.tolist())))
        self.g = g

    def sssp(self, net):
        rx, g, s = self.mod, self.g, int(net.idx([net.source])[0])
        return Task(lambda: rx.digraph_dijkstra_shortest_path_lengths(g, s, float),
                    "PathLengthMapping (weights via Python callback)",
                    dense=lambda r: idxdict_to_dense(net.n, r, s))

    def multi(self, net):
        rx, g, st = self.mod, self.g, net.idx(net.starts).tolist()

        def one(s):
            return idxdict_to_dense(net.n, rx.digraph_dijkstra_shortest_path_lengths(g, s, float), s)
        return Task(lambda: _loop_min(one, st), f"no multi-source search: {len(st)} searches + min",
                    dense=lambda r: r)

    def paths(self, net):
        rx, g, s = self.mod, self.g, int(net.idx([net.source])[0])

        def get_paths(res, targets):
            out = []
            for t in targets.tolist():
                if t == s:
                    out.append(np.array([s]))
                else:
                    out.append(np.asarray(list(res[t])) if t in res else None)
            return out
        return Task(lambda: rx.digraph_dijkstra_shortest_paths(g, s, weight_fn=float),
                    "PathMapping (paths built)", paths=get_paths)

    def p2p(self, net):
        rx, g = self.mod, self.g
        pairs = [(int(a), int(b)) for a, b in net.idx(net.pairs.ravel()).reshape(-1, 2)]

        def run():
            out = []
            for s, t in pairs:
                r = rx.digraph_dijkstra_shortest_path_lengths(g, s, float, goal=t)
                out.append(r[t] if t in r else np.inf)
            return out
        return Task(run, "path lengths with goal=t", dense=np.asarray)


class EdsgerLib(Lib):
    name = "edsger"
    module = "edsger"

    def import_(self):
        ok = super().import_()
        if ok:
            import pandas as pd
            from edsger.path import Dijkstra
            self.pd, self.Dijkstra = pd, Dijkstra
        return ok

    def load(self, net):
        df = self.pd.DataFrame({"tail": net.u.astype(np.uint32), "head": net.v.astype(np.uint32),
                                "weight": net.w})
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            self.g = self.Dijkstra(df, orientation="out", check_edges=False, permute=False)

    def sssp(self, net):
        g, s, n = self.g, int(net.idx([net.source])[0]), net.n
        return Task(lambda: g.run(s), "ndarray (inf = unreachable)", dense=lambda r: pad(r, n))

    def multi(self, net):
        g, st, n = self.g, net.idx(net.starts).tolist(), net.n
        return Task(lambda: _loop_min(lambda s: g.run(s), st),
                    f"no multi-source search: {len(st)} searches + min", dense=lambda r: pad(r, n))

    def paths(self, net):
        g, s = self.g, int(net.idx([net.source])[0])

        def get_paths(res, targets):
            out = []
            for t in targets.tolist():
                if t >= len(res) or not np.isfinite(res[t]):
                    out.append(None)
                elif t == s:
                    out.append(np.array([s]))
                else:
                    out.append(np.asarray(g.get_path(t))[::-1])
            return out
        return Task(lambda: g.run(s, path_tracking=True), "path_tracking=True (predecessors)",
                    paths=get_paths)

    def p2p(self, net):
        g = self.g
        pairs = [(int(a), int(b)) for a, b in net.idx(net.pairs.ravel()).reshape(-1, 2)]
        return Task(lambda: [float(g.run(s, termination_nodes=[t])[0]) for s, t in pairs],
                    "run(termination_nodes=[t])", dense=np.asarray)


class NetworkxLib(Lib):
    name = "networkx"
    module = "networkx"

    def load(self, net):
        nx = self.mod
        g = nx.DiGraph()
        g.add_nodes_from(net.ids.tolist())
        g.add_weighted_edges_from(zip(net.u_id.tolist(), net.v_id.tolist(), net.w.tolist()),
                                  weight=net.weight_name)
        self.g = g

    def sssp(self, net):
        nx, g, s, wn = self.mod, self.g, net.source, net.weight_name
        return Task(lambda: nx.single_source_dijkstra_path_length(g, s, weight=wn), "dict {node: cost}",
                    dense=lambda r: dict_to_dense(net, r))

    def multi(self, net):
        nx, g, wn, st = self.mod, self.g, net.weight_name, set(net.starts.tolist())
        return Task(lambda: nx.multi_source_dijkstra_path_length(g, st, weight=wn), "dict {node: cost}",
                    dense=lambda r: dict_to_dense(net, r))

    def paths(self, net):
        nx, g, s, wn = self.mod, self.g, net.source, net.weight_name
        ids = net.ids

        def get_paths(res, targets):
            return [net.idx(res[int(ids[t])]) if int(ids[t]) in res else None for t in targets.tolist()]
        return Task(lambda: nx.single_source_dijkstra_path(g, s, weight=wn), "dict of lists",
                    paths=get_paths)

    def p2p(self, net):
        nx, g, wn, pairs = self.mod, self.g, net.weight_name, net.pairs.tolist()

        def one(s, t):
            try:
                return nx.dijkstra_path_length(g, s, t, weight=wn)
            except nx.NetworkXNoPath:
                return np.inf
        return Task(lambda: [one(s, t) for s, t in pairs], "dijkstra_path_length(s, t)",
                    dense=np.asarray)


LIB_CLASSES = [NodeweaveLib, ScipyLib, IgraphLib, NetworkitLib, RustworkxLib, EdsgerLib, NetworkxLib]


# --------------------------------------------------------------------------
# timing and checking
# --------------------------------------------------------------------------
def rss_mb() -> Optional[float]:
    try:
        import psutil
        return psutil.Process().memory_info().rss / 2**20
    except Exception:
        return None


def timed(fn, repeats: int, warmup: bool):
    """Run fn (1 untimed warm-up if asked, then `repeats` timed calls).

    Returns (first result, list of seconds).  Results of later calls are
    dropped outside the timed region so freeing them is never counted.
    """
    kept = None
    have = False
    if warmup:
        gc.collect()
        kept, have = fn(), True
    times = []
    for _ in range(repeats):
        gc.collect()
        t0 = time.perf_counter()
        out = fn()
        t1 = time.perf_counter()
        times.append(t1 - t0)
        if not have:
            kept, have = out, True
        del out
    return kept, times


def compare(a: np.ndarray, ref: np.ndarray) -> Dict[str, Any]:
    a = np.asarray(a, dtype=np.float64)
    ref = np.asarray(ref, dtype=np.float64)
    if a.shape != ref.shape:
        return {"ok": False, "why": f"shape {a.shape} != {ref.shape}"}
    fa, fr = np.isfinite(a), np.isfinite(ref)
    reach = int((fa != fr).sum())
    both = fa & fr
    if both.any():
        rel = np.abs(a[both] - ref[both]) / np.maximum(1.0, np.abs(ref[both]))
        worst = float(rel.max())
    else:
        worst = 0.0
    ok = reach == 0 and worst <= REL_TOL
    res = {"ok": bool(ok), "max_rel_diff": worst, "reachability_mismatches": reach,
           "compared": int(a.size)}
    if not ok:
        res["why"] = f"max rel diff {worst:.3g}, {reach} reachability mismatches"
    return res


def check_paths(net: Network, paths, targets: np.ndarray, ref_cost: np.ndarray,
                link_keys: np.ndarray, link_w: np.ndarray) -> Dict[str, Any]:
    """Every path must run source -> target over real links and cost ref_cost[target]."""
    s = int(net.idx([net.source])[0])
    bad, missing, extra, checked, reversed_ = 0, 0, 0, 0, 0
    worst = 0.0
    examples = []
    for t, p in zip(targets.tolist(), paths):
        reach = np.isfinite(ref_cost[t])
        if p is None or len(p) == 0:
            if reach:
                missing += 1
                if len(examples) < 3:
                    examples.append(f"no path to {int(net.ids[t])}")
            continue
        if not reach:
            extra += 1
            continue
        p = np.asarray(p, dtype=np.int64)
        checked += 1
        if p[0] != s and p[-1] == s and p[0] == t:
            reversed_ += 1
            p = p[::-1]
        if p[0] != s or p[-1] != t:
            bad += 1
            if len(examples) < 3:
                examples.append(f"path to {int(net.ids[t])} runs {int(net.ids[p[0]])}..{int(net.ids[p[-1]])}")
            continue
        if len(p) == 1:
            cost = 0.0
        else:
            keys = p[:-1] * net.n + p[1:]
            pos = np.searchsorted(link_keys, keys)
            pos = np.minimum(pos, len(link_keys) - 1)
            if np.any(link_keys[pos] != keys):
                bad += 1
                if len(examples) < 3:
                    examples.append(f"path to {int(net.ids[t])} uses a missing link")
                continue
            cost = float(link_w[pos].sum())
        rel = abs(cost - ref_cost[t]) / max(1.0, abs(ref_cost[t]))
        worst = max(worst, rel)
        if rel > 1e-7:  # summation order may differ from the search
            bad += 1
            if len(examples) < 3:
                examples.append(f"path to {int(net.ids[t])} costs {cost} not {ref_cost[t]}")
    ok = bad == 0 and missing == 0 and extra == 0
    res = {"ok": ok, "checked": checked, "bad": bad, "missing": missing, "unexpected": extra,
           "max_rel_diff": worst}
    if reversed_:
        res["reversed"] = reversed_
    if not ok:
        res["why"] = f"{bad} bad, {missing} missing, {extra} unexpected paths; " + "; ".join(examples)
    return res


def summarize(times: List[float], per: int = 1) -> Dict[str, Any]:
    return {"median_s": statistics.median(times) / per, "min_s": min(times) / per,
            "repeats": len(times), "times_s": [t / per for t in times]}


def dict_floor_task(ref: np.ndarray, net: Network, n_tables: int = 1):
    """Fastest pure-Python way found to build the same dict(s) from ready lists."""
    reach = np.isfinite(ref)
    ids_list = net.ids[reach].tolist()
    costs_list = ref[reach].tolist()
    ids_arr, costs_arr = net.ids[reach], ref[reach]
    candidates = {
        "dict(zip(ids_list, costs_list))": lambda: dict(zip(ids_list, costs_list)),
        "{k: v for k, v in zip(ids_list, costs_list)}": lambda: {k: v for k, v in zip(ids_list, costs_list)},
        "dict(zip(ids_arr.tolist(), costs_arr.tolist()))":
            lambda: dict(zip(ids_arr.tolist(), costs_arr.tolist())),
    }
    best_name, best_t = None, None
    trials = {}
    for name, fn in candidates.items():
        _, ts = timed(fn, 5, warmup=True)
        trials[name] = min(ts)
        if best_t is None or min(ts) < best_t:
            best_name, best_t = name, min(ts)
    fn = candidates[best_name]
    if n_tables > 1:
        one = fn

        def fn():
            return [one() for _ in range(n_tables)]
    note = f"{best_name} ({len(ids_list)} entries" + (f" x {n_tables} tables" if n_tables > 1 else "") + ")"
    return Task(fn, note), trials


# --------------------------------------------------------------------------
# one network
# --------------------------------------------------------------------------
def log(msg: str = "") -> None:
    print(msg, flush=True)


def loud(msg: str) -> None:
    bar = "!" * 78
    print(f"\n{bar}\n!!! {msg}\n{bar}\n", flush=True)


def run_network(net: Network, libs: List[Lib], args) -> Dict[str, Any]:
    prepare(net, args)
    out: Dict[str, Any] = {
        "name": net.name, "kind": net.kind, "nodes": net.n, "links": net.m,
        "weight": net.weight_name, "info": net.info, "source": net.source,
        "multi_starts": net.starts.tolist(), "p2p_pairs": net.pairs.tolist(),
        "matrix_zones": len(net.matrix_zones), "batch_starts": len(net.batch_starts),
        "date": _dt.datetime.now(_dt.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "nodeweave": next((lib.version for lib in libs if lib.name == "nodeweave"), None),
        "repeats": args.repeats, "heavy_repeats": args.heavy_repeats,
        "loadavg_start": os.getloadavg(), "loads": {}, "sections": {}, "disagreements": [],
        "skipped": {},
    }
    log(f"\n=== {net.name}: {net.n} nodes, {net.m} links (weight {net.weight_name}; "
        f"{net.info['duplicates_dropped']} duplicate links dropped) ===")

    link_keys = net.u * net.n + net.v
    order = np.argsort(link_keys, kind="stable")
    link_keys, link_w = link_keys[order], net.w[order]

    sections = [s for s in SECTIONS if s in args.sections]
    if net.kind == "grid" or net.n > args.paths_max_nodes:
        if "paths" in sections and net.n > args.paths_max_nodes:
            sections.remove("paths")
            out["skipped"]["paths"] = (f"{net.n} nodes > --paths-max-nodes {args.paths_max_nodes}: "
                                       "all paths from one source hold ~n*sqrt(n) node entries")
    active = [lib for lib in libs if lib.available]
    if net.kind == "grid" and args.no_networkx_on_grid:
        active = [lib for lib in active if lib.name != "networkx"]
        out["skipped"]["networkx"] = "left out on the grid (--no-networkx-on-grid)"

    # reference answers (scipy when present; untimed)
    ref: Dict[str, Any] = {}
    try:
        import scipy.sparse as sp
        from scipy.sparse.csgraph import dijkstra
        A = sp.csr_array((net.w, (net.u, net.v)), shape=(net.n, net.n))
        s = int(net.idx([net.source])[0])
        ref["sssp"] = dijkstra(A, indices=s)
        ref["multi"] = dijkstra(A, indices=net.idx(net.starts), min_only=True)
        ref["paths"] = ref["sssp"]
        ref["p2p"] = np.array([dijkstra(A, indices=int(a))[int(b)]
                               for a, b in net.idx(net.pairs.ravel()).reshape(-1, 2)])
        z = net.idx(net.matrix_zones)
        ref["matrix"] = dijkstra(A, indices=z)[:, z]
        ref["batch"] = dijkstra(A, indices=net.idx(net.batch_starts[:3]))
        ref_from = "scipy (untimed reference run)"
        del A
    except Exception as exc:  # fall back to the first library that answers
        ref_from = f"first answering library (scipy reference failed: {exc})"
    out["reference"] = ref_from

    # -- load --
    for lib in active:
        gc.collect()
        r0 = rss_mb()
        try:
            best, best_parts = None, None
            for _ in range(max(1, args.load_repeats)):
                lib.unload()
                gc.collect()
                t0 = time.perf_counter()
                parts = lib.load(net)
                t = time.perf_counter() - t0
                if best is None or t < best:
                    best, best_parts = t, parts
            r1 = rss_mb()
            out["loads"][lib.name] = {"seconds": best,
                                      "rss_delta_mb": None if r0 is None else round(r1 - r0, 1)}
            if best_parts:
                out["loads"][lib.name]["parts"] = best_parts
            log(f"  load {lib.name:<12} {best * 1e3:10.1f} ms   rss +{(r1 - r0) if r0 else float('nan'):.0f} MiB")
        except Exception as exc:
            out["loads"][lib.name] = {"error": f"{type(exc).__name__}: {exc}"}
            loud(f"{lib.name} failed to load {net.name}: {exc}")
            traceback.print_exc()
            lib.g = None

    nw = next((lib for lib in active if lib.name == "nodeweave" and lib.g is not None), None)

    for section in sections:
        k = {"multi": len(net.starts), "p2p": len(net.pairs), "matrix": len(net.matrix_zones),
             "batch": len(net.batch_starts)}.get(section, 0)
        title = SECTION_TITLES[section].format(k=k)
        sec: Dict[str, Any] = {"title": title, "rows": {}}
        out["sections"][section] = sec
        if section in HEAVY:
            method = {"matrix": "cost_matrix_to_numpy", "batch": "multi_single_source_cost"}[section]
            if nw is None or not hasattr(nw.g, method):
                why = f"nodeweave has no {method}() yet" if nw is not None else "nodeweave not loaded"
                sec["skipped"] = why
                log(f"\n-- {section}: {title}: SKIPPED ({why})")
                continue
        log(f"\n-- {section}: {title}")
        repeats = args.heavy_repeats if section in HEAVY else args.repeats
        per = len(net.pairs) if section == "p2p" else 1
        reference = ref.get(section)

        # collect the rows: (name, task)
        rows: List[Tuple[str, Task]] = []
        for lib in active:
            if lib.g is None:
                sec["rows"][lib.name] = {"na": "load failed"}
                continue
            if section in HEAVY and lib.name == "networkx":
                sec["rows"][lib.name] = {"na": "no many-source call (a Python loop would take minutes)"}
                continue
            try:
                task = getattr(lib, section)(net)
            except NotAvailable as exc:
                sec["rows"][lib.name] = {"na": str(exc)}
                log(f"  {lib.name:<26} n/a: {exc}")
                continue
            rows.append((lib.name, task))
            rows.extend(task.extra_rows.items())
        if section in ("sssp", "batch") and ref.get("sssp") is not None:
            # the floor: a dict (or one per start) of the same size, from ready lists
            n_tables = len(net.batch_starts) if section == "batch" else 1
            ftask, trials = dict_floor_task(ref["sssp"], net, n_tables)
            rows.append(("dict floor", ftask))
            floor_trials = trials
        else:
            floor_trials = None

        # first call of every row: its answer is checked (untimed for light questions)
        times: Dict[str, List[float]] = {name: [] for name, _ in rows}
        failed = set()
        for name, t in rows:
            try:
                gc.collect()
                t0 = time.perf_counter()
                result = t.fn()
                elapsed = time.perf_counter() - t0
            except Exception as exc:
                sec["rows"][name] = {"error": f"{type(exc).__name__}: {exc}"}
                loud(f"{name} failed on {section} ({net.name}): {exc}")
                traceback.print_exc()
                failed.add(name)
                continue
            if section in HEAVY:
                times[name].append(elapsed)  # too slow to spend a call on warming up
            check = None
            try:
                if t.dense is not None:
                    got = t.dense(result)
                    if reference is None:
                        reference = ref[section] = got
                    check = compare(got, reference)
                elif t.paths is not None:
                    rc = ref.get("sssp")
                    if rc is None:
                        raise RuntimeError("no reference costs for path check")
                    rng = np.random.default_rng(args.seed + 1)
                    targets = (np.arange(net.n) if net.n <= args.path_check
                               else np.sort(rng.choice(net.n, size=args.path_check, replace=False)))
                    check = check_paths(net, t.paths(result, targets), targets, rc, link_keys, link_w)
            except Exception as exc:
                check = {"ok": False, "why": f"check raised {type(exc).__name__}: {exc}"}
            del result
            sec["rows"][name] = {"note": t.note}
            if check is not None:
                sec["rows"][name]["check"] = check
                if not check["ok"]:
                    out["disagreements"].append({"section": section, "library": name, **check})
                    loud(f"COST DISAGREEMENT on {net.name} / {section}: {name}: {check.get('why')}")

        # timed rounds: every row once per round, so that any outside load
        # spreads over all libraries instead of hitting one of them
        live = [(name, t) for name, t in rows if name not in failed]
        for _ in range(repeats - (1 if section in HEAVY else 0)):
            for name, t in live:
                gc.collect()
                t0 = time.perf_counter()
                out_ = t.fn()
                t1 = time.perf_counter()
                del out_
                times[name].append(t1 - t0)
        gc.collect()
        for name, t in live:
            row = sec["rows"][name]
            row.update(summarize(times[name], per))
            if name == "dict floor" and floor_trials:
                row["candidates_min_s"] = floor_trials
            check = row.get("check")
            status = "" if check is None else ("ok" if check["ok"] else "MISMATCH")
            log(f"  {name:<26} median {row['median_s'] * 1e3:10.3f} ms   "
                f"min {row['min_s'] * 1e3:10.3f} ms   {status:<8} {t.note}")
    for lib in active:
        lib.unload()
    gc.collect()
    out["loadavg_end"] = os.getloadavg()
    return out


# --------------------------------------------------------------------------
# reporting
# --------------------------------------------------------------------------
def fmt_s(s: Optional[float]) -> str:
    if s is None:
        return "-"
    if s >= 1:
        return f"{s:.2f} s"
    if s >= 1e-3:
        return f"{s * 1e3:.1f} ms" if s >= 0.01 else f"{s * 1e3:.2f} ms"
    return f"{s * 1e6:.0f} µs"


def row_order(names) -> List[str]:
    known = [n for n in LIB_ORDER if n in names]
    rest = sorted(n for n in names if n not in LIB_ORDER)
    # extra nodeweave rows right after nodeweave
    nw_extra = [n for n in rest if n.startswith("nodeweave")]
    rest = [n for n in rest if not n.startswith("nodeweave")]
    if nw_extra and "nodeweave" in known:
        i = known.index("nodeweave") + 1
        known[i:i] = nw_extra
    else:
        known = nw_extra + known
    return known + rest


def network_table(netres: Dict[str, Any], peers: Dict[str, Any]) -> Tuple[List[str], List[List[str]], List[str]]:
    secs = [s for s in SECTIONS if s in netres["sections"]]
    header = ["library", "load"] + [netres["sections"][s]["title"] for s in secs]
    names = set(netres["loads"]) | {r for s in secs for r in netres["sections"][s].get("rows", {})}
    names |= {p for p, info in peers.items() if not info.get("available")}
    rows, notes = [], []
    for name in row_order(names):
        base = name.split(" ")[0]
        pinfo = peers.get(base, {})
        if pinfo and not pinfo.get("available", True):
            rows.append([name, "not available"] + ["—"] * len(secs))
            notes.append(f"{name}: not available ({pinfo.get('error')})")
            continue
        load = netres["loads"].get(name, {})
        cells = [name, fmt_s(load.get("seconds")) if "seconds" in load else ("error" if load.get("error") else "")]
        if load.get("parts", {}).get("add_edges_s") is not None:
            cells[1] += f" (add_edges {fmt_s(load['parts']['add_edges_s'])})"
        for s in secs:
            sec = netres["sections"][s]
            if "skipped" in sec:
                cells.append("skipped")
                continue
            r = sec["rows"].get(name)
            if r is None:
                cells.append("")
                continue
            if "na" in r:
                cells.append("n/a")
                continue
            if "error" in r:
                cells.append("error")
                notes.append(f"{name} / {s}: {r['error']}")
                continue
            nwr = sec["rows"].get("nodeweave", {})
            cell = fmt_s(r["median_s"])
            if name != "nodeweave" and "median_s" in nwr and nwr["median_s"] > 0:
                cell += f" (×{r['median_s'] / nwr['median_s']:.2g})"
            if r.get("check") and not r["check"]["ok"]:
                cell += " **MISMATCH**"
            cells.append(cell)
        rows.append(cells)
    return header, rows, notes


def print_tables(results: Dict[str, Any]) -> None:
    for netres in results["networks"]:
        header, rows, notes = network_table(netres, results["peers"])
        widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
        log(f"\n{netres['name']} ({netres['nodes']} nodes, {netres['links']} links), "
            "median of repeats, (×N) = time / nodeweave time")
        log("  ".join(h.ljust(w) for h, w in zip(header, widths)))
        log("  ".join("-" * w for w in widths))
        for r in rows:
            log("  ".join(str(c).ljust(w) for c, w in zip(r, widths)))
        for s, why in netres.get("skipped", {}).items():
            log(f"  skipped {s}: {why}")
        for d in netres["disagreements"]:
            log(f"  !!! DISAGREEMENT {d['section']} {d['library']}: {d.get('why')}")


def markdown(results: Dict[str, Any]) -> str:
    m = results["machine"]
    lines = []
    lines.append(f"Measured on {m['cores']} cores ({m['cpu']}), "
                 f"Python {m['python']}, numpy {m['numpy']}; "
                 "cells are medians; (×N) = time ÷ nodeweave's time, above 1 means slower than nodeweave.")
    lines.append("")
    vers = []
    for name in ["nodeweave"] + PEERS:
        p = results["peers"].get(name, {})
        if p.get("available"):
            vers.append(f"{name} {p.get('version')}")
        elif p:
            vers.append(f"{name}: **not available** (`{p.get('error')}`)")
    lines.append("Versions: " + ", ".join(vers) + ".")
    for netres in results["networks"]:
        header, rows, notes = network_table(netres, results["peers"])
        lines.append("")
        info = netres["info"]
        lines.append(f"### {netres['name']}: {netres['nodes']} nodes, {netres['links']} links")
        lines.append("")
        desc = (f"{info['file']}; weight `{netres['weight']}`; "
                + (f"nodeweave {netres['nodeweave']}; " if netres.get("nodeweave") else "")
                + f"{info['duplicates_dropped']} duplicate links dropped (first kept); source node {netres['source']}; "
                f"{netres.get('date', results['date'])}, "
                f"{netres.get('repeats', results['args']['repeats'])} timed rounds "
                f"({netres.get('heavy_repeats', results['args']['heavy_repeats'])} for matrix and batch); "
                f"every time and note is in `results/peers.json`.")
        la0, la1 = netres.get("loadavg_start"), netres.get("loadavg_end")
        if la0 and la1:
            desc += f" Load average (1 min) {la0[0]:.2f} before, {la1[0]:.2f} after"
            desc += (": other work ran on the machine meanwhile, so medians are noisy; compare minimums too."
                     if max(la0[0], la1[0]) > 1.0 else ".")
        lines.append(desc)
        lines.append("")
        lines.append("| " + " | ".join(header) + " |")
        lines.append("|" + "|".join(["---"] + ["---:"] * (len(header) - 1)) + "|")
        for r in rows:
            lines.append("| " + " | ".join(r) + " |")
        lines.append("")
        secs = [s for s in SECTIONS if s in netres["sections"] and "skipped" not in netres["sections"][s]]
        lines.append("<details><summary>minimum times</summary>")
        lines.append("")
        lines.append("| library | " + " | ".join(netres["sections"][s]["title"] for s in secs) + " |")
        lines.append("|" + "|".join(["---"] + ["---:"] * len(secs)) + "|")
        names = row_order({r for s in secs for r in netres["sections"][s]["rows"]})
        for name in names:
            cells = []
            for s in secs:
                r = netres["sections"][s]["rows"].get(name, {})
                cells.append(fmt_s(r["min_s"]) if "min_s" in r else ("n/a" if "na" in r else ""))
            lines.append(f"| {name} | " + " | ".join(cells) + " |")
        lines.append("")
        lines.append("</details>")
        lines.append("")
        bsec = netres["sections"].get("batch", {})
        if bsec.get("rows"):
            k = netres["batch_starts"]
            tp = [f"{n} {k / r['median_s']:,.{0 if k / r['median_s'] >= 100 else 1}f}" for n, r in
                  ((n, bsec["rows"][n]) for n in row_order(bsec["rows"])) if "median_s" in r]
            lines.append(f"- batch throughput (starts per second, {k} starts): " + ", ".join(tp) + ".")
        nwl = netres["loads"].get("nodeweave", {}).get("parts")
        if nwl:
            lines.append(f"- nodeweave load = building the list of `(u, v, {{weight: x}})` tuples "
                         f"({fmt_s(nwl['build_tuple_list_s'])}) + `add_edges` ({fmt_s(nwl['add_edges_s'])}).")
        for s in SECTIONS:
            sec = netres["sections"].get(s)
            if sec and "skipped" in sec:
                lines.append(f"- {s}: skipped, {sec['skipped']}.")
        for s, why in netres.get("skipped", {}).items():
            lines.append(f"- {s}: {why}.")
        if netres["disagreements"]:
            for d in netres["disagreements"]:
                lines.append(f"- **COST DISAGREEMENT** in {d['section']}: {d['library']}: {d.get('why')}")
        else:
            lines.append(f"- All answers agree (costs within {REL_TOL:g} relative; paths checked link by link).")
        for note in dict.fromkeys(notes):
            lines.append(f"- {note}")
    lines.append("")
    lines.append("What each library returns (its natural result; one time covers the call and building that result):")
    lines.append("")
    seen = {}
    for netres in results["networks"]:
        for s in SECTIONS:
            sec = netres["sections"].get(s, {})
            for name, r in sec.get("rows", {}).items():
                note = r.get("note") or r.get("na")
                if note and (s, name) not in seen:
                    note = note.replace(str(len(netres["multi_starts"])) + " searches", "k searches")
                    seen[(s, name)] = re.sub(r" \(\d+ entries[^)]*\)", "", note)
    for s in SECTIONS:
        items = [(n, seen[(s, n)]) for n in row_order([n for (ss, n) in seen if ss == s])]
        if items:
            lines.append(f"- **{s}**: " + "; ".join(f"{n}: {note}" for n, note in items) + ".")
    return "\n".join(lines) + "\n"


README_INTRO = """## Against other libraries

`bench/peers.py` loads one network into nodeweave and into each peer library
(scipy.sparse.csgraph, python-igraph, networkit, rustworkx, edsger, networkx),
times each load on its own, then times the same least-cost questions side by
side in one process and checks that all libraries return the same costs
(paths are checked link by link against the least costs).

- Same graph everywhere: duplicate `(init, term)` links are dropped before
  loading, keeping the first one as nodeweave does; TNTP ids are mapped to
  0-based indices for the array libraries. Centroids are not set, since no
  peer can keep routes from passing through zones.
- Each library answers in its natural form: nodeweave and networkx build
  Python dicts, the others arrays or lists. `dict floor` is the time Python
  alone needs to build a dict of the same size from ready lists (the fastest
  of a few pure-Python ways, named in the notes), so no dict-returning call
  can go below it.
- Peers without a multi-source search run one search per start and take the
  element-wise minimum; scipy has no early stop, so its point-to-point time
  is a full search.
- Timing: one untimed call per library (its answer is the one checked; for
  matrix and batch that first call is timed too), then rounds in which every
  library runs once, so outside load spreads evenly over all of them.
  Medians are shown; minimums are in the fold-out tables and the JSON file.

```
pip install scipy python-igraph networkx rustworkx networkit edsger matplotlib psutil
PYTHONPATH=build/dev python bench/peers.py -n chicago sydney --readme
PYTHONPATH=build/dev python bench/peers.py -n grid --no-networkx-on-grid --merge --readme
```

![times relative to nodeweave](peers.png)

"""


def write_readme(results: Dict[str, Any], path: str = README_MD) -> None:
    body = BEGIN_MARK + "\n" + markdown(results) + END_MARK
    if os.path.exists(path):
        text = open(path, encoding="utf-8").read()
    else:
        text = "# Benchmarks\n\n"
    if BEGIN_MARK in text and END_MARK in text:
        head, rest = text.split(BEGIN_MARK, 1)
        _, tail = rest.split(END_MARK, 1)
        heading = README_INTRO.splitlines()[0]
        if heading not in head:
            # markers placed by hand: put the heading and intro right above them
            head = head.rstrip("\n") + "\n\n" + README_INTRO
        text = head + body + tail
    else:
        if not text.endswith("\n"):
            text += "\n"
        text += "\n" + README_INTRO + body + "\n"
    with open(path, "w", encoding="utf-8") as fh:
        fh.write(text)
    log(f"wrote {os.path.relpath(path)}")


def write_chart(results: Dict[str, Any], path: str = CHART_PNG) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    nets = [n for n in results["networks"]
            if any("nodeweave" in s.get("rows", {}) and "median_s" in s["rows"]["nodeweave"]
                   for s in n["sections"].values())]
    if not nets:
        log("chart: nothing to draw (nodeweave has no timings yet)")
        return
    fig, axes = plt.subplots(len(nets), 1, figsize=(12, 3.9 * len(nets)), squeeze=False)
    colors = plt.get_cmap("tab10")
    all_libs = row_order({r for n in nets for s in n["sections"].values() for r in s.get("rows", {})})
    all_libs = [l for l in all_libs if l != "nodeweave"]
    for ax, netres in zip(axes[:, 0], nets):
        secs = [s for s in SECTIONS if s in netres["sections"]
                and "median_s" in netres["sections"][s].get("rows", {}).get("nodeweave", {})]
        width = 0.8 / max(1, len(all_libs))
        for j, lib in enumerate(all_libs):
            xs, ys = [], []
            for i, s in enumerate(secs):
                rows = netres["sections"][s]["rows"]
                r = rows.get(lib)
                if r and "median_s" in r:
                    xs.append(i - 0.4 + (j + 0.5) * width)
                    ys.append(r["median_s"] / rows["nodeweave"]["median_s"])
            if xs:
                ax.bar(xs, ys, width=width, label=lib, color=colors(j % 10))
                for x, y in zip(xs, ys):
                    ax.text(x, y, f"{y:.2g}", ha="center", va="bottom", fontsize=6, rotation=90)
        ax.axhline(1.0, color="black", lw=1)
        ax.set_yscale("log")
        ax.set_xticks(range(len(secs)))
        ax.set_xticklabels([netres["sections"][s]["title"].replace(" (", "\n(")
                            + "\nnodeweave: " + fmt_s(netres["sections"][s]["rows"]["nodeweave"]["median_s"])
                            for s in secs], fontsize=8)
        ax.set_ylabel("time / nodeweave (log)")
        ax.set_title(f"{netres['name']} ({netres['nodes']} nodes, {netres['links']} links): "
                     "above 1 = slower than nodeweave", fontsize=10)
        ax.grid(axis="y", which="both", alpha=0.3)
    handles, labels = axes[0, 0].get_legend_handles_labels()
    seen = dict(zip(labels, handles))
    for ax in axes[1:, 0]:
        h, l = ax.get_legend_handles_labels()
        for a, b in zip(l, h):
            seen.setdefault(a, b)
    fig.legend(list(seen.values()), list(seen.keys()), loc="center right", fontsize=8,
               title="time / nodeweave", title_fontsize=8)
    fig.tight_layout(rect=(0, 0, 0.84, 1))
    fig.savefig(path, dpi=110)
    plt.close(fig)
    log(f"wrote {os.path.relpath(path)}")


def machine_info() -> Dict[str, Any]:
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as fh:
            for line in fh:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return {"cores": os.cpu_count(), "cpu": cpu, "python": platform.python_version(),
            "numpy": np.__version__, "platform": platform.platform()}


# --------------------------------------------------------------------------
def parse_args(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("-n", "--networks", nargs="+", default=["chicago", "sydney"],
                   help="chicago, sydney, grid (1000x1000), grid:300, or any TNTP *_net.tntp name "
                        "in the shared networks folder")
    p.add_argument("-r", "--repeats", type=int, default=7, help="timed repeats per question (median reported)")
    p.add_argument("--heavy-repeats", type=int, default=3, help="repeats for matrix and batch")
    p.add_argument("--load-repeats", type=int, default=1, help="loads per library (min reported)")
    p.add_argument("-s", "--sections", nargs="+", default=SECTIONS, choices=SECTIONS)
    p.add_argument("-p", "--peers", nargs="+", default=PEERS, choices=PEERS, help="peers to include")
    p.add_argument("--weight", default="free_flow_time", help="TNTP column used as link cost")
    p.add_argument("--seed", type=int, default=20240601)
    p.add_argument("--source", type=int, default=0, help="source node id (default: first zone)")
    p.add_argument("--multi-starts", type=int, default=10)
    p.add_argument("--p2p-queries", type=int, default=20)
    p.add_argument("--matrix-zones", type=int, default=0, help="limit zones in the matrix (0 = all zones)")
    p.add_argument("--batch-starts", type=int, default=1000)
    p.add_argument("--grid-zones", type=int, default=100, help="random nodes used as zones on the grid")
    p.add_argument("--grid-batch", type=int, default=20, help="starts for the batch question on the grid")
    p.add_argument("--paths-max-nodes", type=int, default=200_000,
                   help="skip all-paths on larger networks (output grows as n*sqrt(n))")
    p.add_argument("--path-check", type=int, default=5000,
                   help="paths checked link by link (all when the network is smaller)")
    p.add_argument("--no-networkx-on-grid", action="store_true",
                   help="leave networkx out on generated grids (slow and memory hungry at 10^6 nodes)")
    p.add_argument("--readme", action="store_true", help="refresh the peers section of bench/README.md")
    p.add_argument("--no-chart", action="store_true")
    p.add_argument("--json", default=RESULTS_JSON)
    p.add_argument("--merge", action="store_true",
                   help="keep networks already in the JSON file that this run does not measure")
    p.add_argument("--report-only", action="store_true",
                   help="do not measure: redraw table, chart and README from the JSON file")
    return p.parse_args(argv)


def main(argv=None) -> int:
    args = parse_args(argv)
    if args.report_only:
        with open(args.json, encoding="utf-8") as fh:
            results = json.load(fh)
        print_tables(results)
        if not args.no_chart:
            write_chart(results)
        if args.readme:
            write_readme(results)
        return 0

    libs: List[Lib] = []
    peers_info: Dict[str, Any] = {}
    for cls in LIB_CLASSES:
        if cls.name != "nodeweave" and cls.name not in args.peers:
            continue
        lib = cls()
        lib.import_()
        libs.append(lib)
        peers_info[lib.name] = {"available": lib.available, "version": lib.version, "error": lib.error,
                                "pip": PIP_NAME.get(lib.name)}
        if lib.available:
            log(f"{lib.name:<10} {lib.version}")
        else:
            loud(f"{lib.name} NOT AVAILABLE: {lib.error}")

    results = {"date": _dt.datetime.now(_dt.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
               "machine": machine_info(), "args": vars(args), "peers": peers_info, "networks": []}
    try:
        import networkit
        results["machine"]["networkit_threads"] = networkit.getMaxNumberOfThreads()
    except Exception:
        pass

    for kind, what in resolve_networks(args.networks):
        t0 = time.perf_counter()
        net = make_grid(int(what), args.seed) if kind == "grid" else load_tntp(what, args.weight)
        log(f"\nread {net.name} in {time.perf_counter() - t0:.2f} s")
        results["networks"].append(run_network(net, libs, args))
        del net
        gc.collect()

    if args.merge and os.path.exists(args.json):
        with open(args.json, encoding="utf-8") as fh:
            old = json.load(fh)
        fresh = {n["name"]: n for n in results["networks"]}
        merged = [fresh.pop(n["name"], n) for n in old.get("networks", [])]  # keep the old order
        results["networks"] = merged + list(fresh.values())

    os.makedirs(os.path.dirname(args.json), exist_ok=True)
    with open(args.json, "w", encoding="utf-8") as fh:
        json.dump(results, fh, indent=1, default=float)
    log(f"\nwrote {os.path.relpath(args.json)}")
    print_tables(results)
    n_bad = sum(len(n["disagreements"]) for n in results["networks"])
    if n_bad:
        loud(f"{n_bad} COST DISAGREEMENT(S): see above and the JSON file")
    if not args.no_chart:
        write_chart(results)
    if args.readme:
        write_readme(results)
    return 1 if n_bad else 0


if __name__ == "__main__":
    sys.exit(main())
