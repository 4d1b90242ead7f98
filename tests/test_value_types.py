"""Value classes that results travel in: the bound containers, Graph's helpers
and the dis_and_path record, with their text forms."""
import gc
import itertools

import pytest

from nodeweave import (
    Graph,
    ListInt,
    ListListInt,
    MapIntToDouble,
    MapIntToListInt,
    dis_and_path,
)


def map_text_variants(entries):
    """Every text a map with these entry texts may have, whatever its order."""
    return {"{" + ", ".join(p) + "}" for p in itertools.permutations(entries)}


class TestListInt:
    def test_empty(self):
        values = ListInt()
        assert len(values) == 0
        assert not values
        assert list(values) == []

    @pytest.mark.parametrize(
        "source", [[1, 2, 3], (1, 2, 3), range(1, 4), (i for i in (1, 2, 3))],
        ids=["list", "tuple", "range", "generator"],
    )
    def test_built_from_iterable(self, source):
        values = ListInt(source)
        assert len(values) == 3
        assert list(values) == [1, 2, 3]

    def test_container_operations(self):
        values = ListInt([4, -7])
        values.append(9)
        assert len(values) == 3
        assert values[0] == 4
        assert values[-1] == 9
        assert [v for v in values] == [4, -7, 9]
        assert -7 in values
        assert 5 not in values
        values[1] = 8
        assert list(values) == [4, 8, 9]
        # the instance keeps its own storage: a second one is independent
        other = ListInt([4, 8, 9])
        other.append(1)
        assert list(values) == [4, 8, 9]

    def test_repr_of_instance_lists_elements(self):
        assert "3, 5, 9" in repr(ListInt([3, 5, 9]))

    @pytest.mark.parametrize(
        "values, text",
        [([], "[]"), ([7], "[7]"), ([3, 5, 9], "[3, 5, 9]"), ([-3, 0, 12], "[-3, 0, 12]")],
    )
    def test_program_text_form(self, values, text):
        assert ListInt.__repr__(values) == text


class TestListListInt:
    def test_append_and_read_back(self):
        rows = ListListInt()
        assert len(rows) == 0
        rows.append([1, 2])
        rows.append([])
        assert len(rows) == 2
        assert list(rows[0]) == [1, 2]
        assert [list(r) for r in rows] == [[1, 2], []]

    def test_has_no_own_text_form(self):
        assert "__repr__" not in vars(ListListInt)
        assert repr(ListListInt()).startswith("<nodeweave.ListListInt object")


class TestMapIntToDouble:
    def test_container_operations(self):
        costs = MapIntToDouble()
        assert len(costs) == 0
        costs[3] = 2.5
        costs[-1] = 0.0
        assert len(costs) == 2
        assert costs[3] == 2.5
        assert 3 in costs and -1 in costs and 4 not in costs
        assert set(costs.keys()) == {3, -1}
        assert set(costs) == {3, -1}
        costs[3] = 1.0
        assert len(costs) == 2
        assert costs[3] == 1.0

    @pytest.mark.parametrize(
        "costs, entries",
        [
            ({}, []),
            ({5: 2.5}, ["5: 2.500000"]),
            ({3: 0.0, 5: 2.5}, ["3: 0.000000", "5: 2.500000"]),
            ({-4: -0.25}, ["-4: -0.250000"]),
            ({1: 1 / 3, 2: 1234.5}, ["1: 0.333333", "2: 1234.500000"]),
            ({0: 1e6}, ["0: 1000000.000000"]),
        ],
    )
    def test_program_text_form(self, costs, entries):
        assert MapIntToDouble.__repr__(costs) in map_text_variants(entries)


class TestMapIntToListInt:
    def test_container_operations(self):
        paths = MapIntToListInt()
        assert len(paths) == 0 and not paths
        paths[4] = [1, 4]
        paths[1] = [1]
        assert len(paths) == 2 and paths
        assert 4 in paths and 2 not in paths
        assert set(paths) == {1, 4}
        assert set(paths.keys()) == {1, 4}
        assert sorted(paths.values()) == [[1], [1, 4]]
        assert sorted(paths.items()) == [(1, [1]), (4, [1, 4])]
        del paths[1]
        assert set(paths) == {4}
        with pytest.raises(KeyError):
            paths[99]

    def test_item_is_a_new_list(self):
        paths = MapIntToListInt()
        paths[4] = [1, 4]
        item = paths[4]
        assert type(item) is list
        item.append(9)
        assert paths[4] == [1, 4]

    @pytest.mark.parametrize(
        "content, texts",
        [
            ({}, {"{}"}),
            ({0: []}, {"{0: []}"}),
            ({4: [1, 4]}, {"{4: [1, 4]}"}),
            ({-7: [-7, -1]}, {"{-7: [-7, -1]}"}),
            ({3: [3], 5: [3, 5]}, map_text_variants(["3: [3]", "5: [3, 5]"])),
        ],
    )
    def test_text_form(self, content, texts):
        paths = MapIntToListInt()
        for key, value in content.items():
            paths[key] = value
        assert repr(paths) in texts

    def test_text_form_signature(self):
        assert "__repr__(self: nodeweave.MapIntToListInt) -> str" in MapIntToListInt.__repr__.__doc__


NESTED = {1: {2: {"w": 1.5}, 3: {"w": 2, "len": 0.5}}, 7: {}, -2: {1: {}}}


class TestGraphHelpers:
    def test_cannot_be_instantiated(self):
        with pytest.raises(TypeError):
            Graph()

    @pytest.mark.parametrize(
        "nested, nodes",
        [({}, []), ({1: {2: {"w": 1.5}}, 7: {}}, [1, 7]), (NESTED, [-2, 1, 7])],
    )
    def test_get_nodes_lists_start_nodes(self, nested, nodes):
        result = Graph.get_nodes(nested)
        assert type(result) is list
        assert sorted(result) == nodes

    @pytest.mark.parametrize(
        "node, edges",
        [
            (1, {2: {"w": 1.5}, 3: {"w": 2.0, "len": 0.5}}),
            (7, {}),
            (-2, {1: {}}),
            (9, {}),
        ],
    )
    def test_get_edges_of_one_start_node(self, node, edges):
        result = Graph.get_edges(NESTED, node)
        assert type(result) is dict
        assert result == edges
        for attrs in result.values():
            assert type(attrs) is dict
            assert all(type(v) is float for v in attrs.values())

    def test_docstrings(self):
        nested_type = "dict[int, dict[int, dict[str, float]]]"
        assert f"{nested_type}) -> list[int]" in Graph.get_nodes.__doc__
        assert "获取所有起点节点" in Graph.get_nodes.__doc__
        assert f"{nested_type}, " in Graph.get_edges.__doc__
        assert ": int) -> dict" in Graph.get_edges.__doc__
        assert "获取指定起点的所有边" in Graph.get_edges.__doc__

    @pytest.mark.parametrize(
        "call",
        [
            lambda: Graph.get_nodes([1, 2]),
            lambda: Graph.get_nodes({1: {2: {"w": "x"}}}),
            lambda: Graph.get_edges(NESTED, "1"),
            lambda: Graph.get_edges(NESTED),
        ],
        ids=["list", "bad-value", "str-node", "missing-node"],
    )
    def test_wrong_arguments_are_type_errors(self, call):
        with pytest.raises(TypeError):
            call()


class TestDisAndPath:
    def test_new_record_is_empty(self):
        record = dis_and_path()
        assert repr(record) == "<dis_and_path cost=0 paths=0>"
        assert record.cost == {}
        assert len(record.paths) == 0

    def test_cost_reads_are_copies(self):
        record = dis_and_path()
        record.cost = {1: 2, 5: 0.5}
        cost = record.cost
        assert type(cost) is dict
        assert cost == {1: 2.0, 5: 0.5}
        assert type(cost[1]) is float
        cost[9] = 1.0
        del cost[1]
        assert record.cost == {1: 2.0, 5: 0.5}
        assert repr(record) == "<dis_and_path cost=2 paths=0>"

    def test_assigning_cost_replaces_the_map(self):
        record = dis_and_path()
        record.cost = {1: 2.0, 5: 0.5}
        record.cost = {3: 1.0}
        assert record.cost == {3: 1.0}
        assert repr(record) == "<dis_and_path cost=1 paths=0>"

    def test_paths_read_refers_to_the_record(self):
        record = dis_and_path()
        paths = record.paths
        assert type(paths) is MapIntToListInt
        paths[4] = [1, 4]
        assert repr(paths) == "{4: [1, 4]}"
        assert repr(record) == "<dis_and_path cost=0 paths=1>"
        assert record.paths[4] == [1, 4]

    def test_paths_view_keeps_record_alive(self):
        paths = dis_and_path().paths
        gc.collect()
        paths[2] = [2]
        assert repr(paths) == "{2: [2]}"

    def test_assigning_paths_copies(self):
        source = MapIntToListInt()
        source[2] = [1, 2]
        record = dis_and_path()
        record.paths = source
        source[3] = [1, 3]
        assert repr(record) == "<dis_and_path cost=0 paths=1>"
        assert record.paths[2] == [1, 2]
        assert 3 not in record.paths

    @pytest.mark.parametrize(
        "field, value",
        [("paths", {2: [1, 2]}), ("cost", [1.0]), ("cost", {1: "x"}), ("cost", None)],
    )
    def test_assigning_wrong_kind_is_refused(self, field, value):
        record = dis_and_path()
        with pytest.raises(TypeError):
            setattr(record, field, value)
        assert repr(record) == "<dis_and_path cost=0 paths=0>"

    def test_text_counts_only(self):
        record = dis_and_path()
        record.cost = {1: 0.0, 2: 1.0, 3: 2.0}
        for node in (1, 2, 3):
            record.paths[node] = list(range(1, node + 1))
        assert repr(record) == "<dis_and_path cost=3 paths=3>"

    def test_signatures(self):
        assert "__init__(self: nodeweave.dis_and_path) -> None" in dis_and_path.__init__.__doc__
        assert "__repr__(self: nodeweave.dis_and_path) -> str" in dis_and_path.__repr__.__doc__
        cost, paths = vars(dis_and_path)["cost"], vars(dis_and_path)["paths"]
        assert "(self: nodeweave.dis_and_path) -> dict[int, float]" in cost.fget.__doc__
        assert "(self: nodeweave.dis_and_path, arg0: dict[int, float]) -> None" in cost.fset.__doc__
        assert "(self: nodeweave.dis_and_path) -> nodeweave.MapIntToListInt" in paths.fget.__doc__
        assert (
            "(self: nodeweave.dis_and_path, arg0: nodeweave.MapIntToListInt) -> None"
            in paths.fset.__doc__
        )


# 1 -> 2 -> 3, every query below starts at 1.
@pytest.mark.parametrize(
    "call, result_type",
    [
        (lambda g: g.single_source_cost(1), dict),
        (lambda g: g.multi_source_cost([1]), dict),
        (lambda g: g.single_source_path(1), MapIntToListInt),
        (lambda g: g.multi_source_path([1]), MapIntToListInt),
        (lambda g: g.single_source_all(1), dis_and_path),
        (lambda g: g.multi_source_all([1]), dis_and_path),
        (lambda g: g.multi_single_source_cost([1])[0], dict),
        (lambda g: g.multi_single_source_path([1])[0], MapIntToListInt),
        (lambda g: g.multi_single_source_all([1])[0], dis_and_path),
        (lambda g: g.multi_multi_source_cost([[1]])[0], dict),
        (lambda g: g.multi_multi_source_path([[1]])[0], MapIntToListInt),
        (lambda g: g.multi_multi_source_all([[1]])[0], dis_and_path),
        (lambda g: g.shortest_simple_paths(1, 3)[0], list),
    ],
    ids=[
        "single_source_cost",
        "multi_source_cost",
        "single_source_path",
        "multi_source_path",
        "single_source_all",
        "multi_source_all",
        "multi_single_source_cost",
        "multi_single_source_path",
        "multi_single_source_all",
        "multi_multi_source_cost",
        "multi_multi_source_path",
        "multi_multi_source_all",
        "shortest_simple_paths",
    ],
)
def test_query_results_cross_as_plain_or_bound_values(make_graph, call, result_type):
    graph = make_graph([(1, 2), (2, 3)])
    result = call(graph)
    assert type(result) is result_type
    if result_type is dis_and_path:
        assert type(result.cost) is dict
        assert type(result.paths) is MapIntToListInt
        assert result.cost == {1: 0.0, 2: 1.0, 3: 2.0}
        assert result.paths[3] == [1, 2, 3]
    elif result_type is MapIntToListInt:
        assert sorted(result.items()) == [(1, [1]), (2, [1, 2]), (3, [1, 2, 3])]
    elif result_type is dict:
        assert result == {1: 0.0, 2: 1.0, 3: 2.0}
    else:
        assert result == [1, 2, 3]
