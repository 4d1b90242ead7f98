"""Helpers shared by the benchmarks: the generated road grid, resident memory, timing, and
the TNTP reader (``nodeweave.tntp``, imported here as ``tntp``)."""
import gc
import os
import random
import resource
import sys
import time
from typing import Any, Callable, Dict, List, Optional, Tuple

import numpy as np

from nodeweave import tntp  # noqa: F401  (the one TNTP reader; bare file names come from $NODEWEAVE_NETWORKS)


# ---------------------------------------------------------------------------
# The grid


def grid_arcs(side: int, first_id: int = 0, rows: Optional[range] = None) -> Tuple[np.ndarray, np.ndarray]:
    """Links both ways between neighbours on a ``side`` x ``side`` grid, as int64 arrays
    ``(tails, heads)``: ``4 * side * (side - 1)`` links in all.

    The node in row r, column c has id ``first_id + r * side + c``. Order: node by node in
    id order, its link to the right neighbour and back, then to the neighbour below and
    back. ``rows`` (a range of grid rows) keeps the links of the nodes in those rows only,
    so that a large grid can be made a few rows at a time, in the same order.
    """
    rows = range(side) if rows is None else rows
    row, col = np.meshgrid(np.arange(rows.start, rows.stop), np.arange(side), indexing="ij")
    ids = row * side + col + first_id
    tails = np.stack([ids, ids + 1, ids, ids + side], axis=-1)
    heads = np.stack([ids + 1, ids, ids + side, ids], axis=-1)
    keep = np.stack([col < side - 1, col < side - 1, row < side - 1, row < side - 1], axis=-1)
    return tails[keep].astype(np.int64), heads[keep].astype(np.int64)


def random_eighths(count: int, rng: random.Random) -> List[float]:
    """``count`` weights k/8 for k drawn uniformly from 1..64, so that sums are exact."""
    return [rng.randint(1, 64) / 8 for _ in range(count)]


def link_tuples(tails: np.ndarray, heads: np.ndarray, attributes: Dict[str, Any]) -> List[tuple]:
    """``(u, v, {name: value, ...})`` tuples for ``add_edges``; ``attributes`` maps each
    name to one value per link (a sequence or array)."""
    columns = [values.tolist() if isinstance(values, np.ndarray) else list(values)
               for values in attributes.values()]
    for name, values in zip(attributes, columns):
        if len(values) != len(tails):
            raise ValueError(f"{len(values)} values of {name!r} for {len(tails)} links")
    names = list(attributes)
    return [(u, v, dict(zip(names, values)))
            for u, v, *values in zip(tails.tolist(), heads.tolist(), *columns)]


# ---------------------------------------------------------------------------
# Memory and time


def rss_bytes() -> Optional[int]:
    """Resident memory of this process now (None where it cannot be read)."""
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except OSError:
        pass
    try:
        import psutil
    except ImportError:
        return None
    return psutil.Process().memory_info().rss


def peak_rss_bytes() -> int:
    """The largest resident memory this process has had (``ru_maxrss``)."""
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return peak if sys.platform == "darwin" else peak * 1024  # bytes on macOS, KiB elsewhere


def timed(fn: Callable[[], Any], repeats: int = 1, warmup: bool = False) -> Tuple[Any, List[float]]:
    """Call ``fn`` (once untimed first when ``warmup``), then ``repeats`` timed times, after
    a garbage collection each.

    Returns (the first result, the list of seconds). Later results are dropped outside the
    timed region, so freeing them is never counted.
    """
    kept, have = None, False
    if warmup:
        gc.collect()
        kept, have = fn(), True
    times = []
    for _ in range(repeats):
        gc.collect()
        start = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - start)
        if not have:
            kept, have = out, True
        del out
    return kept, times
