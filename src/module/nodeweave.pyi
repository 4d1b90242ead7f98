"""Least-cost routing on in-memory directed graphs with centroids.

A :class:`GraphAlgorithms` object is a graph store (:class:`CGraph`) with searches. Links
are directed pairs of 32-bit signed node ids, at most one per pair, each carrying a dict
of named numbers. A query picks one attribute by name (``weight_name``) as the link cost;
a link without it costs 1.0, so the default name ``""`` counts links.

Common rules of the searches:

- **Weights** must be non-negative: a query that runs a search raises ``ValueError``
  when any link of the graph (links kept apart for centroids included) holds a negative
  or NaN value under ``weight_name``, naming the smallest such ``(start, end)`` pair.
  ``+inf`` and ``-0.0`` are ordinary weights.
- **Missing entries**: a node that a search did not reach has no entry in its result.
  Only :meth:`GraphAlgorithms.cost_matrix_to_numpy` marks unreachable pairs, with -1.0.
- **Centroids** (:meth:`CGraph.set_centroid`) are zones: routes may start and end there
  but never pass through. The zone skims (:meth:`GraphAlgorithms.cost_matrix_to_numpy`,
  :meth:`~GraphAlgorithms.path_list_to_numpy`, :meth:`~GraphAlgorithms.field_skim_to_numpy`,
  :meth:`~GraphAlgorithms.all_or_nothing_load`) share one route rule: a centroid start
  leaves over its own out-links, a centroid end is entered over the in-link giving the
  least sum of predecessor cost and link weight (among equal sums, the predecessor that
  leaves the frontier first: the start, then the smaller cost, then the smaller node id),
  and a direct zone-to-zone link counts. Other searches never enter a centroid, and a
  centroid start reaches only itself (cost 0.0, path ``[start]``).
- **Target and cut-off**: ``target`` stops the search when that node leaves the frontier
  (other reached nodes keep the tentative costs they had then). The default ``target=-1``
  is an ordinary node id: a search stops when it settles node -1 (a node of the graph, or
  one of the starts), so only in a graph without node -1 does it mean "no target".
  ``cut_off`` stops the expansion of nodes whose cost is above it, yet the nodes
  reached over one link from an expanded node are listed with their (larger) cost.
- **Ties**: nodes leave the frontier in order of cost, then node id. Among equal-cost
  routes to a node, the one through the predecessor that leaves the frontier first
  (smaller cost, then smaller node id) wins, whatever the order the links were added in.
- **Method**: only ``method="Dijkstra"`` runs a search; any other text gives empty results
  and a ``RuntimeWarning``. :meth:`GraphAlgorithms.cost_matrix_to_numpy` also takes
  ``method="CH"`` (a contraction hierarchy, same cells).
- **Warnings** (``RuntimeWarning``) for arguments that are taken as documented but most
  likely are mistakes; the result stays as documented: a ``weight_name`` other than ``""``
  that no link of the graph carries (every link weighs 1.0; the warning names a few
  attributes the links do carry), a ``method`` that runs no search, the item that stops
  :meth:`CGraph.add_edges` (which and why, besides the printed line; likewise an id outside
  32 bits in :meth:`CGraph.remove_edges`), a node given to :meth:`CGraph.set_centroid` or
  :meth:`CGraph.set_centroids` that does not exist. They come before the work: under
  ``warnings.simplefilter("error")`` the call raises with nothing changed (``add_edges`` and
  ``remove_edges`` keep the items before the bad one).
- **Arguments** that do not convert (a ``str`` as a node id, ``None`` as ``cut_off``)
  raise ``RuntimeError`` ("Unable to cast Python instance of type ..."), checked in
  parameter order; arguments of the wrong kind for typed parameters (``attribute_dict``,
  ``edges``, ``node``, ``nodes``) raise ``TypeError``. The modelling methods
  (:meth:`~GraphAlgorithms.field_skim_to_numpy`, :meth:`~GraphAlgorithms.all_or_nothing_load`,
  :meth:`~GraphAlgorithms.traffic_assignment`) raise ``TypeError`` naming the argument
  ("argument 'starts': ...").
- **NumPy arrays as node ids** (``starts``, ``ends``, ``start_nodes``, ``zones``, ...) need an
  integer dtype in every method: a float32, bool or text array raises ``TypeError`` naming
  the argument and the dtype ("argument 'starts': an array of integer node ids is needed, not
  dtype bool"); a float64 array keeps the ``RuntimeError`` above in the methods that report
  one. A ``numpy.ma.MaskedArray`` raises ``TypeError`` ("argument 'starts': masked arrays are
  not accepted (fill or compress the mask first)") wherever an array is taken, ``demand`` and
  ``out`` included; only the attribute values of :meth:`CGraph.add_edges_from_numpy` and
  :meth:`CGraph.set_link_values` read a mask.
- **Memory**: when memory runs out a call raises ``MemoryError``; an edit then leaves the
  store exactly as it was (``add_edges`` keeps the items before the one that ran out).
- **Containers** (:class:`ListInt`, :class:`ListListInt`, :class:`MapIntToDouble`,
  :class:`MapIntToListInt` and the views of the maps): a loop that changes the size of
  the container it iterates, or removes a key still to come, gets ``RuntimeError`` at
  its next step, as a loop over a ``dict`` does; assigning to an existing index or key
  is allowed.
"""
import math
from typing import Any, Callable, ClassVar, Generic, Iterable, Iterator, Optional, Sequence, TypedDict, TypeVar, Union, overload

import numpy
import numpy.typing

__version__: str  # the package version

_V = TypeVar("_V")

_Attributes = dict[str, float]
_LinkMap = dict[int, dict[int, dict[str, float]]]
_EdgeItem = Union[tuple[int, int], tuple[int, int, dict[str, float]], Sequence[Any]]
_Matrix = numpy.typing.NDArray[numpy.float64]
# The result of GraphAlgorithms.all_or_nothing_load.
_DemandLoad = TypedDict("_DemandLoad", {
    "volume": numpy.typing.NDArray[numpy.float64],
    "total_cost": float,
    "unreachable_pairs": int,
    "unreachable_demand": float,
})

# A link set's part of the result of GraphAlgorithms.traffic_assignment(select_links=...).
_SelectedPart = TypedDict("_SelectedPart", {
    "demand": numpy.typing.NDArray[numpy.float64],
    "volume": numpy.typing.NDArray[numpy.float64],
})
# One class's part of the result of GraphAlgorithms.traffic_assignment(classes=...).
_ClassAssignment = TypedDict("_ClassAssignment", {
    "volume": numpy.typing.NDArray[numpy.float64],
    "cost": numpy.typing.NDArray[numpy.float64],
    "unreachable_pairs": int,
    "unreachable_demand": float,
    "select_links": dict[str, _SelectedPart],
}, total=False)
# The result of GraphAlgorithms.traffic_assignment ("classes" only with classes).
_Assignment = TypedDict("_Assignment", {
    "volume": numpy.typing.NDArray[numpy.float64],
    "time": numpy.typing.NDArray[numpy.float64],
    "cost": numpy.typing.NDArray[numpy.float64],
    "gap": numpy.typing.NDArray[numpy.float64],
    "objective": numpy.typing.NDArray[numpy.float64],
    "iterations": int,
    "converged": bool,
    "unreachable_pairs": int,
    "unreachable_demand": float,
    "classes": dict[str, _ClassAssignment],
    "select_links": dict[str, _SelectedPart],
    "bushes": Bushes,
}, total=False)
# One class of GraphAlgorithms.traffic_assignment(classes=...): "name" and "demand" are needed.
_AssignmentClass = TypedDict("_AssignmentClass", {
    "name": str,
    "demand": numpy.typing.ArrayLike,
    "pce": float,
    "fixed_cost": Optional[dict[str, float]],
    "closed": Optional[str],
    "initial_volume": Optional[numpy.typing.ArrayLike],
}, total=False)

class ListInt:
    """A list of 32-bit node ids (pybind11 ``bind_vector``).

    Queries return plain ``list`` objects, never this class; its methods accept any
    sequence of ints in place of ``self``.
    """

    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, arg0: ListInt, /) -> None:
        """Copy constructor."""
    @overload
    def __init__(self, arg0: Iterable[int], /) -> None: ...
    def __eq__(self, arg0: object, /) -> bool: ...
    def __ne__(self, arg0: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def count(self, x: int) -> int:
        """Return the number of times ``x`` appears in the list."""
    def remove(self, x: int) -> None:
        """Remove the first item equal to ``x``; ``ValueError`` if there is none."""
    def __contains__(self, x: int) -> bool: ...
    def __repr__(self) -> str:
        """``[3, 5, 9]``."""
    def append(self, x: int) -> None: ...
    def clear(self) -> None: ...
    @overload
    def extend(self, L: ListInt) -> None: ...
    @overload
    def extend(self, L: Iterable[int]) -> None: ...
    def insert(self, i: int, x: int) -> None: ...
    @overload
    def pop(self) -> int: ...
    @overload
    def pop(self, i: int) -> int: ...
    @overload
    def __setitem__(self, arg0: int, arg1: int, /) -> None: ...
    @overload
    def __setitem__(self, arg0: slice, arg1: ListInt, /) -> None: ...
    @overload
    def __getitem__(self, s: slice) -> ListInt: ...
    @overload
    def __getitem__(self, arg0: int, /) -> int: ...
    @overload
    def __delitem__(self, arg0: int, /) -> None: ...
    @overload
    def __delitem__(self, arg0: slice, /) -> None: ...
    def __iter__(self) -> Iterator[int]: ...
    def __bool__(self) -> bool: ...
    def __len__(self) -> int: ...

class ListListInt:
    """A list of lists of node ids (pybind11 ``bind_vector``).

    Queries return plain ``list`` objects, never this class.
    """

    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, arg0: ListListInt, /) -> None:
        """Copy constructor."""
    @overload
    def __init__(self, arg0: Iterable[Sequence[int]], /) -> None: ...
    def __eq__(self, arg0: object, /) -> bool: ...
    def __ne__(self, arg0: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def count(self, x: Sequence[int]) -> int: ...
    def remove(self, x: Sequence[int]) -> None: ...
    def __contains__(self, x: Sequence[int]) -> bool: ...
    def append(self, x: Sequence[int]) -> None: ...
    def clear(self) -> None: ...
    @overload
    def extend(self, L: ListListInt) -> None: ...
    @overload
    def extend(self, L: Iterable[Sequence[int]]) -> None: ...
    def insert(self, i: int, x: Sequence[int]) -> None: ...
    @overload
    def pop(self) -> list[int]: ...
    @overload
    def pop(self, i: int) -> list[int]: ...
    @overload
    def __setitem__(self, arg0: int, arg1: Sequence[int], /) -> None: ...
    @overload
    def __setitem__(self, arg0: slice, arg1: ListListInt, /) -> None: ...
    @overload
    def __getitem__(self, s: slice) -> ListListInt: ...
    @overload
    def __getitem__(self, arg0: int, /) -> list[int]: ...
    @overload
    def __delitem__(self, arg0: int, /) -> None: ...
    @overload
    def __delitem__(self, arg0: slice, /) -> None: ...
    def __iter__(self) -> Iterator[list[int]]: ...
    def __bool__(self) -> bool: ...
    def __len__(self) -> int: ...

class KeysView:
    """Live view of the node ids of a :class:`MapIntToDouble` or :class:`MapIntToListInt`."""

    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[int]: ...
    def __contains__(self, arg0: object, /) -> bool: ...

class ValuesView(Generic[_V]):
    """Live view of the values of a :class:`MapIntToDouble` (floats) or a
    :class:`MapIntToListInt` (paths)."""

    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[_V]: ...

class ItemsView(Generic[_V]):
    """Live view of the ``(node id, value)`` pairs of a map."""

    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[tuple[int, _V]]: ...

class MapIntToDouble:
    """A map node id -> cost (pybind11 ``bind_map``).

    Cost queries return plain ``dict`` objects, never this class.
    """

    def __init__(self) -> None: ...
    def __repr__(self) -> str: ...
    def __bool__(self) -> bool: ...
    def __iter__(self) -> Iterator[int]: ...
    def keys(self) -> KeysView: ...
    def values(self) -> ValuesView[float]: ...
    def items(self) -> ItemsView[float]: ...
    def __getitem__(self, arg0: int, /) -> float: ...
    def __contains__(self, arg0: object, /) -> bool: ...
    def __setitem__(self, arg0: int, arg1: float, /) -> None: ...
    def __delitem__(self, arg0: int, /) -> None: ...
    def __len__(self) -> int: ...

class MapIntToListInt:
    """A map node id -> path, the result of the path queries.

    ``result[v]`` is a new ``list`` of node ids from the start node (first) to ``v``
    (last); a start node's path is ``[start]``. A node the search did not reach has no
    entry (``KeyError``; test with ``v in result``).
    """

    def __init__(self) -> None: ...
    def __bool__(self) -> bool: ...
    def __iter__(self) -> Iterator[int]: ...
    def keys(self) -> KeysView: ...
    def values(self) -> ValuesView[list[int]]: ...
    def items(self) -> ItemsView[list[int]]: ...
    def __getitem__(self, arg0: int, /) -> list[int]: ...
    def __contains__(self, arg0: object, /) -> bool: ...
    def __setitem__(self, arg0: int, arg1: Sequence[int], /) -> None: ...
    def __delitem__(self, arg0: int, /) -> None: ...
    def __len__(self) -> int: ...
    def __repr__(self) -> str:
        """``{3: [3], 5: [3, 5]}``."""

class Graph:
    """Helpers for the nested link-map shape ``{start: {end: {name: value}}}``.

    The class cannot be instantiated; call its functions on the class with a dict.
    """

    @staticmethod
    def get_nodes(self: _LinkMap, /) -> list[int]:
        """Start nodes of a link map (its outer keys), those without links included."""
    @staticmethod
    def get_edges(self: _LinkMap, arg0: int, /) -> dict[int, dict[str, float]]:
        """Links of one start node: ``{end: {name: value}}``; ``{}`` for an unknown node."""

class dis_and_path:
    """Costs and paths of one search, as returned by the ``*_all`` queries."""

    def __init__(self) -> None:
        """An empty record."""
    @property
    def cost(self) -> dict[int, float]:
        """Node id -> least cost; a new ``dict`` on every read (edit it freely)."""
    @cost.setter
    def cost(self, arg0: dict[int, float], /) -> None: ...
    @property
    def paths(self) -> MapIntToListInt:
        """Node id -> path; the record's own map, so changes to it change the record."""
    @paths.setter
    def paths(self, arg0: MapIntToListInt, /) -> None: ...
    def __repr__(self) -> str:
        """``<dis_and_path cost=3 paths=3>``: the two entry counts."""

class Bushes:
    """The bushes of an ``algorithm="algorithm_b"`` assignment.

    Per origin zone, the acyclic set of links that carries all of that zone's trips, with the
    origin's volume on each link; ``traffic_assignment`` returns it as ``result["bushes"]``. It
    holds its own copy of the network and demand, so later edits of the graph leave it alone.
    """

    def route_flows(self, origin: int, destination: int) -> list[tuple[list[int], float]]:
        """The routes from one zone to another and their flows.

        The origin's volume arriving at each node is split over the bush links that bring it in
        proportion to their volumes, from the destination back to the origin: the routes that carry
        flow and their flows, which sum to the demand of the pair. At the solution every route costs
        the least route cost of the pair to within the assignment's convergence (a relative gap
        ``g`` leaves each route within a few ``g`` of the least, relative to the route cost).

        Parameters
        ----------
        origin, destination : int
            Zone node ids of the assignment.

        Returns
        -------
        list of (list of int, float)
            Each route's node ids from the origin to the destination and its flow, routes in the
            order of the bush links that enter each node. A zone to itself: one route of one node
            with the demand of the diagonal cell. A pair without demand or without a route: empty.

        Raises
        ------
        TypeError
            An argument that does not convert (the message names it).
        ValueError
            A node that is not a zone of the assignment.
        """
    @property
    def link_count(self) -> int:
        """The (origin, link) pairs that the bushes hold."""
    @property
    def nbytes(self) -> int:
        """The bytes that hold the bush links and their volumes."""

class CGraph:
    """An in-memory directed graph store.

    Nodes are 32-bit signed ints (negative ids are ordinary ids) and exist once a link
    touches them; nothing removes a node. Links carry a dict of named numbers.

    Both graph classes can be subclassed like any Python class: a subclass's
    ``__init__`` may take arguments of its own (calling the base ``__init__`` is
    allowed, not needed), and pickling or copying an instance keeps its attributes.
    """

    def __init__(self) -> None:
        """An empty store."""
    def __getstate__(self) -> Union[bytes, tuple[bytes, Any]]:
        """The whole store (links, attributes, centroid marks) as bytes, for ``pickle``
        and ``copy.deepcopy``. An instance of a subclass that has attributes of its own
        (``__dict__`` or ``__slots__``) gives a pair: those bytes, and the attributes in
        the form ``object.__getstate__`` has for them."""
    def __reduce__(self) -> tuple[Any, tuple[Any], Union[bytes, tuple[bytes, Any]]]:
        """Pickle support for every protocol: allocate an empty store, then set the state
        (``ValueError`` for a damaged state, which leaves a store unchanged)."""
    def get_graph_info(self) -> dict[str, int]:
        """Sizes of the store.

        Returns
        -------
        dict
            ``{"number_of_node": ..., "number_of_link": ...}``; centroids and the links
            that touch them are counted.
        """
    def get_node_info(self, id: int) -> dict[str, Union[int, str]]:
        """Out-degree of one node.

        Returns
        -------
        dict
            ``{"out_degree": n}``, counting only links that searches walk (a centroid
            has 0, and links into centroids are left out), or ``{"error": text}`` for
            an unknown node ("Node 42 does not exist") or an id that is not an int
            ("Invalid node ID type: ..."). Never raises.
        """
    def get_link_info(self, start_node: int, end_node: int) -> dict[str, Union[float, str]]:
        """Attributes of one link.

        Returns
        -------
        dict
            ``{name: value}`` of the link ``start_node -> end_node``, or ``{"error": text}``
            when a node is unknown, when there is no such link, or when the link touches
            a centroid ("No edge between 1 and 2"). Never raises.
        """
    def add_edge(self, start_node: int, end_node: int, attribute_dict: _Attributes = {}) -> None:
        """Add one link.

        Parameters
        ----------
        start_node, end_node : int
            Node ids (32-bit signed).
        attribute_dict : dict of str to float, default {}
            Named link attributes; one of them serves as the cost in a query.

        Raises
        ------
        RuntimeError
            A node id or attribute that does not convert; the store is unchanged.
        TypeError
            ``attribute_dict`` is not a ``dict``.
        ValueError
            An attribute name given as ``bytes`` that is not UTF-8 text (names are
            text; ``bytes`` names are read as UTF-8); the store is unchanged.
        MemoryError
            Memory ran out; the store is unchanged.

        Notes
        -----
        A link that exists already keeps its first attributes; adding it again changes
        nothing. A link added to or from a centroid is kept for the cost matrix only.
        """
    @overload
    def add_edges(self, edges: list[tuple[int, int, _Attributes]]) -> None:
        """Add links from a list of ``(start, end)`` or ``(start, end, attributes)`` items.

        Items are taken in order; a repeated pair keeps its first attributes. At the
        first item whose ids or attributes do not convert, "Error: Invalid edge
        format." is printed to the process's standard output, a ``RuntimeWarning``
        says which item and why ("add_edges: item 3 (1.0, nan, {...}) was not added:
        node ids must be integers, got float 1.0 for the start; ...") and the call
        returns; the items before it stay added. The same holds for the errors below:
        the items before the one that raised stay added, that item and the rest are not.

        Raises
        ------
        TypeError
            ``edges`` is not a ``list``, or an item is not iterable.
        IndexError
            An item with fewer than two elements.
        ValueError
            An attribute name given as ``bytes`` that is not UTF-8 text.
        MemoryError
            Memory ran out.
        KeyboardInterrupt
            Ctrl-C during the call (or raised by an item's own conversion code, as
            ``SystemExit`` and ``MemoryError`` are too): the items before the interrupt
            stay added.
        """
    @overload
    def add_edges(self, edges: list[tuple[int, int]]) -> None: ...
    @overload
    def add_edges(self, edges: list[_EdgeItem]) -> None: ...
    def remove_edge(self, start: int, end: int) -> None:
        """Remove one link; a missing link is no error. Both nodes stay in the store.

        Ids that are not ``int`` print "Error: Node IDs must be of type 'int'." and
        change nothing.
        """
    @overload
    def remove_edges(self, edges: list[tuple[int, int]]) -> None:
        """Remove the links of a list of ``(start, end)`` items, in order.

        The first bad item (not a pair, or ids that are not ``int``) prints a message
        to the process's standard output and ends the call; earlier items stay removed,
        as they do when Ctrl-C ends the call (``KeyboardInterrupt``). An id outside 32
        bits prints "Error: Invalid edge format." and warns which item and why
        (``RuntimeWarning``).
        """
    @overload
    def remove_edges(self, edges: list[Sequence[int]]) -> None: ...
    def set_centroid(self, node: int) -> None:
        """Mark a node as a centroid (a zone).

        Routes may start and end at a centroid but never pass through it: its links
        are kept apart from the links that searches walk, and only
        :meth:`GraphAlgorithms.cost_matrix_to_numpy` uses them, at the ends of a route.
        The mark is permanent. An unknown node prints "Error: Node N does not exist",
        a node marked before prints a warning (both to ``sys.stdout``). An unknown node
        also gives a ``RuntimeWarning``, before anything is marked.
        """
    def set_centroids(self, nodes: Sequence[int]) -> None:
        """Mark each node of a sequence as a centroid, as :meth:`set_centroid` does;
        unknown or already marked nodes print their line and the loop goes on. Unknown
        nodes also give one ``RuntimeWarning`` naming them, before anything is marked."""
    def link_table_to_numpy(self, attributes: Sequence[str] = (), masked: bool = False) -> tuple[numpy.typing.NDArray[numpy.int32], numpy.typing.NDArray[numpy.int32], dict[str, numpy.typing.NDArray[numpy.float64]]]:
        """Every link as NumPy arrays, in ascending (start, end) order.

        Parameters
        ----------
        attributes : sequence of str, default ()
            Attribute names to read; each gives one float64 array. A single ``str`` is
            refused (``TypeError``): pass ``["time"]``, not ``"time"``.
        masked : bool, default False
            Give each value array as a ``numpy.ma.MaskedArray`` masked where a link lacks
            the attribute, so that a stored NaN value (unmasked) and no value (masked)
            stay apart.

        Returns
        -------
        start, end : numpy.ndarray of int32
            The link ends, one row per link, sorted by start id, then end id: the order
            depends only on the links present, never on the order they were added in.
            Links kept for centroids are included. This is the row order of
            :meth:`set_link_values` without ``start`` and ``end``.
        values : dict of str to numpy.ndarray of float64
            One array per requested name, aligned with the rows; NaN where a link lacks
            the attribute. With ``masked=True`` each is a ``numpy.ma.MaskedArray`` whose
            mask is True where the link lacks the attribute (NaN under the mask, and as
            its fill value); a stored NaN is an unmasked NaN.

        Warns
        -----
        RuntimeWarning
            Without ``masked``, when a link holds the value NaN under a requested name: the
            plain array shows it as a missing attribute, which is what
            :meth:`add_edges_from_numpy` and :meth:`set_link_values` read it as. The
            warning names the first such link and attribute; ``masked=True`` keeps the
            value.
        """
    def add_edges_from_numpy(self, start: numpy.typing.ArrayLike, end: numpy.typing.ArrayLike, attributes: Optional[dict[str, numpy.typing.ArrayLike]] = None) -> int:
        """Add links from NumPy arrays.

        Parameters
        ----------
        start, end : array_like of int
            Node ids of the links, 1-d, of equal length; any integer dtype, values in
            the 32-bit signed range.
        attributes : dict of str to array_like of float, optional
            One array of numbers per attribute name, each as long as ``start``; NaN
            means the link has no such attribute (as in :meth:`link_table_to_numpy`).
            A ``numpy.ma.MaskedArray`` says it by its mask instead: a masked entry is no
            attribute, an unmasked NaN is stored as the value NaN (as
            ``link_table_to_numpy(masked=True)`` gives them).

        Returns
        -------
        int
            The number of links added.

        Raises
        ------
        TypeError
            An argument of the wrong kind or dtype (float, bool or text ids, NaN ids,
            masked ids, non-numeric values, a name that is not a ``str``).
        ValueError
            Arrays that are not 1-d, lengths that differ, ids outside the 32-bit range;
            a name that is not UTF-8 text (a ``str`` with lone surrogates gives
            ``UnicodeEncodeError``): nothing is stored.
        MemoryError
            Memory ran out; the store is unchanged.
        KeyboardInterrupt
            Ctrl-C during the call; the store is unchanged (no link of the arrays
            is added, unlike :meth:`add_edges`, which keeps the items before it).

        Notes
        -----
        The rules of :meth:`add_edges`, item by item in array order: a link that exists,
        or that appeared earlier in the arrays, keeps its first attributes; a link added
        to or from a centroid is kept for the cost matrix only. Every argument is checked
        before anything is added: on an error the store is unchanged.
        """
    def set_link_values(self, name: str, values: numpy.typing.ArrayLike, start: Optional[numpy.typing.ArrayLike] = None, end: Optional[numpy.typing.ArrayLike] = None) -> None:
        """Set one attribute of many links at once.

        Parameters
        ----------
        name : str
            The attribute to set.
        values : array_like of float
            1-d, one number per link; NaN removes the attribute from that link. A
            ``numpy.ma.MaskedArray`` says it by its mask instead: a masked entry removes
            the attribute, an unmasked NaN is stored as the value NaN.
        start, end : array_like of int, optional
            The links to change, as id arrays as long as ``values``. Without them
            ``values`` holds one number for every link, in the order of
            :meth:`link_table_to_numpy`.

        Raises
        ------
        KeyError
            A (start, end) pair that is not a link of the graph (the first one is named).
        TypeError
            An argument of the wrong kind or dtype (float, bool or text ids, masked ids),
            or only one of ``start`` and ``end``.
        ValueError
            Arrays that are not 1-d, lengths that differ, ids outside the 32-bit range;
            a name that is not UTF-8 text (a ``str`` with lone surrogates gives
            ``UnicodeEncodeError``): nothing is stored.
        MemoryError
            Memory ran out; the store is unchanged.
        KeyboardInterrupt
            Ctrl-C during the call; the store is unchanged.

        Notes
        -----
        Everything is checked before anything changes: on an error the store is
        unchanged. A pair given twice ends with its last value. Only values change, so
        the next query rebuilds the weights of this attribute alone; the links, their
        order and the weights of other attributes are kept.
        """

class GraphAlgorithms(CGraph):
    """A graph store with least-cost searches (Dijkstra).

    Parameters shared by the queries:

    method : str, default "Dijkstra"
        Only "Dijkstra" runs a search; any other text gives empty results.
    target : int, default -1
        Stop when this node leaves the frontier. -1 is an ordinary id: it means no
        target only in a graph without node -1 (and when -1 is not a start).
    cut_off : float, default inf
        Nodes whose cost is above this are not expanded; nodes reached over one link
        from an expanded node are still listed, with their cost.
    weight_name : str, default ""
        Link attribute used as the cost; a link without it costs 1.0.
    num_thread : int, default 1
        Worker threads of a batch: at most the hardware thread count minus one, at
        least one; a negative value means all but one. Results never depend on it.

    All queries raise ``ValueError`` for a negative or NaN weight on any link (see the
    module notes), and ``RuntimeError`` for an argument that does not convert.
    """

    def __init__(self) -> None:
        """An empty store."""
    def __getstate__(self) -> Union[bytes, tuple[bytes, Any]]:
        """The whole store as bytes, for ``pickle`` and ``copy.deepcopy`` (with a
        subclass's own attributes: a pair, as :meth:`CGraph.__getstate__` says)."""
    def __reduce__(self) -> tuple[Any, tuple[Any], Union[bytes, tuple[bytes, Any]]]:
        """Pickle support for every protocol: allocate an empty store, then set the state
        (``ValueError`` for a damaged state, which leaves a store unchanged)."""
    def multi_source_cost(self, start_nodes: Sequence[int], method: str = "Dijkstra", target: int = -1, cut_off: float = math.inf, weight_name: str = "") -> dict[int, float]:
        """Least costs from a set of start nodes searched together.

        Returns
        -------
        dict of int to float
            Node id -> least cost from the nearest start node (start nodes 0.0). Nodes
            that were not reached have no entry; nodes past ``cut_off`` or still on the
            frontier when ``target`` was settled carry tentative costs.

        Raises
        ------
        ValueError
            A negative or NaN ``weight_name`` value on any link.
        RuntimeError
            An argument that does not convert.
        """
    def multi_source_path(self, start_nodes: Sequence[int], method: str = "Dijkstra", target: int = -1, cut_off: float = math.inf, weight_name: str = "") -> MapIntToListInt:
        """Least-cost paths from a set of start nodes searched together.

        Returns
        -------
        MapIntToListInt
            Node id -> path from the start node that gives its least cost. Among
            equal-cost routes the one through the predecessor that leaves the frontier
            first (smaller cost, then smaller node id) wins. When a start node is the
            ``target`` the result is just ``{target: [target]}``.
        """
    def multi_source_all(self, start_nodes: Sequence[int], method: str = "Dijkstra", target: int = -1, cut_off: float = math.inf, weight_name: str = "") -> dis_and_path:
        """Costs and paths of one multi-source search, as :meth:`multi_source_cost` and
        :meth:`multi_source_path` give them."""
    def single_source_cost(self, start: int, method: str = "Dijkstra", target: int = -1, cut_off: float = math.inf, weight_name: str = "") -> dict[int, float]:
        """Least costs from one start node.

        Returns
        -------
        dict of int to float
            Node id -> least cost, the start node 0.0. A node that was not reached has
            no entry; a start that is a centroid or has no links gives ``{start: 0.0}``.
            With ``target``, nodes still on the frontier keep tentative costs; with
            ``cut_off``, nodes one link past the limit are listed with their cost.

        Raises
        ------
        ValueError
            A negative or NaN ``weight_name`` value on any link.
        RuntimeError
            An argument that does not convert.
        """
    def single_source_path(self, start: int, method: str = "Dijkstra", target: int = -1, cut_off: float = math.inf, weight_name: str = "") -> MapIntToListInt:
        """Least-cost paths from one start node.

        Returns
        -------
        MapIntToListInt
            Node id -> path ``[start, ..., node]`` for every reached node. Among
            equal-cost routes the one through the predecessor that leaves the frontier
            first (smaller cost, then smaller node id) wins, whatever the order the
            links were added in. A centroid start reaches only itself.
        """
    def single_source_all(self, start: int, method: str = "Dijkstra", target: int = -1, cut_off: float = math.inf, weight_name: str = "") -> dis_and_path:
        """Costs and paths of one search, as :meth:`single_source_cost` and
        :meth:`single_source_path` give them."""
    def multi_single_source_cost(self, start_nodes: Sequence[int], method: str = "Dijkstra", target: int = -1, cut_off: float = math.inf, weight_name: str = "", num_thread: int = 1) -> list[dict[int, float]]:
        """One :meth:`single_source_cost` search per start node, on worker threads.

        Returns
        -------
        list of dict
            One cost dict per start node, in input order (duplicates included).
        """
    def test(self, start_nodes: Sequence[int], method: str = "Dijkstra", target: int = -1, cut_off: float = math.inf, weight_name: str = "", num_thread: int = 1) -> list[dict[int, float]]:
        """Timing probe: like :meth:`multi_single_source_cost`, printing the time spent
        preparing the weights and the time of the searches (milliseconds) to the
        process's standard output."""
    def multi_single_source_path(self, start_nodes: Sequence[int], method: str = "Dijkstra", target: int = -1, cut_off: float = math.inf, weight_name: str = "", num_thread: int = 1) -> list[MapIntToListInt]:
        """One :meth:`single_source_path` search per start node, on worker threads;
        the results in input order."""
    def multi_single_source_all(self, start_nodes: Sequence[int], method: str = "Dijkstra", target: int = -1, cut_off: float = math.inf, weight_name: str = "", num_thread: int = 1) -> list[dis_and_path]:
        """One :meth:`single_source_all` search per start node, on worker threads;
        the results in input order."""
    def multi_multi_source_cost(self, start_nodes: Sequence[Sequence[int]], method: str = "Dijkstra", target: int = -1, cut_off: float = math.inf, weight_name: str = "", num_thread: int = 1) -> list[dict[int, float]]:
        """One :meth:`multi_source_cost` search per group of start nodes, on worker
        threads; the results in group order (an empty group gives an empty dict)."""
    def multi_multi_source_path(self, start_nodes: Sequence[Sequence[int]], method: str = "Dijkstra", target: int = -1, cut_off: float = math.inf, weight_name: str = "", num_thread: int = 1) -> list[MapIntToListInt]:
        """One :meth:`multi_source_path` search per group of start nodes, on worker
        threads; the results in group order."""
    def multi_multi_source_all(self, start_nodes: Sequence[Sequence[int]], method: str = "Dijkstra", target: int = -1, cut_off: float = math.inf, weight_name: str = "", num_thread: int = 1) -> list[dis_and_path]:
        """One :meth:`multi_source_all` search per group of start nodes, on worker
        threads; the results in group order."""
    def cost_matrix_to_numpy(self, starts: Sequence[int], ends: Sequence[int], method: str = "Dijkstra", cut_off: float = math.inf, weight_name: str = "", num_thread: int = 1) -> numpy.typing.NDArray[numpy.float64]:
        """Least costs between every start and every end (a skim matrix).

        The one query that routes from and to centroids: a centroid start leaves over
        its own out-links, a centroid end is reached over its in-links (the least sum
        of predecessor cost and link cost); no route passes through a centroid.

        Parameters
        ----------
        method : str, default "Dijkstra"
            ``"Dijkstra"``: one search per start. ``"CH"``: a contraction hierarchy of
            the graph for ``weight_name``, built on the first such call and kept with the
            graph (rebuilt after any change of links or centroids; after new values of
            that attribute only, e.g. by :meth:`set_link_values`, re-weighted in its node
            order, which is cheaper), then one upward search and one sweep per start: much
            faster for many zones. Its cells equal the ``"Dijkstra"`` cells within 1e-9
            relative (sums are added in another order) and its -1.0 cells are the same.
            Any other text runs no search (0.0 where the start is the end, -1.0 elsewhere).

        Returns
        -------
        numpy.ndarray of float64, shape (len(starts), len(ends))
            Row k for ``starts[k]``, column j for ``ends[j]``. 0.0 where the start is
            the end; -1.0 where the end cannot be reached. Cells may exceed ``cut_off``
            (it limits expansion only). Ids unknown to the graph are no error.

        Raises
        ------
        ValueError
            A negative or NaN ``weight_name`` value on any link; with ``method="CH"``, a
            ``cut_off`` below ``inf`` ("a cut_off needs method='Dijkstra'; ...").
        RuntimeError
            An argument that does not convert.
        """
    def path_list_to_numpy(self, starts: Sequence[int], ends: Sequence[int], method: str = "Dijkstra", cut_off: float = math.inf, weight_name: str = "", num_thread: int = 1) -> dict[tuple[int, int], list[list[int]]]:
        """Least-cost route of every (start, end) pair (a plain ``dict``, not NumPy): the
        route of the :meth:`cost_matrix_to_numpy` cell.

        Returns
        -------
        dict
            ``(start, end) -> [route]``, the route's summed weight being the matrix cell;
            ``(start, end) -> []`` exactly where the cell is -1.0; ``[[start]]`` where the
            start is the end. Zones are routed as in the cost matrix: a centroid start
            leaves over its own out-links, a centroid end is entered over the in-link of
            the cell (ties: see the module notes), no route passes through another
            centroid. Pairs without centroids get the path of a search from the start.
        """
    def field_skim_to_numpy(self, starts: Sequence[int], ends: Sequence[int], fields: Sequence[str], method: str = "Dijkstra", cut_off: float = math.inf, weight_name: str = "", num_thread: int = 1) -> tuple[_Matrix, dict[str, _Matrix]]:
        """Cost matrix and skims of link attributes along its routes.

        Each field is summed over the links of the route that :meth:`path_list_to_numpy`
        returns for the pair (minimising ``weight_name``; with ``method="CH"`` a route
        of the same cost), link by link from the start, inside the module: no Python
        path is built. A link without the field adds 0.0;
        field values are not checked (they may be negative).

        Parameters
        ----------
        fields : sequence of str
            Link attribute names. A repeated name is skimmed once. Some link must have
            each of them.
        method : {"Dijkstra", "CH"}, default "Dijkstra"
            ``"Dijkstra"``: one search per start, whose search tree gives the routes.
            ``"CH"``: the contraction hierarchy of :meth:`cost_matrix_to_numpy` (built
            on the first such call and kept with the graph), one upward search per start
            and one sweep over every node per eight starts; each shortcut on a route
            adds the fields of the links it stands for. Its costs equal the
            ``"Dijkstra"`` ones within 1e-9 relative, with -1.0 in the same cells, and
            ``cut_off`` acts the same; where several routes have the least cost, the
            sums may follow another of them than :meth:`path_list_to_numpy` does (and
            are added in another order). Where a link weight is infinite, it runs the
            ``"Dijkstra"`` searches. Any other text raises ``ValueError``.

        Returns
        -------
        cost : numpy.ndarray of float64, shape (len(starts), len(ends))
            The same array as :meth:`cost_matrix_to_numpy` with these arguments.
        skims : dict of str to numpy.ndarray of float64, same shape
            One array per distinct field, in the order given: -1.0 where the cost is
            -1.0, 0.0 where the start is the end.

        Raises
        ------
        TypeError
            An argument that does not convert (the message names it), such as one
            ``str`` for ``fields``.
        ValueError
            An unknown ``method``, a field that no link has (the message names it; a
            misspelt name, most likely, whose skim would be zeros), or a negative or NaN
            ``weight_name`` value on any link (checked first).
        """
    def all_or_nothing_load(self, starts: Sequence[int], ends: Sequence[int], demand: numpy.typing.ArrayLike, weight_name: str = "", num_thread: int = 1, method: str = "Dijkstra") -> _DemandLoad:
        """All-or-nothing loading: each cell's demand is added to every link of the route
        that :meth:`path_list_to_numpy` returns for the pair.

        One search per start and one pass up its search tree, inside the module (with
        ``method="CH"``, routes of the same cost, see below).

        Parameters
        ----------
        demand : array_like, shape (len(starts), len(ends))
            Numbers (converted to float64), finite and non-negative.
        num_thread : int, default 1
            Worker w of W loads the rows w, w + W, ... into its own volumes, which are
            added in worker order: the same worker count gives the same bits on every
            run; other worker counts agree within 1e-12 relative.
        method : {"Dijkstra", "CH"}, default "Dijkstra"
            ``"Dijkstra"``: one search per start. ``"CH"``: the contraction hierarchy of
            :meth:`cost_matrix_to_numpy` (built on the first such call and kept with the
            graph), one upward search per start and one sweep over every node per eight
            starts, the loader of ``traffic_assignment(..., method="CH")``: demand goes
            onto hierarchy arcs, and each shortcut's volume onto the links it stands
            for. Cell costs equal the ``"Dijkstra"`` ones within 1e-9 relative and the
            unreachable cells are the same; where several routes have the least cost,
            the demand may take another of them than :meth:`path_list_to_numpy`, so
            volumes can differ there (``"total_cost"`` agrees to rounding). Where a link
            weight is infinite, it runs the ``"Dijkstra"`` searches. Any other text
            raises ``ValueError``.

        Returns
        -------
        dict
            ``"volume"``: float64 array of link volumes in link-table order (every link,
            centroid links included, by ascending ``(start, end)``); ``"total_cost"``:
            sum of demand times cell cost; ``"unreachable_pairs"`` and
            ``"unreachable_demand"``: the cells with demand and no route (their demand
            is not loaded). Demand from a zone to itself costs 0.0 and loads no link.

        Raises
        ------
        TypeError
            An argument that does not convert, or ``demand`` not numbers.
        ValueError
            ``demand`` of another shape, a start or an end listed twice (the message
            names the zone), a negative, NaN or infinite demand (the message names the
            cell), a negative or NaN ``weight_name`` value, or an unknown ``method``.
        """
    def traffic_assignment(self, zones: Sequence[int], demand: Optional[numpy.typing.ArrayLike] = None, free_flow_time: str = "free_flow_time", capacity: str = "capacity", b: str = "b", power: str = "power", fixed_cost: Optional[dict[str, float]] = None, algorithm: str = "bfw", target_gap: float = 1e-5, max_iterations: int = 500, callback: Optional[Callable[[int, float, float], object]] = None, num_thread: int = 1, method: str = "Dijkstra", classes: Optional[Sequence[_AssignmentClass]] = None, preload: Union[str, numpy.typing.ArrayLike, None] = None, vdf: str = "bpr", alpha: str = "alpha", initial_volume: Optional[numpy.typing.ArrayLike] = None, select_links: Optional[dict[str, Sequence[tuple[int, int]]]] = None) -> _Assignment:
        """Static user-equilibrium traffic assignment.

        Every trip takes a least-cost route given the congestion that all trips cause: the link
        volumes are moved, iteration by iteration, toward the all-or-nothing load at the current link
        costs until no trip can lower its cost by changing route (the relative gap is below
        ``target_gap``). Link travel time is the BPR function
        ``t = free_flow_time * (1 + b * (volume / capacity) ** power)``; link cost is ``t`` plus the
        fixed part ``sum(factor * attribute)`` of ``fixed_cost``. Routes follow the rule of
        ``cost_matrix_to_numpy``: they start and end at the zones and never pass through another
        centroid. The graph's link attributes are read, never written: to keep the volumes, store
        them with ``set_link_values``.

        With ``classes``, several user classes share the links (a multi-class assignment): each
        class has its own demand, passenger-car equivalent (``pce``), fixed cost and closed links,
        and all of them see the travel time of the link's total volume, ``preload + sum(pce *
        class volume)``. A vehicle of a class takes a least-cost route at its class's cost
        ``t + sum(factor * attribute)``. The equilibrium minimizes the sum over links of the
        integral of ``t`` from 0 to the total volume plus, per class, ``pce * fixed part x class
        volume``; its relative gap is ``(T - A) / T`` with, in PCE units,
        ``T = sum over classes of pce * (class cost . class volume)`` and
        ``A = sum over classes of pce * (all-or-nothing total cost of the class)``. One class of
        ``pce`` 1 without preload gives the single-demand result.

        Parameters
        ----------
        zones : sequence of int
            Zone node ids; row and column ``i`` of ``demand`` belong to ``zones[i]``. Every zone must
            be a node of the graph, listed once.
        demand : array_like, optional
            Trips of shape (len(zones), len(zones)), converted to float64; finite and non-negative.
            None (only) with ``classes``.
        free_flow_time, capacity, b, power : str, optional
            Link attribute names of the BPR parameters. Every link needs all four: capacity > 0, the
            others >= 0, all finite.
        fixed_cost : dict of str to float, optional
            Attribute name -> factor; ``sum(factor * attribute)`` is added to every link's cost (a
            link without the attribute adds 0.0, but some link must have it). The fixed part of each
            link must be finite and non-negative.
        algorithm : {"bfw", "cfw", "fw", "msa", "algorithm_b"}, optional
            Bi-conjugate Frank-Wolfe (the default), conjugate Frank-Wolfe (directions conjugate to the
            last two or the last one, Mitradjieva and Lindberg 2013), Frank-Wolfe (each with an exact
            line search on the Beckmann objective) or the method of successive averages (step
            1 / (k + 1) at iteration k); or Algorithm B (Dial 2006), an origin-based ("bush")
            method: each origin zone keeps an acyclic set of links that carries its trips; every
            iteration rebuilds it from the current costs and moves that origin's flow from its
            costliest used route to each node onto the cheapest one (Newton steps on the Beckmann
            objective) until they cost about the same. It converges to gaps near the rounding level
            of a double (1e-12 and below) where the link-based methods stall, and its result holds
            the route flows (``"bushes"``). It runs on one thread and finds its own routes:
            ``num_thread`` and ``method`` are checked but not used. It assigns one demand with BPR
            costs: with ``classes``, ``preload``, ``vdf="conical"``, ``initial_volume`` or
            ``select_links`` it raises ``ValueError``.
        target_gap : float, optional
            Stop at the first iteration whose relative gap is at most this (>= 0; 0 runs to the
            iteration limit unless the gap reaches 0).
        max_iterations : int, optional
            Stop after this many iterations (>= 1).
        callback : callable, optional
            Called as ``callback(iteration, gap, objective)`` after every iteration (from 1), with
            the values that iteration adds to the result; its return value is ignored and an
            exception it raises ends the assignment and propagates. Ctrl-C, between iterations or
            during one, raises ``KeyboardInterrupt``.
        num_thread : int, optional
            Worker threads of each all-or-nothing load, as for ``all_or_nothing_load``.
        method : {"Dijkstra", "CH"}, optional
            How each all-or-nothing load finds its routes: one Dijkstra search per zone (the
            default; the routes of ``all_or_nothing_load``), or a contraction hierarchy of the link
            costs (built in the first iteration, contracted again in the same node order in each
            later one), with one upward search and one sweep over all nodes per zone. "CH" is several
            times faster on road networks with many zones; it finds the same least costs (to rounding)
            under the same zone rules, but among routes of equal cost it may choose another one, so
            volumes can differ where such routes exist.
        classes : sequence of dict, optional
            The user classes, in place of ``demand``; each a dict with the keys "name" (str, unique
            and not empty), "demand" (as ``demand``), and optionally "pce" (float > 0, default 1.0),
            "fixed_cost" (as ``fixed_cost``; default: the ``fixed_cost`` argument), "closed" (str or
            None: a link attribute; links where it is non-zero are closed to the class, and demand
            with routes over closed links only is reported unreachable; some link must have it) and
            "initial_volume" (the class's starting volume per link in link-table order, in vehicles,
            0 on its closed links: a warm start; classes without one start from the all-or-nothing
            load at the costs of the starting volumes). Another key is an error. Example:
            ``[{"name": "car", "demand": cars}, {"name": "truck", "demand": trucks, "pce": 2.5,
            "fixed_cost": {"toll": 3.0}, "closed": "no_trucks"}]``.
        preload : str or array_like, optional
            Volume (in PCE) already on the links, counted in the travel time and never assigned: a
            link attribute (a link without it has 0; some link must have it) or an array with one
            value per link in link-table order; finite and non-negative.
        vdf : {"bpr", "conical"}, optional
            The volume-delay function: BPR (above) or the conical function of Spiess (1990),
            ``t = free_flow_time * (2 + sqrt(alpha**2 * (1 - x)**2 + beta**2) - alpha * (1 - x) -
            beta)`` with ``x = volume / capacity`` and ``beta = (2 * alpha - 1) / (2 * alpha - 2)``;
            it reads ``free_flow_time``, ``capacity`` and ``alpha``, not ``b`` and ``power``. Line
            searches and objectives use each function's exact integral.
        alpha : str, optional
            Link attribute name of the conical function's alpha; every link needs it, above 1.
        initial_volume : array_like, optional
            Without ``classes``: the starting volume per link, as a class's "initial_volume".
        select_links : dict of str to sequence of (int, int), optional
            Select-link analysis (``method="Dijkstra"``, not from a warm start): named sets of links
            by their (start, end) ids, e.g. ``{"bridge": [(12, 13), (13, 12)]}``. For every set (and
            class) the result holds the demand whose routes use at least one link of the set and the
            link volumes of that demand, combined over the iterations with the same steps as the
            volumes, so that they belong to the returned volumes.

        Returns
        -------
        dict
            "volume", "time", "cost": float64 arrays of the final link volumes, travel times and
            costs in link-table order (the rows of ``link_table_to_numpy``: links by ascending
            (start, end), centroid links included);
            "gap", "objective": float64 arrays with one entry per iteration, the relative gap
            ``(total cost - all-or-nothing total cost) / total cost`` and the Beckmann objective (the
            sum over links of the integral of the link cost from 0 to the volume) of the volumes that
            iteration measured: the last entries belong to the returned volumes; "iterations": their
            number; "converged": whether the last gap is at most ``target_gap``;
            "unreachable_pairs", "unreachable_demand": the zone pairs with demand and no route and
            their demand, which is not assigned;
            "bushes" (``algorithm="algorithm_b"`` only): the bushes of the solution, a ``Bushes``
            whose ``route_flows(origin, destination)`` lists the routes of a zone pair and their
            flows.
            With ``preload`` the volume includes it. With ``classes``: "volume" is the total volume in
            PCE, "cost" the time plus the ``fixed_cost`` argument's fixed part, "gap" and
            "objective" those of the multi-class problem above, the unreachable counts sum over the
            classes, and "classes" maps each class name to a dict of its "volume" (vehicles), "cost"
            (time plus its fixed part), "unreachable_pairs" and "unreachable_demand".
            With ``select_links``: "select_links" (per class with ``classes``) maps each set name to a
            dict of "demand" (zones x zones, the selected part of the demand) and "volume" (per link,
            in vehicles, the volume of that demand).

        Raises
        ------
        TypeError
            An argument that does not convert (the message names it), or a callback that is not
            callable.
        ValueError
            The first bad value, checked in parameter order: a zone that is not a node of the graph
            or that is listed twice (the message names the zone), a demand of another shape, a
            negative, NaN or infinite demand (the message names the cell), a demand whose total is
            not finite, an attribute missing on a link, a link parameter out of range or a link whose
            cost at volume 0 is not finite (the message names the link by its (start, end) ids), a
            ``fixed_cost`` attribute that no link has, an unknown algorithm, a negative or NaN
            ``target_gap``, ``max_iterations`` below 1, or an unknown method. Nothing is computed
            then. During the run: a link cost, the total cost, the all-or-nothing total or the
            objective that is not finite (a power or demand too large for a double); the message
            names the iteration and the first link with its volume and parameters, and the callback
            never sees that iteration.
            With ``classes`` or the options after ``method``, before anything is computed: both
            ``demand`` and ``classes`` given, a class that is not a dict, an unknown key, a class name
            that is empty or repeated, and then, per class, its demand (shape, values, total) and a
            ``pce`` that is not a finite number > 0 (the message names the class); an unknown ``vdf``,
            an alpha not above 1 (the message names the link); per class a fixed cost, a "closed"
            attribute that no link has, an "initial_volume" of another length, negative, NaN or on
            a closed link; a ``preload`` attribute no link has, or a preload of another length, or
            negative or NaN (the message names the link); a ``select_links`` pair that is not a link
            of the graph, or select-link analysis with ``method="CH"`` or a warm start.
        """
    def pair_costs_to_numpy(self, starts: numpy.typing.ArrayLike, ends: numpy.typing.ArrayLike, cut_off: float = math.inf, weight_name: str = "", num_thread: int = 1, out: Optional[numpy.typing.NDArray[numpy.float64]] = None, method: str = "Dijkstra") -> numpy.typing.NDArray[numpy.float64]:
        """Least costs of a list of (start, end) pairs.

        Parameters
        ----------
        starts, ends : array_like of int
            Node ids, 1-d, of equal length: pair i is ``(starts[i], ends[i])``.
        cut_off : float, default inf
            Nodes whose cost is above this are not expanded (as in
            :meth:`cost_matrix_to_numpy`).
        weight_name : str, default ""
            Link attribute used as the cost; a link without it costs 1.0.
        num_thread : int, default 1
            Worker threads, as for the batches.
        out : numpy.ndarray of float64, optional
            1-d, C-contiguous, writeable, as long as ``starts``: the costs are written
            there and it is returned. It may share memory with ``starts`` or ``ends``
            (ids written into the same buffer): an id array that overlaps it is copied
            first, so the answer is the one without sharing.
        method : {"Dijkstra", "CH"}, default "Dijkstra"
            ``"Dijkstra"``: one search per distinct start (see Notes). ``"CH"``: the
            contraction hierarchy of :meth:`cost_matrix_to_numpy` (built on the first
            such call and kept with the graph), then per distinct start one upward
            search, and per pair one search from the end up the hierarchy that meets
            it: much faster for pairs far apart on a large graph. Its costs equal the
            ``"Dijkstra"`` ones within 1e-9 relative (sums are added in another
            order), its -1.0 entries are the same and ``cut_off`` acts the same. Any
            other text raises ``ValueError``.

        Returns
        -------
        numpy.ndarray of float64
            Cost of each pair, exactly the cell ``(start, end)`` of
            :meth:`cost_matrix_to_numpy`: 0.0 where the start is the end, -1.0 where
            the end cannot be reached, centroid starts and ends routed over their own
            links.

        Raises
        ------
        ValueError
            A negative or NaN ``weight_name`` value on any link (when there is a pair);
            arrays that are not 1-d, lengths that differ, ids outside the 32-bit range,
            an ``out`` of the wrong length, not C-contiguous or read-only; an unknown
            ``method``.
        TypeError
            An argument of the wrong kind or dtype (float, bool or text ids, a masked
            array).

        Notes
        -----
        With ``"Dijkstra"``, one search per distinct start (pairs grouped by start), each
        stopping once every end of its pairs is settled; no dict of reached nodes is
        built.
        """
    def single_source_cost_to_numpy(self, start: int, cut_off: float = math.inf, weight_name: str = "", out: Optional[numpy.typing.NDArray[numpy.float64]] = None, method: str = "Dijkstra") -> tuple[numpy.typing.NDArray[numpy.int32], numpy.typing.NDArray[numpy.float64]]:
        """Least costs from one start node to every node, as arrays.

        Parameters
        ----------
        start : int
            The start node.
        cut_off : float, default inf
            Nodes whose cost is above this are not expanded; nodes reached over one link
            from an expanded node keep their (larger) cost.
        weight_name : str, default ""
            Link attribute used as the cost; a link without it costs 1.0.
        out : numpy.ndarray of float64, optional
            1-d, C-contiguous, writeable, one entry per node: the costs are written
            there and it is returned (for example a row of a preallocated matrix).
        method : {"Dijkstra", "CH"}, default "Dijkstra"
            ``"Dijkstra"``: one search. ``"CH"``: the contraction hierarchy of
            :meth:`cost_matrix_to_numpy` (built on the first such call and kept with
            the graph), then one upward search from the start and one pass over every
            node in descending rank order: faster for many one-to-all calls on a large
            graph. Its costs equal the ``"Dijkstra"`` ones within 1e-9 relative, with
            ``inf`` in the same places, and ``cut_off`` acts the same (one more pass
            over the links). Any other text raises ``ValueError``.

        Returns
        -------
        ids : numpy.ndarray of int32
            Every node of the graph in ascending id order (the same array from call to
            call until links are added or removed).
        costs : numpy.ndarray of float64
            Least cost of each node of ``ids``; ``inf`` where it was not reached. The
            reached entries are those of :meth:`single_source_cost` with the same
            arguments and no target: a start that is a centroid reaches only itself, a
            start that is not a node of the graph reaches nothing (every cost is
            ``inf``).

        Raises
        ------
        ValueError
            A negative or NaN ``weight_name`` value on any link; a start outside the
            32-bit range; an ``out`` of the wrong length, not C-contiguous or read-only;
            an unknown ``method``.
        TypeError
            An argument of the wrong kind; a masked ``out``.
        RuntimeError
            With ``"CH"``: links added or removed, while the hierarchy was built, by
            Python code that ran meanwhile (a signal handler).
        """
    def shortest_simple_paths(self, start: int, end: int, weight_name: str = "") -> list[list[int]]:
        """The least-cost path from ``start`` to ``end``.

        Returns
        -------
        list of list of int
            ``[[start, ..., end]]``, ``[[start]]`` when ``start == end``, or ``[]`` when
            ``end`` cannot be reached (then "No paths found from S to E" is printed to
            the process's standard output).
        """
