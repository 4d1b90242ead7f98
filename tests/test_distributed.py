"""The cost matrix computed on a Dask cluster (examples/distributed_skim.py) is the matrix of one
``cost_matrix_to_numpy`` call, bit for bit, however the rows are cut into tasks.

Runs on a local cluster of two worker processes with one thread each, so the graph really
travels to other interpreters by pickle.
"""
import os

import numpy as np
import pytest

import nodeweave

if os.environ.get("NODEWEAVE_SANITIZED"):
    # Worker processes of a local cluster under the sanitizer runtime only measure Dask.
    pytest.skip("local Dask cluster not run in the sanitizer build", allow_module_level=True)
pytest.importorskip("distributed")  # the package behind dask.distributed
from dask.distributed import Client, LocalCluster  # noqa: E402

import distributed_skim  # noqa: E402  (examples/distributed_skim.py)
from child import describe, run_python  # noqa: E402
from nodeweave.tntp import load_graph  # noqa: E402

ANAHEIM = "Anaheim_net.tntp"  # zones 1..38 are centroids (first thru node 39)
WEIGHT = "free_flow_time"


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as c:
        yield c


@pytest.fixture(scope="module")
def network(network_file):
    graph, net = load_graph(network_file(ANAHEIM), weight_columns=[WEIGHT])
    assert net.centroids, "Anaheim has zones that routes may not pass through"
    return graph, net


def node_sets(net):
    zones, nodes = net.zone_ids, net.node_ids
    return {
        "zones-by-zones": (zones, zones),
        "zones-to-every-node": (zones, nodes),
        "every-node-to-zones": (nodes[::3], zones),
        "repeated-and-reversed": (zones[::-1] + zones[:5], zones[:10] + zones[:2]),
        "no-starts": ([], zones),
        "no-ends": (zones[:4], []),
    }


SETS = ["zones-by-zones", "zones-to-every-node", "every-node-to-zones", "repeated-and-reversed",
        "no-starts", "no-ends"]


@pytest.mark.parametrize("block_rows", [1, 7, 38, 1000])
@pytest.mark.parametrize("which", SETS)
def test_distributed_matrix_equals_one_process(network, client, which, block_rows):
    graph, net = network
    starts, ends = node_sets(net)[which]
    expected = graph.cost_matrix_to_numpy(starts, ends, weight_name=WEIGHT)
    result = distributed_skim.distributed_matrix(client, graph, starts, ends, WEIGHT, block_rows)
    assert result.dtype == np.float64
    assert result.shape == expected.shape
    assert np.array_equal(result, expected)


def test_matrix_written_block_by_block_to_npy(network, client, tmp_path):
    graph, net = network
    zones = net.zone_ids
    path = tmp_path / "matrix.npy"
    out = np.lib.format.open_memmap(path, mode="w+", dtype=np.float64, shape=(len(zones),) * 2)
    distributed_skim.distributed_matrix(client, graph, zones, zones, WEIGHT, 5, out=out)
    out.flush()
    del out
    assert np.array_equal(np.load(path), graph.cost_matrix_to_numpy(zones, zones, weight_name=WEIGHT))


def command_line(*args):
    """Runs the example's command line in its own process, as a user would against a running
    scheduler; returns what it printed. A run that hangs fails after ten minutes."""
    child = run_python("import sys, distributed_skim; distributed_skim.main(sys.argv[1:])",
                       *args, timeout=600)
    assert child.returncode == 0, describe(child)
    return child.stdout


def test_command_line_saves_openmatrix(network, client, tmp_path):
    openmatrix = pytest.importorskip("openmatrix")
    graph, net = network
    path = tmp_path / "skim.omx"
    printed = command_line("--network", net.path, "--weight", WEIGHT, "--block-rows", "16",
                           "--scheduler", client.scheduler.address, "--omx", path)
    assert f"OpenMatrix file {path}" in printed
    with openmatrix.open_file(str(path), "r") as f:
        assert f.list_matrices() == [WEIGHT]
        mapping = f.mapping("zone")
        assert sorted(mapping, key=mapping.get) == net.zone_ids
        assert np.array_equal(np.array(f[WEIGHT]),
                              graph.cost_matrix_to_numpy(net.zone_ids, net.zone_ids, weight_name=WEIGHT))


def test_command_line_against_a_running_scheduler(network, client, tmp_path):
    graph, net = network
    path = tmp_path / "skim.npy"
    printed = command_line("--network", net.path, "--weight", WEIGHT, "--block-rows", "9",
                           "--scheduler", client.scheduler.address, "--out", path, "--compare")
    assert "same matrix: yes" in printed
    assert np.array_equal(np.load(path), graph.cost_matrix_to_numpy(net.zone_ids, net.zone_ids,
                                                                     weight_name=WEIGHT))


def test_error_in_a_block_reaches_the_caller(client):
    graph = nodeweave.GraphAlgorithms()
    graph.add_edges([(1, 2, {"w": 1.0}), (2, 3, {"w": -1.0}), (3, 1, {"w": 2.0})])
    with pytest.raises(ValueError) as alone:
        graph.cost_matrix_to_numpy([1, 2, 3], [1, 2, 3], weight_name="w")
    with pytest.raises(ValueError) as spread:
        distributed_skim.distributed_matrix(client, graph, [1, 2, 3], [1, 2, 3], "w", 1)
    assert str(spread.value) == str(alone.value)


@pytest.mark.parametrize("rows,block_rows", [(0, 3), (1, 3), (9, 3), (10, 3), (5, 100)])
def test_row_blocks_cover_every_row_once(rows, block_rows):
    blocks = distributed_skim.row_blocks(rows, block_rows)
    covered = [r for first, stop in blocks for r in range(first, stop)]
    assert covered == list(range(rows))
    assert all(0 < stop - first <= block_rows for first, stop in blocks)


@pytest.mark.parametrize("block_rows", [0, -1])
def test_block_rows_must_be_positive(block_rows):
    with pytest.raises(ValueError, match="block_rows"):
        distributed_skim.row_blocks(10, block_rows)
