"""Iterating the bound containers (ListInt, ListListInt, MapIntToDouble, the path map
MapIntToListInt and the key, value and item views of the maps) while the loop changes them.

A loop that changes the size of the container it iterates (or, for a map, removes a key
still to come) gets RuntimeError at its next step, as a loop over a Python dict does;
assigning to an existing index or key is allowed and the loop sees the new value, as with a
list or a dict. Either way the container ends up exactly as the change left it. These
iterators once held C++ iterators into the container, which the change freed: the loop read
freed memory and could kill the interpreter, so the table of cases runs in a child
interpreter.
"""
import gc
import json
import sys

import numpy as np
import pytest

import nodeweave
from child import describe, run_python

# ---- containers -------------------------------------------------------------------------


def list_int():
    return nodeweave.ListInt(range(10, 20))


def list_list_int():
    rows = nodeweave.ListListInt()
    for i in range(8):
        rows.append(list(range(i)))
    return rows


def map_int_to_double():
    costs = nodeweave.MapIntToDouble()
    for i in range(8):
        costs[i] = i / 2
    return costs


def chain_graph():
    graph = nodeweave.GraphAlgorithms()
    graph.add_edges([(i, i + 1) for i in range(7)])
    return graph


def path_map():
    return chain_graph().single_source_path(0)


def record_paths():
    return chain_graph().single_source_all(0).paths  # the record's own map


CONTAINERS = {  # name: (factory, kind, type name in messages, a value to store)
    "ListInt": (list_int, "list", "ListInt", 7),
    "ListListInt": (list_list_int, "list", "ListListInt", [7, 7]),
    "MapIntToDouble": (map_int_to_double, "map", "MapIntToDouble", 7.5),
    "MapIntToListInt": (path_map, "map", "MapIntToListInt", [7, 7]),
    "dis_and_path.paths": (record_paths, "map", "MapIntToListInt", [7, 7]),
}
NEW_KEYS = range(1000, 1200)


def contents(container, kind):
    """Entries as plain data, read by index or key lookup, never by iterating."""
    if kind == "list":
        return [container[i] for i in range(len(container))]
    return sorted((k, container[k]) for k in [*range(-10, 20), *NEW_KEYS] if k in container)


# ---- changes made at the first step of a loop ----------------------------------------------
# change(container, keys in loop order, a value); the plain list or dict model takes the same.

CHANGES = [  # id, container kind, change, error message ending (None: the loop goes on)
    ("append", "list", lambda c, order, v: c.append(v), "changed size during iteration"),
    ("extend-by-itself", "list", lambda c, order, v: c.extend(list(c) if isinstance(c, list) else c),
     "changed size during iteration"),
    ("insert-front", "list", lambda c, order, v: c.insert(0, v), "changed size during iteration"),
    ("pop-last", "list", lambda c, order, v: c.pop(), "changed size during iteration"),
    ("delete-slice", "list", lambda c, order, v: c.__delitem__(slice(None, None, 2)),
     "changed size during iteration"),
    ("clear", "list", lambda c, order, v: c.clear(), "changed size during iteration"),
    ("assign-last-index", "list", lambda c, order, v: c.__setitem__(len(c) - 1, v), None),
    ("set-new-key", "map", lambda c, order, v: c.__setitem__(1000, v), "changed size during iteration"),
    ("set-many-new-keys", "map",  # enough to rehash the table
     lambda c, order, v: [c.__setitem__(k, v) for k in NEW_KEYS], "changed size during iteration"),
    ("delete-current-key", "map", lambda c, order, v: c.__delitem__(order[0]), "changed size during iteration"),
    ("delete-last-key-to-come", "map", lambda c, order, v: c.__delitem__(order[-1]),
     "changed size during iteration"),
    ("swap-last-key-to-come", "map",  # the same size, but a key still to come is gone
     lambda c, order, v: (c.__delitem__(order[-1]), c.__setitem__(1000, v)), "changed its keys during iteration"),
    ("assign-last-key-to-come", "map", lambda c, order, v: c.__setitem__(order[-1], v), None),
]
LOOPS = {"list": ["iter"], "map": ["iter", "keys", "values", "items"]}

CASES = [(name, loop, change) for name, (_, kind, _, _) in CONTAINERS.items() for loop in LOOPS[kind]
         for change, change_kind, _, _ in CHANGES if change_kind == kind]
CASE_IDS = ["-".join(case) for case in CASES]


def loop_over(container, loop):
    return container if loop == "iter" else getattr(container, loop)()


def plain(item):
    return list(item) if isinstance(item, (list, tuple)) else item


def run_case(name, loop, change_id):
    """Loop over a new container, making the change at the first step; return what the
    loop saw, the error text if any, and the container's entries afterwards."""
    factory, kind, _, value = CONTAINERS[name]
    change = next(c for c in CHANGES if c[0] == change_id)[2]
    container = factory()
    order = list(iter(container)) if kind == "map" else None  # the loop below takes this order
    seen, error = [], None
    try:
        for step, item in enumerate(loop_over(container, loop)):
            seen.append(plain(item))
            if step == 0:
                change(container, order, value)
    except RuntimeError as exc:
        error = str(exc)
    return {"seen": seen, "error": error, "contents": contents(container, kind)}


def model_case(name, loop, change_id):
    """The same loop over the plain Python model (a list, or a dict in the map's order)."""
    factory, kind, _, value = CONTAINERS[name]
    change = next(c for c in CHANGES if c[0] == change_id)[2]
    container = factory()
    order = list(iter(container)) if kind == "map" else None
    model = contents(container, kind) if kind == "list" else {k: container[k] for k in order}
    seen = []
    try:
        for step, item in enumerate(loop_over(model, loop)):
            seen.append(plain(item))
            if step == 0:
                change(model, order, value)
    except RuntimeError:
        pass
    entries = model if kind == "list" else sorted(model.items())
    return {"seen": seen, "contents": entries}


def child_main(case_ids):
    for case_id in case_ids:
        print("running", case_id, flush=True)  # names the case that killed the child, if one does
        print(json.dumps({case_id: run_case(*CASES[CASE_IDS.index(case_id)])}), flush=True)


@pytest.fixture(scope="module")
def outcomes():
    child = run_python("import sys, test_container_iteration as t; t.child_main(sys.argv[1:])", *CASE_IDS)
    assert child.returncode == 0, describe(child)
    found = {}
    for line in child.stdout.splitlines():
        if line.startswith("{"):
            found.update(json.loads(line))
    return found


def as_json(value):
    return json.loads(json.dumps(value))


@pytest.mark.parametrize("name, loop, change_id", CASES, ids=CASE_IDS)
def test_changing_a_container_while_iterating_it(outcomes, name, loop, change_id):
    got = outcomes["-".join((name, loop, change_id))]
    _, kind, type_name, _ = CONTAINERS[name]
    ending = next(c for c in CHANGES if c[0] == change_id)[3]
    model = as_json(model_case(name, loop, change_id))
    if ending is None:
        assert got["error"] is None
        # the loop went on and saw the assigned value, as a loop over a list or dict does
        assert got["seen"] == model["seen"]
    else:
        assert got["error"] == f"{type_name} {ending}"
        # a size change stops the loop right after the step that made it; a lost key, when
        # the loop comes to it (the last key here)
        steps = len(CONTAINERS[name][0]()) - 1 if change_id == "swap-last-key-to-come" else 1
        assert got["seen"] == model["seen"][:steps]
    assert got["contents"] == model["contents"]


# ---- in-process checks --------------------------------------------------------------------


@pytest.mark.parametrize("name", list(CONTAINERS))
def test_iteration_without_changes_matches_the_plain_container(name):
    factory, kind, _, _ = CONTAINERS[name]
    container = factory()
    entries = contents(container, kind)
    if kind == "list":
        assert [plain(x) for x in container] == entries
        return
    assert sorted(container) == [k for k, _ in entries]
    assert sorted(container.keys()) == [k for k, _ in entries]
    assert sorted(map(plain, container.values())) == sorted(v for _, v in entries)
    assert sorted((k, plain(v)) for k, v in container.items()) == entries
    # the views of one map walk it in the same order
    assert list(container) == list(container.keys()) == [k for k, _ in container.items()]
    assert [plain(v) for v in container.values()] == [plain(v) for _, v in container.items()]


@pytest.mark.parametrize("name", list(CONTAINERS))
def test_exhausted_iterator_stays_exhausted_after_a_change(name):
    factory, kind, _, value = CONTAINERS[name]
    container = factory()
    iterator = iter(container)
    assert len(list(iterator)) == len(container)
    if kind == "list":
        container.append(value)
    else:
        container[1000] = value
    with pytest.raises(StopIteration):
        next(iterator)


@pytest.mark.parametrize("name", list(CONTAINERS))
def test_iterator_keeps_its_container_alive(name):
    factory, kind, _, _ = CONTAINERS[name]
    container = factory()
    expected = [k for k, _ in contents(container, kind)] if kind == "map" else contents(container, kind)
    iterator = iter(container) if kind == "list" else iter(container.keys())
    del container
    gc.collect()
    assert sorted(map(plain, iterator)) == sorted(expected)


@pytest.mark.parametrize("cls, good, bad", [
    ("ListInt", 5, "x"),
    ("ListListInt", [5, 6], [1, "x"]),
])
def test_extend_from_a_generator_that_changes_the_list(cls, good, bad):
    """extend() converts every item before it changes the list: a generator that empties
    the list and then yields an item that does not convert leaves the list as the generator
    left it. The list was once cut back to its old length, past its end, which aborted the
    interpreter."""
    child = run_python(f"""
        import nodeweave
        values = nodeweave.{cls}()
        for _ in range(4):
            values.append({good!r})
        def items():
            yield {good!r}
            values.clear()
            yield {bad!r}
        try:
            values.extend(items())
        except RuntimeError:
            print("RuntimeError", len(values))
        values.extend(iter([{good!r}, {good!r}]))
        print([list(x) if isinstance(x, list) else x for x in values])
    """)
    assert child.returncode == 0, describe(child)
    assert child.stdout.split("\n")[:2] == ["RuntimeError 0", repr([good, good])]


@pytest.mark.parametrize("cls, item", [(nodeweave.ListInt, 3), (nodeweave.ListListInt, [3])],
                         ids=["ListInt", "ListListInt"])
def test_extend_by_itself_doubles_the_list(cls, item):
    values = cls()
    for k in range(5):
        values.append(item if k % 2 else (item + [k] if isinstance(item, list) else k))
    before = [plain(x) for x in values]
    values.extend(values)
    assert [plain(x) for x in values] == before + before


if __name__ == "__main__":
    child_main(sys.argv[1:])


# ---- the array calls give plain Python and NumPy objects --------------------------------------
# Their results hold no bound container, so no loop over them can reach a C++ iterator.


def zone_graph():
    graph = nodeweave.GraphAlgorithms()
    graph.add_edges_from_numpy(np.array([1, 10, 2, 11, 10, 11]), np.array([10, 1, 11, 2, 11, 10]),
                               {"time": np.array([1.0, 1.0, 1.0, 1.0, 4.0, 4.0])})
    graph.set_centroids([1, 2])
    return graph


ARRAY_CALLS = [  # id, call
    ("link_table_to_numpy", lambda g: g.link_table_to_numpy(["time"])),
    ("single_source_cost_to_numpy", lambda g: g.single_source_cost_to_numpy(10, weight_name="time")),
    ("pair_costs_to_numpy", lambda g: g.pair_costs_to_numpy([1, 2], [2, 1], weight_name="time")),
    ("field_skim_to_numpy", lambda g: g.field_skim_to_numpy([1, 2], [1, 2], ["time"], weight_name="time")),
    ("all_or_nothing_load", lambda g: g.all_or_nothing_load([1, 2], [1, 2], np.ones((2, 2)), weight_name="time")),
    ("path_list_to_numpy", lambda g: g.path_list_to_numpy([1, 2], [1, 2], weight_name="time")),
]


def bound_containers_in(value):
    if isinstance(value, dict):
        return [b for k, v in value.items() for b in bound_containers_in(k) + bound_containers_in(v)]
    if isinstance(value, (list, tuple)):
        return [b for v in value for b in bound_containers_in(v)]
    if isinstance(value, (np.ndarray, float, int, bool, str, np.generic)):
        return []
    return [type(value).__name__]


@pytest.mark.parametrize("call", [c[1] for c in ARRAY_CALLS], ids=[c[0] for c in ARRAY_CALLS])
def test_array_call_results_hold_no_bound_container(call):
    result = call(zone_graph())
    assert type(result) in (dict, list, tuple, np.ndarray)
    assert bound_containers_in(result) == []
