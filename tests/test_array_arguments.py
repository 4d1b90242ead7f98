"""NumPy arrays as arguments of every method: node ids must be integer arrays, and a masked
array is refused wherever its mask would mean nothing (only the attribute values of
add_edges_from_numpy and set_link_values read a mask; see test_link_arrays.py). Every
refusal is a TypeError naming the argument, raised before anything changes."""
import re

import numpy as np
import pytest

import nodeweave
from reference import CAST_PREFIX

BPR = {"w": 1.0, "free_flow_time": 1.0, "capacity": 10.0, "b": 0.15, "power": 4.0}


def graph():
    g = nodeweave.GraphAlgorithms()
    g.add_edges([(1, 2, dict(BPR)), (2, 1, dict(BPR)), (2, 3, dict(BPR))])
    return g


def ids():
    return np.array([1, 2])


def demand():
    return np.ones((2, 2))


# Where a method takes node ids: (call with `x` in that place, the argument's name, the
# method's family: "numpy" words its errors "name must be ...", the others "argument 'name':").
ID_ARGUMENTS = {
    "pair_costs_to_numpy-starts": (lambda g, x: g.pair_costs_to_numpy(x, ids()), "starts", "numpy"),
    "pair_costs_to_numpy-ends": (lambda g, x: g.pair_costs_to_numpy(ids(), x), "ends", "numpy"),
    "add_edges_from_numpy-start": (lambda g, x: g.add_edges_from_numpy(x, ids()), "start", "numpy"),
    "add_edges_from_numpy-end": (lambda g, x: g.add_edges_from_numpy(ids(), x), "end", "numpy"),
    "set_link_values-start": (lambda g, x: g.set_link_values("w", [5.0, 5.0], x, np.array([2, 1])), "start", "numpy"),
    "set_link_values-end": (lambda g, x: g.set_link_values("w", [5.0, 5.0], ids(), x), "end", "numpy"),
    "cost_matrix_to_numpy-starts": (lambda g, x: g.cost_matrix_to_numpy(x, ids()), "starts", "original"),
    "cost_matrix_to_numpy-ends": (lambda g, x: g.cost_matrix_to_numpy(ids(), x, "CH"), "ends", "original"),
    "path_list_to_numpy-starts": (lambda g, x: g.path_list_to_numpy(x, ids()), "starts", "original"),
    "path_list_to_numpy-ends": (lambda g, x: g.path_list_to_numpy(ids(), x), "ends", "original"),
    "multi_source_cost-start_nodes": (lambda g, x: g.multi_source_cost(x), "start_nodes", "original"),
    "multi_single_source_path-start_nodes": (lambda g, x: g.multi_single_source_path(x), "start_nodes", "original"),
    "field_skim_to_numpy-starts": (lambda g, x: g.field_skim_to_numpy(x, ids(), ["w"]), "starts", "modelling"),
    "field_skim_to_numpy-ends": (lambda g, x: g.field_skim_to_numpy(ids(), x, ["w"]), "ends", "modelling"),
    "all_or_nothing_load-starts": (lambda g, x: g.all_or_nothing_load(x, ids(), demand()), "starts", "modelling"),
    "all_or_nothing_load-ends": (lambda g, x: g.all_or_nothing_load(ids(), x, demand()), "ends", "modelling"),
    "traffic_assignment-zones": (lambda g, x: g.traffic_assignment(x, demand()), "zones", "modelling"),
}

OTHER_DTYPES = [  # id, an id array of that dtype (values that would pass as ids 1 and 2)
    ("float32", lambda: np.array([1.0, 2.0], dtype=np.float32)),
    ("float16", lambda: np.array([1.0, 2.0], dtype=np.float16)),
    ("float64", lambda: np.array([1.0, 2.0])),
    ("bool", lambda: np.array([True, True])),
    ("str", lambda: np.array(["1", "2"])),
    ("object-of-str", lambda: np.array(["1", "2"], dtype=object)),
    ("object-of-int", lambda: np.array([1, 2], dtype=object)),
]


def outcome(call, value):
    """(exception, message) of a call on a fresh graph, and whether the graph kept its links."""
    g = graph()
    before = g.link_table_to_numpy(["w"])
    try:
        call(g, value)
    except Exception as exc:  # noqa: BLE001 - the type is what is checked
        raised = (type(exc), str(exc))
    else:
        raised = (None, "")
    after = g.link_table_to_numpy(["w"])
    kept = all(np.array_equal(a, b) for a, b in zip(before[:2], after[:2])) and \
        np.array_equal(before[2]["w"], after[2]["w"])
    return raised, kept


@pytest.mark.parametrize("make", [c[1] for c in OTHER_DTYPES], ids=[c[0] for c in OTHER_DTYPES])
def test_id_arrays_of_another_dtype_get_one_type_error_from_every_method(make):
    """Some methods truncated float32 ids or read True as node 1, others refused them with
    another error; now each names the argument and the dtype. A float64 array keeps the
    documented cast error of the original methods."""
    dtype = str(make().dtype)
    wrong = {}
    for label, (call, name, family) in ID_ARGUMENTS.items():
        (exc, message), kept = outcome(call, make())
        if family == "original" and dtype == "float64":
            expected = (RuntimeError, CAST_PREFIX + "<class 'numpy.ndarray'>")
        elif family == "numpy":
            expected = (TypeError, "%s must be an array of integer node ids, got dtype %s" % (name, dtype))
        else:
            expected = (TypeError, "argument '%s': an array of integer node ids is needed, not dtype %s"
                        % (name, dtype))
        if exc is not expected[0] or not message.startswith(expected[1]) or not kept:
            wrong[label] = (exc, message, kept)
    assert wrong == {}


MASKED = [  # id, call with a masked array in one argument, the argument's name, family
    (label, call, name, family) for label, (call, name, family) in ID_ARGUMENTS.items()
] + [
    ("multi_multi_source_cost-start_nodes", lambda g, x: g.multi_multi_source_cost(x.reshape(-1, 1)),
     "start_nodes", "original"),
    ("all_or_nothing_load-demand", lambda g, x: g.all_or_nothing_load(ids(), ids(), x.reshape(2, 1) * [1, 1]),
     "demand", "modelling"),
    ("traffic_assignment-demand", lambda g, x: g.traffic_assignment(ids(), x.reshape(2, 1) * [1, 1]),
     "demand", "modelling"),
    ("pair_costs_to_numpy-out", lambda g, x: g.pair_costs_to_numpy(ids(), ids(), out=x.astype(float)), "out", "numpy"),
    ("single_source_cost_to_numpy-out",
     lambda g, x: g.single_source_cost_to_numpy(1, out=np.ma.concatenate([x, x[:1]]).astype(float)), "out", "numpy"),
]


@pytest.mark.parametrize("call,name,family", [c[1:] for c in MASKED], ids=[c[0] for c in MASKED])
@pytest.mark.parametrize("mask", [[False, True], [False, False]], ids=["one-masked", "none-masked"])
def test_masked_arrays_are_refused_where_a_mask_means_nothing(call, name, family, mask):
    """The mask was ignored (masked ids and demand used as they were, results written under a
    mask) or the array was refused as an unknown kind; now a TypeError says so."""
    (exc, message), kept = outcome(call, np.ma.array([1, 3], mask=mask))
    if family == "numpy":
        expected = "%s must not be a masked array (fill or compress the mask first)" % name
    else:
        expected = "argument '%s': masked arrays are not accepted (fill or compress the mask first)" % name
    assert (exc, message, kept) == (TypeError, expected, True)


def test_masked_ids_in_a_list_of_groups_are_refused():
    g = graph()
    with pytest.raises(TypeError, match=re.escape("argument 'start_nodes[1]': masked arrays are not accepted")):
        g.multi_multi_source_cost([ids(), np.ma.array([2, 3], mask=[True, False])])
    with pytest.raises(TypeError, match=re.escape("argument 'start_nodes[0]': an array of integer node ids is "
                                                  "needed, not dtype float32")):
        g.multi_multi_source_cost([np.array([2.0], dtype=np.float32)])
