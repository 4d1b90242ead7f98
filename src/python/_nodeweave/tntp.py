"""Reader for road networks in the TNTP text format, and a loader into nodeweave.

Installed with nodeweave and imported as ``nodeweave.tntp``::

    from nodeweave import tntp          # or: import nodeweave.tntp

A TNTP network file starts with metadata lines such as ``<NUMBER OF ZONES> 38``, ending
with ``<END OF METADATA>``. Comment lines start with ``~``; the last comment line before
the first link row names the columns. Each link row holds tab-separated values, usually
ending with ``;``::

    ~  init_node  term_node  capacity  length  free_flow_time  b  power  speed  toll  link_type ;
       1          117        9000      5280    1.090458488     0.15  4  4842   0     1          ;

Zones are the nodes ``1 .. <NUMBER OF ZONES>``. Zones numbered below ``<FIRST THRU NODE>``
may not be passed through by a route; :func:`load_graph` marks them as centroids.
Beside the network may sit a node coordinate file (``Name_node.tntp``: ``node  X  Y  ;``),
its demand (``Name_trips.tntp``: blocks ``Origin o`` followed by ``d : flow;`` entries,
several per line), read by :func:`read_trips` into a zones-by-zones array, and a published
link flow solution (``Name_flow.tntp``: a header line, then ``from  to  volume  cost`` per
link), read by :func:`read_flows`.

The files are found by path, or by bare file name in the networks folder: the folder named
by the environment variable ``NODEWEAVE_NETWORKS``, else ``shared/data/networks`` in the
current folder or the nearest folder above it that has one, which is
``../shared/data/networks`` beside a clone of the repository (see :func:`networks_dir`).
The public collection of such files is https://github.com/bstabler/TransportationNetworks.

Typical use::

    graph, net = tntp.load_graph("SiouxFalls_net.tntp", weight_columns=["free_flow_time"])
    skim = graph.cost_matrix_to_numpy(net.zone_ids, net.zone_ids, weight_name="free_flow_time")
    demand = tntp.read_trips("SiouxFalls_trips.tntp").matrix     # 24 x 24, float64
"""
from __future__ import annotations

import argparse
import math
import os
import re
from dataclasses import dataclass, field
from functools import cached_property
from pathlib import Path
from typing import TYPE_CHECKING, Dict, Iterable, List, Optional, Sequence, Set, Tuple, Union

import numpy as np

if TYPE_CHECKING:
    import nodeweave

__all__ = [
    "NETWORKS_VARIABLE", "PUBLIC_COLLECTION", "HOW_TO_PROVIDE", "STANDARD_COLUMNS",
    "PathLike", "Link", "TNTPFormatError", "NetworkNotFound",
    "networks_dir", "network_path", "network_argument", "node_file_for",
    "LinkArrays", "Network", "Demand", "LinkFlows",
    "read_network", "read_node_coordinates", "read_trips", "read_flows", "load_graph",
]

PathLike = Union[str, Path]
Link = Tuple[int, int, Dict[str, float]]

#: Environment variable naming the folder of TNTP files.
NETWORKS_VARIABLE = "NODEWEAVE_NETWORKS"
#: Where the networks come from.
PUBLIC_COLLECTION = "https://github.com/bstabler/TransportationNetworks"
HOW_TO_PROVIDE = (f"set {NETWORKS_VARIABLE} to a folder of TNTP files from the public "
                  f"collection {PUBLIC_COLLECTION}")

#: Column names used when a file has no comment line naming them.
STANDARD_COLUMNS = (
    "init_node", "term_node", "capacity", "length", "free_flow_time",
    "b", "power", "speed", "toll", "link_type",
)

_METADATA_LINE = re.compile(r"^<([^>]*)>(.*)$")


class TNTPFormatError(ValueError):
    """A line of a TNTP file that the reader cannot make sense of."""

    def __init__(self, path: PathLike, line_number: int, message: str):
        super().__init__(f"{path}:{line_number}: {message}")
        self.path = str(path)
        self.line_number = line_number


class NetworkNotFound(FileNotFoundError):
    """A TNTP file that is neither at the path given nor in the networks folder."""

    def __init__(self, path: PathLike, folder: Path):
        super().__init__(f"no such network file: {path} (looked in {folder}; {HOW_TO_PROVIDE})")


def networks_dir() -> Path:
    """The folder of TNTP files: ``$NODEWEAVE_NETWORKS``, else ``shared/data/networks`` in the
    current folder or the nearest folder above it that has one (run from inside a clone of the
    repository: ``../shared/data/networks``, beside the clone), else
    ``../shared/data/networks`` from the current folder."""
    folder = os.environ.get(NETWORKS_VARIABLE)
    if folder:
        return Path(folder).expanduser()
    here = Path.cwd()
    for parent in (here, *here.parents):
        candidate = parent / "shared" / "data" / "networks"
        if candidate.is_dir():
            return candidate
    return here.parent / "shared" / "data" / "networks"


def network_path(name: PathLike) -> Path:
    """The file ``name`` when it exists, else a bare file name looked up in :func:`networks_dir`.

    Raises :class:`NetworkNotFound` (a ``FileNotFoundError``) saying how to provide it.
    """
    path = Path(name).expanduser()
    if path.is_file():
        return path
    folder = networks_dir()
    if len(path.parts) == 1 and (folder / path).is_file():
        return folder / path
    raise NetworkNotFound(name, folder)


def network_argument(value: str) -> Path:
    """``type=`` of a command-line option naming a TNTP file: the parser stops with the
    message of :class:`NetworkNotFound` (exit status 2) instead of a traceback."""
    try:
        return network_path(value)
    except NetworkNotFound as error:
        raise argparse.ArgumentTypeError(str(error)) from None


@dataclass(frozen=True)
class LinkArrays:
    """The link rows of a network as NumPy arrays, one entry per row in file order
    (repeated pairs included), ready for bulk loading.

    ``init`` and ``term`` are int64; ``columns`` maps every column after the two node
    columns to a float64 array, NaN where a row has no value for it.
    """

    init: np.ndarray
    term: np.ndarray
    columns: Dict[str, np.ndarray]

    def column(self, name: str) -> np.ndarray:
        try:
            return self.columns[name]
        except KeyError:
            raise KeyError(f"no column {name!r}; columns: {list(self.columns)}") from None


@dataclass
class Network:
    """The content of one TNTP network file.

    ``links`` holds one ``(init_node, term_node, {column: value})`` tuple per link row,
    in file order, repeated (init, term) pairs included; the dict has every column
    after the two node columns, as floats. ``arrays`` holds the same rows as NumPy arrays.
    """

    links: List[Link]
    zones: int
    nodes: int
    first_thru_node: int
    metadata: Dict[str, str]
    columns: List[str] = field(default_factory=list)
    path: Optional[Path] = None

    @property
    def name(self) -> str:
        """The file name without ``_net.tntp`` (or ``.tntp``): ``SiouxFalls``."""
        if self.path is None:
            return ""
        return re.sub(r"(_net)?\.tntp$", "", self.path.name, flags=re.IGNORECASE)

    @property
    def number_of_links(self) -> Optional[int]:
        """``<NUMBER OF LINKS>`` from the metadata, or None when the file does not say."""
        return _metadata_int(self.metadata, "NUMBER OF LINKS")

    @property
    def zone_ids(self) -> List[int]:
        """The zone node ids, ``1 .. zones``."""
        return list(range(1, self.zones + 1))

    @property
    def centroids(self) -> List[int]:
        """Zones that a route may not pass through: those numbered below the first thru node."""
        return [z for z in self.zone_ids if z < self.first_thru_node]

    @property
    def node_ids(self) -> List[int]:
        """Every node id that some link touches, sorted."""
        return sorted({u for u, _, _ in self.links} | {v for _, v, _ in self.links})

    @property
    def duplicates(self) -> int:
        """Number of link rows whose (init, term) pair already appeared in an earlier row."""
        return len(self.links) - len({(u, v) for u, v, _ in self.links})

    def duplicate_pairs(self) -> List[Tuple[int, int]]:
        """The (init, term) pairs given by more than one row, in order of first repetition."""
        seen, repeated = set(), []
        for u, v, _ in self.links:
            if (u, v) in seen and (u, v) not in repeated:
                repeated.append((u, v))
            seen.add((u, v))
        return repeated

    @cached_property
    def arrays(self) -> LinkArrays:
        """The link rows as :class:`LinkArrays` (built once, on first use)."""
        count = len(self.links)
        names = dict.fromkeys(self.columns[2:])
        for _, _, attrs in self.links:
            names.update(attrs)  # keys only: extra columns in order of first appearance
        return LinkArrays(
            init=np.fromiter((u for u, _, _ in self.links), dtype=np.int64, count=count),
            term=np.fromiter((v for _, v, _ in self.links), dtype=np.int64, count=count),
            columns={c: np.fromiter((attrs.get(c, math.nan) for _, _, attrs in self.links),
                                    dtype=np.float64, count=count) for c in names},
        )

    def first_rows(self) -> np.ndarray:
        """Row numbers (ascending) of the first row of every (init, term) pair: the rows
        a graph store keeps."""
        pairs = np.stack([self.arrays.init, self.arrays.term], axis=1)
        _, first = np.unique(pairs, axis=0, return_index=True)
        return np.sort(first)

    def weights(self, column: str) -> Dict[Tuple[int, int], float]:
        """``(init, term) -> value`` of one column, taking the first row of a repeated pair.

        That is the value a :class:`nodeweave.CGraph` keeps, since adding a link that
        exists already leaves the stored one unchanged.
        """
        result: Dict[Tuple[int, int], float] = {}
        for u, v, attrs in self.links:
            if (u, v) not in result and column in attrs:
                result[(u, v)] = attrs[column]
        return result


def _metadata_int(metadata: Dict[str, str], key: str) -> Optional[int]:
    text = metadata.get(key, "").split()
    if not text:
        return None
    return int(float(text[0]))


def _tokens(text: str) -> List[str]:
    """Whitespace-separated fields of a row, without the closing ``;``."""
    fields = text.split()
    while fields and fields[-1] == ";":
        fields.pop()
    if fields and fields[-1].endswith(";"):
        fields[-1] = fields[-1][:-1]
    return fields


def _header_columns(comment: str) -> List[str]:
    return _tokens(comment.lstrip("~"))


def read_network(path: PathLike) -> Network:
    """Read a TNTP network file.

    Rows may end with ``;`` or not; blank lines and ``~`` comments anywhere are skipped.
    Values beyond the named columns get the names ``column_<position>`` (counted from 1).
    Raises :class:`TNTPFormatError` (a ``ValueError``) for a row with fewer than two
    node ids, a node id that is not an integer, or a value that is not a number, and
    :class:`NetworkNotFound` when there is no such file (see :func:`network_path`).
    """
    path = network_path(path)
    metadata: Dict[str, str] = {}
    links: List[Link] = []
    columns: List[str] = []
    in_metadata = True
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, start=1):
            text = line.strip()
            if in_metadata:
                match = _METADATA_LINE.match(text)
                if match:
                    key = match.group(1).strip().upper()
                    if key == "END OF METADATA":
                        in_metadata = False
                    else:
                        metadata[key] = match.group(2).strip()
                    continue
                if not text or text.startswith("~"):
                    if text.startswith("~") and _header_columns(text):
                        columns = _header_columns(text)
                    continue
                # Link data without an <END OF METADATA> line: go on as data.
                in_metadata = False
            if not text:
                continue
            if text.startswith("~"):
                if not links and _header_columns(text):
                    columns = _header_columns(text)
                continue
            fields = _tokens(text)
            if not fields:
                continue
            if not columns:
                columns = list(STANDARD_COLUMNS)
            if len(fields) < 2:
                raise TNTPFormatError(path, number, f"a link row needs two node ids: {text!r}")
            try:
                u, v = int(fields[0]), int(fields[1])
            except ValueError:
                raise TNTPFormatError(path, number, f"node ids must be integers: {text!r}") from None
            attrs: Dict[str, float] = {}
            for position, value in enumerate(fields[2:], start=2):
                name = columns[position] if position < len(columns) else f"column_{position + 1}"
                try:
                    attrs[name] = float(value)
                except ValueError:
                    raise TNTPFormatError(
                        path, number, f"column {name!r} holds {value!r}, not a number") from None
            links.append((u, v, attrs))

    zones = _metadata_int(metadata, "NUMBER OF ZONES") or 0
    nodes = _metadata_int(metadata, "NUMBER OF NODES")
    first_thru = _metadata_int(metadata, "FIRST THRU NODE")
    if nodes is None:
        nodes = max((max(u, v) for u, v, _ in links), default=0)
    return Network(
        links=links,
        zones=zones,
        nodes=nodes,
        first_thru_node=1 if first_thru is None else first_thru,
        metadata=metadata,
        columns=columns,
        path=path,
    )


def read_node_coordinates(path: PathLike) -> Dict[int, Tuple[float, float]]:
    """Read a node coordinate file (``node  X  Y  ;`` rows after one header line)."""
    coordinates: Dict[int, Tuple[float, float]] = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, start=1):
            fields = _tokens(line.strip())
            if len(fields) < 3 or fields[0].startswith("~"):
                continue
            try:
                node = int(fields[0])
            except ValueError:
                continue  # the header line ("node X Y")
            try:
                coordinates[node] = (float(fields[1]), float(fields[2]))
            except ValueError:
                raise TNTPFormatError(path, number, f"coordinates must be numbers: {line.strip()!r}") from None
    return coordinates


@dataclass
class Demand:
    """The content of one TNTP demand file (``*_trips.tntp``).

    ``matrix[o - 1, d - 1]`` is the flow from zone ``o`` to zone ``d`` (0.0 where the file
    lists none); entries repeated for the same pair add up.
    """

    matrix: np.ndarray
    metadata: Dict[str, str]
    path: Optional[Path] = None

    @property
    def zones(self) -> int:
        return int(self.matrix.shape[0])

    @property
    def zone_ids(self) -> List[int]:
        return list(range(1, self.zones + 1))

    @property
    def total_flow(self) -> Optional[float]:
        """``<TOTAL OD FLOW>`` from the metadata, or None when the file does not say."""
        text = self.metadata.get("TOTAL OD FLOW", "").split()
        return float(text[0]) if text else None


_ORIGIN_LINE = re.compile(r"^Origin\s+(\S+)$", re.IGNORECASE)
_DEMAND_ENTRY = re.compile(r"([^\s:;]+)\s*:\s*([^\s:;]+)\s*;?")


def read_trips(path: PathLike) -> Demand:
    """Read a TNTP demand file into a zones-by-zones float64 array (zones from
    ``<NUMBER OF ZONES>``).

    Raises :class:`TNTPFormatError` for an entry before the first ``Origin`` line, a zone
    id that is not an integer in ``1 .. zones``, a flow that is not a number, or text
    that is not an entry; :class:`NetworkNotFound` when there is no such file.
    """
    path = network_path(path)
    metadata: Dict[str, str] = {}
    entries: List[Tuple[int, int, int, float]] = []  # line number, origin, destination, flow
    origin: Optional[int] = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, start=1):
            text = line.strip()
            if not text or text.startswith("~"):
                continue
            match = _METADATA_LINE.match(text)
            if match:
                key = match.group(1).strip().upper()
                if key != "END OF METADATA":
                    metadata[key] = match.group(2).strip()
                continue
            match = _ORIGIN_LINE.match(text)
            if match:
                origin = _zone_id(path, number, match.group(1))
                continue
            if origin is None:
                raise TNTPFormatError(path, number, f"demand entries before the first 'Origin' line: {text!r}")
            if _DEMAND_ENTRY.sub("", text).strip(" \t;"):
                raise TNTPFormatError(path, number, f"expected 'zone : flow;' entries: {text!r}")
            for destination, flow in _DEMAND_ENTRY.findall(text):
                try:
                    value = float(flow)
                except ValueError:
                    raise TNTPFormatError(path, number, f"flow {flow!r} is not a number") from None
                entries.append((number, origin, _zone_id(path, number, destination), value))

    zones = _metadata_int(metadata, "NUMBER OF ZONES")
    if zones is None:
        zones = max((max(o, d) for _, o, d, _ in entries), default=0)
    matrix = np.zeros((zones, zones), dtype=np.float64)
    for number, o, d, value in entries:
        if not (1 <= o <= zones and 1 <= d <= zones):
            raise TNTPFormatError(path, number, f"zone pair ({o}, {d}) outside 1..{zones}")
        matrix[o - 1, d - 1] += value
    return Demand(matrix=matrix, metadata=metadata, path=path)


def _zone_id(path: Path, number: int, text: str) -> int:
    try:
        return int(text)
    except ValueError:
        raise TNTPFormatError(path, number, f"zone id {text!r} is not an integer") from None


@dataclass(frozen=True)
class LinkFlows:
    """A published link flow solution (``*_flow.tntp``): one entry per link, in file
    order, as NumPy arrays (``init`` and ``term`` int64, ``volume`` and ``cost`` float64)."""

    init: np.ndarray
    term: np.ndarray
    volume: np.ndarray
    cost: np.ndarray
    path: Optional[Path] = None


def read_flows(path: PathLike) -> LinkFlows:
    """Read a TNTP flow file: a header line (``From  To  Volume  Cost``), then
    ``from  to  volume  cost`` per link.

    Raises :class:`TNTPFormatError` for a row that has fewer than four fields or whose
    fields are not numbers (node ids: integers); :class:`NetworkNotFound` when there is
    no such file.
    """
    path = network_path(path)
    rows: List[Tuple[int, int, float, float]] = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, start=1):
            fields = _tokens(line.strip())
            if not fields or fields[0].startswith("~"):
                continue
            if not rows and not fields[0].lstrip("-").isdigit():
                continue  # the header line
            if len(fields) < 4:
                raise TNTPFormatError(path, number, f"a flow row needs from, to, volume, cost: {line.strip()!r}")
            try:
                rows.append((int(fields[0]), int(fields[1]), float(fields[2]), float(fields[3])))
            except ValueError:
                raise TNTPFormatError(path, number, f"not a flow row: {line.strip()!r}") from None
    init, term, volume, cost = (list(column) for column in zip(*rows)) if rows else ([], [], [], [])
    return LinkFlows(
        init=np.array(init, dtype=np.int64),
        term=np.array(term, dtype=np.int64),
        volume=np.array(volume, dtype=np.float64),
        cost=np.array(cost, dtype=np.float64),
        path=path,
    )


def node_file_for(network_path: PathLike) -> Optional[Path]:
    """The ``*_node.tntp`` coordinate file beside a ``*_net.tntp`` network file, if any."""
    network_path = Path(network_path)
    stem = re.sub(r"_net$", "", network_path.stem, flags=re.IGNORECASE)
    candidate = network_path.with_name(f"{stem}_node{network_path.suffix}")
    if candidate != network_path and candidate.is_file():
        return candidate
    return None


def load_graph(
    source: Union[PathLike, Network],
    weight_columns: Optional[Sequence[str]] = None,
    mark_centroids: bool = True,
) -> Tuple["nodeweave.GraphAlgorithms", Network]:
    """Read a TNTP network (unless a :class:`Network` is given) into a new
    ``nodeweave.GraphAlgorithms`` object.

    Every link row is added with ``add_edges``, carrying the columns named in
    ``weight_columns`` (default: every column) as link attributes. A repeated
    (init, term) pair keeps the attributes of its first row, as the store does;
    ``Network.duplicates`` counts the rows that were dropped that way. With
    ``mark_centroids``, the zones numbered below the first thru node that some link
    touches are marked as centroids.

    Returns ``(graph, network)``.
    """
    import nodeweave

    network = source if isinstance(source, Network) else read_network(source)
    if weight_columns is None:
        edges = [(u, v, dict(attrs)) for u, v, attrs in network.links]
    else:
        wanted = list(weight_columns)
        missing = [c for c in wanted if c not in network.columns]
        if missing:
            raise KeyError(f"no column {missing[0]!r} in {network.path}; columns: {network.columns}")
        edges = [(u, v, {c: attrs[c] for c in wanted if c in attrs}) for u, v, attrs in network.links]
    graph = nodeweave.GraphAlgorithms()
    graph.add_edges(edges)
    if mark_centroids:
        present = _touched(network.links)
        graph.set_centroids([z for z in network.centroids if z in present])
    return graph, network


def _touched(links: Iterable[Link]) -> Set[int]:
    nodes: Set[int] = set()
    for u, v, _ in links:
        nodes.add(u)
        nodes.add(v)
    return nodes
