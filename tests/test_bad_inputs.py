"""Bad argument values for every Python-visible method, in every argument position.

Each case calls one method with one odd value (None, text, bytes, floats, NaN, bool,
integers outside 32 bits, NumPy scalars, wrong sequences, dicts, generators, objects whose
``__index__``, ``__iter__`` or ``__len__`` raise, ...) and checks the documented outcome:

- the exception type (the binding layer's ``TypeError`` for typed parameters, the cast
  error ``RuntimeError`` for parameters converted inside the method, a Python error raised
  by the value itself propagating unchanged, ``IndexError``/``KeyError``/``ValueError`` of
  the containers), and for cast errors the text, which names the type of the value that
  failed (so the first bad argument in parameter order decides);
- or, where the value converts, the same result, printed text and store as the call with
  the converted value (``True`` acts as 1, ``b"w"`` as ``"w"``, ``np.int64(3)`` as 3, ...);
- the messages on their channel: native stdout for the edge operations, ``sys.stdout``
  for the centroid marks;
- the store afterwards, compared with a fresh store on which the documented effect was
  replayed (unchanged, or the items before the bad one done).

Cases run in worker subprocesses, many per process; a worker that dies is restarted after
the case it was running, which is then run alone and reported as that case failing.
"""

import contextlib
import io
import json
import math
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from typing import Any, Callable, Optional

import pytest

from reference import CAST_PREFIX as CAST
from reference import INF
WORKERS = 2
CHUNK = 400
CHUNK_TIMEOUT = 300

# ---- odd values -------------------------------------------------------------------------


class RaisingIndex:
    def __index__(self):
        raise ZeroDivisionError("__index__ refused")


class IndexThree:
    def __index__(self):
        return 3


class RaisingIter:
    def __iter__(self):
        raise ZeroDivisionError("__iter__ refused")


class RaisingLen:
    """A sequence whose length cannot be read."""

    def __len__(self):
        raise ZeroDivisionError("__len__ refused")

    def __getitem__(self, i):
        if i >= 2:
            raise IndexError(i)
        return 1


class Ok:
    """The value converts; the call must behave as with ``value``."""

    def __init__(self, value):
        self.value = value

    def __repr__(self):
        return "Ok(%r)" % (self.value,)


class Raises:
    """Converting the value raises this Python exception (it is not turned into a cast error)."""

    def __init__(self, exc):
        self.exc = exc


CASTERR = "cast"  # the binding layer's cast error


@dataclass
class Odd:
    """One odd value and what each conversion of the binding layer makes of it."""

    name: str
    make: Callable[[], Any]
    i32: Any = CASTERR  # integer (32-bit) conversion
    f64: Any = CASTERR  # double conversion
    text: Any = CASTERR  # string conversion
    ints: Any = CASTERR  # sequence of integers
    groups: Any = CASTERR  # sequence of sequences of integers
    names: Any = CASTERR  # sequence of strings (attribute names)
    is_int: bool = False  # passes the Python ``int`` check


def np():
    import numpy

    return numpy


def nw():
    import nodeweave

    return nodeweave


def _gen(items):
    return (x for x in items)


ODD_VALUES = [
    Odd("None", lambda: None),
    Odd("str", lambda: "7", text=Ok("7")),
    Odd("str-Dijkstra", lambda: "Dijkstra", text=Ok("Dijkstra")),
    Odd("bytes", lambda: b"w", text=Ok("w")),
    Odd("bytes-Dijkstra", lambda: b"Dijkstra", text=Ok("Dijkstra")),
    Odd("bytearray", lambda: bytearray(b"\x01\x02"), text=Ok("\x01\x02"), ints=Ok([1, 2])),
    Odd("float", lambda: 1.5, f64=Ok(1.5)),
    Odd("integral-float", lambda: 2.0, f64=Ok(2.0)),
    Odd("nan", lambda: math.nan, f64=Ok(math.nan)),
    Odd("neg-inf", lambda: -INF, f64=Ok(-INF)),
    Odd("true", lambda: True, i32=Ok(1), f64=Ok(1.0), is_int=True),
    Odd("false", lambda: False, i32=Ok(0), f64=Ok(0.0), is_int=True),
    Odd("2**31", lambda: 2 ** 31, f64=Ok(2.0 ** 31), is_int=True),
    Odd("-2**31-1", lambda: -(2 ** 31) - 1, f64=Ok(-(2.0 ** 31) - 1), is_int=True),
    Odd("2**40", lambda: 2 ** 40, f64=Ok(2.0 ** 40), is_int=True),
    Odd("10**400", lambda: 10 ** 400, is_int=True),
    Odd("int32-min", lambda: -(2 ** 31), i32=Ok(-(2 ** 31)), f64=Ok(-(2.0 ** 31)), is_int=True),
    Odd("int32-max", lambda: 2 ** 31 - 1, i32=Ok(2 ** 31 - 1), f64=Ok(2.0 ** 31 - 1),
        is_int=True),
    Odd("np.int64", lambda: np().int64(3), i32=Ok(3), f64=Ok(3.0)),
    Odd("np.int32-negative", lambda: np().int32(-2), i32=Ok(-2), f64=Ok(-2.0)),
    Odd("np.uint8", lambda: np().uint8(4), i32=Ok(4), f64=Ok(4.0)),
    Odd("np.int64-2**40", lambda: np().int64(2 ** 40), f64=Ok(2.0 ** 40)),
    Odd("np.float64", lambda: np().float64(2.0), f64=Ok(2.0)),
    Odd("np.float64-nan", lambda: np().float64("nan"), f64=Ok(math.nan)),
    # not a Python float: the binding layer's integer conversion truncates it
    Odd("np.float32", lambda: np().float32(2.5), i32=Ok(2), f64=Ok(2.5)),
    Odd("index-object", IndexThree, i32=Ok(3), f64=Ok(3.0)),
    Odd("raising-index", RaisingIndex),
    Odd("raising-iter", RaisingIter),
    Odd("raising-len", RaisingLen, ints=Raises(ZeroDivisionError),
        groups=Raises(ZeroDivisionError), names=Raises(ZeroDivisionError)),
    Odd("list", lambda: [1, 2], ints=Ok([1, 2])),
    Odd("tuple", lambda: (2, 1), ints=Ok([2, 1])),
    Odd("range", lambda: range(1, 3), ints=Ok([1, 2])),
    Odd("empty-list", lambda: [], ints=Ok([]), groups=Ok([]), names=Ok([])),
    Odd("list-with-str", lambda: [1, "2"]),
    Odd("list-with-float", lambda: [1, 2.0]),
    Odd("list-with-none", lambda: [None]),
    Odd("list-with-bool", lambda: [True, 2], ints=Ok([1, 2])),
    Odd("list-with-np-int", lambda: [np().int64(2), 1], ints=Ok([2, 1])),
    Odd("list-with-2**31", lambda: [1, 2 ** 31]),
    Odd("list-with-raising-index", lambda: [RaisingIndex()]),
    Odd("nested", lambda: [[1], [2, 3]], groups=Ok([[1], [2, 3]])),
    Odd("nested-tuples-ranges", lambda: ((1,), range(2, 4)), groups=Ok([[1], [2, 3]])),
    Odd("nested-with-str", lambda: [[1], ["2"]]),
    Odd("nested-with-float", lambda: [[1.0]]),
    Odd("nested-with-text-item", lambda: ["ab"], names=Ok(["ab"])),
    Odd("nested-with-bytearray", lambda: [bytearray(b"\x02")], groups=Ok([[2]]),
        names=Ok(["\x02"])),
    Odd("nested-with-raising-len", lambda: [RaisingLen()], groups=Raises(ZeroDivisionError)),
    Odd("deeply-nested", lambda: [[[1]]]),
    Odd("dict-int-keys", lambda: {1: 2}),
    Odd("dict-str-keys", lambda: {"w": 1.0}),
    Odd("set", lambda: {1, 2}),
    Odd("generator", lambda: _gen([1, 2])),
    Odd("np-int-array", lambda: np().array([1, 2]), ints=Ok([1, 2])),
    Odd("np-float-array", lambda: np().array([1.0, 2.0])),
    Odd("np-2d-int-array", lambda: np().array([[1], [2]]), groups=Ok([[1], [2]])),
    Odd("ListInt", lambda: nw().ListInt([2, 1]), ints=Ok([2, 1])),
    Odd("ListListInt", lambda: nw().ListListInt([[2], [1, 3]]), groups=Ok([[2], [1, 3]])),
    Odd("complex", lambda: 1j),
    Odd("object", object),
]

# ---- the store every case starts from --------------------------------------------------------

BASE_LINKS = [(1, 2, {"w": 1.0}), (2, 3, {"w": 2.0}), (1, 3, {"w": 5.0}), (3, 4, {"w": 1.0}),
              (4, 1, {}), (6, 6, {"w": 0.5}), (9, 1, {"w": 1.0}), (4, 9, {"w": 1.5}),
              (-1, 2, {"w": 0.25})]
BASE_CENTROIDS = [9]
POOL = [1, 2, 3, 4, 6, 9, -1, 42]


def fresh(cls_name="GraphAlgorithms"):
    g = getattr(nw(), cls_name)()
    for u, v, attrs in BASE_LINKS:
        g.add_edge(u, v, dict(attrs))
    for c in BASE_CENTROIDS:
        g.set_centroid(c)
    return g


def fingerprint(g):
    """Everything observable about the store: sizes, out-degrees, link attributes and,
    for GraphAlgorithms, the costs between all pool nodes (centroid links included)."""
    rows = [g.get_graph_info()]
    rows += [g.get_node_info(n) for n in POOL]
    rows += [g.get_link_info(a, b) for a in POOL for b in POOL]
    if isinstance(g, nw().GraphAlgorithms):
        for name in ("w", ""):
            try:
                rows.append(g.cost_matrix_to_numpy(POOL, POOL, weight_name=name).tolist())
            except ValueError as exc:
                rows.append("ValueError: %s" % exc)
    return json.dumps(rows, sort_keys=True, default=repr)


def plain(value):
    """Results as comparable plain data."""
    mod = nw()
    if isinstance(value, mod.MapIntToListInt):
        return {"paths": {k: list(v) for k, v in value.items()}}
    if isinstance(value, mod.dis_and_path):
        return {"cost": value.cost, "paths": plain(value.paths)}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {repr(k): plain(v) for k, v in value.items()}
    if type(value).__module__ == "numpy":
        return {"array": value.tolist(), "dtype": str(value.dtype), "shape": value.shape}
    if isinstance(value, (mod.ListInt, mod.ListListInt)):
        return [plain(v) for v in value]
    if isinstance(value, mod.MapIntToDouble):
        return {repr(k): v for k, v in value.items()}
    return value


def same_plain(a, b):
    return json.dumps(a, sort_keys=True, default=repr) == json.dumps(b, sort_keys=True,
                                                                      default=repr)


# ---- cases -------------------------------------------------------------------------------------


@dataclass
class Expect:
    raises: Optional[type] = None
    starts_with: str = ""  # of str(exception)
    native: str = ""
    python: str = ""
    result: Any = None  # expected plain result when nothing is raised (unless same_as)
    same_as: Optional[Callable] = None  # g -> result of the equivalent good call
    replay: Optional[Callable] = None  # g -> None: the store changes the call must make
    check_result: Optional[Callable] = None  # result -> error text or ""


@dataclass
class Case:
    id: str
    call: Callable  # g -> result
    expect: Expect
    cls: str = "GraphAlgorithms"
    store: bool = True  # compare the store with the replayed one


def cast_error(odd):
    return Expect(raises=RuntimeError, starts_with=CAST + str(type(odd.make())))


def conversion_outcome(odd, kind, good_call):
    """Expectation for an argument converted inside the method (``kind``: the conversion)."""
    conv = getattr(odd, kind)
    if isinstance(conv, Ok):
        return Expect(same_as=lambda g: good_call(g, conv.value))
    if isinstance(conv, Raises):
        return Expect(raises=conv.exc)
    return cast_error(odd)


def typed_outcome(odd, kind, good_call):
    """Expectation for a parameter the binding layer converts before the body runs."""
    conv = getattr(odd, kind)
    if isinstance(conv, Ok):
        return Expect(same_as=lambda g: good_call(g, conv.value))
    if isinstance(conv, Raises):
        return Expect(raises=conv.exc)
    return Expect(raises=TypeError, starts_with="")


# parameter lists: (name, conversion kind, good value)
QUERY_TAIL = [("method", "text", "Dijkstra"), ("target", "i32", 4), ("cut_off", "f64", 2.5),
              ("weight_name", "text", "w")]
BATCH_TAIL = QUERY_TAIL + [("num_thread", "i32", 2)]
EXPORT_TAIL = [("method", "text", "Dijkstra"), ("cut_off", "f64", INF),
               ("weight_name", "text", "w"), ("num_thread", "i32", 2)]
SEARCH_METHODS = {
    "single_source_cost": [("start", "i32", 1)] + QUERY_TAIL,
    "single_source_path": [("start", "i32", 1)] + QUERY_TAIL,
    "single_source_all": [("start", "i32", 1)] + QUERY_TAIL,
    "multi_source_cost": [("start_nodes", "ints", [1, -1])] + QUERY_TAIL,
    "multi_source_path": [("start_nodes", "ints", [1, -1])] + QUERY_TAIL,
    "multi_source_all": [("start_nodes", "ints", [1, -1])] + QUERY_TAIL,
    "multi_single_source_cost": [("start_nodes", "ints", [1, 3])] + BATCH_TAIL,
    "multi_single_source_path": [("start_nodes", "ints", [1, 3])] + BATCH_TAIL,
    "multi_single_source_all": [("start_nodes", "ints", [1, 3])] + BATCH_TAIL,
    "test": [("start_nodes", "ints", [1, 3])] + BATCH_TAIL,
    "multi_multi_source_cost": [("start_nodes", "groups", [[1], [2, 3]])] + BATCH_TAIL,
    "multi_multi_source_path": [("start_nodes", "groups", [[1], [2, 3]])] + BATCH_TAIL,
    "multi_multi_source_all": [("start_nodes", "groups", [[1], [2, 3]])] + BATCH_TAIL,
    "cost_matrix_to_numpy": [("starts", "ints", [1, 9, 3]), ("ends", "ints", [9, 4, 1])]
    + EXPORT_TAIL,
    "path_list_to_numpy": [("starts", "ints", [1, 3]), ("ends", "ints", [4, 1])] + EXPORT_TAIL,
    "shortest_simple_paths": [("start", "i32", 1), ("end", "i32", 4),
                              ("weight_name", "text", "w")],
}


# the cost matrix reads method and cut_off only once a search runs, after the others
CONVERSION_ORDER = {"cost_matrix_to_numpy": ["starts", "ends", "weight_name", "num_thread",
                                             "method", "cut_off"]}


def method_call(name, args, by_keyword=()):
    """g -> g.name(*args), with the parameters named in ``by_keyword`` passed by keyword."""
    params = SEARCH_METHODS.get(name)

    def run(g):
        fn = getattr(g, name)
        if not by_keyword:
            return fn(*args)
        names = [p for p, _, _ in params]
        cut = min(names.index(p) for p in by_keyword)
        return fn(*args[:cut], **dict(zip(names[cut:], args[cut:])))

    return run


def with_value(name, position, value, base=None):
    params = SEARCH_METHODS[name]
    args = list(base if base is not None else [good for _, _, good in params])
    args[position] = value
    return args


def search_cases():
    cases = []
    for name, params in SEARCH_METHODS.items():
        for pos, (param, kind, _) in enumerate(params):
            for odd in ODD_VALUES:
                def good_call(g, value, name=name, pos=pos):
                    return method_call(name, with_value(name, pos, value))(g)

                expect = conversion_outcome(odd, kind, good_call)
                keyword = (param,) if pos % 2 else ()
                cases.append(Case(
                    "%s-%s-%s" % (name, param, odd.name),
                    lambda g, name=name, pos=pos, odd=odd, keyword=keyword:
                        method_call(name, with_value(name, pos, odd.make()), keyword)(g),
                    expect))
        # the first argument that does not convert decides, in parameter order
        for first in range(len(params)):
            for second in range(first + 1, len(params)):
                bad1 = "x" if params[first][1] != "text" else 1.5
                bad2 = None
                args = with_value(name, first, bad1)
                args[second] = bad2
                order = CONVERSION_ORDER.get(name, [p for p, _, _ in params])
                names = (params[first][0], params[second][0])
                expected_type = bad1 if order.index(names[0]) < order.index(names[1]) else bad2
                cases.append(Case(
                    "%s-order-%s-before-%s" % (name, params[first][0], params[second][0]),
                    lambda g, name=name, args=args: method_call(name, args)(g),
                    Expect(raises=RuntimeError,
                           starts_with=CAST + str(type(expected_type)))))
        # wrong call shapes are refused by the binding layer
        cases.append(Case("%s-extra-argument" % name,
                          lambda g, name=name: getattr(g, name)(
                              *[good for _, _, good in SEARCH_METHODS[name]], 0),
                          Expect(raises=TypeError)))
        cases.append(Case("%s-unknown-keyword" % name,
                          lambda g, name=name: getattr(g, name)(
                              SEARCH_METHODS[name][0][2], weight=1),
                          Expect(raises=TypeError)))
        cases.append(Case("%s-no-argument" % name, lambda g, name=name: getattr(g, name)(),
                          Expect(raises=TypeError)))
        cases.append(Case("%s-on-a-CGraph" % name,
                          lambda g, name=name: getattr(nw().GraphAlgorithms, name)(
                              nw().CGraph(), *[good for _, _, good in SEARCH_METHODS[name]]),
                          Expect(raises=TypeError)))

    # the cost matrix reads method and cut_off only when there are starts
    for odd in ODD_VALUES:
        for pos, param in ((2, "method"), (3, "cut_off")):
            args = with_value("cost_matrix_to_numpy", 0, [])
            args[pos] = None  # replaced below
            cases.append(Case(
                "cost_matrix_to_numpy-no-starts-%s-%s" % (param, odd.name),
                lambda g, args=args, pos=pos, odd=odd: g.cost_matrix_to_numpy(
                    *[odd.make() if i == pos else a for i, a in enumerate(args)]),
                Expect(same_as=lambda g: g.cost_matrix_to_numpy([], [9, 4, 1]))))
    return cases


def edit_cases():
    cases = []
    # add_edge: start and end converted in the body, attribute_dict must be a dict
    for odd in ODD_VALUES:
        for pos, param in ((0, "start_node"), (1, "end_node")):
            def add_good(g, value, pos=pos):
                args = [7, 8, {"w": 1.0}]
                args[pos] = value
                return g.add_edge(*args)

            def add_odd(g, pos=pos, odd=odd):
                args = [7, 8, {"w": 1.0}]
                args[pos] = odd.make()
                return g.add_edge(*args)

            expect = conversion_outcome(odd, "i32", add_good)
            for cls in ("CGraph", "GraphAlgorithms"):
                cases.append(Case("add_edge-%s-%s-%s" % (param, odd.name, cls), add_odd, expect,
                                  cls=cls))
        is_dict = isinstance(odd.make(), dict)
        cases.append(Case(
            "add_edge-attribute_dict-%s" % odd.name,
            lambda g, odd=odd: g.add_edge(7, 8, odd.make()),
            Expect(replay=lambda g: g.add_edge(7, 8, {"w": 1.0})) if is_dict and
            odd.name == "dict-str-keys" else Expect(raises=TypeError) if not is_dict
            else Expect(raises=RuntimeError, starts_with=CAST)))
    attr_maps = [
        ("int-key", {1: 2.0}, None), ("str-value", {"w": "2"}, None),
        ("none-value", {"w": None}, None), ("list-value", {"w": [1.0]}, None),
        ("huge-int-value", {"w": 10 ** 400}, None), ("complex-value", {"w": 1j}, None),
        ("tuple-key", {("w",): 1.0}, None), ("bad-second-value", {"a": 1.0, "w": "x"}, None),
        ("bytes-key", {b"w": 2.0}, {"w": 2.0}), ("bool-value", {"w": True}, {"w": 1.0}),
        ("int-value", {"w": 3}, {"w": 3.0}), ("big-int-value", {"w": 2 ** 70}, {"w": 2.0 ** 70}),
        ("np-float32-value", {"w": "np.float32"}, {"w": 0.5}),
        ("nan-value", {"w": math.nan}, {"w": math.nan}),
        ("neg-value", {"w": -1.0}, {"w": -1.0}), ("inf-value", {"w": INF}, {"w": INF}),
        ("empty-name", {"": 0.5}, {"": 0.5}), ("index-object-value", {"w": "index"}, {"w": 3.0}),
        ("raising-index-value", {"w": "raising-index"}, None),
    ]

    def materialise(attrs):
        special = {"np.float32": lambda: np().float32(0.5), "index": IndexThree,
                   "raising-index": RaisingIndex}
        return {k: special[v]() if isinstance(v, str) and v in special else v
                for k, v in attrs.items()}

    for label, attrs, converted in attr_maps:
        for via in ("add_edge", "add_edges"):
            if via == "add_edge":
                call = lambda g, attrs=attrs: g.add_edge(7, 8, materialise(attrs))
                bad = Expect(raises=RuntimeError, starts_with=CAST + "<class 'dict'>")
            else:
                call = lambda g, attrs=attrs: g.add_edges(
                    [(7, 8, {"w": 1.0}), (8, 7, materialise(attrs)), (5, 7)])
                bad = Expect(native="Error: Invalid edge format.\n",
                             replay=lambda g: g.add_edge(7, 8, {"w": 1.0}))
            if converted is None:
                expect = bad
            elif via == "add_edge":
                expect = Expect(replay=lambda g, c=converted: g.add_edge(7, 8, dict(c)))
            else:
                expect = Expect(replay=lambda g, c=converted: g.add_edges(
                    [(7, 8, {"w": 1.0}), (8, 7, dict(c)), (5, 7)]))
            cases.append(Case("%s-attributes-%s" % (via, label), call, expect))

    # remove_edge: both ends must be Python ints, then fit 32 bits
    for odd in ODD_VALUES:
        for pos, param in ((0, "start"), (1, "end")):
            def remove_odd(g, pos=pos, odd=odd):
                args = [1, 2]
                args[pos] = odd.make()
                return g.remove_edge(*args)

            if not odd.is_int:
                expect = Expect(native="Error: Node IDs must be of type 'int'.\n")
            elif isinstance(odd.i32, Ok):
                expect = Expect(replay=lambda g, pos=pos, v=odd.i32.value: g.remove_edge(
                    *[v if i == pos else a for i, a in enumerate([1, 2])]))
            else:
                expect = cast_error(odd)
            cases.append(Case("remove_edge-%s-%s" % (param, odd.name), remove_odd, expect))

    # add_edges and remove_edges: the list itself, then one odd item between two good ones
    for odd in ODD_VALUES:
        value = odd.make()
        for name in ("add_edges", "remove_edges"):
            if isinstance(value, list):
                continue  # a list is the right kind; its items are covered below
            cases.append(Case("%s-edges-%s" % (name, odd.name),
                              lambda g, name=name, odd=odd: getattr(g, name)(odd.make()),
                              Expect(raises=TypeError)))

    add_items = [  # label, item factory, outcome: "ok" (canonical item), "format", exception
        ("pair-list", lambda: [5, 6], ("ok", (5, 6))),
        ("four-items", lambda: (5, 6, {"w": 3.0}, 0), ("ok", (5, 6))),
        ("three-items-none", lambda: (5, 6, None), "format"),
        ("three-items-list-attrs", lambda: (5, 6, [("w", 1.0)]), "format"),
        ("one-int", lambda: (5,), IndexError),
        ("empty-tuple", lambda: (), IndexError),
        ("one-str", lambda: ("a",), "format"),
        ("two-letter-str", lambda: "ab", "format"),
        ("int-item", lambda: 5, TypeError),
        ("none-item", lambda: None, TypeError),
        ("float-end", lambda: (5, 6.0), "format"),
        ("float-start", lambda: (5.0, 6), "format"),
        ("2**31-end", lambda: (5, 2 ** 31), "format"),
        ("-2**31-1-start", lambda: (-(2 ** 31) - 1, 5), "format"),
        ("np-int-ends", lambda: (np().int64(5), np().int32(6)), ("ok", (5, 6))),
        ("np-float64-end", lambda: (5, np().float64(6.0)), "format"),
        ("bool-start", lambda: (True, 6), ("ok", (1, 6))),
        ("generator-item", lambda: _gen([5, 6]), ("ok", (5, 6))),
        ("dict-item", lambda: {5: "a", 6: "b"}, ("ok", (5, 6))),
        ("raising-iter-item", RaisingIter, ZeroDivisionError),
        ("raising-index-start", lambda: (RaisingIndex(), 6), "format"),
        ("nested-start", lambda: ([5], 6), "format"),
        ("bytes-item", lambda: b"\x05\x06", ("ok", (5, 6))),
    ]
    before, after = (7, 8, {"w": 1.0}), (8, 7, {"w": 2.0})
    for label, make, outcome in add_items:
        call = lambda g, make=make: g.add_edges([before, make(), after])
        if outcome == "format":
            expect = Expect(native="Error: Invalid edge format.\n",
                            replay=lambda g: g.add_edges([before]))
        elif isinstance(outcome, tuple):
            expect = Expect(replay=lambda g, pair=outcome[1]: g.add_edges(
                [before, pair, after]))
        else:
            expect = Expect(raises=outcome, replay=lambda g: g.add_edges([before]))
        for cls in ("CGraph", "GraphAlgorithms"):
            cases.append(Case("add_edges-item-%s-%s" % (label, cls), call, expect, cls=cls))

    remove_items = [
        ("pair-list", lambda: [2, 3], ("ok", (2, 3))),
        ("three-items", lambda: (2, 3, 4), "shape"),
        ("one-item", lambda: (2,), "shape"),
        ("empty-tuple", lambda: (), "shape"),
        ("two-letter-str", lambda: "ab", "type"),
        ("three-letter-str", lambda: "abc", "shape"),
        ("int-item", lambda: 5, TypeError),
        ("none-item", lambda: None, TypeError),
        ("float-end", lambda: (2, 3.0), "type"),
        ("np-int-start", lambda: (np().int64(2), 3), "type"),
        ("index-object-start", lambda: (IndexThree(), 3), "type"),
        ("bool-start", lambda: (True, 2), ("ok", (1, 2))),
        ("2**31-end", lambda: (2, 2 ** 31), "format"),
        ("2**40-start", lambda: (2 ** 40, 3), "format"),
        ("generator-item", lambda: _gen([2, 3]), ("ok", (2, 3))),
        ("raising-iter-item", RaisingIter, ZeroDivisionError),
        ("bytes-item", lambda: b"\x02\x03", ("ok", (2, 3))),
    ]
    messages = {"shape": "Error: Each edge must be a tuple of (start, end).\n",
                "type": "Error: Node IDs must be of type 'int'.\n",
                "format": "Error: Invalid edge format.\n"}
    for label, make, outcome in remove_items:
        call = lambda g, make=make: g.remove_edges([(1, 2), make(), (3, 4)])
        if outcome in messages:
            expect = Expect(native=messages[outcome], replay=lambda g: g.remove_edge(1, 2))
        elif isinstance(outcome, tuple):
            expect = Expect(replay=lambda g, pair=outcome[1]: g.remove_edges(
                [(1, 2), pair, (3, 4)]))
        else:
            expect = Expect(raises=outcome, replay=lambda g: g.remove_edge(1, 2))
        for cls in ("CGraph", "GraphAlgorithms"):
            cases.append(Case("remove_edges-item-%s-%s" % (label, cls), call, expect, cls=cls))

    # set_centroid takes an int, set_centroids a sequence of ints (both typed)
    for odd in ODD_VALUES:
        cases.append(Case(
            "set_centroid-node-%s" % odd.name, lambda g, odd=odd: g.set_centroid(odd.make()),
            typed_outcome(odd, "i32", lambda g, v: g.set_centroid(v))))
        cases.append(Case(
            "set_centroids-nodes-%s" % odd.name, lambda g, odd=odd: g.set_centroids(odd.make()),
            typed_outcome(odd, "ints", lambda g, v: g.set_centroids(v))))
    return cases


def inspection_cases():
    cases = []
    for odd in ODD_VALUES:
        conv = odd.i32
        if isinstance(conv, Ok):
            node = Expect(same_as=lambda g, v=conv.value: g.get_node_info(v))
            link1 = Expect(same_as=lambda g, v=conv.value: g.get_link_info(v, 2))
            link2 = Expect(same_as=lambda g, v=conv.value: g.get_link_info(1, v))
        else:
            prefix = "Invalid node ID type: " + CAST + str(type(odd.make()))

            def error_entry(result, prefix=prefix):
                if type(result) is not dict or list(result) != ["error"]:
                    return "not a dict with only an 'error' entry: %r" % (result,)
                if not result["error"].startswith(prefix):
                    return "error text %r does not start with %r" % (result["error"], prefix)
                return ""

            node = link1 = link2 = Expect(check_result=error_entry)
        for cls in ("CGraph", "GraphAlgorithms"):
            cases.append(Case("get_node_info-id-%s-%s" % (odd.name, cls),
                              lambda g, odd=odd: g.get_node_info(odd.make()), node, cls=cls))
            cases.append(Case("get_link_info-start_node-%s-%s" % (odd.name, cls),
                              lambda g, odd=odd: g.get_link_info(odd.make(), 2), link1, cls=cls))
            cases.append(Case("get_link_info-end_node-%s-%s" % (odd.name, cls),
                              lambda g, odd=odd: g.get_link_info(1, odd.make()), link2, cls=cls))
    # both ends bad: the start is converted first
    cases.append(Case(
        "get_link_info-order", lambda g: g.get_link_info("x", None),
        Expect(check_result=lambda r: "" if r.get("error", "").startswith(
            "Invalid node ID type: " + CAST + "<class 'str'>") else repr(r))))
    for name, args in (("get_graph_info", (1,)), ("get_node_info", ()),
                       ("get_link_info", (1,)), ("add_edge", (1,)), ("remove_edge", (1, 2, 3)),
                       ("set_centroid", ()), ("set_centroids", ([1], [2]))):
        cases.append(Case("%s-wrong-argument-count" % name,
                          lambda g, name=name, args=args: getattr(g, name)(*args),
                          Expect(raises=TypeError)))
        cases.append(Case("%s-unbound-on-None" % name,
                          lambda g, name=name: getattr(nw().CGraph, name)(None, 1, 2),
                          Expect(raises=TypeError)))
    return cases


def value_type_cases():
    """The container classes keep their own storage and refuse odd items."""
    cases = []
    G = {"ListInt": lambda: nw().ListInt([4, -7, 9]),
         "ListListInt": lambda: nw().ListListInt([[4], [], [-7, 9]]),
         "MapIntToDouble": lambda: _filled(nw().MapIntToDouble(), {3: 0.5, -2: 1.0}),
         "MapIntToListInt": lambda: _filled(nw().MapIntToListInt(), {3: [3], -2: [1, -2]})}

    def on(cls, op):
        """Case call: build a container, apply op, return its content and op's result."""
        def run(g):
            box = G[cls]()
            result = op(box)
            return {"content": plain(box), "result": plain(result)}
        return run

    for odd in ODD_VALUES:
        v = odd.make
        int_ok = isinstance(odd.i32, Ok)
        # ListInt: element type int
        cases.append(Case("ListInt-append-%s" % odd.name, on("ListInt", lambda b, v=v: b.append(v())),
                          Expect(same_as=on("ListInt", lambda b, c=odd.i32: b.append(c.value)))
                          if int_ok else Expect(raises=TypeError), store=False))
        cases.append(Case("ListInt-insert-value-%s" % odd.name,
                          on("ListInt", lambda b, v=v: b.insert(1, v())),
                          Expect(same_as=on("ListInt", lambda b, c=odd.i32: b.insert(1, c.value)))
                          if int_ok else Expect(raises=TypeError), store=False))
        cases.append(Case("ListInt-setitem-value-%s" % odd.name,
                          on("ListInt", lambda b, v=v: b.__setitem__(0, v())),
                          Expect(same_as=on("ListInt", lambda b, c=odd.i32: b.__setitem__(0, c.value)))
                          if int_ok else Expect(raises=TypeError), store=False))
        ints = odd.ints
        if isinstance(ints, Ok):
            ctor = Expect(same_as=lambda g, c=ints: plain(nw().ListInt(c.value)))
        else:
            ctor = None  # iterables of odd items and non-iterables: see the dedicated table
        if ctor is not None:
            cases.append(Case("ListInt-from-%s" % odd.name,
                              lambda g, v=v: plain(nw().ListInt(v())), ctor, store=False))
        # MapIntToDouble: int keys, float values
        f_ok = isinstance(odd.f64, Ok)
        cases.append(Case("MapIntToDouble-set-key-%s" % odd.name,
                          on("MapIntToDouble", lambda b, v=v: b.__setitem__(v(), 2.0)),
                          Expect(same_as=on("MapIntToDouble",
                                            lambda b, c=odd.i32: b.__setitem__(c.value, 2.0)))
                          if int_ok else Expect(raises=TypeError), store=False))
        if not (isinstance(odd.f64, Ok) and is_nan_value(odd.f64.value)):
            cases.append(Case("MapIntToDouble-set-value-%s" % odd.name,
                              on("MapIntToDouble", lambda b, v=v: b.__setitem__(5, v())),
                              Expect(same_as=on("MapIntToDouble",
                                                lambda b, c=odd.f64: b.__setitem__(5, c.value)))
                              if f_ok else Expect(raises=TypeError), store=False))
        # MapIntToListInt: int keys, lists of ints as values
        if not isinstance(ints, Raises):
            cases.append(Case("MapIntToListInt-set-value-%s" % odd.name,
                              on("MapIntToListInt", lambda b, v=v: b.__setitem__(5, v())),
                              Expect(same_as=on("MapIntToListInt",
                                                lambda b, c=ints: b.__setitem__(5, c.value)))
                              if isinstance(ints, Ok) else Expect(raises=TypeError), store=False))
        # ListListInt.append takes a sequence of ints
        if not isinstance(ints, Raises):
            cases.append(Case("ListListInt-append-%s" % odd.name,
                              on("ListListInt", lambda b, v=v: b.append(v())),
                              Expect(same_as=on("ListListInt",
                                                lambda b, c=ints: b.append(c.value)))
                              if isinstance(ints, Ok) else Expect(raises=TypeError), store=False))
        # Graph helpers: a nested dict, then an int
        cases.append(Case("Graph-get_edges-node-%s" % odd.name,
                          lambda g, v=v: nw().Graph.get_edges({1: {2: {"w": 1.5}}}, v()),
                          Expect(same_as=lambda g, c=odd.i32: nw().Graph.get_edges(
                              {1: {2: {"w": 1.5}}}, c.value)) if int_ok else
                          Expect(raises=TypeError), store=False))
        if not isinstance(odd.make(), dict):
            cases.append(Case("Graph-get_nodes-%s" % odd.name,
                              lambda g, v=v: nw().Graph.get_nodes(v()),
                              Expect(raises=TypeError), store=False))
            cases.append(Case("dis_and_path-cost-%s" % odd.name,
                              lambda g, v=v: setattr(nw().dis_and_path(), "cost", v()),
                              Expect(raises=TypeError), store=False))
            cases.append(Case("dis_and_path-paths-%s" % odd.name,
                              lambda g, v=v: setattr(nw().dis_and_path(), "paths", v()),
                              Expect(raises=TypeError), store=False))

    fixed = [  # label, call, expectation
        ("ListInt-from-None", lambda g: nw().ListInt(None), Expect(raises=TypeError)),
        ("ListInt-from-int", lambda g: nw().ListInt(5), Expect(raises=TypeError)),
        ("ListInt-from-str-items", lambda g: nw().ListInt(["a"]), Expect(raises=RuntimeError)),
        ("ListInt-from-float-items", lambda g: nw().ListInt([1, 2.5]),
         Expect(raises=RuntimeError)),
        ("ListInt-from-2**31-item", lambda g: nw().ListInt([2 ** 31]),
         Expect(raises=RuntimeError)),
        ("ListInt-from-raising-iter", lambda g: nw().ListInt(RaisingIter()),
         Expect(raises=TypeError)),
        ("ListInt-from-generator", lambda g: plain(nw().ListInt(_gen([3, -1]))),
         Expect(result=[3, -1])),
        ("ListInt-getitem-out-of-range", lambda g: nw().ListInt([1])[5],
         Expect(raises=IndexError)),
        ("ListInt-getitem-negative-out-of-range", lambda g: nw().ListInt([1])[-2],
         Expect(raises=IndexError)),
        ("ListInt-getitem-str", lambda g: nw().ListInt([1])["0"], Expect(raises=TypeError)),
        ("ListInt-getitem-float", lambda g: nw().ListInt([1])[0.0], Expect(raises=TypeError)),
        ("ListInt-getitem-2**70", lambda g: nw().ListInt([1])[2 ** 70],
         Expect(raises=TypeError)),
        ("ListInt-setitem-out-of-range", lambda g: nw().ListInt([1]).__setitem__(3, 1),
         Expect(raises=IndexError)),
        ("ListInt-delitem-out-of-range", lambda g: nw().ListInt([1]).__delitem__(3),
         Expect(raises=IndexError)),
        ("ListInt-insert-out-of-range", lambda g: nw().ListInt([1]).insert(5, 1),
         Expect(raises=IndexError)),
        ("ListInt-pop-empty", lambda g: nw().ListInt().pop(), Expect(raises=IndexError)),
        ("ListInt-pop-out-of-range", lambda g: nw().ListInt([1]).pop(4),
         Expect(raises=IndexError)),
        ("ListInt-remove-absent", lambda g: nw().ListInt([1]).remove(2),
         Expect(raises=ValueError)),
        ("ListInt-extend-bad-item-rolls-back", lambda g: _extend_then_read(),
         Expect(result=["RuntimeError", [1, 2]])),
        ("ListInt-slice-assign-wrong-length",
         lambda g: nw().ListInt([1, 2, 3]).__setitem__(slice(0, 2), nw().ListInt([9])),
         Expect(raises=RuntimeError)),
        ("ListListInt-from-flat-list", lambda g: nw().ListListInt([1, 2]),
         Expect(raises=RuntimeError)),
        ("ListListInt-getitem-out-of-range", lambda g: nw().ListListInt([[1]])[1],
         Expect(raises=IndexError)),
        ("MapIntToDouble-missing-key", lambda g: nw().MapIntToDouble()[5],
         Expect(raises=KeyError)),
        ("MapIntToDouble-delete-missing", lambda g: nw().MapIntToDouble().__delitem__(5),
         Expect(raises=KeyError)),
        ("MapIntToListInt-missing-key", lambda g: nw().MapIntToListInt()[5],
         Expect(raises=KeyError)),
        ("MapIntToListInt-delete-missing", lambda g: nw().MapIntToListInt().__delitem__(5),
         Expect(raises=KeyError)),
        ("Graph-no-constructor", lambda g: nw().Graph(), Expect(raises=TypeError)),
        ("Graph-get_nodes-bad-inner", lambda g: nw().Graph.get_nodes({1: {2: {"w": "x"}}}),
         Expect(raises=TypeError)),
        ("Graph-get_nodes-str-outer-key", lambda g: nw().Graph.get_nodes({"1": {}}),
         Expect(raises=TypeError)),
        ("Graph-get_edges-bad-dict", lambda g: nw().Graph.get_edges({1: 2}, 1),
         Expect(raises=TypeError)),
        ("dis_and_path-cost-str-keys", lambda g: setattr(nw().dis_and_path(), "cost", {"a": 1}),
         Expect(raises=TypeError)),
        ("dis_and_path-cost-str-values",
         lambda g: setattr(nw().dis_and_path(), "cost", {1: "a"}), Expect(raises=TypeError)),
        ("dis_and_path-paths-plain-dict",
         lambda g: setattr(nw().dis_and_path(), "paths", {1: [1]}), Expect(raises=TypeError)),
        ("dis_and_path-init-argument", lambda g: nw().dis_and_path(1), Expect(raises=TypeError)),
    ]
    for label, call, expect in fixed:
        cases.append(Case(label, call, expect, store=False))
    return cases


def _read_only(values):
    a = np().array(values, dtype=float)
    a.setflags(write=False)
    return a


def array_cases():
    """The NumPy methods: every array argument with a wrong dtype, shape, length, range or
    kind, and every output array that cannot be written. Each error names its argument and
    leaves the store as it was; arrays that merely need converting (other integer dtypes,
    strided views, lists) give the result of the plain int64 / float64 call."""
    n = np()
    i64 = lambda *v: n.array(v, dtype=n.int64)  # noqa: E731
    f64 = lambda *v: n.array(v, dtype=float)  # noqa: E731
    bad_ids = [  # label, value, exception, text the message starts with (after the name)
        ("float", lambda: f64(1.0, 2.0), TypeError, " must be an array of integer node ids"),
        ("nan", lambda: f64(1.0, math.nan), TypeError, " must be an array of integer node ids"),
        ("bool", lambda: n.array([True, False]), TypeError, " must be an array of integer node ids"),
        ("text", lambda: ["1", "2"], TypeError, " must be an array of integer node ids"),
        ("object", lambda: [1, None], TypeError, " must be an array of integer node ids"),
        ("complex", lambda: n.array([1j, 2j]), TypeError, " must be an array of integer node ids"),
        ("none", lambda: None, TypeError, " must be an array of integer node ids"),
        ("2-d", lambda: i64(1, 2).reshape(1, 2), ValueError, " must be a 1-d array"),
        ("scalar", lambda: 3, ValueError, " must be a 1-d array"),
        ("2**31", lambda: i64(1, 2 ** 31), ValueError, "[1] = 2147483648 is outside"),
        ("-2**31-1", lambda: i64(-(2 ** 31) - 1, 1), ValueError, "[0] = -2147483649 is outside"),
        ("uint64-2**63", lambda: n.array([1, 2 ** 63], dtype=n.uint64), ValueError, "[1] = 9223372036854775808"),
        ("uint32-2**31", lambda: n.array([2 ** 31, 1], dtype=n.uint32), ValueError, "[0] = 2147483648"),
    ]
    bad_values = [
        ("text", lambda: ["a", "b"], TypeError, " must be an array of real numbers"),
        ("bool", lambda: n.array([True, False]), TypeError, " must be an array of real numbers"),
        ("complex", lambda: n.array([1j, 1j]), TypeError, " must be an array of real numbers"),
        ("none", lambda: None, TypeError, " must be an array of real numbers"),
        ("2-d", lambda: f64(1.0, 2.0).reshape(2, 1), ValueError, " must be a 1-d array"),
    ]
    bad_out = [
        ("list", lambda: [0.0, 0.0], TypeError, " must be a numpy.ndarray of float64"),
        ("float32", lambda: n.zeros(2, dtype=n.float32), TypeError, " must have dtype float64"),
        ("big-endian", lambda: n.zeros(2, dtype=">f8"), TypeError, " must have dtype float64"),
        ("2-d", lambda: n.zeros((2, 1)), ValueError, " must be a 1-d array"),
        ("strided", lambda: n.zeros(4)[::2], ValueError, " must be C-contiguous"),
        ("read-only", lambda: _read_only([0.0, 0.0]), ValueError, " is read-only"),
        ("too-short", lambda: n.zeros(1), ValueError, " must have length 2"),
    ]
    # each method: (name, argument builders by name, parameter roles)
    good = {
        "add_edges_from_numpy": dict(start=lambda: i64(7, 8), end=lambda: i64(8, 1),
                                     attributes=lambda: {"w": f64(1.0, 2.0)}),
        "set_link_values": dict(name=lambda: "w", values=lambda: f64(3.0, 4.0),
                                start=lambda: i64(1, 2), end=lambda: i64(2, 3)),
        "pair_costs_to_numpy": dict(starts=lambda: i64(1, 3), ends=lambda: i64(4, 9),
                                    weight_name=lambda: "w", out=lambda: n.zeros(2)),
    }
    roles = {"start": "ids", "end": "ids", "starts": "ids", "ends": "ids", "values": "values",
             "out": "out"}
    cases = []

    def call_with(method, **changed):
        def run(g):
            kwargs = {k: f() for k, f in good[method].items()}
            kwargs.update({k: f() for k, f in changed.items()})
            return getattr(g, method)(**kwargs)
        return run

    for method, args in good.items():
        cls = "CGraph" if method in ("add_edges_from_numpy", "set_link_values") else "GraphAlgorithms"
        for arg in args:
            table = {"ids": bad_ids, "values": bad_values, "out": bad_out}.get(roles.get(arg))
            for label, make, exc, text in table or []:
                if label == "none" and method == "set_link_values" and arg in ("start", "end"):
                    continue  # None is the documented "every link" form
                cases.append(Case("%s-%s-%s" % (method, arg, label), call_with(method, **{arg: make}),
                                  Expect(raises=exc, starts_with=arg + text), cls=cls))
        # one array longer than the others
        for arg in args:
            if roles.get(arg) in ("ids", "values"):
                longer = lambda f=args[arg]: np().concatenate([f(), f()[:1]])  # noqa: E731
                cases.append(Case("%s-%s-longer" % (method, arg), call_with(method, **{arg: longer}),
                                  Expect(raises=ValueError), cls=cls))
        # conversions that are no error: the int64 / float64 call's result and store
        for arg in args:
            role = roles.get(arg)
            if role == "ids":
                variants = [("int32", lambda f=args[arg]: f().astype(np().int32)),
                            ("uint16", lambda f=args[arg]: f().astype(np().uint16)),
                            ("list", lambda f=args[arg]: f().tolist()),
                            ("strided", lambda f=args[arg]: np().repeat(f(), 2)[::2]),
                            ("big-endian", lambda f=args[arg]: f().astype(">i8"))]
            elif role == "values":
                variants = [("int", lambda f=args[arg]: f().astype(np().int64)),
                            ("float32", lambda f=args[arg]: f().astype(np().float32)),
                            ("strided", lambda f=args[arg]: np().repeat(f(), 2)[::2])]
            else:
                continue
            for label, make in variants:
                cases.append(Case("%s-%s-converts-%s" % (method, arg, label), call_with(method, **{arg: make}),
                                  Expect(same_as=call_with(method)), cls=cls))

    fixed = [  # label, call, exception, message start, class
        ("add_edges_from_numpy-attributes-list", lambda g: g.add_edges_from_numpy([7], [8], [1.0]),
         TypeError, "attributes must be a dict"),
        ("add_edges_from_numpy-attributes-int-key", lambda g: g.add_edges_from_numpy([7], [8], {1: [1.0]}),
         TypeError, "attributes keys must be str"),
        ("add_edges_from_numpy-attributes-bad-second-column",
         lambda g: g.add_edges_from_numpy([7, 8], [8, 7], {"a": [1.0, 2.0], "w": ["x", "y"]}),
         TypeError, "attributes['w'] must be an array of real numbers"),
        ("add_edges_from_numpy-attributes-short-column",
         lambda g: g.add_edges_from_numpy([7, 8], [8, 7], {"w": [1.0]}),
         ValueError, "attributes['w'] must have the length of start"),
        ("add_edges_from_numpy-lengths", lambda g: g.add_edges_from_numpy([7, 8], [8]),
         ValueError, "start and end must have the same length"),
        ("set_link_values-name-int", lambda g: g.set_link_values(5, [1.0], [1], [2]),
         TypeError, "name must be a str"),
        ("set_link_values-name-bytes", lambda g: g.set_link_values(b"w", [1.0], [1], [2]),
         TypeError, "name must be a str"),
        ("set_link_values-start-only", lambda g: g.set_link_values("w", [1.0], start=[1]),
         TypeError, "start and end must be given together"),
        ("set_link_values-end-only", lambda g: g.set_link_values("w", [1.0], end=[2]),
         TypeError, "start and end must be given together"),
        ("set_link_values-unknown-pair", lambda g: g.set_link_values("w", [1.0, 2.0], [1, 42], [2, 1]),
         KeyError, "'(42, 1) is not a link"),
        ("set_link_values-unknown-pair-to-a-centroid", lambda g: g.set_link_values("w", [1.0, 2.0], [1, 5], [2, 9]),
         KeyError, "'(5, 9) is not a link"),
        ("set_link_values-all-links-wrong-length", lambda g: g.set_link_values("w", [1.0, 2.0]),
         ValueError, "values must hold one number per link, 9"),
        ("link_table_to_numpy-single-str", lambda g: g.link_table_to_numpy("w"),
         TypeError, "attributes must be a sequence of str"),
        ("link_table_to_numpy-int-item", lambda g: g.link_table_to_numpy(["w", 1]),
         TypeError, "attributes[1] must be a str"),
        ("link_table_to_numpy-none", lambda g: g.link_table_to_numpy(None),
         TypeError, "attributes must be a sequence of str"),
        ("pair_costs_to_numpy-cut_off-text", lambda g: g.pair_costs_to_numpy([1], [2], cut_off="x"),
         TypeError, "cut_off must be a number"),
        ("pair_costs_to_numpy-weight_name-int", lambda g: g.pair_costs_to_numpy([1], [2], weight_name=1),
         TypeError, "weight_name must be a str"),
        ("pair_costs_to_numpy-num_thread-float", lambda g: g.pair_costs_to_numpy([1], [2], num_thread=1.5),
         TypeError, "num_thread must be an int"),
        ("pair_costs_to_numpy-num_thread-huge", lambda g: g.pair_costs_to_numpy([1], [2], num_thread=2 ** 40),
         ValueError, "num_thread = 1099511627776"),
        ("pair_costs_to_numpy-bad-weight", lambda g: _with_bad_weight(
            g, lambda h: h.pair_costs_to_numpy([1], [4], weight_name="w")), ValueError, "link (3, 2)"),
        ("single_source_cost_to_numpy-start-text", lambda g: g.single_source_cost_to_numpy("1"),
         TypeError, "start must be an int node id"),
        ("single_source_cost_to_numpy-start-float", lambda g: g.single_source_cost_to_numpy(1.0),
         TypeError, "start must be an int node id"),
        ("single_source_cost_to_numpy-start-2**31", lambda g: g.single_source_cost_to_numpy(2 ** 31),
         ValueError, "start = 2147483648 is outside"),
        ("single_source_cost_to_numpy-cut_off-none", lambda g: g.single_source_cost_to_numpy(1, None),
         TypeError, "cut_off must be a number"),
        ("single_source_cost_to_numpy-out-short", lambda g: g.single_source_cost_to_numpy(1, out=np().zeros(3)),
         ValueError, "out must have length 7"),
        ("single_source_cost_to_numpy-out-read-only",
         lambda g: g.single_source_cost_to_numpy(1, out=_read_only([0.0] * 7)), ValueError, "out is read-only"),
        ("single_source_cost_to_numpy-out-int", lambda g: g.single_source_cost_to_numpy(1, out=np().zeros(7, int)),
         TypeError, "out must have dtype float64"),
        ("single_source_cost_to_numpy-on-a-CGraph",
         lambda g: nw().GraphAlgorithms.single_source_cost_to_numpy(nw().CGraph(), 1), TypeError, ""),
    ]
    for label, call, exc, text in fixed:
        replay = (lambda h: h.add_edge(3, 2, {"w": -1.0})) if label.endswith("bad-weight") else None
        cases.append(Case(label, call, Expect(raises=exc, starts_with=text, replay=replay)))
    # good calls through the same checks: what they change is replayed with the dict methods
    cases.append(Case("add_edges_from_numpy-good", call_with("add_edges_from_numpy"),
                      Expect(replay=lambda g: g.add_edges([(7, 8, {"w": 1.0}), (8, 1, {"w": 2.0})]))))
    cases.append(Case("set_link_values-good", call_with("set_link_values"),
                      Expect(replay=lambda g: _replay_values(g, {(1, 2): 3.0, (2, 3): 4.0}))))
    return cases


def _replay_values(g, values):
    """The store ``g`` with the links of ``values`` carrying those "w" values: every link is
    removed and added again with its attributes, in the base order, centroids marked after."""
    for u, v, attrs in BASE_LINKS:
        g.remove_edge(u, v)
    for u, v, attrs in BASE_LINKS:
        attrs = dict(attrs)
        if (u, v) in values:
            attrs["w"] = values[(u, v)]
        g.add_edge(u, v, attrs)


def is_nan_value(x):
    return isinstance(x, float) and math.isnan(x)


def _filled(box, content):
    for k, v in content.items():
        box[k] = v
    return box


def _extend_then_read():
    box = nw().ListInt([1, 2])
    try:
        box.extend([3, "x"])
    except RuntimeError:
        return ["RuntimeError", list(box)]
    return ["no error", list(box)]


def weight_cases():
    """A bad weight is refused only after every argument converted."""
    cases = []
    for name, params in SEARCH_METHODS.items():
        args = [good for _, _, good in params]
        for pos, (param, kind, _) in enumerate(params):
            odd = {"text": 5, "i32": "x", "f64": "x", "ints": ["x"], "groups": [["x"]]}[kind]
            bad_args = list(args)
            bad_args[pos] = odd
            if name == "cost_matrix_to_numpy" and param in ("method", "cut_off"):
                continue
            cases.append(Case(
                "%s-conversion-before-weight-check-%s" % (name, param),
                lambda g, name=name, bad_args=bad_args: _with_bad_weight(
                    g, method_call(name, bad_args)),
                Expect(raises=RuntimeError, starts_with=CAST + str(type(odd)),
                       replay=lambda g: g.add_edge(3, 2, {"w": -1.0}))))
    return cases


def _with_bad_weight(g, call):
    g.add_edge(3, 2, {"w": -1.0})
    return call(g)


# The modelling methods convert every argument in parameter order; one that does not convert
# raises TypeError naming it ("argument 'name': " and the binding layer's cast text).
DEMAND = [[1.0, 2.0, 3.0], [0.0, 1.5, 0.0], [2.0, 0.0, 1.0]]
WORKFLOW_METHODS = {
    "field_skim_to_numpy": [("starts", "ints", [1, 9, 3]), ("ends", "ints", [9, 4, 1]),
                            ("fields", "names", ["w", "x"])] + EXPORT_TAIL,
    "all_or_nothing_load": [("starts", "ints", [1, 9, 3]), ("ends", "ints", [9, 4, 1]),
                            ("demand", "matrix", DEMAND), ("weight_name", "text", "w"),
                            ("num_thread", "i32", 2)],
}


def named_outcome(odd, kind, param, good_call):
    """Expectation for an argument of a modelling method."""
    if kind == "matrix":  # anything NumPy makes a 3 x 3 array of numbers
        try:
            array = np().asarray(odd.make())
        except Exception as exc:  # raised by the value itself
            return Expect(raises=type(exc))
        if array.dtype.kind not in "biuf":
            return Expect(raises=TypeError, starts_with="argument 'demand': ")
        if array.shape != (3, 3):
            return Expect(raises=ValueError, starts_with="argument 'demand': the shape")
        return Expect(same_as=lambda g: good_call(g, array))
    conv = getattr(odd, kind)
    if isinstance(conv, Ok):
        return Expect(same_as=lambda g: good_call(g, conv.value))
    if isinstance(conv, Raises):
        return Expect(raises=conv.exc)
    return Expect(raises=TypeError, starts_with="argument '%s': " % param)


def workflow_call(name, args, by_keyword=()):
    params = WORKFLOW_METHODS[name]

    def run(g):
        fn = getattr(g, name)
        if not by_keyword:
            return fn(*args)
        names = [p for p, _, _ in params]
        cut = min(names.index(p) for p in by_keyword)
        return fn(*args[:cut], **dict(zip(names[cut:], args[cut:])))

    return run


def workflow_cases():
    cases = []
    for name, params in WORKFLOW_METHODS.items():
        good = [value for _, _, value in params]
        for pos, (param, kind, _) in enumerate(params):
            for odd in ODD_VALUES:
                def good_call(g, value, name=name, pos=pos, good=good):
                    return workflow_call(name, [value if i == pos else a
                                                for i, a in enumerate(good)])(g)

                keyword = (param,) if pos % 2 else ()
                cases.append(Case(
                    "%s-%s-%s" % (name, param, odd.name),
                    lambda g, name=name, pos=pos, odd=odd, keyword=keyword, good=good: workflow_call(
                        name, [odd.make() if i == pos else a for i, a in enumerate(good)],
                        keyword)(g),
                    named_outcome(odd, kind, param, good_call)))
        for first in range(len(params)):
            for second in range(first + 1, len(params)):
                args = list(good)
                args[first] = "x" if params[first][1] != "text" else 1.5
                args[second] = None
                cases.append(Case(
                    "%s-order-%s-before-%s" % (name, params[first][0], params[second][0]),
                    lambda g, name=name, args=args: workflow_call(name, args)(g),
                    Expect(raises=TypeError, starts_with="argument '%s': " % params[first][0])))
            # conversions come before the weights are checked
            args = list(good)
            args[first] = "x" if params[first][1] != "text" else 1.5
            cases.append(Case(
                "%s-conversion-before-weight-check-%s" % (name, params[first][0]),
                lambda g, name=name, args=args: _with_bad_weight(g, workflow_call(name, args)),
                Expect(raises=TypeError, starts_with="argument '%s': " % params[first][0],
                       replay=lambda g: g.add_edge(3, 2, {"w": -1.0}))))
        cases.append(Case("%s-bad-weight" % name,
                          lambda g, name=name, good=good: _with_bad_weight(g, workflow_call(name, good)),
                          Expect(raises=ValueError, starts_with="link (3, 2) has the weight -1",
                                 replay=lambda g: g.add_edge(3, 2, {"w": -1.0}))))
        cases.append(Case("%s-extra-argument" % name,
                          lambda g, name=name, good=good: getattr(g, name)(*good, 0),
                          Expect(raises=TypeError)))
        cases.append(Case("%s-unknown-keyword" % name,
                          lambda g, name=name, good=good: getattr(g, name)(*good[:3], weight=1),
                          Expect(raises=TypeError)))
        cases.append(Case("%s-no-argument" % name, lambda g, name=name: getattr(g, name)(),
                          Expect(raises=TypeError)))
        cases.append(Case("%s-on-a-CGraph" % name,
                          lambda g, name=name, good=good: getattr(nw().GraphAlgorithms, name)(
                              nw().CGraph(), *good),
                          Expect(raises=TypeError)))
    for value in (-1.0, math.nan, INF):
        demand = [row[:] for row in DEMAND]
        demand[2][0] = value
        cases.append(Case("all_or_nothing_load-demand-value-%r" % value,
                          lambda g, demand=demand: g.all_or_nothing_load([1, 9, 3], [9, 4, 1], demand,
                                                                         "w"),
                          Expect(raises=ValueError, starts_with="demand[2, 0] (from 3 to 9) is ")))
    for method in ("dijkstra", "", "ch"):
        cases.append(Case("field_skim_to_numpy-method-value-%r" % method,
                          lambda g, method=method: g.field_skim_to_numpy([1], [4], ["w"], method),
                          Expect(raises=ValueError, starts_with="method must be 'Dijkstra'")))
    return cases


def all_cases():
    cases = search_cases() + edit_cases() + inspection_cases() + value_type_cases()
    cases += weight_cases() + array_cases() + workflow_cases()
    ids = [c.id for c in cases]
    duplicates = {i for i in ids if ids.count(i) > 1}
    assert not duplicates, sorted(duplicates)[:5]
    return cases


# ---- running one case (inside a worker) -----------------------------------------------------


class Channels:
    def __init__(self):
        self._file = tempfile.TemporaryFile()

    def run(self, fn, *args):
        """fn(*args) with both output channels captured: (outcome, native, python)."""
        sys.stdout.flush()
        self._file.seek(0)
        self._file.truncate()
        python = io.StringIO()
        saved = os.dup(1)
        os.dup2(self._file.fileno(), 1)
        try:
            with contextlib.redirect_stdout(python):
                try:
                    outcome = ("returned", fn(*args))
                except Exception as exc:  # the case's expectation decides
                    outcome = ("raised", exc)
        finally:
            os.dup2(saved, 1)
            os.close(saved)
        self._file.seek(0)
        return outcome, self._file.read().decode("utf-8", "replace"), python.getvalue()


def timing_free(text):
    """Native stdout with the durations printed by test() blanked out."""
    return re.sub(r"：\d+ 毫秒", "：N 毫秒", text)


def describe(outcome):
    kind, value = outcome
    if kind == "raised":
        return "%s(%r)" % (type(value).__name__, str(value)[:200])
    return "returned %r" % (plain(value),)


def run_case(case, channels):
    """Returns '' when the case behaves as expected, else what went wrong."""
    exp = case.expect
    g = fresh(case.cls)
    outcome, native, python = channels.run(case.call, g)
    problems = []
    reference = fresh(case.cls)
    want_native, want_python = exp.native, exp.python
    if exp.same_as is not None:
        ref_outcome, want_native, want_python = channels.run(exp.same_as, reference)
        if ref_outcome[0] == "raised":
            if outcome[0] != "raised" or type(outcome[1]) is not type(ref_outcome[1]) \
                    or str(outcome[1]) != str(ref_outcome[1]):
                problems.append("expected %s like the converted call, got %s"
                                % (describe(ref_outcome), describe(outcome)))
        elif outcome[0] == "raised":
            problems.append("expected %s like the converted call, got %s"
                            % (describe(ref_outcome), describe(outcome)))
        elif not same_plain(plain(outcome[1]), plain(ref_outcome[1])):
            problems.append("expected %s like the converted call, got %s"
                            % (describe(ref_outcome), describe(outcome)))
    elif exp.raises is not None:
        if outcome[0] != "raised" or not isinstance(outcome[1], exp.raises):
            problems.append("expected %s, got %s" % (exp.raises.__name__, describe(outcome)))
        elif not str(outcome[1]).startswith(exp.starts_with):
            problems.append("message %r does not start with %r"
                            % (str(outcome[1])[:200], exp.starts_with))
    elif outcome[0] == "raised":
        problems.append("expected no exception, got %s" % describe(outcome))
    elif exp.check_result is not None:
        problem = exp.check_result(outcome[1])
        if problem:
            problems.append(problem)
    elif exp.result is not None and not same_plain(plain(outcome[1]), exp.result):
        problems.append("expected result %r, got %s" % (exp.result, describe(outcome)))
    native, want_native = timing_free(native), timing_free(want_native)
    if native != want_native:
        problems.append("native stdout %r, expected %r" % (native, want_native))
    if python != want_python:
        problems.append("sys.stdout %r, expected %r" % (python, want_python))
    if case.store:
        if exp.replay is not None:
            channels.run(exp.replay, reference)
        if fingerprint(g) != fingerprint(reference):
            problems.append("the store differs from the expected one")
    return "; ".join(problems)


def worker_main(result_path, ids_path):
    """Run the cases listed in ids_path, appending one JSON line per case to result_path."""
    cases = {c.id: c for c in all_cases()}
    channels = Channels()
    with open(ids_path) as f:
        ids = json.load(f)
    with open(result_path, "a", buffering=1) as out:
        for case_id in ids:
            try:
                problem = run_case(cases[case_id], channels)
            except Exception as exc:  # a broken check is that case failing, not the worker
                problem = "checking raised %s: %s" % (type(exc).__name__, exc)
            out.write(json.dumps([case_id, problem]) + "\n")


# ---- running all cases (in the test process) ---------------------------------------------------


def _run_worker(ids):
    """Run ``ids`` in one worker process; returns ({id: problem}, exit status text)."""
    with tempfile.TemporaryDirectory() as tmp:
        ids_path = os.path.join(tmp, "ids.json")
        result_path = os.path.join(tmp, "results.jsonl")
        with open(ids_path, "w") as f:
            json.dump(ids, f)
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
        code = ("import sys; sys.path.insert(0, %r); import test_bad_inputs as t; "
                "t.worker_main(%r, %r)" % (os.path.dirname(os.path.abspath(__file__)),
                                           result_path, ids_path))
        try:
            proc = subprocess.run([sys.executable, "-c", code], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  timeout=CHUNK_TIMEOUT)
            status = "exit status %d: %s" % (proc.returncode,
                                             proc.stderr.decode(errors="replace")[-500:])
        except subprocess.TimeoutExpired:
            status = "timed out after %d s" % CHUNK_TIMEOUT
        results = {}
        if os.path.exists(result_path):
            with open(result_path) as f:
                for line in f:
                    if line.endswith("\n"):
                        case_id, problem = json.loads(line)
                        results[case_id] = problem
        return results, status


def _run_chunk(ids):
    """Run ids, restarting after a worker death; the case that was running when the worker
    died is run again alone, and reported failing if it kills its worker again."""
    results = {}
    pending = list(ids)
    while pending:
        got, status = _run_worker(pending)
        results.update(got)
        pending = [i for i in pending if i not in results]
        if not pending:
            break
        suspect = pending.pop(0)
        alone, alone_status = _run_worker([suspect])
        results[suspect] = alone.get(suspect, "the worker died running this case alone (%s)"
                                     % alone_status)
    return results


@pytest.fixture(scope="session")
def outcomes():
    ids = [c.id for c in all_cases()]
    chunks = [ids[i:i + CHUNK] for i in range(0, len(ids), CHUNK)]
    results = {}
    with ThreadPoolExecutor(WORKERS) as pool:
        for part in pool.map(_run_chunk, chunks):
            results.update(part)
    return results


CASE_IDS = [c.id for c in all_cases()]


@pytest.mark.parametrize("case_id", CASE_IDS)
def test_bad_input(outcomes, case_id):
    problem = outcomes[case_id]
    assert problem == "", problem
