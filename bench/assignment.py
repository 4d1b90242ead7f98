"""Static user-equilibrium assignment: nodeweave against AequilibraE on the same problems.

Problems (BPR link time ``fft * (1 + b * (v / cap) ** power)``, generalized cost = time +
0.02 * toll + 0.04 * length as published for ChicagoSketch, zones below the first thru node
never passed through; other TNTP networks given with ``-n`` use travel time alone):

  ChicagoSketch    933 nodes, 2,950 links, 387 zones, the published trips; the published
                   equilibrium flows and optimal objective are compared too.
  ChicagoRegional  12,982 nodes, 39,018 links, 1,790 zones; a generated demand (the collection
                   publishes no trips for it): a gravity model on free-flow generalized-cost
                   skims, seeded (see :func:`gravity_demand`).

Each library runs the same algorithm (bi-conjugate Frank-Wolfe; Frank-Wolfe and MSA on
request) on one thread to a relative gap of 1e-5 or an iteration limit. Recorded per run:
iterations, time to the relative gaps 1e-4 and 1e-5 (from the first iteration at or below
them), iterations per second, setup time apart, the final gap as the library reports it
and as checked here (an independent all-or-nothing load with SciPy), and the Beckmann
objective (integral of the generalized cost) of the final volumes, computed here from the
link volumes, so that both libraries are measured by one definition.

AequilibraE needs a positive free-flow time on every link: links with 0 (zone connectors)
get 1e-8 minutes there, which moves the objective by less than 1e-9 relative (the objective
recorded is always that of the true times).

nodeweave runs through ``GraphAlgorithms.traffic_assignment`` (one worker, progress taken
from its callback, ``method="CH"`` unless ``--method Dijkstra`` is given); ``--core-tool build/tools/assignment_tntp`` drives the C++ assignment core
through its test tool instead (with that tool's plain all-or-nothing loader, not the module's
skim engine).

The libraries run side by side: for each network and algorithm one library right after the
other, so that both meet about the same machine load; the process CPU time of each run is
recorded beside its wall time (on a shared machine the CPU time is the steadier measure).
Each pair of runs adds a record of their ratios to ``assignment_comparison.json``.

``--two-classes`` runs a two-class version of each problem instead: cars (80 % of the trips,
the problem's generalized cost) and trucks (20 % of the PCE, PCE 2.5, length weighted twice).
With AequilibraE among the libraries (the default) both sides assign it back to back:
AequilibraE's multi-class assignment (one ``TrafficClass`` per class with ``set_pce`` and
``set_fixed_cost``), then ``traffic_assignment(classes=...)`` with each of ``--methods``; the
objective (travel-time integral of the total PCE volume plus each class's PCE x fixed cost x
volume) and the relative gap (in PCE units, per-class skims by ``cost_matrix_to_numpy``) of
the final volumes are recomputed here for both, and the per-class volumes compared.
``--select-link`` adds a second pair of runs with the select-link analysis of the busiest
link between two non-zone nodes (nodeweave with Dijkstra), whose matrices are compared.
Results go to ``assignment_two_classes.json``. With ``--libraries nodeweave`` it times our
two-class run beside the single-class run of the same trips instead
(``assignment_nodeweave_classes.json``).

Usage, from the repository root::

    pip install aequilibrae scipy            # the peer, in the bench environment
    python -m bench.assignment --libraries aequilibrae          # writes assignment_aequilibrae.json
    python -m bench.assignment -n ChicagoSketch --algorithms bfw fw msa --libraries aequilibrae
    python -m bench.assignment -n ChicagoSketch --algorithms bfw fw        # both sides, ratios
    python -m bench.assignment --libraries nodeweave --core-tool build/tools/assignment_tntp
    python -m bench.assignment -n ChicagoSketch --two-classes --methods Dijkstra CH --select-link
    python -m bench.assignment -n ChicagoSketch --two-classes --libraries nodeweave

Results go to ``bench/results/assignment_<library>.json`` (one file per library, merged
by network and algorithm, so that each side can be run on its own); runs through the core
tool go to ``assignment_nodeweave_core.json``.
"""
from __future__ import annotations

import os

# Before AequilibraE is imported: no progress bars (they cost time per iteration), and
# one thread for its OpenMP loops as for its path searches.
os.environ.setdefault("AEQ_SHOW_PROGRESS", "FALSE")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import argparse  # noqa: E402
import json  # noqa: E402
import logging  # noqa: E402
import platform  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
from dataclasses import dataclass, field  # noqa: E402
from pathlib import Path  # noqa: E402
from typing import Dict, List, Optional  # noqa: E402

import numpy as np  # noqa: E402

if __package__ in (None, ""):
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from bench.common import tntp  # noqa: E402

RESULTS = Path(__file__).resolve().parent / "results"
GAP_MARKS = (1e-4, 1e-5)
# Generalized-cost weights (toll factor in minutes per cent, length factor in minutes per
# mile): ChicagoSketch's published ones, used for ChicagoRegional too (same region and data);
# travel time alone elsewhere, as the collection publishes its solutions.
COST_WEIGHTS = {"ChicagoSketch": (0.02, 0.04), "ChicagoRegional": (0.02, 0.04)}
ALGORITHMS = ("bfw", "fw", "msa")
AEQ_ALGORITHM = {"bfw": "bfw", "fw": "frank-wolfe", "msa": "msa"}
AEQ_MIN_FREE_FLOW_TIME = 1e-8

# The generated ChicagoRegional demand: as many trips as the ChicagoSketch trip table has
# (the same region and period), spread by a gravity model.
GRAVITY_TOTAL_TRIPS = 1_260_907.44
GRAVITY_BETA = 0.15  # per minute of free-flow generalized cost: trips of ~15 min, as in ChicagoSketch
GRAVITY_SIGMA = 0.5  # spread of the lognormal productions and attraction weights
GRAVITY_SEED = 20261215


@dataclass
class Problem:
    """One assignment problem, links in file order (no repeated (init, term) pair)."""

    name: str
    init: np.ndarray
    term: np.ndarray
    free_flow_time: np.ndarray
    capacity: np.ndarray
    b: np.ndarray
    power: np.ndarray
    fixed_cost: np.ndarray
    zones: int
    first_thru_node: int
    demand: np.ndarray  # zones x zones
    network_path: Path
    demand_note: str
    toll_factor: float
    length_factor: float
    published_volume: Optional[np.ndarray] = None
    published_objective: Optional[float] = None

    @property
    def links(self) -> int:
        return len(self.init)

    def cost(self, volume: np.ndarray) -> np.ndarray:
        ratio = volume / self.capacity
        return self.free_flow_time * (1.0 + self.b * ratio ** self.power) + self.fixed_cost


# Optimal objective values as the collection publishes them (SiouxFalls: in units of 10^5).
PUBLISHED_OBJECTIVE = {"SiouxFalls": 42.31335287107440e5, "ChicagoSketch": 17313018.7387477,
                       "Winnipeg": 827911.494629963, "Barcelona": 1265654.92203176}


def read_problem(name: str) -> Problem:
    net = tntp.read_network(f"{name}_net.tntp")
    if net.duplicates:
        raise ValueError(f"{name}: repeated (init, term) pairs; the comparison assumes none")
    a = net.arrays
    toll_factor, length_factor = COST_WEIGHTS.get(name, (0.0, 0.0))
    fixed = toll_factor * a.column("toll") + length_factor * a.column("length")
    problem = Problem(
        name=name, init=a.init, term=a.term, free_flow_time=a.column("free_flow_time"),
        capacity=a.column("capacity"), b=a.column("b"), power=a.column("power"),
        fixed_cost=fixed, zones=net.zones, first_thru_node=net.first_thru_node,
        demand=np.zeros((net.zones, net.zones)), network_path=Path(net.path), demand_note="",
        toll_factor=toll_factor, length_factor=length_factor,
    )
    trips = tntp.network_path(f"{name}_net.tntp").with_name(f"{name}_trips.tntp")
    if trips.is_file():
        problem.demand = tntp.read_trips(trips).matrix
        problem.demand_note = f"published trips ({trips.name})"
    else:
        problem.demand = gravity_demand(problem)
        problem.demand_note = (f"gravity model: {GRAVITY_TOTAL_TRIPS:.0f} trips, "
                               f"exp(-{GRAVITY_BETA} * free-flow generalized cost), lognormal "
                               f"productions and attractions (sigma {GRAVITY_SIGMA}), seed {GRAVITY_SEED}")
    flows = trips.with_name(f"{name}_flow.tntp")
    if flows.is_file():
        published = tntp.read_flows(flows)
        problem.published_volume = align(problem, published.init, published.term, published.volume)
        problem.published_objective = PUBLISHED_OBJECTIVE.get(name)
    return problem


def align(problem: Problem, init: np.ndarray, term: np.ndarray, values: np.ndarray) -> np.ndarray:
    """``values`` given per (init, term) pair, in the problem's link order."""
    index = {(u, v): i for i, (u, v) in enumerate(zip(problem.init.tolist(), problem.term.tolist()))}
    out = np.full(problem.links, np.nan)
    for u, v, x in zip(init.tolist(), term.tolist(), values.tolist()):
        out[index[(u, v)]] = x
    if np.isnan(out).any():
        raise ValueError(f"{problem.name}: {int(np.isnan(out).sum())} links without a value")
    return out


# ---------------------------------------------------------------------------
# Independent computations (SciPy): skims, all-or-nothing loads, objective


class ZoneGraph:
    """The network for SciPy's Dijkstra with zones below the first thru node made
    impassable: links into such a zone end at a copy of it that has no way out, so the zone
    itself only starts routes and its copy only ends them."""

    def __init__(self, problem: Problem):
        import scipy.sparse as sp

        self.problem = problem
        self.nodes = int(max(problem.init.max(), problem.term.max(), problem.zones)) + 1
        blocked = problem.term < problem.first_thru_node  # ids 1..first_thru_node-1 are zones
        self.head = np.where(blocked, self.nodes + problem.term, problem.term)
        self.tail = problem.init
        self.size = 2 * self.nodes
        self.zone_ids = np.arange(1, problem.zones + 1)
        self.zone_target = np.where(self.zone_ids < problem.first_thru_node,
                                    self.nodes + self.zone_ids, self.zone_ids)
        self._sp = sp

    def matrix(self, cost: np.ndarray):
        return self._sp.csr_matrix((cost, (self.tail, self.head)), shape=(self.size, self.size))

    def skim(self, cost: np.ndarray) -> np.ndarray:
        from scipy.sparse.csgraph import dijkstra

        dist = dijkstra(self.matrix(cost), directed=True, indices=self.zone_ids)
        return dist[:, self.zone_target]

    def all_or_nothing(self, cost: np.ndarray) -> tuple:
        """Link volumes and total cost of the demand on least-cost routes."""
        from scipy.sparse.csgraph import dijkstra

        problem = self.problem
        link_of = {}
        for i, (u, v) in enumerate(zip(self.tail.tolist(), self.head.tolist())):
            link_of[(u, v)] = i
        volume = np.zeros(problem.links)
        total = 0.0
        graph = self.matrix(cost)
        batch = 64
        for first in range(0, problem.zones, batch):
            origins = self.zone_ids[first:first + batch]
            dist, pred = dijkstra(graph, directed=True, indices=origins, return_predecessors=True)
            for row, origin in enumerate(origins.tolist()):
                demand = problem.demand[origin - 1]
                reach = dist[row, self.zone_target]
                wanted = demand > 0
                if np.isinf(reach[wanted]).any():
                    raise ValueError(f"{problem.name}: demand from zone {origin} to an unreachable zone")
                total += float(demand[wanted] @ reach[wanted])
                flow = np.zeros(self.size)
                flow[self.zone_target[wanted]] = demand[wanted]
                d = dist[row]
                p = pred[row]
                order = np.argsort(-np.where(np.isinf(d), -1.0, d), kind="stable")
                for v in order.tolist():
                    f = flow[v]
                    if f == 0.0 or v == origin:
                        continue
                    u = int(p[v])
                    flow[u] += f
                    volume[link_of[(u, v)]] += f
        return volume, total


def beckmann_objective(problem: Problem, volume: np.ndarray) -> float:
    """Sum over links of the integral of the generalized cost from 0 to the volume."""
    v = np.maximum(volume, 0.0)
    p = problem.power
    integral = problem.free_flow_time * (v + problem.b * problem.capacity / (p + 1.0)
                                         * (v / problem.capacity) ** (p + 1.0))
    return float(np.sum(integral + problem.fixed_cost * v))


def relative_gap(problem: Problem, volume: np.ndarray, graph: Optional[ZoneGraph] = None) -> float:
    cost = problem.cost(volume)
    _, load_total = (graph or ZoneGraph(problem)).all_or_nothing(cost)
    total = float(cost @ volume)
    return (total - load_total) / total


def gravity_demand(problem: Problem, total: float = GRAVITY_TOTAL_TRIPS, beta: float = GRAVITY_BETA,
                   seed: int = GRAVITY_SEED) -> np.ndarray:
    """Trips T_ij = P_i * A_j * exp(-beta * c_ij) / sum_k A_k exp(-beta * c_ik), c the
    free-flow generalized cost between zones (SciPy). Productions P and attraction weights A
    are drawn lognormal (sigma ``GRAVITY_SIGMA``) from ``seed``; P is scaled to ``total`` trips. No
    intrazonal trips; zones that reach no other zone produce none."""
    rng = np.random.default_rng(seed)
    production = rng.lognormal(0.0, GRAVITY_SIGMA, problem.zones)
    attraction = rng.lognormal(0.0, GRAVITY_SIGMA, problem.zones)
    skim = ZoneGraph(problem).skim(problem.cost(np.zeros(problem.links)))
    friction = np.exp(-beta * skim)  # exp(-inf) = 0 for unreachable pairs
    np.fill_diagonal(friction, 0.0)
    weights = friction * attraction[None, :]
    rows = weights.sum(axis=1)
    production[rows == 0.0] = 0.0
    production *= total / production.sum()
    with np.errstate(invalid="ignore", divide="ignore"):
        demand = np.where(rows[:, None] > 0.0, weights * (production / rows)[:, None], 0.0)
    return demand


# ---------------------------------------------------------------------------
# The runs


@dataclass
class Run:
    library: str
    algorithm: str
    gaps: List[float]            # per iteration, as the library reports it
    seconds: List[float]         # per iteration, since the iterations began
    setup_seconds: float         # before the first iteration (graph and matrix preparation)
    volume: np.ndarray           # problem link order
    cpu_seconds: Optional[float] = None  # process CPU time of the iterations (all threads)
    cpu_marks: Optional[List[float]] = None  # per iteration, when the library reports each
    version: str = ""
    threads: int = 1
    notes: List[str] = field(default_factory=list)


class _IterationEcho(logging.Handler):
    """Echoes AequilibraE's per-iteration log lines (``iteration,rgap,step``) to stderr."""

    def __init__(self, name: str, algorithm: str):
        super().__init__(logging.INFO)
        self.prefix = f"{name} aequilibrae {algorithm}"
        self.start = time.perf_counter()

    def emit(self, record: logging.LogRecord) -> None:
        fields = record.getMessage().split(",")
        if len(fields) == 3 and fields[0].isdigit():
            print(f"{self.prefix} iteration {fields[0]} gap {fields[1]} "
                  f"({time.perf_counter() - self.start:.1f} s)", file=sys.stderr, flush=True)


def aequilibrae_assign(problem: Problem, algorithm: str, target_gap: float, max_iterations: int,
                       verbose: bool = False) -> Run:
    import pandas as pd
    from aequilibrae.matrix import AequilibraeMatrix
    from aequilibrae.paths import Graph, TrafficAssignment, TrafficClass

    start = time.perf_counter()
    link_id = np.arange(1, problem.links + 1)
    network = pd.DataFrame({
        "link_id": link_id, "a_node": problem.init, "b_node": problem.term, "direction": 1,
        "free_flow_time": np.maximum(problem.free_flow_time, AEQ_MIN_FREE_FLOW_TIME),
        "capacity": problem.capacity, "b": problem.b, "power": problem.power,
        "fixed_cost": problem.fixed_cost,
    })
    zones = np.arange(1, problem.zones + 1, dtype=np.int64)
    graph = Graph()
    graph.network = network
    graph.prepare_graph(zones)
    graph.set_graph("free_flow_time")
    graph.set_blocked_centroid_flows(problem.first_thru_node > 1)
    matrix = AequilibraeMatrix()
    matrix.create_empty(zones=problem.zones, matrix_names=["demand"], memory_only=True)
    matrix.index[:] = zones
    matrix.matrices[:, :, 0] = problem.demand
    matrix.computational_view(["demand"])
    traffic_class = TrafficClass("car", graph, matrix)
    traffic_class.set_fixed_cost("fixed_cost", 1.0)
    assignment = TrafficAssignment()
    assignment.set_classes([traffic_class])
    assignment.set_vdf("BPR")
    assignment.set_vdf_parameters({"alpha": "b", "beta": "power"})
    assignment.set_capacity_field("capacity")
    assignment.set_time_field("free_flow_time")
    assignment.set_algorithm(AEQ_ALGORITHM[algorithm])
    assignment.max_iter = max_iterations
    assignment.rgap_target = target_gap
    assignment.set_cores(1)
    handler = _IterationEcho(problem.name, algorithm) if verbose else None
    if handler:
        logging.getLogger("aequilibrae").addHandler(handler)
    before = time.perf_counter()
    cpu_before = time.process_time()
    try:
        assignment.execute()
    finally:
        if handler:
            logging.getLogger("aequilibrae").removeHandler(handler)
    after = time.perf_counter()
    cpu = time.process_time() - cpu_before
    report = assignment.report()
    loads = assignment.results()["demand_tot"].reindex(link_id).to_numpy()
    seconds = report["time"].to_numpy(dtype=float)
    run = Run(
        library="aequilibrae", algorithm=algorithm, gaps=report["rgap"].astype(float).tolist(),
        seconds=seconds.tolist(),
        # execute() prepares its results before the first iteration: counted as setup.
        setup_seconds=(before - start) + max(0.0, (after - before) - float(seconds[-1])),
        volume=loads, version=_version("aequilibrae"), threads=int(traffic_class.results.cores),
        cpu_seconds=cpu,
    )
    run.notes.append("cpu_seconds includes the preparation inside execute()")
    zero = int((problem.free_flow_time <= 0).sum())
    if zero:
        run.notes.append(f"{zero} links with free-flow time 0 given {AEQ_MIN_FREE_FLOW_TIME} min")
    return run


def _version(package: str) -> str:
    from importlib.metadata import PackageNotFoundError, version

    try:
        return version(package)
    except PackageNotFoundError:
        return ""


def write_trips(path: Path, demand: np.ndarray) -> None:
    """The demand as a TNTP trips file (non-zero entries only)."""
    zones = demand.shape[0]
    with open(path, "w") as f:
        f.write(f"<NUMBER OF ZONES> {zones}\n<TOTAL OD FLOW> {float(demand.sum())!r}\n<END OF METADATA>\n\n")
        for o in range(zones):
            row = demand[o]
            nz = np.flatnonzero(row)
            if not len(nz):
                continue
            f.write(f"Origin {o + 1}\n")
            f.write("".join(f"{d + 1} : {x!r};\n" for d, x in zip(nz.tolist(), row[nz].tolist())))


def nodeweave_assign(problem: Problem, algorithm: str, target_gap: float, max_iterations: int,
                     core_tool: Optional[Path] = None, method: str = "CH") -> Run:
    """nodeweave's assignment of the problem: the module's ``traffic_assignment`` when the
    installed module has it, else the C++ core through ``core_tool`` (the test tool
    tests/core/assignment_tntp, built with the core tools). Raises NotImplementedError when
    neither is there."""
    module = _nodeweave_module()
    if module is not None:
        return _module_assign(module, problem, algorithm, target_gap, max_iterations, method)
    if core_tool is not None:
        return _core_tool_assign(Path(core_tool), problem, algorithm, target_gap, max_iterations)
    raise NotImplementedError(
        "nodeweave has no traffic_assignment binding yet: build the core tools and pass "
        "--core-tool build/tools/assignment_tntp to time the C++ core instead")


def _nodeweave_module():
    try:
        import nodeweave
    except ImportError:
        return None
    return nodeweave if hasattr(nodeweave.GraphAlgorithms, "traffic_assignment") else None


def _link_table_order(problem: Problem) -> np.ndarray:
    """Positions of the problem's links in ascending (init, term) order: the link-table order."""
    return np.lexsort((problem.term, problem.init))


def _module_assign(nodeweave, problem: Problem, algorithm: str, target_gap: float, max_iterations: int,
                   method: str) -> Run:
    start = time.perf_counter()
    graph = nodeweave.GraphAlgorithms()
    columns = {"free_flow_time": problem.free_flow_time, "capacity": problem.capacity,
               "b": problem.b, "power": problem.power, "fixed_cost": problem.fixed_cost}
    names = list(columns)
    values = np.stack([columns[n] for n in names], axis=1).tolist()
    graph.add_edges([(u, v, dict(zip(names, row)))
                     for u, v, row in zip(problem.init.tolist(), problem.term.tolist(), values)])
    graph.set_centroids([z for z in range(1, problem.zones + 1) if z < problem.first_thru_node])
    zones = list(range(1, problem.zones + 1))
    marks: List[tuple] = []
    before = time.perf_counter()
    cpu_before = time.process_time()

    def callback(iteration, gap, objective):
        marks.append((gap, time.perf_counter() - before, time.process_time() - cpu_before))

    result = graph.traffic_assignment(
        zones, problem.demand, fixed_cost={"fixed_cost": 1.0}, algorithm=algorithm,
        target_gap=target_gap, max_iterations=max_iterations, callback=callback, num_thread=1, method=method)
    cpu = time.process_time() - cpu_before
    volume = np.empty(problem.links)
    volume[_link_table_order(problem)] = result["volume"]
    run = Run(library="nodeweave", algorithm=algorithm, gaps=[g for g, _, _ in marks],
              seconds=[s for _, s, _ in marks], setup_seconds=before - start, volume=volume,
              version=getattr(nodeweave, "__version__", ""), threads=1, cpu_seconds=cpu,
              cpu_marks=[c for _, _, c in marks])
    run.notes.append(f"GraphAlgorithms.traffic_assignment, method={method!r}, num_thread=1; times from its callback, "
                     "counted from the call (argument checks and the first load included)")
    return run


TWO_CLASSES = {"car_share": 0.8, "truck_pce": 2.5, "truck_length_weight": 2.0}


def nodeweave_two_classes(problem: Problem, algorithm: str, target_gap: float, max_iterations: int,
                          method: str) -> Dict:
    """The single-class run and a two-class run (see TWO_CLASSES) of the problem's trips, by
    the module: iterations, seconds, seconds per iteration, final gap."""
    import nodeweave

    graph = nodeweave.GraphAlgorithms()
    length = tntp.read_network(f"{problem.name}_net.tntp").arrays.column("length")
    extra = (TWO_CLASSES["truck_length_weight"] - 1.0) * (problem.length_factor or 0.04) * length
    columns = {"free_flow_time": problem.free_flow_time, "capacity": problem.capacity, "b": problem.b,
               "power": problem.power, "fixed_cost": problem.fixed_cost, "truck_extra": extra}
    names = list(columns)
    values = np.stack([columns[n] for n in names], axis=1).tolist()
    graph.add_edges([(u, v, dict(zip(names, row)))
                     for u, v, row in zip(problem.init.tolist(), problem.term.tolist(), values)])
    graph.set_centroids([z for z in range(1, problem.zones + 1) if z < problem.first_thru_node])
    zones = list(range(1, problem.zones + 1))
    share = TWO_CLASSES["car_share"]
    runs = {
        "single": dict(demand=problem.demand),
        "two_classes": dict(classes=[
            {"name": "car", "demand": share * problem.demand},
            {"name": "truck", "demand": (1.0 - share) * problem.demand / TWO_CLASSES["truck_pce"],
             "pce": TWO_CLASSES["truck_pce"], "fixed_cost": {"fixed_cost": 1.0, "truck_extra": 1.0}}]),
    }
    record: Dict = {"classes": TWO_CLASSES, "method": method, "algorithm": algorithm, "target_gap": target_gap}
    for key, arguments in runs.items():
        start, cpu = time.perf_counter(), time.process_time()
        result = graph.traffic_assignment(zones, fixed_cost={"fixed_cost": 1.0}, algorithm=algorithm,
                                          target_gap=target_gap, max_iterations=max_iterations, num_thread=1,
                                          method=method, **arguments)
        seconds, cpu = time.perf_counter() - start, time.process_time() - cpu
        record[key] = {"iterations": int(result["iterations"]), "seconds": seconds, "cpu_seconds": cpu,
                       "seconds_per_iteration": seconds / result["iterations"], "gap": float(result["gap"][-1]),
                       "converged": bool(result["converged"])}
        print(f"{problem.name} {algorithm} {key}: {result['iterations']} iterations, {seconds:.2f} s "
              f"({cpu:.2f} s CPU, {1e3 * seconds / result['iterations']:.1f} ms per iteration), "
              f"gap {result['gap'][-1]:.2e}", flush=True)
    return record


def two_class_inputs(problem: Problem) -> Dict:
    """The classes of ``--two-classes`` (see TWO_CLASSES): per class its vehicle demand, PCE and
    fixed cost per link (problem order): cars the problem's generalized cost, trucks with the
    length weighted twice."""
    length = tntp.read_network(f"{problem.name}_net.tntp").arrays.column("length")
    extra = (TWO_CLASSES["truck_length_weight"] - 1.0) * (problem.length_factor or 0.04) * length
    share, pce = TWO_CLASSES["car_share"], TWO_CLASSES["truck_pce"]
    return {
        "car": {"demand": share * problem.demand, "pce": 1.0, "fixed": problem.fixed_cost.copy()},
        "truck": {"demand": (1.0 - share) * problem.demand / pce, "pce": pce,
                  "fixed": problem.fixed_cost + extra, "extra": extra},
    }


def busiest_link(problem: Problem) -> int:
    """Position (problem order) of the link between two non-zone nodes with the largest published
    volume (else the largest capacity)."""
    first = max(problem.first_thru_node, problem.zones + 1)
    thru = (problem.init >= first) & (problem.term >= first)
    weight = problem.published_volume if problem.published_volume is not None else problem.capacity
    return int(np.flatnonzero(thru)[np.argmax(weight[thru])])


def multiclass_objective(problem: Problem, classes: Dict, volumes: Dict[str, np.ndarray]) -> float:
    """Integral of the travel time from 0 to the total PCE volume, plus per class pce * fixed
    cost . class volume (vehicles): the objective both libraries minimize."""
    total = sum(classes[c]["pce"] * volumes[c] for c in classes)
    v = np.maximum(total, 0.0)
    p = problem.power
    integral = problem.free_flow_time * (v + problem.b * problem.capacity / (p + 1.0)
                                         * (v / problem.capacity) ** (p + 1.0))
    return float(integral.sum() + sum(classes[c]["pce"] * classes[c]["fixed"] @ volumes[c] for c in classes))


def multiclass_gap(problem: Problem, classes: Dict, volumes: Dict[str, np.ndarray]) -> float:
    """(T - A) / T in PCE units from the class volumes alone: T = sum over classes of pce *
    (class cost . class volume), A = sum of pce * (demand . least-cost skim of the class), the
    skims by nodeweave's ``cost_matrix_to_numpy`` (Dijkstra) at the costs of the volumes."""
    import nodeweave

    total = sum(classes[c]["pce"] * volumes[c] for c in classes)
    time_ = problem.free_flow_time * (1.0 + problem.b * (total / problem.capacity) ** problem.power)
    zones = list(range(1, problem.zones + 1))
    t_sum = a_sum = 0.0
    for name, c in classes.items():
        cost = time_ + c["fixed"]
        graph = nodeweave.GraphAlgorithms()
        graph.add_edges_from_numpy(problem.init, problem.term, {"cost": cost})
        graph.set_centroids([z for z in zones if z < problem.first_thru_node])
        skim = graph.cost_matrix_to_numpy(zones, zones, weight_name="cost")
        demand = c["demand"].copy()
        np.fill_diagonal(demand, 0.0)
        wanted = demand > 0
        if (skim[wanted] < 0).any():
            raise ValueError(f"{problem.name}: class {name} has demand between unconnected zones")
        t_sum += c["pce"] * float(cost @ volumes[name])
        a_sum += c["pce"] * float(demand[wanted] @ skim[wanted])
    return (t_sum - a_sum) / t_sum


class _IterationClock(logging.Handler):
    """Wall and process CPU time of each of AequilibraE's per-iteration log lines."""

    def __init__(self):
        super().__init__(logging.INFO)
        self.start, self.cpu_start = time.perf_counter(), time.process_time()
        self.marks: List[tuple] = []

    def emit(self, record: logging.LogRecord) -> None:
        fields = record.getMessage().split(",")
        if len(fields) == 3 and fields[0].isdigit():
            self.marks.append((float(fields[1]), time.perf_counter() - self.start,
                               time.process_time() - self.cpu_start))


def aequilibrae_two_classes(problem: Problem, classes: Dict, algorithm: str, target_gap: float,
                            max_iterations: int, select_link: Optional[int] = None, verbose: bool = False) -> Dict:
    """AequilibraE's multi-class assignment of ``classes``: one TrafficClass per class, each
    with its own graph and matrix, ``set_pce``, ``set_fixed_cost(field, 1.0)``; with
    ``select_link`` (a link position) its select-link analysis on that link too."""
    import pandas as pd
    from aequilibrae.matrix import AequilibraeMatrix
    from aequilibrae.paths import Graph, TrafficAssignment, TrafficClass

    link_id = np.arange(1, problem.links + 1)
    zones = np.arange(1, problem.zones + 1, dtype=np.int64)
    network = pd.DataFrame({
        "link_id": link_id, "a_node": problem.init, "b_node": problem.term, "direction": 1,
        "free_flow_time": np.maximum(problem.free_flow_time, AEQ_MIN_FREE_FLOW_TIME),
        "capacity": problem.capacity, "b": problem.b, "power": problem.power,
        **{f"fixed_{name}": c["fixed"] for name, c in classes.items()},
    })
    traffic_classes = []
    for name, c in classes.items():
        graph = Graph()
        graph.network = network.copy()
        graph.prepare_graph(zones)
        graph.set_graph("free_flow_time")
        graph.set_blocked_centroid_flows(problem.first_thru_node > 1)
        matrix = AequilibraeMatrix()
        matrix.create_empty(zones=problem.zones, matrix_names=["demand"], memory_only=True)
        matrix.index[:] = zones
        matrix.matrices[:, :, 0] = c["demand"]
        matrix.computational_view(["demand"])
        tc = TrafficClass(name, graph, matrix)
        tc.set_pce(float(c["pce"]))
        tc.set_fixed_cost(f"fixed_{name}", 1.0)
        if select_link is not None:
            tc.set_select_links({"sl": [(int(link_id[select_link]), 1)]})
        traffic_classes.append(tc)
    assignment = TrafficAssignment()
    assignment.set_classes(traffic_classes)
    assignment.set_vdf("BPR")
    assignment.set_vdf_parameters({"alpha": "b", "beta": "power"})
    assignment.set_capacity_field("capacity")
    assignment.set_time_field("free_flow_time")
    assignment.set_algorithm(AEQ_ALGORITHM[algorithm])
    assignment.max_iter = max_iterations
    assignment.rgap_target = target_gap
    assignment.set_cores(1)
    logger = logging.getLogger("aequilibrae")
    level = logger.level
    logger.setLevel(logging.INFO)
    clock = _IterationClock()
    echo = _IterationEcho(problem.name, f"{algorithm} two classes") if verbose else None
    for handler in (clock, echo):
        if handler:
            logger.addHandler(handler)
    before, cpu_before = time.perf_counter(), time.process_time()
    try:
        assignment.execute()
    finally:
        for handler in (clock, echo):
            if handler:
                logger.removeHandler(handler)
        logger.setLevel(level)
    wall, cpu = time.perf_counter() - before, time.process_time() - cpu_before
    report = assignment.report()
    volumes = {}
    out: Dict = {"library": "aequilibrae", "version": _version("aequilibrae"),
                 "gaps": report["rgap"].astype(float).tolist(), "seconds": report["time"].astype(float).tolist(),
                 "cpu_marks": [c for _, _, c in clock.marks] if len(clock.marks) == len(report) else None,
                 "wall_seconds": wall, "cpu_seconds": cpu}
    for tc in traffic_classes:
        loads = tc.results.get_load_results()
        volumes[tc._id] = loads["demand_tot"].reindex(link_id).to_numpy(dtype=float)
    out["volumes"] = volumes
    if select_link is not None:
        sl = {}
        for tc in traffic_classes:
            od = np.array(tc.results.select_link_od.get_matrix("sl")[:, :, 0], dtype=float)
            flows = tc.results.get_sl_results()
            sl[tc._id] = {"demand": od, "volume": flows["sl_demand_tot"].reindex(link_id).to_numpy(dtype=float)}
        out["select_link"] = sl
    return out


def nodeweave_classes_run(problem: Problem, classes: Dict, algorithm: str, target_gap: float,
                          max_iterations: int, method: str, select_link: Optional[int] = None) -> Dict:
    """nodeweave's two-class assignment of ``classes`` (same data as the AequilibraE side)."""
    import nodeweave

    graph = nodeweave.GraphAlgorithms()
    columns = {"free_flow_time": problem.free_flow_time, "capacity": problem.capacity, "b": problem.b,
               "power": problem.power, **{f"fixed_{name}": c["fixed"] for name, c in classes.items()}}
    graph.add_edges_from_numpy(problem.init, problem.term, columns)
    graph.set_centroids([z for z in range(1, problem.zones + 1) if z < problem.first_thru_node])
    zones = list(range(1, problem.zones + 1))
    arguments = [{"name": name, "demand": c["demand"], "pce": float(c["pce"]),
                  "fixed_cost": {f"fixed_{name}": 1.0}} for name, c in classes.items()]
    extra = {}
    if select_link is not None:
        extra["select_links"] = {"sl": [(int(problem.init[select_link]), int(problem.term[select_link]))]}
    marks: List[tuple] = []
    before, cpu_before = time.perf_counter(), time.process_time()

    def callback(iteration, gap, objective):
        marks.append((gap, time.perf_counter() - before, time.process_time() - cpu_before))

    result = graph.traffic_assignment(zones, classes=arguments, algorithm=algorithm, target_gap=target_gap,
                                      max_iterations=max_iterations, callback=callback, num_thread=1,
                                      method=method, **extra)
    wall, cpu = time.perf_counter() - before, time.process_time() - cpu_before
    order = _link_table_order(problem)
    volumes = {}
    for name in classes:
        v = np.empty(problem.links)
        v[order] = result["classes"][name]["volume"]
        volumes[name] = v
    out: Dict = {"library": "nodeweave", "version": getattr(nodeweave, "__version__", ""), "method": method,
                 "gaps": [g for g, _, _ in marks], "seconds": [s for _, s, _ in marks],
                 "cpu_marks": [c for _, _, c in marks], "wall_seconds": wall, "cpu_seconds": cpu,
                 "volumes": volumes, "reported_objective": float(result["objective"][-1])}
    if select_link is not None:
        sl = {}
        for name in classes:
            part = result["classes"][name]["select_links"]["sl"]
            v = np.empty(problem.links)
            v[order] = part["volume"]
            sl[name] = {"demand": np.asarray(part["demand"], dtype=float), "volume": v}
        out["select_link"] = sl
    return out


def summarize_classes(problem: Problem, classes: Dict, run: Dict, target_gap: float) -> Dict:
    gaps = np.asarray(run["gaps"], dtype=float)
    out: Dict = {k: run[k] for k in ("library", "version", "wall_seconds", "cpu_seconds") if k in run}
    if "method" in run:
        out["method"] = run["method"]
    out.update({"target_gap": target_gap, "iterations": len(gaps), "final_gap": float(gaps[-1]),
                "iterations_to": {}, "seconds_to": {}, "cpu_seconds_to": {}})
    for mark in GAP_MARKS:
        hit = np.flatnonzero(gaps <= mark)
        key = f"{mark:.0e}"
        out["iterations_to"][key] = int(hit[0]) + 1 if len(hit) else None
        out["seconds_to"][key] = float(run["seconds"][hit[0]]) if len(hit) else None
        out["cpu_seconds_to"][key] = (float(run["cpu_marks"][hit[0]]) if len(hit) and run["cpu_marks"]
                                      else None)
    out["objective"] = multiclass_objective(problem, classes, run["volumes"])
    out["checked_gap"] = multiclass_gap(problem, classes, run["volumes"])
    out["class_volume_totals"] = {c: float(v.sum()) for c, v in run["volumes"].items()}
    return out


def compare_select_link(problem: Problem, classes: Dict, a: Dict, n: Dict, link: int) -> Dict:
    """AequilibraE's select-link results against nodeweave's, per class."""
    out: Dict = {}
    total_demand = {c: classes[c]["demand"] for c in classes}
    for name in a:
        da, dn = a[name]["demand"], n[name]["demand"]
        diff = np.abs(da - dn)
        cell = np.unravel_index(int(np.argmax(diff)), diff.shape)
        # Zone pairs that send all or none of their demand over the link on both sides: there
        # the selected demand does not depend on how the equilibrium splits the path flows.
        with np.errstate(invalid="ignore", divide="ignore"):
            fa, fn = da / total_demand[name], dn / total_demand[name]
        has = total_demand[name] > 0
        whole_a = has & ((fa < 1e-6) | (fa > 1 - 1e-6))
        whole_n = has & ((fn < 1e-6) | (fn > 1 - 1e-6))
        both = whole_a & whole_n
        out[name] = {
            "pairs_with_demand": int(has.sum()),
            "pairs_all_or_none_on_both": int(both.sum()),
            "pairs_all_or_none_disagreeing": int((both & (np.abs(fa - fn) > 0.5)).sum()),
            "largest_cell_difference_all_or_none": float(diff[both].max()) if both.any() else None,
            "pairs_split_on_either": int((has & ~both).sum()),
            "total": [float(da.sum()), float(dn.sum())],
            "volume_on_link": [float(a[name]["volume"][link]), float(n[name]["volume"][link])],
            "largest_cell_difference": float(diff.max()),
            "largest_cell": [int(cell[0]) + 1, int(cell[1]) + 1, float(da[cell]), float(dn[cell])],
            "cells_nonzero": [int((da > 1e-9).sum()), int((dn > 1e-9).sum())],
            "largest_link_volume_difference": float(np.abs(a[name]["volume"] - n[name]["volume"]).max()),
        }
    return out


def two_class_comparison(problem: Problem, algorithm: str, target_gap: float, max_iterations: int,
                         methods: List[str], libraries: List[str], select_link: bool, verbose: bool) -> Dict:
    """Both libraries on the two-class problem, back to back: AequilibraE, then nodeweave with
    each method; then, with ``select_link``, a second pair with the select-link analysis of the
    busiest link (nodeweave: Dijkstra, the method that has it)."""
    classes = two_class_inputs(problem)
    record: Dict = {"classes": TWO_CLASSES, "algorithm": algorithm, "target_gap": target_gap,
                    "max_iterations": max_iterations, "runs": {}}
    runs: Dict[str, Dict] = {}
    plan = []
    if "aequilibrae" in libraries:
        plan.append(("aequilibrae", None))
    if "nodeweave" in libraries:
        plan += [(f"nodeweave_{m}", m) for m in methods]
    for key, method in plan:
        start_load = os.getloadavg()[0]
        if method is None:
            run = aequilibrae_two_classes(problem, classes, algorithm, target_gap, max_iterations,
                                          verbose=verbose)
        else:
            run = nodeweave_classes_run(problem, classes, algorithm, target_gap, max_iterations, method)
        runs[key] = run
        r = summarize_classes(problem, classes, run, target_gap)
        r["load_average"] = [start_load, os.getloadavg()[0]]
        record["runs"][key] = r
        to = "  ".join(f"{k}: {r['iterations_to'][k]} it {r['seconds_to'][k]:.2f} s"
                       + (f" (cpu {r['cpu_seconds_to'][k]:.2f} s)" if r["cpu_seconds_to"][k] is not None else "")
                       if r["iterations_to"][k] else f"{k}: not reached" for k in r["iterations_to"])
        print(f"{problem.name} two classes {key:20} {r['iterations']:4} it, wall {r['wall_seconds']:.2f} s, "
              f"cpu {r['cpu_seconds']:.2f} s, gap {r['final_gap']:.3e} (checked {r['checked_gap']:.3e}), "
              f"objective {r['objective']:.6f}  {to}", flush=True)
    if "aequilibrae" in runs:
        a = record["runs"]["aequilibrae"]
        for key in runs:
            if key == "aequilibrae":
                continue
            n = record["runs"][key]
            ratios = {}
            for mark in a["seconds_to"]:
                ratios[mark] = {
                    "wall": a["seconds_to"][mark] / n["seconds_to"][mark]
                    if a["seconds_to"][mark] and n["seconds_to"][mark] else None,
                    "cpu": a["cpu_seconds_to"][mark] / n["cpu_seconds_to"][mark]
                    if a["cpu_seconds_to"][mark] and n["cpu_seconds_to"][mark] else None}
            volume_difference = {}
            for c in classes:
                d = np.abs(runs["aequilibrae"]["volumes"][c] - runs[key]["volumes"][c])
                volume_difference[c] = {"max_abs": float(d.max()), "max_over_largest_volume":
                                        float(d.max() / runs["aequilibrae"]["volumes"][c].max()),
                                        "link": [int(problem.init[np.argmax(d)]), int(problem.term[np.argmax(d)])]}
            total_a = sum(classes[c]["pce"] * runs["aequilibrae"]["volumes"][c] for c in classes)
            total_n = sum(classes[c]["pce"] * runs[key]["volumes"][c] for c in classes)
            record.setdefault("comparison", {})[key] = {
                "ratio_to": ratios, "cpu_ratio_whole_run": a["cpu_seconds"] / n["cpu_seconds"],
                "objective_relative_difference": (n["objective"] - a["objective"]) / a["objective"],
                "class_volume_difference": volume_difference,
                "total_pce_volume_max_over_largest": float(np.abs(total_a - total_n).max() / total_a.max()),
            }
            c = record["comparison"][key]
            print(f"  AequilibraE / {key}: " + "  ".join(
                f"to {m}: wall {v['wall'] or float('nan'):.2f}x cpu {v['cpu'] or float('nan'):.2f}x"
                for m, v in ratios.items()) + f"; objectives differ by {c['objective_relative_difference']:+.2e}; "
                f"class volumes differ by at most " + ", ".join(
                f"{cn} {vd['max_abs']:.1f} ({vd['max_over_largest_volume']:.1e} of the largest)"
                for cn, vd in volume_difference.items()), flush=True)
    if select_link and "aequilibrae" in libraries and "nodeweave" in libraries:
        link = busiest_link(problem)
        a = aequilibrae_two_classes(problem, classes, algorithm, target_gap, max_iterations, select_link=link,
                                    verbose=verbose)
        n = nodeweave_classes_run(problem, classes, algorithm, target_gap, max_iterations, "Dijkstra",
                                  select_link=link)
        sl = {"link": [int(problem.init[link]), int(problem.term[link])],
              "aequilibrae": summarize_classes(problem, classes, a, target_gap),
              "nodeweave_Dijkstra": summarize_classes(problem, classes, n, target_gap),
              "classes": compare_select_link(problem, classes, a["select_link"], n["select_link"], link)}
        record["select_link"] = sl
        print(f"  select link {sl['link']}: AequilibraE {sl['aequilibrae']['iterations']} it "
              f"{sl['aequilibrae']['wall_seconds']:.2f} s (cpu {sl['aequilibrae']['cpu_seconds']:.2f} s), "
              f"nodeweave {sl['nodeweave_Dijkstra']['iterations']} it {sl['nodeweave_Dijkstra']['wall_seconds']:.2f} s "
              f"(cpu {sl['nodeweave_Dijkstra']['cpu_seconds']:.2f} s)", flush=True)
        for cn, v in sl["classes"].items():
            print(f"    {cn}: selected demand {v['total'][0]:.2f} / {v['total'][1]:.2f}, on the link "
                  f"{v['volume_on_link'][0]:.2f} / {v['volume_on_link'][1]:.2f}, largest cell difference "
                  f"{v['largest_cell_difference']:.3f} at {v['largest_cell']}; all-or-none pairs on both sides "
                  f"{v['pairs_all_or_none_on_both']} of {v['pairs_with_demand']} ({v['pairs_all_or_none_disagreeing']} "
                  f"disagree, largest difference there {v['largest_cell_difference_all_or_none']})", flush=True)
    return record


def _core_tool_assign(tool: Path, problem: Problem, algorithm: str, target_gap: float,
                      max_iterations: int) -> Run:
    if not tool.is_file():
        raise FileNotFoundError(f"no core tool at {tool}: build it with "
                                "cmake -S . -B build/tools -DNODEWEAVE_BUILD_CORE_TOOLS=ON "
                                "-DNODEWEAVE_BUILD_MODULE=OFF && cmake --build build/tools")
    with tempfile.TemporaryDirectory() as folder:
        trips = Path(folder) / "trips.tntp"
        volumes = Path(folder) / "volumes.txt"
        write_trips(trips, problem.demand)
        command = [str(tool), "--run", str(problem.network_path), str(trips), repr(problem.toll_factor),
                   repr(problem.length_factor), algorithm, repr(target_gap), str(max_iterations), str(volumes)]
        out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
        gaps, seconds, setup = [], [], 0.0
        for line in out.splitlines():
            fields = line.split()
            if fields[:1] == ["iteration"]:
                gaps.append(float(fields[3]))
                seconds.append(float(fields[7]))
            elif fields[:1] == ["setup"]:
                setup = float(fields[1])
        rows = np.loadtxt(volumes, ndmin=2)
    volume = align(problem, rows[:, 0].astype(np.int64), rows[:, 1].astype(np.int64), rows[:, 2])
    run = Run(library="nodeweave-core", algorithm=algorithm, gaps=gaps, seconds=seconds,
              setup_seconds=setup, volume=volume, version="C++ core (test tool)", threads=1)
    run.notes.append("C++ assignment core driven by tests/core/assignment_tntp --run, with that "
                     "tool's plain all-or-nothing loader (binary-heap Dijkstra per origin)")
    return run


# ---------------------------------------------------------------------------
# Report


def summarize(problem: Problem, run: Run, target_gap: float, graph: Optional[ZoneGraph],
              check_gap: bool) -> Dict:
    gaps = np.asarray(run.gaps, dtype=float)
    seconds = np.asarray(run.seconds, dtype=float)
    out: Dict = {
        "library": run.library, "version": run.version, "algorithm": run.algorithm,
        "threads": run.threads, "target_gap": target_gap,
        "iterations": len(gaps), "final_gap": float(gaps[-1]) if len(gaps) else None,
        "converged": bool(len(gaps) and gaps[-1] <= target_gap),
        "setup_seconds": run.setup_seconds,
        "assignment_seconds": float(seconds[-1]) if len(seconds) else None,
        "cpu_seconds": run.cpu_seconds,
        "iterations_per_second": float(len(seconds) / seconds[-1]) if len(seconds) and seconds[-1] > 0 else None,
        "iterations_to": {}, "seconds_to": {},
    }
    for mark in GAP_MARKS:
        hit = np.flatnonzero(gaps <= mark)
        key = f"{mark:.0e}"
        out["iterations_to"][key] = int(hit[0]) + 1 if len(hit) else None
        out["seconds_to"][key] = float(seconds[hit[0]]) if len(hit) else None
        if run.cpu_marks is not None:
            out.setdefault("cpu_seconds_to", {})[key] = float(run.cpu_marks[hit[0]]) if len(hit) else None
    objective = beckmann_objective(problem, run.volume)
    out["objective"] = objective
    if check_gap:
        out["checked_gap"] = relative_gap(problem, run.volume, graph)
    if problem.published_volume is not None:
        published = beckmann_objective(problem, problem.published_volume)
        out["objective_vs_published_volumes"] = (objective - published) / published
        largest = float(problem.published_volume.max())
        out["largest_volume_deviation"] = float(np.abs(run.volume - problem.published_volume).max() / largest)
    if problem.published_objective is not None:
        out["objective_vs_published_optimum"] = (objective - problem.published_objective) / problem.published_objective
    out["notes"] = run.notes
    return out


def describe(problem: Problem) -> Dict:
    return {
        "nodes": int(len(np.union1d(problem.init, problem.term))), "links": problem.links,
        "zones": problem.zones, "first_thru_node": problem.first_thru_node,
        "total_demand": float(problem.demand.sum()), "demand": problem.demand_note,
        "generalized_cost": f"time + {problem.toll_factor} * toll + {problem.length_factor} * length",
        "published_objective": problem.published_objective,
    }


def print_row(problem: Problem, r: Dict) -> None:
    to = "  ".join(f"{k}: " + (f"{r['iterations_to'][k]} it {r['seconds_to'][k]:.2f} s"
                               if r["iterations_to"][k] else "not reached") for k in r["iterations_to"])
    extra = f"  checked gap {r['checked_gap']:.2e}" if "checked_gap" in r else ""
    if "objective_vs_published_optimum" in r:
        extra += f"  vs published optimum {r['objective_vs_published_optimum']:+.2e}"
    cpu = f", cpu {r['cpu_seconds']:.2f} s" if r.get("cpu_seconds") is not None else ""
    print(f"{problem.name:16} {r['library']:12} {r['algorithm']:4} {r['iterations']:5} it "
          f"{r['assignment_seconds']:8.2f} s{cpu} ({r['iterations_per_second']:.2f} it/s, setup "
          f"{r['setup_seconds']:.2f} s)  gap {r['final_gap']:.2e}  objective {r['objective']:.6f}"
          f"  {to}{extra}", flush=True)


def merge_json(path: Path, network: str, problem_info: Dict, key: str, record: Dict) -> None:
    data = json.loads(path.read_text()) if path.is_file() else {}
    data["machine"] = {"cores": os.cpu_count(), "python": platform.python_version(),
                       "platform": platform.platform(), "numpy": np.__version__}
    data.setdefault("networks", {}).setdefault(network, {"problem": problem_info, "runs": {}})
    data["networks"][network]["problem"] = problem_info
    data["networks"][network]["runs"][key] = record
    data["date"] = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(data, indent=1) + "\n")


def compare(records: Dict[str, Dict]) -> Optional[Dict]:
    """Ratios AequilibraE / nodeweave of two runs made side by side (> 1: nodeweave faster)."""
    if "aequilibrae" not in records or "nodeweave" not in records:
        return None
    a, n = records["aequilibrae"], records["nodeweave"]

    def ratio(x, y):
        return x / y if x is not None and y else None

    out: Dict = {
        "wall_seconds_to": {k: [a["seconds_to"][k], n["seconds_to"][k]] for k in a["seconds_to"]},
        "wall_ratio_to": {k: ratio(a["seconds_to"][k], n["seconds_to"][k]) for k in a["seconds_to"]},
        "iterations_to": {k: [a["iterations_to"][k], n["iterations_to"][k]] for k in a["iterations_to"]},
        "cpu_seconds": [a["cpu_seconds"], n["cpu_seconds"]],
        "cpu_ratio": ratio(a["cpu_seconds"], n["cpu_seconds"]),
        "cpu_per_iteration_ratio": ratio(a["cpu_seconds"] / a["iterations"], n["cpu_seconds"] / n["iterations"]),
        "final_gap": [a["final_gap"], n["final_gap"]],
        "objective_difference": (n["objective"] - a["objective"]) / a["objective"],
        "load_average": [a["load_average"], n["load_average"]],
    }
    if "checked_gap" in a and "checked_gap" in n:
        out["checked_gap"] = [a["checked_gap"], n["checked_gap"]]
    return out


def print_comparison(name: str, algorithm: str, c: Dict) -> None:
    to = "  ".join(f"to {k}: {c['wall_ratio_to'][k]:.2f}x" if c["wall_ratio_to"][k] else f"to {k}: -"
                   for k in c["wall_ratio_to"])
    print(f"{name:16} {algorithm:4} AequilibraE / nodeweave: wall {to}; cpu {c['cpu_ratio']:.2f}x "
          f"(per iteration {c['cpu_per_iteration_ratio']:.2f}x); objectives differ by "
          f"{c['objective_difference']:+.2e}", flush=True)


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-n", "--networks", nargs="+", default=["ChicagoSketch", "ChicagoRegional"])
    parser.add_argument("--algorithms", nargs="+", choices=ALGORITHMS, default=["bfw"])
    parser.add_argument("--libraries", nargs="+", choices=("aequilibrae", "nodeweave"),
                        default=["aequilibrae", "nodeweave"])
    parser.add_argument("--target-gap", type=float, default=1e-5)
    parser.add_argument("--method", choices=("CH", "Dijkstra"), default="CH",
                        help="how nodeweave's all-or-nothing loads find routes (traffic_assignment's method)")
    parser.add_argument("--max-iterations", type=int, default=1000,
                        help="iteration limit of every run (default 1000)")
    parser.add_argument("--core-tool", type=Path, default=None,
                        help="tests/core/assignment_tntp binary: time the C++ core through it "
                             "while the module has no traffic_assignment")
    parser.add_argument("--no-gap-check", action="store_true",
                        help="skip the independent all-or-nothing check of the final gap")
    parser.add_argument("--results", type=Path, default=RESULTS)
    parser.add_argument("--two-classes", action="store_true",
                        help="the two-class problem (see above): against AequilibraE's multi-class assignment, "
                             "or with --libraries nodeweave our two-class run beside the single-class one")
    parser.add_argument("--methods", nargs="+", choices=("CH", "Dijkstra"), default=None,
                        help="with --two-classes and AequilibraE: nodeweave runs with each of these methods")
    parser.add_argument("--select-link", action="store_true",
                        help="with --two-classes and AequilibraE: a second pair of runs with the select-link "
                             "analysis of the busiest link (nodeweave with Dijkstra)")
    parser.add_argument("-v", "--verbose", action="store_true", help="print AequilibraE's iterations as they run")
    args = parser.parse_args(argv)

    for name in args.networks:
        start = time.perf_counter()
        problem = read_problem(name)
        info = describe(problem)
        print(f"{name}: {info['nodes']} nodes, {problem.links} links, {problem.zones} zones, "
              f"{info['total_demand']:.1f} trips ({problem.demand_note}); read in "
              f"{time.perf_counter() - start:.1f} s", flush=True)
        if args.two_classes and "aequilibrae" in args.libraries:
            for algorithm in args.algorithms:
                record = two_class_comparison(problem, algorithm, args.target_gap, args.max_iterations,
                                              args.methods or [args.method], args.libraries, args.select_link,
                                              args.verbose)
                merge_json(args.results / "assignment_two_classes.json", name, info, algorithm, record)
            continue
        if args.two_classes:
            for algorithm in args.algorithms:
                record = nodeweave_two_classes(problem, algorithm, args.target_gap, args.max_iterations, args.method)
                record["load_average"] = list(os.getloadavg())
                merge_json(args.results / "assignment_nodeweave_classes.json", name, info, algorithm, record)
            continue
        graph = ZoneGraph(problem)
        for algorithm in args.algorithms:
            records: Dict[str, Dict] = {}
            for library in args.libraries:
                try:
                    if library == "aequilibrae":
                        run = aequilibrae_assign(problem, algorithm, args.target_gap, args.max_iterations,
                                                 args.verbose)
                    else:
                        run = nodeweave_assign(problem, algorithm, args.target_gap, args.max_iterations,
                                               args.core_tool, args.method)
                except NotImplementedError as error:
                    print(f"{name} {library} {algorithm}: left out: {error}", flush=True)
                    continue
                record = summarize(problem, run, args.target_gap, graph, not args.no_gap_check)
                record["max_iterations"] = args.max_iterations
                record["load_average"] = list(os.getloadavg())
                print_row(problem, record)
                file_name = f"assignment_{run.library.replace('-', '_')}.json"
                merge_json(args.results / file_name, name, info, algorithm, record)
                records[run.library] = record
            comparison = compare(records)
            if comparison is not None:
                comparison["target_gap"] = args.target_gap
                print_comparison(name, algorithm, comparison)
                merge_json(args.results / "assignment_comparison.json", name, info, algorithm, comparison)
    return 0


if __name__ == "__main__":
    sys.exit(main())
