"""Reader for road networks in the TNTP text format, and a loader into nodeweave.

A TNTP network file starts with metadata lines such as ``<NUMBER OF ZONES> 38``, ending
with ``<END OF METADATA>``. Comment lines start with ``~``; the last comment line before
the first link row names the columns. Each link row holds tab-separated values, usually
ending with ``;``::

    ~  init_node  term_node  capacity  length  free_flow_time  b  power  speed  toll  link_type ;
       1          117        9000      5280    1.090458488     0.15  4  4842   0     1          ;

Zones are the nodes ``1 .. <NUMBER OF ZONES>``. Zones numbered below ``<FIRST THRU NODE>``
may not be passed through by a route; :func:`load_graph` marks them as centroids.
A node coordinate file (``Name_node.tntp``: ``node  X  Y  ;``) may sit beside the network.

Typical use::

    graph, net = load_graph("SiouxFalls_net.tntp", weight_columns=["free_flow_time"])
    skim = graph.cost_matrix_to_numpy(net.zone_ids, net.zone_ids, weight_name="free_flow_time")
"""
from __future__ import annotations

import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, Iterable, List, Optional, Sequence, Tuple, Union

PathLike = Union[str, Path]
Link = Tuple[int, int, Dict[str, float]]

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


@dataclass
class Network:
    """The content of one TNTP network file.

    ``links`` holds one ``(init_node, term_node, {column: value})`` tuple per link row,
    in file order, repeated (init, term) pairs included; the dict has every column
    after the two node columns, as floats.
    """

    links: List[Link]
    zones: int
    nodes: int
    first_thru_node: int
    metadata: Dict[str, str]
    columns: List[str] = field(default_factory=list)
    path: Optional[Path] = None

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
    node ids, a node id that is not an integer, or a value that is not a number.
    """
    path = Path(path)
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
):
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


def _touched(links: Iterable[Link]) -> set:
    nodes = set()
    for u, v, _ in links:
        nodes.add(u)
        nodes.add(v)
    return nodes
