"""Python subclasses of the graph classes behave as subclasses of any Python class: their
own __init__ takes its own arguments, pickle and copy keep their attributes, the base
__init__ may be called on them, and the base __new__ makes any subclass instance.
"""
import copy
import pickle

import pytest

import nodeweave
from child import describe, run_python

CLASSES = [nodeweave.CGraph, nodeweave.GraphAlgorithms]
LINKS = [(1, 2, {"w": 2.5}), (2, 3, {"w": 1.0, "t": 4.0}), (3, 1, {})]


def store_state(graph):
    """The store's own bytes, without a subclass's attributes."""
    state = nodeweave.CGraph.__getstate__(graph)
    return state[0] if isinstance(state, tuple) else state


def observed(graph):
    """What the store shows: sizes, every link's attributes, the saved state."""
    return (graph.get_graph_info(), [graph.get_link_info(u, v) for u, v, _ in LINKS],
            store_state(graph))


def _define(base, kind):
    """A subclass of ``base`` of one kind, defined at module level so that pickle finds it."""
    namespace = {}
    if kind == "init-with-arguments":
        def __init__(self, name, *, links=()):
            super(cls, self).__init__()
            self.name = name
            self.add_edges(list(links))
        namespace["__init__"] = __init__
    elif kind == "init-without-super":
        def __init__(self, name):
            self.name = name
        namespace["__init__"] = __init__
    elif kind == "slots":
        namespace["__slots__"] = ("name", "unset")
    elif kind == "versioned":
        def __getstate__(self):
            return {"graph": super(cls, self).__getstate__(), "version": 3}

        def __setstate__(self, state):
            super(cls, self).__setstate__(state["graph"])
            self.version = state["version"]
        namespace.update(__getstate__=__getstate__, __setstate__=__setstate__)
    name = kind.title().replace("-", "") + base.__name__
    cls = type(name, (base,), namespace)
    cls.__module__ = __name__
    globals()[name] = cls
    return cls


KINDS = ["plain", "init-with-arguments", "init-without-super", "slots", "versioned"]
SUBCLASSES = {(base, kind): _define(base, kind) for base in CLASSES for kind in KINDS}


def subclass_of(base, kind):
    return SUBCLASSES[base, kind]


@pytest.fixture(params=CLASSES, ids=lambda c: c.__name__)
def base(request):
    return request.param


@pytest.mark.parametrize("kind", ["init-with-arguments", "init-without-super"])
def test_subclass_init_takes_its_own_arguments(base, kind):
    cls = subclass_of(base, kind)
    graph = cls("roads", links=LINKS) if kind == "init-with-arguments" else cls("roads")
    if kind == "init-without-super":
        graph.add_edges(LINKS)
    assert graph.name == "roads"
    assert isinstance(graph, base)
    reference = base()
    reference.add_edges(LINKS)
    assert graph.get_graph_info() == reference.get_graph_info()
    assert graph.__getstate__() == (reference.__getstate__(), {"name": "roads"})
    with pytest.raises(TypeError):
        cls()  # the subclass's own signature still applies


@pytest.mark.parametrize("args, kwargs", [((1,), {}), ((), {"x": 1}), ((None, None), {})],
                         ids=["positional", "keyword", "two"])
def test_base_classes_still_take_no_arguments(base, args, kwargs):
    with pytest.raises(TypeError):
        base(*args, **kwargs)


ROUND_TRIPS = {
    "pickle-2": lambda g: pickle.loads(pickle.dumps(g, protocol=2)),
    "pickle-5": lambda g: pickle.loads(pickle.dumps(g, protocol=5)),
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
}


@pytest.mark.parametrize("kind", ["plain", "init-with-arguments", "slots"])
@pytest.mark.parametrize("how", list(ROUND_TRIPS))
def test_pickle_and_copy_keep_subclass_attributes(base, kind, how):
    cls = subclass_of(base, kind)
    graph = cls("roads") if kind == "init-with-arguments" else cls()
    graph.add_edges(LINKS)
    graph.set_centroid(3)
    graph.name = "roads"
    if kind != "slots":
        graph.tags = ["a", "b"]
    twin = ROUND_TRIPS[how](graph)
    assert type(twin) is cls
    assert twin.name == "roads"
    assert observed(twin) == observed(graph)
    if kind == "slots":
        assert not hasattr(twin, "unset")
    else:
        assert twin.tags == ["a", "b"]
        assert (twin.tags is graph.tags) == (how == "copy")  # shallow copy shares attributes
    twin.add_edge(7, 8)  # the copy is a store of its own
    assert graph.get_graph_info() == {"number_of_node": 3, "number_of_link": 3}


def test_deepcopy_keeps_a_reference_to_the_instance_itself(base):
    cls = subclass_of(base, "plain")
    graph = cls()
    graph.add_edges(LINKS)
    graph.me = graph
    twin = copy.deepcopy(graph)
    assert twin.me is twin


def test_subclass_state_methods_may_extend_the_base_ones(base):
    graph = subclass_of(base, "versioned")()
    graph.add_edges(LINKS)
    graph.note = "kept"
    twin = pickle.loads(pickle.dumps(graph))
    assert (twin.version, twin.note) == (3, "kept")
    assert observed(twin) == observed(graph)


@pytest.mark.parametrize("state", [
    (b"NWGRAPH1", {}, {}), (b"NWGRAPH1", 5), (b"NWGRAPH1", (None, 5)), (b"NWGRAPH1", ({}, None, None)),
], ids=["three-parts", "attributes-not-a-dict", "slots-not-a-dict", "attributes-of-three"])
def test_malformed_attribute_state_is_a_type_error_and_changes_nothing(base, state):
    graph = subclass_of(base, "plain")()
    graph.add_edges(LINKS)
    before = observed(graph)
    with pytest.raises(TypeError):
        graph.__setstate__(state)
    assert observed(graph) == before
    assert vars(graph) == {}


def test_base_init_on_a_subclass_instance(base):
    """``CGraph.__init__(self)`` on a GraphAlgorithms instance once aborted the process
    ("type is not a pybind11 base"); it is a no-op for any instance of the class."""
    child = run_python("""
        import nodeweave
        class Zones(nodeweave.GraphAlgorithms):
            def __init__(self, zones):
                nodeweave.CGraph.__init__(self)
                nodeweave.GraphAlgorithms.__init__(self)
                self.add_edges([(z, z + 1) for z in zones])
        g = Zones([1, 2, 3])
        nodeweave.CGraph.__init__(g)  # again, on a graph with links: changes nothing
        print(g.get_graph_info(), g.single_source_cost(1))
        for call in (lambda: nodeweave.GraphAlgorithms.__init__(nodeweave.CGraph()),
                     lambda: nodeweave.CGraph.__init__(object()),
                     lambda: nodeweave.CGraph.__init__(g, 1)):
            try:
                call()
            except TypeError:
                print("TypeError")
    """)
    assert child.returncode == 0, describe(child)
    assert child.stdout.split("\n")[:4] == [
        "{'number_of_node': 4, 'number_of_link': 3} {1: 0.0, 2: 1.0, 3: 2.0, 4: 3.0}",
        "TypeError", "TypeError", "TypeError"]


def test_base_new_makes_any_subclass_instance():
    """``CGraph.__new__(GraphAlgorithms)`` once raised after a C++ exception unwound through
    the interpreter's own frames, leaking its recursion depth: after a few thousand calls
    every call failed with RecursionError. It makes a working instance of the subclass."""
    child = run_python("""
        import sys
        import nodeweave
        class Mine(nodeweave.GraphAlgorithms):
            pass
        for cls in [nodeweave.GraphAlgorithms, Mine] * 3000:
            g = nodeweave.CGraph.__new__(cls)
        g.add_edge(1, 2)
        print(type(g).__name__, g.single_source_cost(1))
        def depth(n):
            return 0 if n == 0 else 1 + depth(n - 1)
        print(depth(sys.getrecursionlimit() - 50))  # the interpreter's depth count is intact
        for bad in (int, nodeweave.ListInt, 3):
            try:
                nodeweave.CGraph.__new__(bad)
            except TypeError:
                print("TypeError")
        try:
            nodeweave.GraphAlgorithms.__new__(nodeweave.CGraph)
        except TypeError:
            print("TypeError")
    """)
    assert child.returncode == 0, describe(child)
    lines = child.stdout.split("\n")
    assert lines[0] == "Mine {1: 0.0, 2: 1.0}"
    assert lines[2:6] == ["TypeError"] * 4


def test_subclass_instances_answer_like_the_base_class():
    class Graph(nodeweave.GraphAlgorithms):
        def __init__(self, links):
            self.add_edges(links)

    graph, reference = Graph(LINKS), nodeweave.GraphAlgorithms()
    reference.add_edges(LINKS)
    for start in (1, 2, 3):
        assert graph.single_source_cost(start, weight_name="w") == reference.single_source_cost(start, weight_name="w")
    assert (graph.cost_matrix_to_numpy([1, 2], [3], weight_name="w").tolist()
            == reference.cost_matrix_to_numpy([1, 2], [3], weight_name="w").tolist())
