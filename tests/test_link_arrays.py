"""Links as NumPy arrays: the link table (order, values, centroid links), bulk loading from
arrays, and bulk value updates, each checked against a plain-Python model of the store and
against the same graph built with the dict methods (add_edge, add_edges)."""
import math
import pickle
import random
import warnings

import numpy as np
import pytest

import nodeweave

NAN = math.nan


# ---- a model of the store ------------------------------------------------------------------


class Model:
    """Links (start, end) -> attribute dict, with the store's rules: the first add of a pair
    keeps its attributes, a removed pair may come back with new ones."""

    def __init__(self):
        self.links = {}
        self.nodes = set()

    def add(self, u, v, attrs):
        self.nodes |= {u, v}
        self.links.setdefault((u, v), dict(attrs))

    def remove(self, u, v):
        self.links.pop((u, v), None)

    def set_value(self, u, v, name, value):
        if math.isnan(value):
            self.links[(u, v)].pop(name, None)
        else:
            self.links[(u, v)][name] = value

    def table(self, names):
        keys = sorted(self.links)
        start = np.array([u for u, _ in keys], dtype=np.int32)
        end = np.array([v for _, v in keys], dtype=np.int32)
        values = {n: np.array([self.links[k].get(n, NAN) for k in keys], dtype=float) for n in names}
        return start, end, values


def same_table(got, expected):
    (s1, e1, v1), (s2, e2, v2) = got, expected
    assert s1.dtype == np.int32 and e1.dtype == np.int32
    np.testing.assert_array_equal(s1, s2)
    np.testing.assert_array_equal(e1, e2)
    assert set(v1) == set(v2)
    for name in v2:
        assert v1[name].dtype == np.float64
        np.testing.assert_array_equal(v1[name], v2[name])  # NaN equals NaN here


def random_history(seed, cls=nodeweave.GraphAlgorithms, nodes=12, steps=120):
    """A store and its model after random adds (with repeats), removes, re-adds and centroid
    marks, made with the dict methods."""
    rng = random.Random(seed)
    g, model, centroids = cls(), Model(), set()
    ids = rng.sample(range(-40, 40), nodes)
    for _ in range(steps):
        r = rng.random()
        u, v = rng.choice(ids), rng.choice(ids)
        if r < 0.65:
            attrs = {}
            for name in ("a", "b"):
                if rng.random() < 0.7:
                    attrs[name] = rng.randint(0, 16) / 4
            g.add_edge(u, v, attrs)
            model.add(u, v, attrs)
        elif r < 0.85 and model.links:
            u, v = rng.choice(sorted(model.links))
            g.remove_edge(u, v)
            model.remove(u, v)
        elif r < 0.92 and model.nodes:
            c = rng.choice(sorted(model.nodes))
            if c not in centroids:
                g.set_centroid(c)
                centroids.add(c)
    return g, model, sorted(centroids)


def as_tuples(start, end, attributes):
    """The (u, v, attrs) items add_edges would take for the same arrays (NaN: no attribute)."""
    items = []
    for i, (u, v) in enumerate(zip(start.tolist(), end.tolist())):
        attrs = {n: float(a[i]) for n, a in attributes.items() if not math.isnan(a[i])}
        items.append((u, v, attrs))
    return items


def all_costs(g, names, nodes):
    """Every pair's cost under each name (centroid routing included), or the error text."""
    out = {}
    for name in names:
        try:
            out[name] = g.cost_matrix_to_numpy(nodes, nodes, weight_name=name).tolist()
        except ValueError as exc:
            out[name] = str(exc)
    return out


# ---- the link table ----------------------------------------------------------------------------


@pytest.mark.parametrize("seed", range(8))
@pytest.mark.parametrize("cls", [nodeweave.CGraph, nodeweave.GraphAlgorithms])
def test_link_table_after_random_edits(seed, cls):
    g, model, _ = random_history(seed, cls)
    same_table(g.link_table_to_numpy(["a", "b", "missing"]), model.table(["a", "b", "missing"]))
    assert len(g.link_table_to_numpy()[0]) == g.get_graph_info()["number_of_link"]


def test_link_table_order_does_not_depend_on_insertion_order():
    rng = random.Random(3)
    links = [(u, v, {"w": float(u * 100 + v)}) for u in range(-5, 6) for v in range(-5, 6)
             if rng.random() < 0.4]
    tables = []
    for attempt in range(4):
        order = links[:]
        random.Random(attempt).shuffle(order)
        g = nodeweave.GraphAlgorithms()
        g.add_edges(order)
        g.set_centroids([0, 3])
        tables.append(g.link_table_to_numpy(["w"]))
    for t in tables[1:]:
        same_table(t, tables[0])


CENTROID_CASES = [  # id, links, centroids, marked before the links were added?
    ("both-ends-centroids", [(1, 2), (2, 1), (1, 3), (3, 2)], [1, 2], False),
    ("both-ends-centroids-marked-first", [(1, 2), (2, 1), (1, 3), (3, 2)], [1, 2], True),
    ("self-link-at-centroid", [(1, 1), (1, 2), (2, 1)], [1], False),
    ("centroid-start-only", [(5, 6), (6, 7), (5, 7)], [5], False),
    ("centroid-end-only", [(5, 6), (6, 7), (5, 7)], [7], True),
]


@pytest.mark.parametrize("links,centroids,first", [c[1:] for c in CENTROID_CASES],
                         ids=[c[0] for c in CENTROID_CASES])
def test_link_table_keeps_one_row_per_centroid_link(make_graph, links, centroids, first):
    g = nodeweave.GraphAlgorithms()
    if first:  # the nodes exist before they are marked, the links come after
        g.add_edges([(c, c) for c in centroids])
        g.remove_edges([(c, c) for c in centroids])
        g.set_centroids(centroids)
    g.add_edges([(u, v, {"w": float(10 * u + v)}) for u, v in links])
    if not first:
        g.set_centroids(centroids)
    model = Model()
    for u, v in links:
        model.add(u, v, {"w": float(10 * u + v)})
    same_table(g.link_table_to_numpy(["w"]), model.table(["w"]))


def test_link_table_follows_edits_after_it_was_read():
    g = nodeweave.GraphAlgorithms()
    g.add_edges([(1, 2, {"w": 1.0}), (2, 3, {"w": 2.0})])
    first = g.link_table_to_numpy(["w"])
    g.add_edge(0, 5, {"w": 3.0})
    g.remove_edge(1, 2)
    start, end, values = g.link_table_to_numpy(["w"])
    assert start.tolist() == [0, 2] and end.tolist() == [5, 3] and values["w"].tolist() == [3.0, 2.0]
    assert first[0].tolist() == [1, 2]  # arrays handed out earlier are the caller's own


def test_link_table_of_an_empty_graph():
    start, end, values = nodeweave.CGraph().link_table_to_numpy(["w"])
    assert start.shape == end.shape == values["w"].shape == (0,)


# ---- bulk load ------------------------------------------------------------------------------


def random_arrays(rng, count, ids, names=("a", "b"), nan_share=0.2):
    start = np.array([rng.choice(ids) for _ in range(count)], dtype=np.int64)
    end = np.array([rng.choice(ids) for _ in range(count)], dtype=np.int64)
    attributes = {}
    for n in names:
        a = np.array([rng.randint(0, 12) / 4 for _ in range(count)])
        a[np.array([rng.random() < nan_share for _ in range(count)], dtype=bool)] = NAN
        attributes[n] = a
    return start, end, attributes


@pytest.mark.parametrize("seed", range(10))
def test_bulk_load_matches_add_edges(seed):
    """Arrays with repeated pairs, pairs already present, centroids marked before, missing
    values: the same store as add_edges with the same items."""
    rng = random.Random(seed)
    ids = rng.sample(range(-30, 30), 10)
    before = [(rng.choice(ids), rng.choice(ids), {"a": 9.0}) for _ in range(6)]
    centroids = sorted({u for u, _, _ in before[:2]})
    start, end, attributes = random_arrays(rng, 40, ids + [2**31 - 1, -2**31])

    bulk, listed = nodeweave.GraphAlgorithms(), nodeweave.GraphAlgorithms()
    for g in (bulk, listed):
        g.add_edges(before)
        g.set_centroids(centroids)
    added = bulk.add_edges_from_numpy(start, end, attributes)
    links_before = listed.get_graph_info()["number_of_link"]
    listed.add_edges(as_tuples(start, end, attributes))

    assert added == listed.get_graph_info()["number_of_link"] - links_before
    assert bulk.get_graph_info() == listed.get_graph_info()
    same_table(bulk.link_table_to_numpy(["a", "b"]), listed.link_table_to_numpy(["a", "b"]))
    nodes = sorted(set(ids) | {2**31 - 1, -2**31})
    assert [bulk.get_node_info(n) for n in nodes] == [listed.get_node_info(n) for n in nodes]
    assert [bulk.get_link_info(u, v) for u in nodes for v in nodes] == \
        [listed.get_link_info(u, v) for u in nodes for v in nodes]
    assert all_costs(bulk, ["a", "b", ""], nodes) == all_costs(listed, ["a", "b", ""], nodes)


def test_bulk_load_then_pickle_round_trip():
    g = nodeweave.GraphAlgorithms()
    g.add_edges_from_numpy([1, 2, 3], [2, 3, 1], {"w": [1.0, NAN, 3.0], "c": [4, 5, 6]})
    copy = pickle.loads(pickle.dumps(g))
    same_table(copy.link_table_to_numpy(["w", "c"]), g.link_table_to_numpy(["w", "c"]))


@pytest.mark.parametrize("dtype", [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16,
                                   np.uint32, np.uint64, ">i4", ">i8"])
def test_bulk_load_takes_every_integer_dtype(dtype):
    g = nodeweave.GraphAlgorithms()
    start = np.array([1, 2, 3, 100], dtype=dtype)
    end = np.array([2, 3, 1, 1], dtype=dtype)
    assert g.add_edges_from_numpy(start, end, {"w": np.array([1, 2, 3, 4], dtype=np.float32)}) == 4
    same_table(g.link_table_to_numpy(["w"]),
               (np.array([1, 2, 3, 100]), np.array([2, 3, 1, 1]), {"w": np.array([1.0, 2.0, 3.0, 4.0])}))


def test_bulk_load_reads_strided_arrays():
    pairs = np.array([[1, 2], [2, 3], [3, 1], [1, 3]], dtype=np.int64)
    values = np.arange(8, dtype=float)[::2]
    g = nodeweave.GraphAlgorithms()
    g.add_edges_from_numpy(pairs[:, 0], pairs[:, 1], {"w": values})
    model = Model()
    for (u, v), w in zip(pairs.tolist(), values.tolist()):
        model.add(u, v, {"w": w})
    same_table(g.link_table_to_numpy(["w"]), model.table(["w"]))


def test_bulk_load_of_sparse_ids_and_a_large_grid_of_them():
    """Ids spread over the whole 32-bit range take the index path, not the direct table."""
    rng = np.random.default_rng(5)
    ids = rng.choice(np.arange(-2**31, 2**31 - 1, 7919, dtype=np.int64), size=300, replace=False)
    start, end = rng.choice(ids, 3000), rng.choice(ids, 3000)
    w = rng.integers(1, 9, 3000) / 2
    bulk, listed = nodeweave.GraphAlgorithms(), nodeweave.GraphAlgorithms()
    bulk.add_edges_from_numpy(start, end, {"w": w})
    listed.add_edges(as_tuples(start, end, {"w": w}))
    same_table(bulk.link_table_to_numpy(["w"]), listed.link_table_to_numpy(["w"]))
    some = ids[:20].tolist()
    assert all_costs(bulk, ["w"], some) == all_costs(listed, ["w"], some)


def test_bulk_load_reuses_removed_links_and_keeps_searching_right():
    g, model, centroids = random_history(11)
    rng = random.Random(12)
    start, end, attributes = random_arrays(rng, 60, sorted(model.nodes) + [50, 51])
    g.add_edges_from_numpy(start, end, attributes)
    listed = nodeweave.GraphAlgorithms()
    for (u, v), attrs in model.links.items():
        listed.add_edge(u, v, attrs)
    listed.add_edges([(c, c) for c in centroids])  # nodes need to exist to be marked
    listed.remove_edges([(c, c) for c in centroids if (c, c) not in model.links])
    listed.set_centroids(centroids)
    listed.add_edges(as_tuples(start, end, attributes))
    same_table(g.link_table_to_numpy(["a", "b"]), listed.link_table_to_numpy(["a", "b"]))
    nodes = sorted(model.nodes | {50, 51})
    assert all_costs(g, ["a", "b"], nodes) == all_costs(listed, ["a", "b"], nodes)


def test_bulk_load_of_nothing_changes_nothing():
    g = nodeweave.GraphAlgorithms()
    assert g.add_edges_from_numpy([], []) == 0
    assert g.add_edges_from_numpy(np.array([], dtype=np.int32), np.array([], dtype=np.int32),
                                  {"w": []}) == 0
    assert g.get_graph_info() == {"number_of_node": 0, "number_of_link": 0}


# ---- bulk update -----------------------------------------------------------------------------


def rebuilt(model, centroids):
    g = nodeweave.GraphAlgorithms()
    for (u, v), attrs in sorted(model.links.items()):
        g.add_edge(u, v, attrs)
    present = set()
    for u, v in model.links:
        present |= {u, v}
    for c in centroids:
        if c not in present:
            g.add_edge(c, c)
            g.remove_edge(c, c)
    g.set_centroids(centroids)
    return g


@pytest.mark.parametrize("seed", range(8))
def test_update_every_link_in_table_order(seed):
    g, model, centroids = random_history(seed)
    nodes = sorted(model.nodes)
    all_costs(g, ["a", "b"], nodes)  # weights cached before the update
    rng = random.Random(100 + seed)
    keys = sorted(model.links)
    values = np.array([rng.choice([NAN, 0.5, 1.0, 2.25, 7.0]) for _ in keys])
    g.set_link_values("a", values)
    for (u, v), x in zip(keys, values.tolist()):
        model.set_value(u, v, "a", x)
    same_table(g.link_table_to_numpy(["a", "b"]), model.table(["a", "b"]))
    assert all_costs(g, ["a", "b", ""], nodes) == all_costs(rebuilt(model, centroids), ["a", "b", ""], nodes)


@pytest.mark.parametrize("seed", range(8))
@pytest.mark.filterwarnings("ignore:method .* runs no search:RuntimeWarning")  # another method, on purpose
@pytest.mark.filterwarnings("ignore:no link carries the attribute:RuntimeWarning")  # weight names that no link carries, on purpose
def test_update_given_pairs(seed):
    g, model, centroids = random_history(seed + 20)
    nodes = sorted(model.nodes)
    all_costs(g, ["a", "new"], nodes)
    rng = random.Random(seed)
    keys = sorted(model.links)
    chosen = [rng.choice(keys) for _ in range(len(keys) // 2 + 1)]  # repeats included
    values = [rng.choice([NAN, 0.0, 3.5, 1.25]) for _ in chosen]
    name = rng.choice(["a", "new"])
    g.set_link_values(name, values, start=[u for u, _ in chosen], end=[v for _, v in chosen])
    for (u, v), x in zip(chosen, values):
        model.set_value(u, v, name, x)  # the last value of a repeated pair stays
    same_table(g.link_table_to_numpy(["a", "b", "new"]), model.table(["a", "b", "new"]))
    assert all_costs(g, ["a", "b", "new"], nodes) == \
        all_costs(rebuilt(model, centroids), ["a", "b", "new"], nodes)


def test_update_then_query_sees_the_new_values_every_time(make_graph):
    g = make_graph([(1, 2, {"t": 1.0}), (2, 3, {"t": 1.0}), (1, 3, {"t": 5.0})])
    for round_, values in enumerate(([1.0, 9.0, 1.0], [9.0, 1.0, 1.0], [2.0, 1.0, 2.0])):
        g.set_link_values("t", values)  # rows: (1, 2), (1, 3), (2, 3)
        expected = {1: 0.0, 2: values[0], 3: min(values[1], values[0] + values[2])}
        assert g.single_source_cost(1, weight_name="t") == expected, round_
        assert g.get_link_info(1, 3) == {"t": values[1]}


def test_update_of_one_name_leaves_the_other_names_weights_alone(make_graph):
    g = make_graph([(1, 2, {"a": 1.0, "b": 4.0}), (2, 3, {"a": 2.0, "b": 8.0})])
    assert g.single_source_cost(1, weight_name="b") == {1: 0.0, 2: 4.0, 3: 12.0}
    g.set_link_values("a", [5.0, 6.0])
    assert g.single_source_cost(1, weight_name="b") == {1: 0.0, 2: 4.0, 3: 12.0}
    assert g.single_source_cost(1, weight_name="a") == {1: 0.0, 2: 5.0, 3: 11.0}
    g.set_link_values("b", [NAN, 1.5])  # (1, 2) loses "b" and weighs 1.0
    assert g.get_link_info(1, 2) == {"a": 5.0}
    assert g.single_source_cost(1, weight_name="b") == {1: 0.0, 2: 1.0, 3: 2.5}


def test_update_of_centroid_links_reaches_the_matrix(make_graph):
    g = make_graph([(1, 2, {"t": 1.0}), (2, 3, {"t": 1.0}), (3, 4, {"t": 1.0})], centroids=[1, 4])
    assert g.cost_matrix_to_numpy([1], [4], weight_name="t").tolist() == [[3.0]]
    g.set_link_values("t", [5.0, 7.0], start=[1, 3], end=[2, 4])
    assert g.cost_matrix_to_numpy([1], [4], weight_name="t").tolist() == [[13.0]]


def test_update_to_a_bad_weight_is_refused_by_the_next_query(make_graph):
    g = make_graph([(1, 2, {"t": 1.0}), (2, 3, {"t": 1.0})])
    g.single_source_cost(1, weight_name="t")
    g.set_link_values("t", [-1.0], start=[2], end=[3])
    with pytest.raises(ValueError, match=r"link \(2, 3\)"):
        g.single_source_cost(1, weight_name="t")
    g.set_link_values("t", [1.0], start=[2], end=[3])
    assert g.single_source_cost(1, weight_name="t") == {1: 0.0, 2: 1.0, 3: 2.0}


def test_update_after_pickling_and_many_rounds_keeps_values_compact():
    """Adding and removing an attribute over and over moves values around the pool; the store
    stays consistent and its state stays small."""
    g = nodeweave.GraphAlgorithms()
    n = 3000
    g.add_edges_from_numpy(np.arange(n), np.arange(1, n + 1), {"a": np.ones(n)})
    sizes = []
    for r in range(6):
        g.set_link_values("b", np.full(n, float(r)))
        g.set_link_values("b", np.full(n, NAN))
        sizes.append(len(pickle.dumps(g)))
    assert sizes == sizes[:1] * 6
    start, end, values = pickle.loads(pickle.dumps(g)).link_table_to_numpy(["a", "b"])
    assert np.all(values["a"] == 1.0) and np.all(np.isnan(values["b"]))


UNKNOWN_PAIRS = [  # id, starts, ends, the pair named
    ("absent-pair", [1, 2, 5], [2, 3, 6], "(5, 6)"),
    ("reversed-pair", [2, 2, 1], [1, 3, 3], "(2, 1)"),
    ("first-of-two", [9, 1, 8], [9, 2, 8], "(9, 9)"),
    ("removed-pair", [3], [4], "(3, 4)"),
]


@pytest.mark.parametrize("starts,ends,named", [c[1:] for c in UNKNOWN_PAIRS], ids=[c[0] for c in UNKNOWN_PAIRS])
def test_update_of_an_unknown_pair_changes_nothing(make_graph, starts, ends, named):
    g = make_graph([(1, 2, {"t": 1.0}), (2, 3, {"t": 2.0}), (1, 3, {"t": 4.0}), (3, 4, {"t": 1.0})])
    g.remove_edge(3, 4)
    before = g.link_table_to_numpy(["t"])
    with pytest.raises(KeyError, match=r"\%s" % named.replace(")", r"\)")):
        g.set_link_values("t", [7.0] * len(starts), start=starts, end=ends)
    same_table(g.link_table_to_numpy(["t"]), before)
    assert g.single_source_cost(1, weight_name="t") == {1: 0.0, 2: 1.0, 3: 3.0}


def test_update_on_a_plain_store_uses_the_same_order():
    g = nodeweave.CGraph()
    g.add_edges([(2, 1, {"w": 1.0}), (1, 2, {"w": 2.0}), (1, 1, {"w": 3.0})])
    g.set_link_values("w", [10.0, 20.0, 30.0])  # rows (1, 1), (1, 2), (2, 1)
    assert [g.get_link_info(1, 1), g.get_link_info(1, 2), g.get_link_info(2, 1)] == \
        [{"w": 10.0}, {"w": 20.0}, {"w": 30.0}]


# ---- NaN values and masks -------------------------------------------------------------------
# A link may hold NaN as a value (add_edge stores it; a query by that name refuses it). A plain
# array shows it as NaN, which reads back as "no such attribute"; a masked array keeps the two
# apart: masked = no attribute, an unmasked NaN = the value NaN.


def nan_history(seed):
    """A store and its model after random adds, removes and value updates, with NaN values
    stored under "a" and "b" beside links that lack them, and centroid marks."""
    rng = random.Random(seed)
    g, model = nodeweave.GraphAlgorithms(), Model()
    ids = rng.sample(range(-20, 20), 8)
    for _ in range(60):
        u, v = rng.choice(ids), rng.choice(ids)
        if rng.random() < 0.8:
            attrs = {n: rng.choice([NAN, 0.5, 2.0]) for n in ("a", "b") if rng.random() < 0.7}
            g.add_edge(u, v, attrs)
            model.add(u, v, attrs)
        elif model.links:
            u, v = rng.choice(sorted(model.links))
            g.remove_edge(u, v)
            model.remove(u, v)
    g.set_centroids(sorted(model.nodes)[:2])
    return g, model


def same_masked_table(got, model, names):
    """The masked export against the model: a mask exactly where a link lacks the name, and
    the values (NaN included) elsewhere; NaN under the mask."""
    start, end, values = got
    pairs = list(zip(start.tolist(), end.tolist()))
    assert pairs == sorted(model.links)
    assert set(values) == set(names)
    for name in names:
        column = values[name]
        assert isinstance(column, np.ma.MaskedArray) and column.dtype == np.float64
        assert np.ma.getmaskarray(column).tolist() == [name not in model.links[p] for p in pairs]
        np.testing.assert_array_equal(column.filled(), model.table([name])[2][name])
        np.testing.assert_array_equal(column.data, model.table([name])[2][name])


def query_outcome(g, name, nodes):
    try:
        return g.cost_matrix_to_numpy(nodes, nodes, weight_name=name).tolist()
    except ValueError as exc:
        return "ValueError: %s" % exc


@pytest.mark.parametrize("seed", range(6))
def test_masked_link_table_round_trip_keeps_stored_nan_apart_from_no_value(seed):
    g, model = nan_history(seed)
    names = ["a", "b"]
    start, end, values = g.link_table_to_numpy(names, masked=True)
    same_masked_table((start, end, values), model, names)
    copy = nodeweave.GraphAlgorithms()
    assert copy.add_edges_from_numpy(start, end, values) == len(model.links)
    same_masked_table(copy.link_table_to_numpy(names, masked=True), model, names)
    nodes = sorted(model.nodes)
    for name in names:  # the same answer or the same refusal of a NaN weight
        assert query_outcome(copy, name, nodes) == query_outcome(g, name, nodes)
    # the pickled graph keeps them apart too
    same_masked_table(pickle.loads(pickle.dumps(g)).link_table_to_numpy(names, masked=True), model, names)


def test_masked_export_of_the_documented_example():
    """A NaN value and no value: the query that refuses the NaN keeps refusing it after the
    round trip (a plain round trip would weigh the link 1.0 instead)."""
    g = nodeweave.GraphAlgorithms()
    g.add_edges([(1, 2, {"w": NAN}), (2, 3, {"w": 2.0}), (3, 4, {})])
    start, end, values = g.link_table_to_numpy(["w"], masked=True)
    assert values["w"].mask.tolist() == [False, False, True]
    copy = nodeweave.GraphAlgorithms()
    copy.add_edges_from_numpy(start, end, values)
    assert copy.get_link_info(3, 4) == {}
    assert math.isnan(copy.get_link_info(1, 2)["w"])
    with pytest.raises(ValueError, match=r"link \(1, 2\) has the weight nan"):
        copy.single_source_cost(1, weight_name="w")


MASKED_COLUMNS = [  # id, data, mask, stored value per link (None: no attribute)
    ("masked-number-not-stored", [1.5, 9.0, 2.0], [False, True, False], [1.5, None, 2.0]),
    ("unmasked-nan-stored", [NAN, 1.0, NAN], [False, False, True], [NAN, 1.0, None]),
    ("nothing-masked", [NAN, 0.0, 3.0], [False, False, False], [NAN, 0.0, 3.0]),
    ("all-masked", [1.0, 2.0, 3.0], [True, True, True], [None, None, None]),
    ("integer-data", np.array([4, 5, 6]), [True, False, False], [None, 5.0, 6.0]),
]


@pytest.mark.parametrize("data,mask,stored", [c[1:] for c in MASKED_COLUMNS],
                         ids=[c[0] for c in MASKED_COLUMNS])
def test_add_edges_from_numpy_reads_the_mask_of_a_value_array(data, mask, stored):
    g = nodeweave.CGraph()
    column = np.ma.array(data, mask=mask)
    plain = np.array([7.0, NAN, 8.0])  # beside it, a plain column keeps the NaN rule
    g.add_edges_from_numpy([1, 2, 3], [2, 3, 1], {"x": column, "p": plain})
    got = [g.get_link_info(u, v) for u, v in [(1, 2), (2, 3), (3, 1)]]
    assert [repr(d.get("x")) for d in got] == [repr(x) for x in stored]
    assert [d.get("p") for d in got] == [7.0, None, 8.0]


@pytest.mark.filterwarnings("ignore:no link carries the attribute:RuntimeWarning")  # all masked
@pytest.mark.parametrize("data,mask,stored", [c[1:] for c in MASKED_COLUMNS],
                         ids=[c[0] for c in MASKED_COLUMNS])
@pytest.mark.parametrize("by_pairs", [False, True])
def test_set_link_values_reads_the_mask_of_the_values(data, mask, stored, by_pairs):
    """Masked removes the attribute (as NaN in a plain array does), an unmasked NaN is stored."""
    g = nodeweave.GraphAlgorithms()
    g.add_edges([(1, 2, {"x": 4.0, "y": 1.0}), (2, 3, {"x": 4.0}), (3, 1, {})])
    g.single_source_cost(1, weight_name="x")  # weights cached before the update
    values = np.ma.array(data, mask=mask)
    if by_pairs:  # the same links given in another order
        order = [2, 0, 1]
        g.set_link_values("x", values[order], start=[3, 1, 2], end=[1, 2, 3])
    else:
        g.set_link_values("x", values)
    got = [g.get_link_info(u, v) for u, v in [(1, 2), (2, 3), (3, 1)]]
    assert [repr(d.get("x")) for d in got] == [repr(x) for x in stored]
    assert got[0].get("y") == 1.0
    weights = [1.0 if x is None else x for x in stored]
    if any(isinstance(x, float) and math.isnan(x) for x in weights):
        with pytest.raises(ValueError, match="has the weight nan in attribute 'x'"):
            g.single_source_cost(1, weight_name="x")
    else:
        assert g.single_source_cost(1, weight_name="x") == {1: 0.0, 2: weights[0], 3: weights[0] + weights[1]}


def test_plain_link_table_warns_of_a_stored_nan(make_graph):
    """The plain export keeps its result and says which value it cannot carry: the first link
    (in row order) holding NaN under any requested name."""
    g = make_graph([(5, 6, {"a": NAN}), (1, 2, {"a": 1.0, "b": NAN}), (1, 3, {}), (0, 9, {"a": 2.0})])
    with pytest.warns(RuntimeWarning, match=r"^link \(1, 2\) has the value NaN in attribute 'b'.*masked=True") as caught:
        start, end, values = g.link_table_to_numpy(["a", "b"])
    assert len(caught) == 1
    assert start.tolist() == [0, 1, 1, 5] and end.tolist() == [9, 2, 3, 6]
    np.testing.assert_array_equal(values["a"], [2.0, 1.0, NAN, NAN])
    np.testing.assert_array_equal(values["b"], [NAN, NAN, NAN, NAN])
    with pytest.warns(RuntimeWarning, match=r"^link \(5, 6\) has the value NaN in attribute 'a'"):
        g.link_table_to_numpy(["a"])


def test_plain_link_table_warning_turned_into_an_error_is_raised(make_graph):
    g = make_graph([(1, 2, {"a": NAN})])
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        with pytest.raises(RuntimeWarning, match=r"link \(1, 2\)"):
            g.link_table_to_numpy(["a"])
    assert g.get_link_info(1, 2).keys() == {"a"}
