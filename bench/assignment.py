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

``--two-classes`` times nodeweave alone on a two-class version of each problem instead: cars
(80 % of the trips, the problem's generalized cost) and trucks (20 % of the PCE, PCE 2.5,
length weighted twice), beside the single-class run of the same trips; iterations, seconds per
iteration and time to the target gap go to ``assignment_nodeweave_classes.json``.

Usage, from the repository root::

    pip install aequilibrae scipy            # the peer, in the bench environment
    python -m bench.assignment --libraries aequilibrae          # writes assignment_aequilibrae.json
    python -m bench.assignment -n ChicagoSketch --algorithms bfw fw msa --libraries aequilibrae
    python -m bench.assignment -n ChicagoSketch --algorithms bfw fw        # both sides, ratios
    python -m bench.assignment --libraries nodeweave --core-tool build/tools/assignment_tntp
    python -m bench.assignment -n ChicagoSketch --two-classes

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
                        help="nodeweave only: a two-class run beside the single-class one (see above)")
    parser.add_argument("-v", "--verbose", action="store_true", help="print AequilibraE's iterations as they run")
    args = parser.parse_args(argv)

    for name in args.networks:
        start = time.perf_counter()
        problem = read_problem(name)
        info = describe(problem)
        print(f"{name}: {info['nodes']} nodes, {problem.links} links, {problem.zones} zones, "
              f"{info['total_demand']:.1f} trips ({problem.demand_note}); read in "
              f"{time.perf_counter() - start:.1f} s", flush=True)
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
