"""One adapter per library: how it loads a network and how it answers each question
(a :class:`Task`: the timed call, and how its answer becomes comparable costs or paths)."""
import copy
import datetime as _dt
import importlib
import os
import subprocess
import time
import warnings
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Dict, Optional

import numpy as np

from bench.peers.networks import Network

# igraph warns for every search that leaves nodes unreached; that is expected here
warnings.filterwarnings("ignore", message="Couldn't reach some vertices")

ROOT = str(Path(__file__).resolve().parents[2])
PEERS = ["scipy", "igraph", "networkit", "rustworkx", "edsger", "networkx"]
PIP_NAME = {"scipy": "scipy", "igraph": "python-igraph", "networkit": "networkit",
            "rustworkx": "rustworkx", "edsger": "edsger", "networkx": "networkx",
            "nodeweave": "(this project)"}
NK_INF = 1e300  # networkit marks unreachable nodes with the largest double


class NotAvailable(Exception):
    """A library cannot answer this question (reason in the message)."""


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
                root = ROOT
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
        if hasattr(g, "add_edges_from_numpy"):
            g.add_edges_from_numpy(net.u_id, net.v_id, {net.weight_name: net.w})
            self.g = g
            return {"add_edges_from_numpy_s": time.perf_counter() - t0}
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
        dict_task = Task(lambda: f(s, weight_name=wn), "dict {node: cost}", dense=lambda r: dict_to_dense(net, r))
        if not hasattr(self.g, "single_source_cost_to_numpy"):
            return dict_task
        arrays = self.g.single_source_cost_to_numpy

        def dense(r):
            out = np.full(net.n, np.inf)
            out[net.idx(r[0])] = r[1]
            return out
        task = Task(lambda: arrays(s, weight_name=wn), "single_source_cost_to_numpy: (ids, costs) arrays",
                    dense=dense)
        task.extra_rows["nodeweave -> dict"] = dict_task
        return task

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
        dict_task = Task(run, "single_source_cost(s, target=t)[t] (dict of settled nodes)", dense=np.asarray)
        if not hasattr(self.g, "pair_costs_to_numpy"):
            return dict_task
        costs = self.g.pair_costs_to_numpy
        starts, ends = net.pairs[:, 0].copy(), net.pairs[:, 1].copy()

        def dense(r):
            a = np.array(r, dtype=np.float64)
            a[a == -1.0] = np.inf
            return a
        task = Task(lambda: costs(starts, ends, weight_name=wn), "pair_costs_to_numpy: all pairs in one call",
                    dense=dense)
        task.extra_rows["nodeweave -> dict per pair"] = dict_task
        return task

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
        if not self._has_hierarchy():
            return task
        # method="CH": the hierarchy kept by the graph (built here, untimed); then built anew
        # on every call, and re-weighted after new values, each on a copy of its own so that
        # the rows do not undo each other's cache.
        f(z, z, "CH", weight_name=wn)
        task.extra_rows["nodeweave CH, warm"] = Task(
            lambda: f(z, z, "CH", weight_name=wn, num_thread=1),
            'method="CH", hierarchy kept from an earlier call, 1 thread', dense=dense)
        cold, update = copy.deepcopy(self.g), copy.deepcopy(self.g)
        first = (int(net.u_id[0]), int(net.v_id[0]), {wn: float(net.w[0])})

        def run_cold():
            cold.remove_edge(first[0], first[1])  # a topology edit drops the hierarchy
            cold.add_edge(*first)
            return cold.cost_matrix_to_numpy(z, z, "CH", weight_name=wn, num_thread=1)

        def run_update():
            update.set_link_values(wn, net.w, net.u_id, net.v_id)  # the same values, all new
            return update.cost_matrix_to_numpy(z, z, "CH", weight_name=wn, num_thread=1)

        update.cost_matrix_to_numpy(z, z, "CH", weight_name=wn)
        task.extra_rows["nodeweave CH, cold"] = Task(
            run_cold, 'method="CH" after a topology edit: snapshot + hierarchy built, then the matrix',
            dense=dense)
        task.extra_rows["nodeweave CH, new values"] = Task(
            run_update, 'set_link_values (every link), then method="CH": re-weighted hierarchy + matrix',
            dense=dense)
        return task

    def _has_hierarchy(self):
        """Whether this build has cost_matrix_to_numpy(method="CH") (earlier ones give -1.0)."""
        g = self.mod.GraphAlgorithms()
        g.add_edge(0, 1, {"w": 1.0})
        return g.cost_matrix_to_numpy([0], [1], "CH", weight_name="w")[0, 0] == 1.0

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

    def matrix(self, net):
        g, z = self.g, net.idx(net.matrix_zones).tolist()
        return Task(lambda: np.stack([g.run(s, termination_nodes=z) for s in z]),
                    "one run(s, termination_nodes=zones) per zone (stops once the zones are settled)",
                    dense=lambda r: r)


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

