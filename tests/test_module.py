"""Module surface: docstring, version, registered classes, class hierarchy, method names,
argument names and defaults, and the argument checks done by the bindings."""
import math
import re
import sys
from pathlib import Path

import pytest

import nodeweave

REGISTERED_CLASSES = [
    "ListInt",
    "ListListInt",
    "MapIntToDouble",
    "MapIntToListInt",
    "Graph",
    "dis_and_path",
    "CGraph",
    "GraphAlgorithms",
]

_CG = "self: nodeweave.CGraph"
CGRAPH_SIGNATURES = {
    "get_graph_info": f"get_graph_info({_CG}) -> dict",
    "get_node_info": f"get_node_info({_CG}, id: object) -> dict",
    "get_link_info": f"get_link_info({_CG}, start_node: object, end_node: object) -> dict",
    "add_edge": (
        f"add_edge({_CG}, start_node: object, end_node: object, "
        "attribute_dict: dict = {}) -> None"
    ),
    "add_edges": f"add_edges({_CG}, edges: list) -> None",
    "remove_edge": f"remove_edge({_CG}, start: object, end: object) -> None",
    "remove_edges": f"remove_edges({_CG}, edges: list) -> None",
    "set_centroid": f"set_centroid({_CG}, node: int) -> None",
    "set_centroids": f"set_centroids({_CG}, nodes: list[int]) -> None",
}

_GA = "self: nodeweave.GraphAlgorithms"
_QUERY_TAIL = (
    "method: object = 'Dijkstra', target: object = -1, "
    "cut_off: object = inf, weight_name: object = ''"
)
_BATCH_TAIL = _QUERY_TAIL + ", num_thread: object = 1"
_EXPORT_TAIL = (
    "method: object = 'Dijkstra', cut_off: object = inf, "
    "weight_name: object = '', num_thread: object = 1"
)
_PATHS = "nodeweave.MapIntToListInt"
_RECORD = "nodeweave.dis_and_path"


def _query(name, first, result):
    return name, f"{name}({_GA}, {first}: object, {_QUERY_TAIL}) -> {result}"


def _batch(name, result):
    return name, f"{name}({_GA}, start_nodes: object, {_BATCH_TAIL}) -> {result}"


def _export(name, result):
    return name, f"{name}({_GA}, starts: object, ends: object, {_EXPORT_TAIL}) -> {result}"


SEARCH_SIGNATURES = dict(
    [
        _query("multi_source_cost", "start_nodes", "dict[int, float]"),
        _query("multi_source_path", "start_nodes", _PATHS),
        _query("multi_source_all", "start_nodes", _RECORD),
        _query("single_source_cost", "start", "dict[int, float]"),
        _query("single_source_path", "start", _PATHS),
        _query("single_source_all", "start", _RECORD),
        _batch("multi_single_source_cost", "list[dict[int, float]]"),
        _batch("test", "list[dict[int, float]]"),
        _batch("multi_single_source_path", f"list[{_PATHS}]"),
        _batch("multi_single_source_all", f"list[{_RECORD}]"),
        _batch("multi_multi_source_cost", "list[dict[int, float]]"),
        _batch("multi_multi_source_path", f"list[{_PATHS}]"),
        _batch("multi_multi_source_all", f"list[{_RECORD}]"),
        _export("cost_matrix_to_numpy", "numpy.ndarray[numpy.float64]"),
        _export("path_list_to_numpy", "dict"),
        (
            "shortest_simple_paths",
            f"shortest_simple_paths({_GA}, start: object, end: object, "
            "weight_name: object = '') -> list[list[int]]",
        ),
    ]
)


# Methods beyond the original API carry a docstring (numpydoc sections) after the signature.
WORKFLOW_SIGNATURES = {
    "field_skim_to_numpy": (
        f"field_skim_to_numpy({_GA}, starts: object, ends: object, fields: object, "
        f"{_EXPORT_TAIL}) -> tuple"
    ),
    "all_or_nothing_load": (
        f"all_or_nothing_load({_GA}, starts: object, ends: object, demand: object, "
        "weight_name: object = '', num_thread: object = 1, method: object = 'Dijkstra') -> dict"
    ),
}


def first_doc_line(func):
    return func.__doc__.splitlines()[0]


# 1 -(w=1)-> 2 -(w=1)-> 3,  1 -(w=5)-> 4 -(w=1)-> 5
QUERY_EDGES = [
    (1, 2, {"w": 1.0}),
    (2, 3, {"w": 1.0}),
    (1, 4, {"w": 5.0}),
    (4, 5, {"w": 1.0}),
]
FULL_COSTS = {1: 0.0, 2: 1.0, 3: 2.0, 4: 5.0, 5: 6.0}


def project_version():
    """The version written in pyproject.toml, read without the module."""
    text = (Path(__file__).resolve().parents[1] / "pyproject.toml").read_text(encoding="utf-8")
    if sys.version_info >= (3, 11):
        import tomllib
        return tomllib.loads(text)["project"]["version"]
    project = text.split("[project]", 1)[1].split("\n[", 1)[0]
    return re.search(r'^version\s*=\s*"([^"]+)"', project, flags=re.MULTILINE).group(1)


class TestModuleObject:
    def test_docstring(self):
        assert nodeweave.__doc__ == "module using pybind11"

    def test_version_is_the_project_version(self):
        assert nodeweave.__version__ == project_version()

    @pytest.mark.parametrize("name", REGISTERED_CLASSES)
    def test_class_is_registered(self, name):
        cls = getattr(nodeweave, name)
        assert isinstance(cls, type)
        assert cls.__name__ == name
        assert cls.__module__ == "nodeweave"


class TestClassHierarchy:
    def test_graph_algorithms_derives_from_cgraph(self):
        assert nodeweave.GraphAlgorithms.__bases__ == (nodeweave.CGraph,)
        assert isinstance(nodeweave.GraphAlgorithms(), nodeweave.CGraph)

    def test_cgraph_has_only_the_binding_base(self):
        (base,) = nodeweave.CGraph.__bases__
        assert base.__name__ == "pybind11_object"
        assert not issubclass(nodeweave.CGraph, nodeweave.GraphAlgorithms)

    @pytest.mark.parametrize("cls_name", ["CGraph", "GraphAlgorithms"])
    def test_new_object_is_empty(self, cls_name):
        graph = getattr(nodeweave, cls_name)()
        assert graph.get_graph_info() == {"number_of_node": 0, "number_of_link": 0}

    @pytest.mark.parametrize("cls_name", ["CGraph", "GraphAlgorithms"])
    def test_constructor_takes_no_arguments(self, cls_name):
        cls = getattr(nodeweave, cls_name)
        with pytest.raises(TypeError):
            cls(1)
        assert first_doc_line(cls.__init__) == f"__init__(self: nodeweave.{cls_name}) -> None"

    def test_graph_objects_share_nothing(self):
        first, second = nodeweave.CGraph(), nodeweave.CGraph()
        first.add_edge(1, 2, {"w": 1.0})
        second.add_edge(1, 2, {"w": 2.0})
        first.set_centroid(1)
        assert first.get_link_info(1, 2) == {"error": "No edge between 1 and 2"}
        assert second.get_link_info(1, 2) == {"w": 2.0}
        second.remove_edge(1, 2)
        assert first.get_graph_info() == {"number_of_node": 2, "number_of_link": 1}
        assert second.get_graph_info() == {"number_of_node": 2, "number_of_link": 0}


class TestMethodTables:
    @pytest.mark.parametrize("name", list(CGRAPH_SIGNATURES))
    def test_store_method_is_defined_once_on_cgraph(self, name):
        assert name in vars(nodeweave.CGraph)
        # GraphAlgorithms inherits the store operations, it redefines none.
        assert name not in vars(nodeweave.GraphAlgorithms)
        assert getattr(nodeweave.GraphAlgorithms, name) is getattr(nodeweave.CGraph, name)

    @pytest.mark.parametrize("name", list(SEARCH_SIGNATURES))
    def test_search_method_exists_only_on_graph_algorithms(self, name):
        assert name in vars(nodeweave.GraphAlgorithms)
        assert not hasattr(nodeweave.CGraph, name)
        assert not hasattr(nodeweave.CGraph(), name)

    @pytest.mark.parametrize("name, expected", list(CGRAPH_SIGNATURES.items()))
    def test_store_method_signature(self, name, expected):
        method = getattr(nodeweave.CGraph, name)
        assert first_doc_line(method) == expected
        # no docstring of its own after the signature line
        assert method.__doc__.strip() == expected

    @pytest.mark.parametrize("name, expected", list(SEARCH_SIGNATURES.items()))
    def test_search_method_signature(self, name, expected):
        method = getattr(nodeweave.GraphAlgorithms, name)
        assert first_doc_line(method) == expected
        assert method.__doc__.strip() == expected


    @pytest.mark.parametrize("name, expected", list(WORKFLOW_SIGNATURES.items()))
    def test_workflow_method_signature_and_docstring(self, name, expected):
        assert name in vars(nodeweave.GraphAlgorithms) and not hasattr(nodeweave.CGraph, name)
        method = getattr(nodeweave.GraphAlgorithms, name)
        assert first_doc_line(method) == expected
        doc = method.__doc__
        for section in ("Parameters\n----------", "Returns\n-------", "Raises\n------"):
            assert section in doc


class TestKeywordArguments:
    def test_store_methods_accept_their_keyword_names(self):
        graph = nodeweave.CGraph()
        graph.add_edge(start_node=1, end_node=2, attribute_dict={"w": 2.0})
        graph.add_edges(edges=[(2, 3), (3, 4)])
        graph.remove_edge(start=3, end=4)
        graph.remove_edges(edges=[(2, 3)])
        graph.set_centroids(nodes=[3])
        graph.set_centroid(node=4)
        assert graph.get_graph_info() == {"number_of_node": 4, "number_of_link": 1}
        assert graph.get_node_info(id=1) == {"out_degree": 1}
        assert graph.get_link_info(start_node=1, end_node=2) == {"w": 2.0}

    @pytest.mark.parametrize(
        "name, args, kwargs",
        [
            ("add_edge", (1, 2), {"attributes": {}}),
            ("remove_edge", (), {"start_node": 1, "end_node": 2}),
            ("get_node_info", (), {"node": 1}),
            ("get_link_info", (), {"start": 1, "end": 2}),
            ("set_centroid", (), {"nodes": 1}),
            ("set_centroids", (), {"node": [1]}),
            ("add_edges", (), {"edge": [(1, 2)]}),
        ],
    )
    def test_unknown_keyword_is_refused(self, make_graph, channels, name, args, kwargs):
        graph = make_graph([(1, 2, {"w": 2.0})], cls=nodeweave.CGraph)
        with channels() as out:
            with pytest.raises(TypeError):
                getattr(graph, name)(*args, **kwargs)
        assert out.python == out.native == ""
        assert graph.get_graph_info() == {"number_of_node": 2, "number_of_link": 1}
        assert graph.get_link_info(1, 2) == {"w": 2.0}

    def test_single_source_cost_keyword_call_uses_defaults(self, make_graph):
        graph = make_graph(QUERY_EDGES)
        assert graph.single_source_cost(start=1, weight_name="w") == FULL_COSTS
        assert graph.single_source_cost(1, "Dijkstra", -1, math.inf, "w") == FULL_COSTS

    @pytest.mark.parametrize(
        "args, expected",
        [
            (([1], "Dijkstra", -1, math.inf, "w"), FULL_COSTS),
            # third argument: stop node
            (([1], "Dijkstra", 2, math.inf, "w"), {1: 0.0, 2: 1.0, 4: 5.0}),
            # fourth argument: cost limit for expansion
            (([1], "Dijkstra", -1, 1.0, "w"), {1: 0.0, 2: 1.0, 3: 2.0, 4: 5.0}),
            # fifth argument: weight attribute ("" counts links)
            (([1], "Dijkstra", -1, math.inf, ""), {1: 0.0, 2: 1.0, 3: 2.0, 4: 1.0, 5: 2.0}),
            # second argument: method name
            (([1], "dijkstra", -1, math.inf, "w"), {}),
        ],
    )
    @pytest.mark.filterwarnings("ignore:method .* runs no search:RuntimeWarning")  # another method, on purpose
    def test_multi_source_cost_positional_order(self, make_graph, args, expected):
        graph = make_graph(QUERY_EDGES)
        assert graph.multi_source_cost(*args) == expected

    def test_multi_source_cost_keywords(self, make_graph):
        graph = make_graph(QUERY_EDGES)
        assert graph.multi_source_cost(start_nodes=[1], cut_off=1.0, weight_name="w") == {
            1: 0.0,
            2: 1.0,
            3: 2.0,
            4: 5.0,
        }
        assert graph.multi_source_cost([1], target=2, weight_name="w") == {1: 0.0, 2: 1.0, 4: 5.0}

    def test_batch_keywords(self, make_graph):
        graph = make_graph(QUERY_EDGES)
        result = graph.multi_single_source_cost(start_nodes=[1, 4], weight_name="w", num_thread=2)
        assert result == [FULL_COSTS, {4: 0.0, 5: 1.0}]

    def test_shortest_simple_paths_keywords(self, make_graph):
        graph = make_graph([(1, 2, {"w": 1.0}), (2, 3, {"w": 1.0})])
        assert graph.shortest_simple_paths(start=1, end=3, weight_name="w") == [[1, 2, 3]]


class TestBindingArgumentChecks:
    """Typed arguments are checked before the method body runs."""

    @pytest.mark.parametrize(
        "name, args",
        [
            ("set_centroid", ("1",)),
            ("set_centroid", (1.0,)),
            ("set_centroid", (None,)),
            ("set_centroid", (2**31,)),
            ("set_centroid", ([1],)),
            ("set_centroids", ("12",)),
            ("set_centroids", (b"\x01\x02",)),
            ("set_centroids", ([1, 2.5],)),
            ("set_centroids", (1,)),
            ("set_centroids", ([2**31],)),
            ("add_edge", (3, 4, [("w", 1.0)])),
            ("add_edge", (3, 4, None)),
            ("add_edges", (((3, 4),),)),
            ("add_edges", (None,)),
            ("add_edges", ({3: 4},)),
            ("remove_edges", (((1, 2),),)),
            ("remove_edges", ({1: 2},)),
            # wrong number of arguments
            ("get_graph_info", (1,)),
            ("get_node_info", ()),
            ("get_link_info", (1,)),
            ("add_edge", (3,)),
            ("remove_edge", (1, 2, 3)),
            ("set_centroids", ()),
        ],
    )
    def test_type_error_before_body(self, make_graph, channels, name, args):
        graph = make_graph([(1, 2, {"w": 2.0})], cls=nodeweave.CGraph)
        with channels() as out:
            with pytest.raises(TypeError):
                getattr(graph, name)(*args)
        assert out.python == out.native == ""
        assert graph.get_graph_info() == {"number_of_node": 2, "number_of_link": 1}
        assert graph.get_link_info(1, 2) == {"w": 2.0}

    @pytest.mark.parametrize("nodes", [(1, 2), range(1, 3)], ids=["tuple", "range"])
    def test_set_centroids_accepts_any_int_sequence(self, make_graph, channels, nodes):
        graph = make_graph([(1, 2), (2, 3)], cls=nodeweave.CGraph)
        graph.set_centroids(nodes)
        assert graph.get_node_info(2) == {"out_degree": 0}
        assert graph.get_link_info(1, 2) == {"error": "No edge between 1 and 2"}
        with channels() as out:
            graph.set_centroids([1, 2])
        assert out.python == (
            "Warning: Node 1 is already a centroid\nWarning: Node 2 is already a centroid\n"
        )

    def test_body_conversion_failure_is_runtime_error(self):
        graph = nodeweave.CGraph()
        with pytest.raises(RuntimeError, match=r"^Unable to cast Python instance of type "):
            graph.add_edge("1", 2)
        assert graph.get_graph_info() == {"number_of_node": 0, "number_of_link": 0}
