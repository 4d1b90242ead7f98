"""Reading a graph store back: sizes, out-degrees and link attributes, with the
"error" entries returned for unknown or unusable node ids."""
import numpy as np
import pytest

from reference import counts, missing, no_edge

INVALID_PREFIX = "Invalid node ID type: Unable to cast Python instance of type "


def assert_invalid_id(result, type_name):
    assert list(result) == ["error"]
    assert result["error"].startswith(INVALID_PREFIX + f"<class '{type_name}'>")


@pytest.fixture
def small_store(make_graph, store_class):
    """1 -> 2 (w=1.5, len=3), 1 -> 3 added and removed again, 2 -> 1 without attributes."""
    graph = make_graph([(1, 2, {"w": 1.5, "len": 3}), (1, 3), (2, 1)], cls=store_class)
    graph.remove_edge(1, 3)
    return graph


class TestGraphInfo:
    def test_new_store_is_empty(self, store_class):
        info = store_class().get_graph_info()
        assert info == counts(0, 0)
        assert list(info) == ["number_of_node", "number_of_link"]

    def test_counts_nodes_and_links(self, small_store):
        info = small_store.get_graph_info()
        assert info == counts(3, 2)
        assert list(info) == ["number_of_node", "number_of_link"]
        assert all(type(v) is int for v in info.values())

    def test_centroids_change_no_count(self, small_store):
        small_store.set_centroid(2)
        assert small_store.get_graph_info() == counts(3, 2)

    def test_result_is_a_new_dict_each_time(self, small_store):
        info = small_store.get_graph_info()
        info["number_of_node"] = 99
        assert small_store.get_graph_info() == counts(3, 2)


class TestNodeInfo:
    @pytest.mark.parametrize("node, degree", [(1, 1), (2, 1), (3, 0)])
    def test_out_degree(self, small_store, node, degree):
        result = small_store.get_node_info(node)
        assert result == {"out_degree": degree}
        assert type(result["out_degree"]) is int

    def test_out_degree_counts_distinct_links(self, make_graph, store_class):
        graph = make_graph([(1, 2), (1, 3), (1, 1), (1, 2), (4, 1)], cls=store_class)
        assert graph.get_node_info(1) == {"out_degree": 3}

    @pytest.mark.parametrize("node", [42, -5, 0, 2**31 - 1, -(2**31)])
    def test_unregistered_node(self, small_store, node):
        assert small_store.get_node_info(node) == missing(node)

    @pytest.mark.parametrize(
        "node, type_name",
        [("1", "str"), (1.0, "float"), (None, "NoneType"), (2**31, "int"), ([1], "list")],
    )
    def test_unconvertible_id(self, small_store, node, type_name):
        assert_invalid_id(small_store.get_node_info(node), type_name)
        assert small_store.get_graph_info() == counts(3, 2)

    @pytest.mark.parametrize("node", [True, np.int64(1), np.int32(1)], ids=["bool", "int64", "int32"])
    def test_integer_like_ids_convert(self, small_store, node):
        assert small_store.get_node_info(node) == {"out_degree": 1}

    def test_centroids_and_links_to_them(self, make_graph, store_class):
        graph = make_graph([(1, 2), (1, 3), (2, 3), (2, 1)], cls=store_class)
        graph.set_centroid(2)
        assert graph.get_node_info(2) == {"out_degree": 0}
        assert graph.get_node_info(1) == {"out_degree": 1}


class TestLinkInfo:
    def test_attributes_come_back_as_floats(self, small_store):
        result = small_store.get_link_info(1, 2)
        assert result == {"w": 1.5, "len": 3.0}
        assert all(type(v) is float for v in result.values())
        assert all(type(k) is str for k in result)

    def test_link_without_attributes(self, small_store):
        assert small_store.get_link_info(2, 1) == {}

    @pytest.mark.parametrize(
        "u, v, expected",
        [
            (1, 3, no_edge(1, 3)),  # removed link
            (3, 1, no_edge(3, 1)),
            (1, 1, no_edge(1, 1)),
            (9, 1, missing(9)),  # start checked first
            (1, 8, missing(8)),
            (9, 8, missing(9)),  # both unknown: only the start is reported
            (-5, 1, missing(-5)),
            (1, -5, missing(-5)),
        ],
    )
    def test_error_entries(self, small_store, u, v, expected):
        assert small_store.get_link_info(u, v) == expected

    def test_negative_ids_in_messages(self, make_graph, store_class):
        graph = make_graph([(-1, -2, {"w": 2.0}), (-2, -3)], cls=store_class)
        assert graph.get_link_info(-1, -2) == {"w": 2.0}
        assert graph.get_link_info(-2, -1) == no_edge(-2, -1)
        assert graph.get_link_info(-1, -3) == no_edge(-1, -3)

    @pytest.mark.parametrize(
        "u, v, type_name",
        [
            ("1", 2, "str"),
            (1, "2", "str"),
            (1.5, 2, "float"),
            (None, None, "NoneType"),
            (1, 2**40, "int"),
            # both ids are converted before either is looked up
            (99, "a", "str"),
            ("a", 99, "str"),
            (2.5, "a", "float"),
        ],
    )
    def test_unconvertible_ids(self, small_store, u, v, type_name):
        assert_invalid_id(small_store.get_link_info(u, v), type_name)

    @pytest.mark.parametrize("u, v", [(True, 2), (np.int64(1), np.int32(2))], ids=["bool", "numpy"])
    def test_integer_like_ids_convert(self, small_store, u, v):
        assert small_store.get_link_info(u, v) == {"w": 1.5, "len": 3.0}

    @pytest.mark.parametrize(
        "centroid, degree_of_1, shown",
        [
            (1, 0, {(1, 2): no_edge(1, 2), (1, 3): no_edge(1, 3), (3, 2): {}}),
            (2, 1, {(1, 2): no_edge(1, 2), (1, 3): {"w": 2.0}, (3, 2): no_edge(3, 2)}),
        ],
    )
    def test_links_of_a_centroid_are_not_shown(
        self, make_graph, store_class, centroid, degree_of_1, shown
    ):
        graph = make_graph([(1, 2, {"w": 1.0}), (1, 3, {"w": 2.0}), (3, 2)], cls=store_class)
        graph.set_centroid(centroid)
        assert {pair: graph.get_link_info(*pair) for pair in shown} == shown
        assert graph.get_node_info(1) == {"out_degree": degree_of_1}
        assert graph.get_graph_info() == counts(3, 3)


class TestReadingChangesNothing:
    def test_lookups_leave_later_results_unchanged(self, make_graph, store_class):
        graph = make_graph([(1, 2)], cls=store_class)
        # lookups of nodes without rows, of unknown nodes and of bad ids
        assert graph.get_node_info(2) == {"out_degree": 0}
        assert graph.get_link_info(2, 1) == no_edge(2, 1)
        assert graph.get_node_info(7) == missing(7)
        assert graph.get_link_info(7, 1) == missing(7)
        assert graph.get_link_info(1, 7) == missing(7)
        assert_invalid_id(graph.get_node_info("7"), "str")
        assert graph.get_graph_info() == counts(2, 1)
        assert graph.get_node_info(7) == missing(7)
        assert graph.get_node_info(2) == {"out_degree": 0}
        assert graph.get_node_info(1) == {"out_degree": 1}
        # and the looked-up pair is still a fresh link when added afterwards
        graph.add_edge(2, 1, {"w": 4.0})
        assert graph.get_link_info(2, 1) == {"w": 4.0}
        assert graph.get_node_info(2) == {"out_degree": 1}
        assert graph.get_graph_info() == counts(2, 2)
