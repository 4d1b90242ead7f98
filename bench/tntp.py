"""Small reader for TNTP network files (``*_net.tntp``).

A TNTP network file looks like::

    <NUMBER OF ZONES> 1790
    <NUMBER OF NODES> 12982
    <FIRST THRU NODE> 1791
    <NUMBER OF LINKS> 39018
    <END OF METADATA>

    ~  init_node  term_node  capacity  length  free_flow_time  b  power  speed  toll  link_type  ;
       1          10293      100000    0.45    0               0.15 4    25     0     3          ;

Metadata lines come first, then comment lines starting with ``~`` and one
tab-separated link per line, usually ending with ``;``.  The last comment
line before the first link names the columns; some files have other or
extra columns (``critical_speed``, ``lanes``, ...) and some leave out the
final ``;``.  Columns are returned by the names found in that header line.

Only the reader lives here: callers pass the path of a file that stays
where it is (the shared data folder); nothing is copied.

Example::

    net = read_net("/work/shared/data/networks/ChicagoRegional_net.tntp")
    net.init_node, net.term_node, net.column("free_flow_time")
    first = net.first_occurrence()      # indices of first (init, term) rows
"""

from __future__ import annotations

import os
import re
from dataclasses import dataclass, field
from typing import Dict, List, Optional

import numpy as np

__all__ = ["TntpNetwork", "read_net", "DEFAULT_COLUMNS", "DATA_DIR"]

#: Folder holding the shared test networks (read in place, never copied).
DATA_DIR = os.environ.get("NODEWEAVE_NETWORKS_DIR", "/work/shared/data/networks")

#: Column names used when a file has no usable header comment.
DEFAULT_COLUMNS = [
    "init_node",
    "term_node",
    "capacity",
    "length",
    "free_flow_time",
    "b",
    "power",
    "speed",
    "toll",
    "link_type",
]

_META_RE = re.compile(r"^\s*<([^>]+)>\s*(.*?)\s*$")


def _norm_key(key: str) -> str:
    return " ".join(key.strip().upper().split())


def _norm_column(name: str) -> str:
    name = name.strip().lower()
    name = re.sub(r"[^0-9a-z]+", "_", name).strip("_")
    return name


def _tokens(line: str) -> List[str]:
    # ';' ends a row; it may be glued to the last value or stand alone.
    line = line.split(";", 1)[0]
    return line.split()


@dataclass
class TntpNetwork:
    """Links of one TNTP file as numpy arrays, plus its metadata.

    ``links`` maps a column name to an array: ``init_node`` and ``term_node``
    are int64, every other column float64.  Row order is file order, so
    duplicate ``(init_node, term_node)`` rows are kept as they are; use
    :meth:`first_occurrence` to pick the first row of each pair.
    """

    path: str
    metadata: Dict[str, str]
    columns: List[str]
    links: Dict[str, np.ndarray]
    comments: List[str] = field(default_factory=list)

    # -- metadata -----------------------------------------------------
    def _meta_int(self, key: str) -> Optional[int]:
        value = self.metadata.get(key)
        if value is None or not value.split():
            return None
        return int(float(value.split()[0]))

    @property
    def name(self) -> str:
        base = os.path.basename(self.path)
        for suffix in ("_net.tntp", "_Net.tntp", ".tntp"):
            if base.endswith(suffix):
                return base[: -len(suffix)]
        return base

    @property
    def zones(self) -> int:
        """``<NUMBER OF ZONES>`` (0 when absent). Zones are nodes 1..zones."""
        return self._meta_int("NUMBER OF ZONES") or 0

    @property
    def first_thru_node(self) -> int:
        """``<FIRST THRU NODE>`` (1 when absent: every node may be passed)."""
        value = self._meta_int("FIRST THRU NODE")
        return 1 if value is None else value

    @property
    def number_of_nodes(self) -> int:
        """``<NUMBER OF NODES>`` if given, else the largest node id seen."""
        value = self._meta_int("NUMBER OF NODES")
        if value is not None:
            return value
        if len(self.init_node) == 0:
            return 0
        return int(max(self.init_node.max(), self.term_node.max()))

    @property
    def number_of_links(self) -> int:
        return len(self.init_node)

    @property
    def zone_ids(self) -> np.ndarray:
        """Node ids of the zones (1..zones) as int64."""
        return np.arange(1, self.zones + 1, dtype=np.int64)

    @property
    def centroid_ids(self) -> np.ndarray:
        """Zones that may not be passed through (ids below first thru node)."""
        last = min(self.zones, self.first_thru_node - 1)
        return np.arange(1, last + 1, dtype=np.int64)

    # -- links --------------------------------------------------------
    @property
    def init_node(self) -> np.ndarray:
        return self.links["init_node"]

    @property
    def term_node(self) -> np.ndarray:
        return self.links["term_node"]

    def column(self, name: str) -> np.ndarray:
        try:
            return self.links[name]
        except KeyError:
            raise KeyError(f"{self.name}: no column {name!r}; have {self.columns}") from None

    def node_ids(self) -> np.ndarray:
        """Sorted unique node ids used by links, together with 1..NUMBER OF NODES."""
        ids = np.union1d(self.init_node, self.term_node)
        n = self._meta_int("NUMBER OF NODES")
        if n is not None:
            ids = np.union1d(ids, np.arange(1, n + 1, dtype=np.int64))
        return ids.astype(np.int64, copy=False)

    def first_occurrence(self) -> np.ndarray:
        """Sorted row indices keeping only the first row of each (init, term) pair."""
        key = np.stack([self.init_node, self.term_node], axis=1)
        _, first = np.unique(key, axis=0, return_index=True)
        return np.sort(first)

    def duplicate_count(self) -> int:
        return self.number_of_links - len(self.first_occurrence())

    def __repr__(self) -> str:
        return (
            f"TntpNetwork({self.name!r}, nodes={self.number_of_nodes}, "
            f"links={self.number_of_links}, zones={self.zones}, "
            f"first_thru_node={self.first_thru_node}, columns={self.columns})"
        )


def read_net(path: str) -> TntpNetwork:
    """Read a TNTP ``*_net.tntp`` file into a :class:`TntpNetwork`.

    A bare file name (no folder) is looked up in :data:`DATA_DIR`.
    """
    if not os.path.dirname(path) and not os.path.exists(path):
        path = os.path.join(DATA_DIR, path)

    metadata: Dict[str, str] = {}
    comments: List[str] = []
    header: Optional[List[str]] = None
    rows: List[List[str]] = []

    with open(path, "r", encoding="utf-8", errors="replace") as fh:
        in_metadata = True
        for raw in fh:
            line = raw.strip()
            if not line:
                continue
            if in_metadata:
                m = _META_RE.match(line)
                if m:
                    key = _norm_key(m.group(1))
                    if key == "END OF METADATA":
                        in_metadata = False
                    else:
                        metadata[key] = m.group(2)
                    continue
                # A file without <END OF METADATA>: data starts here.
                in_metadata = False
            if line.startswith("~"):
                comments.append(line)
                names = _tokens(line[1:])
                if not rows and len(names) >= 2:
                    header = [_norm_column(n) for n in names]
                continue
            if line.startswith("<"):
                # stray metadata after the header; keep it
                m = _META_RE.match(line)
                if m:
                    metadata[_norm_key(m.group(1))] = m.group(2)
                continue
            tok = _tokens(line)
            if tok:
                rows.append(tok)

    width = max((len(r) for r in rows), default=len(header or DEFAULT_COLUMNS))
    if header is None or header[:2] != ["init_node", "term_node"]:
        header = list(DEFAULT_COLUMNS) if header is None else header
        if header[:2] != ["init_node", "term_node"]:
            header = list(DEFAULT_COLUMNS)
    columns = list(header[:width])
    while len(columns) < width:
        columns.append(f"column_{len(columns)}")
    # de-duplicate column names
    seen: Dict[str, int] = {}
    for i, c in enumerate(columns):
        if c in seen:
            seen[c] += 1
            columns[i] = f"{c}_{seen[c]}"
        else:
            seen[c] = 0

    table = np.full((len(rows), width), np.nan, dtype=np.float64)
    for i, r in enumerate(rows):
        try:
            table[i, : len(r)] = [float(x) for x in r]
        except ValueError as exc:
            raise ValueError(f"{path}: link row {i + 1} is not numeric: {r!r}") from exc

    links: Dict[str, np.ndarray] = {}
    for j, name in enumerate(columns):
        col = table[:, j]
        if name in ("init_node", "term_node"):
            if np.isnan(col).any() or (col != np.round(col)).any():
                raise ValueError(f"{path}: {name} holds non-integer values")
            links[name] = col.astype(np.int64)
        else:
            links[name] = col.copy()

    declared = metadata.get("NUMBER OF LINKS")
    if declared and declared.split() and int(float(declared.split()[0])) != len(rows):
        # Not fatal: some published files disagree with their own header.
        metadata.setdefault("_WARNING", "")
        metadata["_WARNING"] += f"declared {declared} links, read {len(rows)}; "

    return TntpNetwork(path=path, metadata=metadata, columns=columns, links=links, comments=comments)


if __name__ == "__main__":  # pragma: no cover - small inspection helper
    import sys

    names = sys.argv[1:] or sorted(
        f for f in os.listdir(DATA_DIR) if f.lower().endswith("net.tntp") or "network" in f.lower()
    )
    for name in names:
        net = read_net(name)
        print(net)
        print(f"   duplicates={net.duplicate_count()} nodes_seen={len(net.node_ids())}")
