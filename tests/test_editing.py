"""Editing a graph store: adding and removing links one by one and in bulk,
marking centroids, and the messages those operations print.

Messages of the edge operations go to the native stdout stream (fd 1), those of
the centroid operations to Python's current ``sys.stdout``; the ``channels``
fixture keeps the two apart.
"""
import enum

import numpy as np
import pytest

import nodeweave
from reference import counts, missing, no_edge

INVALID_EDGE = "Error: Invalid edge format.\n"
NOT_INT = "Error: Node IDs must be of type 'int'.\n"
NOT_PAIR = "Error: Each edge must be a tuple of (start, end).\n"
CAST_ERROR = r"^Unable to cast Python instance of type "


class MyInt(int):
    pass


class Colour(enum.IntEnum):
    RED = 1


class TestAddEdge:
    def test_adds_link_with_attributes(self, store_class, channels):
        graph = store_class()
        with channels() as out:
            graph.add_edge(1, 2, {"w": 1.5, "len": 3})
        assert out.python == out.native == ""
        assert graph.get_graph_info() == counts(2, 1)
        assert graph.get_link_info(1, 2) == {"w": 1.5, "len": 3.0}
        assert graph.get_link_info(2, 1) == no_edge(2, 1)

    def test_attribute_dict_defaults_to_empty(self, store_class):
        graph = store_class()
        graph.add_edge(1, 2, {"w": 1.0})
        graph.add_edge(3, 4)
        graph.add_edge(start_node=5, end_node=6)
        assert graph.get_link_info(3, 4) == {}
        assert graph.get_link_info(5, 6) == {}
        assert graph.get_graph_info() == counts(6, 3)

    def test_repeated_link_keeps_first_attributes(self, store_class):
        graph = store_class()
        graph.add_edge(1, 2, {"w": 1.0})
        graph.add_edge(1, 2, {"w": 5.0, "len": 2.0})
        graph.add_edge(1, 2)
        assert graph.get_link_info(1, 2) == {"w": 1.0}
        assert graph.get_graph_info() == counts(2, 1)
        assert graph.get_node_info(1) == {"out_degree": 1}

    def test_opposite_directions_are_two_links(self, store_class):
        graph = store_class()
        graph.add_edge(1, 2, {"w": 1.0})
        graph.add_edge(2, 1, {"w": 2.0})
        assert graph.get_graph_info() == counts(2, 2)
        assert graph.get_link_info(1, 2) == {"w": 1.0}
        assert graph.get_link_info(2, 1) == {"w": 2.0}

    def test_self_loop_registers_node_once(self, store_class):
        graph = store_class()
        graph.add_edge(5, 5, {"w": 0.5})
        assert graph.get_graph_info() == counts(1, 1)
        assert graph.get_node_info(5) == {"out_degree": 1}
        assert graph.get_link_info(5, 5) == {"w": 0.5}

    @pytest.mark.parametrize(
        "u, v",
        [(2**31 - 1, -(2**31)), (-1, -2), (0, -1), (True, False), (MyInt(7), Colour.RED)],
        ids=["int32-limits", "negative", "zero", "bool", "int-subclasses"],
    )
    def test_accepted_node_ids(self, store_class, u, v):
        graph = store_class()
        graph.add_edge(u, v, {"w": 1.0})
        assert graph.get_graph_info() == counts(2, 1)
        assert graph.get_link_info(int(u), int(v)) == {"w": 1.0}

    def test_utf8_and_empty_attribute_names(self, store_class):
        graph = store_class()
        graph.add_edge(1, 2, {"länge": 2.0, "": 1.0, "時間": -3.0})
        assert graph.get_link_info(1, 2) == {"länge": 2.0, "": 1.0, "時間": -3.0}

    @pytest.mark.parametrize(
        "u, v, attrs, failing_type",
        [
            ("3", 4, {}, "str"),
            (3, "4", {}, "str"),
            (3.0, 4, {}, "float"),
            (3, None, {}, "NoneType"),
            (2**31, 4, {}, "int"),
            (3, -(2**31) - 1, {}, "int"),
            (3, 4, {"w": "heavy"}, None),
            (3, 4, {"w": None}, None),
            (3, 4, {7: 1.0}, None),
            # start first, then end, then the attributes
            (3.5, "4", {"w": None}, "float"),
            (3, "4", {"w": None}, "str"),
        ],
    )
    def test_unconvertible_argument_raises_and_changes_nothing(
        self, store_class, channels, u, v, attrs, failing_type
    ):
        graph = store_class()
        graph.add_edge(1, 2, {"w": 1.0})
        with channels() as out:
            # the message names the type of the first value that failed
            named = f"<class '{failing_type}'>" if failing_type else ""
            with pytest.raises(RuntimeError, match=CAST_ERROR + named):
                graph.add_edge(u, v, attrs)
        assert out.python == out.native == ""
        assert graph.get_graph_info() == counts(2, 1)
        assert graph.get_node_info(3) == missing(3)


class TestAddEdges:
    def test_adds_items_in_order(self, store_class, channels):
        graph = store_class()
        with channels() as out:
            graph.add_edges(
                [
                    (1, 2, {"w": 1.5}),
                    [2, 3],  # lists become tuples
                    [3, 4, {"w": 2}],
                    range(4, 6),  # any iterable: (4, 5)
                    iter([5, 6]),
                    (1, 2, {"w": 9.0}),  # repeated link keeps its first attributes
                ]
            )
        assert out.python == out.native == ""
        assert graph.get_graph_info() == counts(6, 5)
        assert graph.get_link_info(1, 2) == {"w": 1.5}
        assert graph.get_link_info(2, 3) == {}
        assert graph.get_link_info(3, 4) == {"w": 2.0}
        assert graph.get_link_info(4, 5) == {}
        assert graph.get_link_info(5, 6) == {}

    def test_empty_list_does_nothing(self, store_class, channels):
        graph = store_class()
        with channels() as out:
            graph.add_edges([])
        assert out.python == out.native == ""
        assert graph.get_graph_info() == counts(0, 0)

    def test_items_of_four_or_more_ignore_the_extras(self, store_class):
        graph = store_class()
        graph.add_edges([(1, 2, {"w": 3.0}, "extra"), (2, 3, None, None, None)])
        assert graph.get_graph_info() == counts(3, 2)
        assert graph.get_link_info(1, 2) == {}
        assert graph.get_link_info(2, 3) == {}

    @pytest.mark.parametrize(
        "bad_item",
        [
            (1.5, 12),
            ("a", 12),
            (11, "b"),
            (11, 12, None),
            (11, 12, {"w": "x"}),
            (11, 12, {5: 1.0}),
            (11, 12, [("w", 1.0)]),
            (2**31, 12),
            (11, -(2**31) - 1),
            (np.float64(1.0), 12),
            "ab",  # a tuple of two one-letter strings
            ("x",),  # element 0 is converted before element 1 is looked up
        ],
    )
    @pytest.mark.filterwarnings("ignore:add_edges:RuntimeWarning")  # bad items, on purpose
    def test_bad_item_prints_and_stops(self, store_class, channels, bad_item):
        graph = store_class()
        with channels() as out:
            graph.add_edges([(1, 2), bad_item, (3, 4)])
        assert out.native == INVALID_EDGE
        assert out.python == ""
        assert graph.get_graph_info() == counts(2, 1)
        assert graph.get_link_info(1, 2) == {}
        assert graph.get_node_info(3) == missing(3)
        assert graph.get_node_info(11) == missing(11)

    @pytest.mark.parametrize(
        "bad_item, error",
        [
            (5, TypeError),  # not iterable
            (None, TypeError),
            ((5,), IndexError),
            ([], IndexError),
        ],
    )
    def test_python_error_of_an_item_propagates(self, store_class, channels, bad_item, error):
        graph = store_class()
        with channels() as out:
            with pytest.raises(error):
                graph.add_edges([(1, 2), bad_item, (3, 4)])
        assert out.python == out.native == ""
        assert graph.get_graph_info() == counts(2, 1)
        assert graph.get_node_info(3) == missing(3)
        assert graph.get_node_info(5) == missing(5)

    def test_items_touching_centroids(self, make_graph):
        graph = make_graph([(1, 4), (2, 4)], centroids=[1, 2], cls=nodeweave.CGraph)
        graph.add_edges([(1, 2), (3, 1), (3, 4)])
        assert graph.get_graph_info() == counts(4, 5)
        assert graph.get_link_info(1, 2) == no_edge(1, 2)
        assert graph.get_link_info(3, 1) == no_edge(3, 1)
        assert graph.get_node_info(3) == {"out_degree": 1}


class TestRemoveEdge:
    def test_removes_link_and_keeps_nodes(self, make_graph, store_class, channels):
        graph = make_graph([(1, 2, {"w": 1.0}), (2, 3)], cls=store_class)
        with channels() as out:
            graph.remove_edge(1, 2)
        assert out.python == out.native == ""
        assert graph.get_graph_info() == counts(3, 1)
        assert graph.get_link_info(1, 2) == no_edge(1, 2)
        assert graph.get_node_info(1) == {"out_degree": 0}
        assert graph.get_link_info(2, 3) == {}

    @pytest.mark.parametrize(
        "u, v",
        [(2, 1), (1, 3), (8, 9), (3, 1)],
        ids=["reverse-pair", "registered-ends", "unregistered-ends", "already-removed"],
    )
    def test_missing_link_is_a_silent_no_op(self, make_graph, store_class, channels, u, v):
        graph = make_graph([(1, 2, {"w": 3.0}), (3, 1)], cls=store_class)
        graph.remove_edge(3, 1)
        with channels() as out:
            graph.remove_edge(u, v)
        assert out.python == out.native == ""
        assert graph.get_graph_info() == counts(3, 1)
        assert graph.get_link_info(1, 2) == {"w": 3.0}

    def test_re_adding_a_removed_link_takes_new_attributes(self, store_class):
        graph = store_class()
        graph.add_edge(1, 2, {"w": 1.0})
        graph.remove_edge(1, 2)
        graph.add_edge(1, 2, {"w": 4.0})
        assert graph.get_link_info(1, 2) == {"w": 4.0}
        assert graph.get_graph_info() == counts(2, 1)

    @pytest.mark.parametrize(
        "u, v",
        [(True, 2), (MyInt(1), 2), (Colour.RED, 2)],
        ids=["bool", "int-subclass", "int-enum"],
    )
    def test_int_subclasses_pass_the_check(self, make_graph, store_class, u, v):
        graph = make_graph([(1, 2)], cls=store_class)
        graph.remove_edge(u, v)
        assert graph.get_graph_info() == counts(2, 0)

    @pytest.mark.parametrize(
        "u, v",
        [(1.0, 2), (1, 2.0), ("1", 2), (None, 2), (1, None), (np.int64(1), 2), (1, np.int32(2))],
    )
    def test_non_int_ids_print_and_change_nothing(self, make_graph, store_class, channels, u, v):
        graph = make_graph([(1, 2)], cls=store_class)
        with channels() as out:
            graph.remove_edge(u, v)
        assert out.native == NOT_INT
        assert out.python == ""
        assert graph.get_graph_info() == counts(2, 1)
        assert graph.get_link_info(1, 2) == {}

    @pytest.mark.parametrize("u, v", [(1, 2**40), (-(2**40), 2), (2**31, 2)])
    def test_int_outside_32_bits_raises(self, make_graph, store_class, channels, u, v):
        graph = make_graph([(1, 2)], cls=store_class)
        with channels() as out:
            with pytest.raises(RuntimeError, match=CAST_ERROR):
                graph.remove_edge(u, v)
        assert out.python == out.native == ""
        assert graph.get_graph_info() == counts(2, 1)

    def test_link_stored_in_both_centroid_maps_counts_once(self, make_graph, store_class):
        graph = make_graph([(1, 4), (2, 4)], centroids=[1, 2], cls=store_class)
        graph.add_edge(1, 2)
        assert graph.get_graph_info() == counts(3, 3)
        graph.remove_edge(1, 2)
        assert graph.get_graph_info() == counts(3, 2)
        graph.remove_edge(1, 2)
        assert graph.get_graph_info() == counts(3, 2)

    @pytest.mark.parametrize("centroid", [1, 2])
    def test_link_touching_a_centroid_is_removed(self, make_graph, store_class, centroid):
        graph = make_graph([(1, 2), (2, 3)], centroids=[centroid], cls=store_class)
        graph.remove_edge(1, 2)
        assert graph.get_graph_info() == counts(3, 1)
        # once removed, the pair can be added again as a fresh link
        graph.add_edge(1, 2)
        assert graph.get_graph_info() == counts(3, 2)


class TestRemoveEdges:
    def test_removes_items_in_order(self, make_graph, store_class, channels):
        graph = make_graph([(1, 2), (2, 3), (3, 4), (4, 5)], cls=store_class)
        with channels() as out:
            graph.remove_edges([(1, 2), [2, 3], (9, 9), (True, 2), range(4, 6)])
        assert out.python == out.native == ""
        assert graph.get_graph_info() == counts(5, 1)
        assert graph.get_link_info(3, 4) == {}

    @pytest.mark.parametrize(
        "bad_item, message",
        [
            ((3, 4, 5), NOT_PAIR),
            ((3, 4, {}), NOT_PAIR),
            ((3,), NOT_PAIR),
            ((), NOT_PAIR),
            ((3.0, 4), NOT_INT),
            ((3, "4"), NOT_INT),
            ("ab", NOT_INT),
            ((np.int64(3), 4), NOT_INT),
            ((None, 4), NOT_INT),
            ((3, 2**40), INVALID_EDGE),
            ((-(2**31) - 1, 4), INVALID_EDGE),
        ],
    )
    @pytest.mark.filterwarnings("ignore:remove_edges:RuntimeWarning")  # bad items, on purpose
    def test_bad_item_prints_and_stops(self, make_graph, store_class, channels, bad_item, message):
        graph = make_graph([(1, 2), (3, 4), (5, 6)], cls=store_class)
        with channels() as out:
            graph.remove_edges([(1, 2), bad_item, (5, 6)])
        assert out.native == message
        assert out.python == ""
        assert graph.get_graph_info() == counts(6, 2)
        assert graph.get_link_info(1, 2) == no_edge(1, 2)
        assert graph.get_link_info(3, 4) == {}
        assert graph.get_link_info(5, 6) == {}

    def test_bad_first_item_removes_nothing(self, make_graph, store_class, channels):
        graph = make_graph([(1, 2), (3, 4)], cls=store_class)
        with channels() as out:
            graph.remove_edges([(1, 2, 3), (1, 2), (3, 4)])
        assert out.native == NOT_PAIR
        assert graph.get_graph_info() == counts(4, 2)

    @pytest.mark.parametrize("bad_item", [5, None])
    def test_non_iterable_item_raises(self, make_graph, store_class, channels, bad_item):
        graph = make_graph([(1, 2), (3, 4)], cls=store_class)
        with channels() as out:
            with pytest.raises(TypeError):
                graph.remove_edges([(1, 2), bad_item, (3, 4)])
        assert out.python == out.native == ""
        assert graph.get_graph_info() == counts(4, 1)
        assert graph.get_link_info(3, 4) == {}

    @pytest.mark.filterwarnings("ignore:remove_edges:RuntimeWarning")  # bad items, on purpose
    def test_same_pair_from_remove_edge_raises_but_prints_here(
        self, make_graph, store_class, channels
    ):
        graph = make_graph([(1, 2)], cls=store_class)
        with channels() as out:
            graph.remove_edges([(1, 2**40)])
            with pytest.raises(RuntimeError, match=CAST_ERROR):
                graph.remove_edge(1, 2**40)
        assert out.native == INVALID_EDGE
        assert out.python == ""


class TestSetCentroid:
    def test_marking_moves_outgoing_links_out_of_view(self, make_graph, store_class, channels):
        graph = make_graph([(1, 2, {"w": 1.0}), (1, 3), (3, 1)], cls=store_class)
        with channels() as out:
            graph.set_centroid(1)
        assert out.python == out.native == ""
        assert graph.get_graph_info() == counts(3, 3)
        assert graph.get_node_info(1) == {"out_degree": 0}
        assert graph.get_node_info(3) == {"out_degree": 0}
        assert graph.get_link_info(1, 2) == no_edge(1, 2)
        assert graph.get_link_info(1, 3) == no_edge(1, 3)
        assert graph.get_link_info(3, 1) == no_edge(3, 1)

    def test_marking_end_node_hides_incoming_links_only(self, make_graph, store_class):
        graph = make_graph([(1, 2, {"w": 1.0}), (1, 3, {"w": 2.0}), (2, 3)], cls=store_class)
        graph.set_centroid(2)
        assert graph.get_node_info(1) == {"out_degree": 1}
        assert graph.get_link_info(1, 2) == no_edge(1, 2)
        assert graph.get_link_info(1, 3) == {"w": 2.0}
        assert graph.get_link_info(2, 3) == no_edge(2, 3)
        assert graph.get_graph_info() == counts(3, 3)

    def test_links_added_after_marking_stay_hidden(self, make_graph, store_class):
        graph = make_graph([(1, 4)], centroids=[1], cls=store_class)
        graph.add_edge(1, 2, {"w": 1.0})
        graph.add_edge(3, 1, {"w": 1.0})
        graph.add_edge(3, 2, {"w": 2.0})
        assert graph.get_graph_info() == counts(4, 4)
        assert graph.get_link_info(1, 2) == no_edge(1, 2)
        assert graph.get_link_info(3, 1) == no_edge(3, 1)
        assert graph.get_link_info(3, 2) == {"w": 2.0}
        assert graph.get_node_info(3) == {"out_degree": 1}

    def test_self_loop_of_a_centroid(self, make_graph, store_class):
        graph = make_graph([(5, 5), (5, 6)], centroids=[5], cls=store_class)
        assert graph.get_link_info(5, 5) == no_edge(5, 5)
        assert graph.get_node_info(5) == {"out_degree": 0}
        assert graph.get_graph_info() == counts(2, 2)

    @pytest.mark.parametrize("node", [7, -3, 0])
    @pytest.mark.filterwarnings("ignore:set_centroid:RuntimeWarning")  # centroids that are not nodes, on purpose
    def test_unregistered_node_prints_error(self, make_graph, store_class, channels, node):
        graph = make_graph([(1, 2)], cls=store_class)
        with channels() as out:
            graph.set_centroid(node)
        assert out.python == f"Error: Node {node} does not exist\n"
        assert out.native == ""
        assert graph.get_graph_info() == counts(2, 1)
        assert graph.get_node_info(node) == missing(node)
        # still not registered, so the same error again
        with channels() as out:
            graph.set_centroid(node)
        assert out.python == f"Error: Node {node} does not exist\n"

    @pytest.mark.parametrize("node", [1, -1])
    def test_second_mark_prints_warning_and_changes_nothing(
        self, make_graph, store_class, channels, node
    ):
        graph = make_graph([(node, 2, {"w": 1.0})], cls=store_class)
        graph.set_centroid(node)
        with channels() as out:
            graph.set_centroid(node)
        assert out.python == f"Warning: Node {node} is already a centroid\n"
        assert out.native == ""
        assert graph.get_graph_info() == counts(2, 1)
        assert graph.get_link_info(node, 2) == no_edge(node, 2)

    def test_node_without_links_left_can_be_marked(self, make_graph, store_class, channels):
        graph = make_graph([(1, 2)], cls=store_class)
        graph.remove_edge(1, 2)
        with channels() as out:
            graph.set_centroid(1)
            graph.set_centroid(1)
        assert out.python == "Warning: Node 1 is already a centroid\n"
        # a link added later from the marked node is kept out of view
        graph.add_edge(1, 2)
        assert graph.get_link_info(1, 2) == no_edge(1, 2)
        assert graph.get_graph_info() == counts(2, 1)


class TestSetCentroids:
    @pytest.mark.filterwarnings("ignore:set_centroid:RuntimeWarning")  # centroids that are not nodes, on purpose
    def test_marks_in_order_and_goes_on_after_messages(self, make_graph, store_class, channels):
        graph = make_graph([(1, 2), (2, 3), (3, 1)], cls=store_class)
        with channels() as out:
            graph.set_centroids([1, 9, 1, -8, 3])
        assert out.python == (
            "Error: Node 9 does not exist\n"
            "Warning: Node 1 is already a centroid\n"
            "Error: Node -8 does not exist\n"
        )
        assert out.native == ""
        assert graph.get_link_info(1, 2) == no_edge(1, 2)
        assert graph.get_link_info(2, 3) == no_edge(2, 3)
        assert graph.get_node_info(2) == {"out_degree": 0}
        assert graph.get_graph_info() == counts(3, 3)
        with channels() as out:
            graph.set_centroids([3, 2])
        assert out.python == "Warning: Node 3 is already a centroid\n"

    def test_empty_sequence_does_nothing(self, make_graph, store_class, channels):
        graph = make_graph([(1, 2)], cls=store_class)
        with channels() as out:
            graph.set_centroids([])
        assert out.python == out.native == ""
        assert graph.get_link_info(1, 2) == {}

    @pytest.mark.filterwarnings("ignore:set_centroid:RuntimeWarning")  # centroids that are not nodes, on purpose
    def test_messages_follow_the_current_sys_stdout(self, make_graph, capsys):
        graph = make_graph([(1, 2)], cls=nodeweave.CGraph)
        graph.set_centroids([7])
        graph.set_centroid(1)
        graph.set_centroid(1)
        assert capsys.readouterr().out == (
            "Error: Node 7 does not exist\nWarning: Node 1 is already a centroid\n"
        )
