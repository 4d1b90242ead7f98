"""Skim matrices in OpenMatrix files (OMX: HDF5 with one dataset per matrix and a zone
mapping), the format transport modelling tools exchange. Needs the ``openmatrix`` package
(``pip install openmatrix``, or ``pip install "nodeweave[demo]"``).

    write_skims("skims.omx", zones, {"time": (time, "min"), "length": (length, "km")})
    zones, matrices = read_skims("skims.omx")     # {"time": array, "length": array}

Unreachable pairs keep the value -1.0 of ``cost_matrix_to_numpy``; the file says so in its
``unreachable`` attribute.
"""
from __future__ import annotations

from pathlib import Path
from typing import Dict, Optional, Sequence, Tuple, Union

import numpy as np

MAPPING = "zone"


def write_skims(path: Union[str, Path], zones: Sequence[int],
                matrices: Dict[str, Tuple[np.ndarray, Optional[str]]]) -> Path:
    """Write square zones-by-zones matrices ``name -> (array, unit or None)`` and the zone
    ids (mapping ``"zone"``) to a new OMX file at ``path`` (replaced if it exists)."""
    import openmatrix

    path = Path(path)
    size = len(zones)
    with openmatrix.open_file(str(path), "w") as f:
        for name, (array, unit) in matrices.items():
            array = np.asarray(array, dtype=np.float64)
            if array.shape != (size, size):
                raise ValueError(f"matrix {name!r} has shape {array.shape}, not ({size}, {size})")
            f[name] = array
            if unit:
                f[name].attrs["unit"] = unit
            f[name].attrs["unreachable"] = -1.0
        f.create_mapping(MAPPING, [int(z) for z in zones])
    return path


def read_skims(path: Union[str, Path]) -> Tuple[np.ndarray, Dict[str, np.ndarray]]:
    """The zone ids (in matrix order) and every matrix of an OMX file."""
    import openmatrix

    with openmatrix.open_file(str(path), "r") as f:
        mapping = f.mapping(MAPPING)
        zones = np.empty(len(mapping), dtype=np.int64)
        for zone, index in mapping.items():
            zones[index] = zone
        return zones, {name: np.array(f[name]) for name in f.list_matrices()}
