"""Inputs that are large along one axis: many attribute names on one link, many unknown start
ids, many requested names. Each path must stay linear in that size (the doubling checks are in
bench/input_scaling.py); these tests check the answers for such inputs against plain Python."""
import pickle

import numpy as np
import pytest

import nodeweave
from child import SANITIZED

N = 2_000 if SANITIZED else 20_000  # large enough that a quadratic step would take minutes


def many_names(n, prefix="k"):
    return {f"{prefix}{i}": float(i % 97) for i in range(n)}


def test_link_with_many_attribute_names_keeps_every_one():
    attributes = many_names(N)
    attributes[b"k5"] = -1.0  # the text of an earlier key: the first one wins
    g = nodeweave.GraphAlgorithms()
    g.add_edge(1, 2, attributes)
    g.add_edges([(2, 3, many_names(N, "m")), (3, 4, {**many_names(N), "extra": 2.0})])
    assert g.get_link_info(1, 2) == many_names(N)
    assert g.get_link_info(2, 3) == many_names(N, "m")
    assert g.get_link_info(3, 4) == {**many_names(N), "extra": 2.0}
    assert g.single_source_cost(1, weight_name="k3") == {1: 0.0, 2: 3.0, 3: 4.0, 4: 7.0}


def test_state_with_many_names_per_link_round_trips():
    g = nodeweave.GraphAlgorithms()
    g.add_edge(1, 2, many_names(N))
    g.add_edge(2, 3, many_names(N // 2, "q"))
    restored = pickle.loads(pickle.dumps(g))
    assert restored.get_link_info(1, 2) == many_names(N)
    assert restored.get_link_info(2, 3) == many_names(N // 2, "q")


def test_state_with_a_name_repeated_in_one_link_is_refused():
    g = nodeweave.GraphAlgorithms()
    g.add_edge(1, 2, {"a": 1.0, "b": 2.0, "c": 3.0})
    state = bytearray(g.__getstate__())
    # The list of names of the link (0, 1, 2) becomes (0, 1, 0): the last id repeats the first.
    listed = (0).to_bytes(4, "little") + (1).to_bytes(4, "little") + (2).to_bytes(4, "little")
    at = bytes(state).index((3).to_bytes(4, "little") + listed)
    state[at + 12:at + 16] = (0).to_bytes(4, "little")
    with pytest.raises(ValueError, match="repeated attribute in a link"):
        nodeweave.GraphAlgorithms().__setstate__(bytes(state))


@pytest.mark.parametrize("kind", ["cost", "path", "all"])
def test_many_unknown_starts_each_reach_only_themselves(kind):
    g = nodeweave.GraphAlgorithms()
    g.add_edges([(0, 1), (1, 2)])
    unknown = list(range(10, 10 + N)) * 2 + [0]  # repeats count once
    result = getattr(g, f"multi_source_{kind}")(unknown)
    costs = {s: 0.0 for s in range(10, 10 + N)} | {0: 0.0, 1: 1.0, 2: 2.0}
    if kind == "cost":
        assert result == costs
    paths = result.paths if kind == "all" else result
    if kind != "cost":
        assert dict(paths) == {s: [s] for s in range(10, 10 + N)} | {0: [0], 1: [0, 1], 2: [0, 1, 2]}
    if kind == "all":
        assert dict(result.cost) == costs
    # A target among many unknown starts stops the search when it comes off the frontier: after
    # node 0 (a smaller id at the same cost) was expanded, before node 1 was.
    stopped = {s: 0.0 for s in range(10, 10 + N)} | {0: 0.0, 1: 1.0}
    assert g.multi_source_cost(unknown, target=10 + N // 2) == stopped


def test_many_requested_names_read_like_one_at_a_time():
    g = nodeweave.GraphAlgorithms()
    g.add_edges([(i, i + 1, {f"a{j}": float(i * j) for j in range(i % 5)}) for i in range(50)])
    names = [f"a{j}" for j in range(6)] * (N // 6)  # repeats kept
    _, _, values = g.link_table_to_numpy(names)
    start, _, _ = g.link_table_to_numpy()
    for j in range(6):
        expected = [float(i * j) if j < i % 5 else np.nan for i in start]
        np.testing.assert_array_equal(values[f"a{j}"], expected)
    carried = [f"a{j}" for j in range(4)] * (N // 4)  # a field no link carries is refused
    cost, skims = g.field_skim_to_numpy([0], [3, 49], carried)
    assert list(skims) == [f"a{j}" for j in range(4)]
    for j in range(4):
        along = [sum(float(i * j) for i in range(stop) if j < i % 5) for stop in (3, 49)]
        np.testing.assert_array_equal(skims[f"a{j}"][0], along)
