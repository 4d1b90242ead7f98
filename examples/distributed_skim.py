"""Zones-by-zones cost matrix of a TNTP road network on a Dask cluster.

The graph is pickled once and broadcast to every worker (``client.scatter(..., broadcast=True)``);
each task then computes a block of rows with ``cost_matrix_to_numpy`` on the worker's own copy,
and the client puts the blocks together, in memory or straight into a ``.npy`` file (a memmap),
so the full matrix never has to sit in the client's memory. Rows are independent searches, so
the result is the same array, bit for bit, as one ``cost_matrix_to_numpy`` call in one process.

Run it on a local cluster of worker processes (one thread each)::

    python examples/distributed_skim.py --network ChicagoRegional_net.tntp \\
        --weight free_flow_time --workers 2 --block-rows 64 --out matrix.npy --compare

or against a running scheduler, whose workers must be able to import nodeweave::

    dask scheduler                                   # on one machine
    dask worker tcp://host:8786 --nthreads 1         # on each machine, once per core
    python examples/distributed_skim.py --network PATH.tntp --scheduler tcp://host:8786

``--omx PATH`` also saves the matrix as an OpenMatrix file (the HDF5 format transport tools
exchange; needs the ``openmatrix`` package), named after the weight, with the zone ids as
its mapping ``zone``.

A bare file name is looked up in the folder named by the environment variable
NODEWEAVE_NETWORKS (see nodeweave.tntp). Needs ``dask[distributed]``. Zones numbered below
``<FIRST THRU NODE>`` are marked as centroids (routes start and end there but never pass
through), unless ``--no-centroids``.
"""
from __future__ import annotations

import argparse
import operator
import time
from pathlib import Path

import numpy as np
from dask.distributed import Client, Future, LocalCluster, as_completed

from nodeweave.tntp import NETWORKS_VARIABLE, load_graph, network_argument


def row_blocks(rows, block_rows):
    """(first, stop) row ranges of at most ``block_rows`` rows covering ``range(rows)``."""
    if block_rows < 1:
        raise ValueError(f"block_rows must be at least 1, not {block_rows}")
    return [(first, min(first + block_rows, rows)) for first in range(0, rows, block_rows)]


def distributed_matrix(client, graph, starts, ends, weight_name="", block_rows=64, out=None,
                       num_thread=1):
    """Cost matrix of ``starts`` by ``ends`` computed on the workers of ``client``.

    ``graph`` is a ``nodeweave.GraphAlgorithms`` (broadcast to every worker here, and
    released afterwards) or a future of one that the caller scattered already. Each task
    computes ``block_rows`` rows with ``num_thread`` threads. ``out`` is an array of shape
    (len(starts), len(ends)) to fill, such as a memmap of an ``.npy`` file; by default a new
    float64 array. Returns the filled array: the same values as
    ``graph.cost_matrix_to_numpy(starts, ends, weight_name=weight_name)``.
    """
    starts, ends = [int(s) for s in starts], [int(e) for e in ends]
    shape = (len(starts), len(ends))
    if out is None:
        out = np.empty(shape, dtype=np.float64)
    elif out.shape != shape:
        raise ValueError(f"out has shape {out.shape}, the matrix has {shape}")

    scattered = not isinstance(graph, Future)
    graph_future = client.scatter(graph, broadcast=True, hash=False) if scattered else graph
    blocks = {}
    for first, stop in row_blocks(len(starts), block_rows):
        rows = operator.methodcaller("cost_matrix_to_numpy", starts[first:stop], ends,
                                     weight_name=weight_name, num_thread=num_thread)
        blocks[client.submit(rows, graph_future, pure=False)] = (first, stop)
    try:
        for future, block in as_completed(blocks, with_results=True):
            first, stop = blocks[future]
            out[first:stop] = block
            future.release()
    finally:
        for future in blocks:
            future.release()
        if scattered:
            graph_future.release()
    return out


def parse_args(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--network", required=True, type=network_argument,
                        help=f"TNTP network file (*_net.tntp; a bare name is looked up in ${NETWORKS_VARIABLE})")
    parser.add_argument("--weight", default="free_flow_time", help="link column used as cost")
    parser.add_argument("--scheduler", help="address of a running scheduler, e.g. tcp://host:8786 "
                                            "(default: start a local cluster)")
    parser.add_argument("--workers", type=int, default=2,
                        help="worker processes of the local cluster, one thread each")
    parser.add_argument("--block-rows", type=int, default=64, help="matrix rows per task")
    parser.add_argument("--out", type=Path, help="write the matrix to this .npy file, block by block")
    parser.add_argument("--omx", type=Path, help="also write the matrix to this OpenMatrix (.omx) file")
    parser.add_argument("--no-centroids", action="store_true",
                        help="let routes pass through zones below the first thru node")
    parser.add_argument("--compare", action="store_true",
                        help="also compute the matrix in this process and check that they agree")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    clock = time.perf_counter()
    graph, network = load_graph(args.network, weight_columns=[args.weight],
                                mark_centroids=not args.no_centroids)
    zones = network.zone_ids
    print(f"{args.network.name}: {graph.get_graph_info()['number_of_link']} links, "
          f"{len(zones)} zones, centroids: {'no' if args.no_centroids else 'yes'}, "
          f"read in {time.perf_counter() - clock:.2f} s")

    clock = time.perf_counter()
    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        workers = len(client.scheduler_info()["workers"])
        print(f"cluster: {workers} workers, ready in {time.perf_counter() - clock:.2f} s")

        clock = time.perf_counter()
        graph_future = client.scatter(graph, broadcast=True, hash=False)
        shipped = time.perf_counter() - clock
        out = None
        if args.out:
            out = np.lib.format.open_memmap(args.out, mode="w+", dtype=np.float64,
                                            shape=(len(zones), len(zones)))
        clock = time.perf_counter()
        matrix = distributed_matrix(client, graph_future, zones, zones, args.weight,
                                    args.block_rows, out=out)
        computed = time.perf_counter() - clock
        graph_future.release()
        if args.out:
            matrix.flush()
        print(f"graph sent to the workers in {shipped:.2f} s; "
              f"{len(zones)} x {len(zones)} matrix in {computed:.2f} s "
              f"({args.block_rows} rows per task)" + (f", written to {args.out}" if args.out else ""))
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    if args.omx:
        from omx_skims import write_skims

        write_skims(args.omx, zones, {args.weight: (matrix, None)})
        print(f"OpenMatrix file {args.omx}: matrix {args.weight!r}, zone ids in the mapping 'zone'")

    if args.compare:
        clock = time.perf_counter()
        single = graph.cost_matrix_to_numpy(zones, zones, weight_name=args.weight)
        alone = time.perf_counter() - clock
        same = np.array_equal(single, matrix)
        print(f"one process: {alone:.2f} s; speedup {alone / computed:.2f}x; "
              f"same matrix: {'yes' if same else 'NO'}")
        if not same:
            raise SystemExit(1)


if __name__ == "__main__":
    main()
