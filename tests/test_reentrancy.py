"""Python code run in the middle of a call on a graph: by a conversion (__index__, __float__,
__iter__) or by the garbage collector while the call makes Python objects (finalisers, gc
callbacks). It may call into the same graph, even replace its contents; the outer call then
answers for the graph as it was when the call started, or as it is after the change, never
with a mix, another call's answer or memory read out of bounds.

Each case runs in a child interpreter (the faults were out-of-bounds reads). The gc hook: a
gc callback that acts at the k-th collection after the call started, with the collection
threshold at 1, so that a collection runs at nearly every container the call allocates; k
sweeps over every collection the call triggers, and one container made before the call
shifts where they fall.
"""
import textwrap

import pytest

from child import describe, run_python

PRELUDE = """
import gc, pickle, sys
import nodeweave

def chain(n, weight):
    g = nodeweave.GraphAlgorithms()
    g.add_edges([(i, i + 1, {"w": weight, "u": 2.0}) for i in range(n)])
    return g

class AtCollection:
    '''Runs action() at the k-th collection started while the block runs.'''
    def __init__(self, k, action):
        self.k, self.action, self.seen, self.result = k, action, 0, None
    def __call__(self, phase, info):
        if phase == "start":
            self.seen += 1
            if self.seen == self.k:
                self.result = self.action()
    def __enter__(self):
        gc.collect()
        self.threshold = gc.get_threshold()
        gc.callbacks.append(self)
        gc.set_threshold(1)
        return self
    def __exit__(self, *exc):
        gc.set_threshold(*self.threshold)
        gc.callbacks.remove(self)

def plain(result):
    if isinstance(result, nodeweave.dis_and_path):
        return dict(result.cost), {k: list(v) for k, v in result.paths.items()}
    if isinstance(result, nodeweave.MapIntToListInt):
        return {k: list(v) for k, v in result.items()}
    if isinstance(result, list):
        return [plain(r) for r in result]
    return result
"""

def run_with_prelude(script):
    return run_python(PRELUDE + textwrap.dedent(script))


# id, the call on graph g (a chain 0 -> 1 -> ... -> 300, weight "w" 1.0); X is a value whose
# conversion arms the hook (cut_off = inf, or node 300 / node 4)
QUERIES = [
    ("single_source_cost", "g.single_source_cost(0, cut_off=X)"),
    ("single_source_path", "g.single_source_path(0, cut_off=X)"),
    ("single_source_all", "g.single_source_all(0, cut_off=X)"),
    ("multi_source_cost", "g.multi_source_cost([0, 5], cut_off=X)"),
    ("multi_single_source_cost", "g.multi_single_source_cost([0, 1, 2], cut_off=X)"),
    ("multi_single_source_all", "g.multi_single_source_all([0, 1], cut_off=X)"),
    ("multi_multi_source_cost", "g.multi_multi_source_cost([[0], [1, 7]], cut_off=X)"),
    ("cost_matrix", "g.cost_matrix_to_numpy([0, 1], [5, 300], cut_off=X).tolist()"),
    ("path_list", "g.path_list_to_numpy([0, 1], [5, 300], cut_off=X)"),
    ("pair_costs", "g.pair_costs_to_numpy([0, 1], [5, 300], cut_off=X).tolist()"),
    ("one_to_all", "[a.tolist() for a in g.single_source_cost_to_numpy(0, cut_off=X)]"),
    ("shortest_simple_paths", "g.shortest_simple_paths(0, X)"),
    ("link_info", "g.get_link_info(3, X)"),
    ("node_info", "g.get_node_info(X)"),
]


@pytest.mark.parametrize("call", [q[1] for q in QUERIES], ids=[q[0] for q in QUERIES])
def test_graph_replaced_and_queried_while_a_call_makes_its_result(call):
    """At the first collection after an argument converted (the collection threshold then
    at 1, so the call's first containers start one), the graph's contents are replaced by a
    smaller graph and queried with another weight: the outer call answers for the graph
    before or after the change, the inner call for the smaller graph. Before, the outer call
    could return the inner call's answer (both used the graph's one workspace)."""
    child = run_with_prelude(f"""
        small = chain(2, 5.0)
        small_state = small.__getstate__()
        inner_expected = small.single_source_cost(0, weight_name="w")

        class Arm:
            # Converts to `value`; its conversion arms `action` for the next collection.
            def __init__(self, value, pad, action):
                self.value, self.pad, self.action, self.result, self.kept = value, pad, action, None, []
            def __float__(self):
                self.arm()
                return float(self.value)
            def __index__(self):
                self.arm()
                return int(self.value)
            def arm(self):
                if self.kept or self.result is not None:
                    return
                gc.collect()
                gc.set_threshold(1)
                self.kept = [[] for _ in range(self.pad)] or [None]
                gc.callbacks.append(self.hook)
            def hook(self, phase, info):
                if phase == "start" and self.result is None:
                    self.result = self.action()
            def disarm(self):
                gc.set_threshold(700, 10, 10)
                if self.hook in gc.callbacks:
                    gc.callbacks.remove(self.hook)

        fired = 0
        for pad in range(4):
            for value in (float("inf"), 300, 4):
                g = chain(300, 1.0)
                def outer(g, X):
                    return plain({call})
                try:
                    before = outer(g, value)
                except (TypeError, RuntimeError):  # the call takes no such value there
                    continue
                if "Unable to cast" in repr(before):  # nor there (an "error" entry)
                    continue
                def replace_and_query():
                    g.__setstate__(small_state)
                    return g.single_source_cost(0, weight_name="w")
                X = Arm(value, pad, replace_and_query)
                try:
                    got = outer(g, X)
                finally:
                    X.disarm()
                if X.result is None:
                    continue
                fired += 1
                assert X.result == inner_expected, (pad, X.result)
                after = outer(g, value)
                assert got in (before, after), (pad, value, got, before, after)
                assert pickle.loads(pickle.dumps(g)).get_graph_info() == g.get_graph_info()
        print("fired", fired)
    """)
    assert child.returncode == 0, describe(child)
    assert int(child.stdout.split()[-1]) >= 1, child.stdout


def test_link_info_copies_the_attributes_before_making_the_dict():
    """Replacing a link of many attributes by one of a single attribute while get_link_info
    builds its dict read names past the end of the new list (stale name ids)."""
    child = run_with_prelude("""
        many = {f"name{i}": float(i) for i in range(200)}
        other = nodeweave.GraphAlgorithms()
        other.add_edge(1, 2, {"x": 1.0})
        other_state = other.__getstate__()
        for k in range(1, 60):
            g = nodeweave.GraphAlgorithms()
            g.add_edge(1, 2, many)
            with AtCollection(k, lambda: g.__setstate__(other_state)) as hook:
                got = g.get_link_info(1, 2)
            assert got in (many, {"x": 1.0}), (k, got)
            if hook.seen < k:
                break
        print("ok")
    """)
    assert child.returncode == 0, describe(child)


@pytest.mark.parametrize("bulk", [False, True], ids=["add_edge", "add_edges"])
def test_attribute_value_that_replaces_the_graph_while_it_converts(bulk):
    """A value's __float__ replaces the graph's contents with a state holding other names:
    the link is stored under the names it was given, and the graph still pickles and loads."""
    child = run_with_prelude(f"""
        other = nodeweave.GraphAlgorithms()
        other.add_edge(7, 8, {{"p": 1.0, "q": 2.0, "r": 3.0, "s": 4.0}})
        other_state = other.__getstate__()
        g = nodeweave.GraphAlgorithms()
        g.add_edge(0, 1, {{"a": 1.0, "b": 2.0}})
        class Replaces:
            def __float__(self):
                g.__setstate__(other_state)
                return 6.0
        attributes = {{"b": 3.0, "c": Replaces(), "d": 5.0}}
        if {bulk}:
            g.add_edges([(1, 2, {{"a": 1.0}}), (2, 3, attributes), (3, 4, {{"a": 9.0, "e": 1.0}})])
        else:
            g.add_edge(2, 3, attributes)
        assert g.get_link_info(2, 3) == {{"b": 3.0, "c": 6.0, "d": 5.0}}, g.get_link_info(2, 3)
        assert g.get_link_info(7, 8) == {{"p": 1.0, "q": 2.0, "r": 3.0, "s": 4.0}}
        if {bulk}:
            assert g.get_link_info(3, 4) == {{"a": 9.0, "e": 1.0}}
        copy = pickle.loads(pickle.dumps(g))
        assert copy.get_link_info(2, 3) == g.get_link_info(2, 3)
        assert copy.get_graph_info() == g.get_graph_info()
        print("ok")
    """)
    assert child.returncode == 0, describe(child)


def test_start_list_that_changes_the_graph_while_it_converts():
    """A start id's __index__ adds links to the graph: the query searches the graph as it is
    once every argument has converted."""
    child = run_with_prelude("""
        g = chain(3, 1.0)
        class Extends:
            def __index__(self):
                g.add_edge(3, 4, {"w": 1.0})
                return 0
        assert g.multi_source_cost([Extends()], weight_name="w") == {0: 0.0, 1: 1.0, 2: 2.0, 3: 3.0, 4: 4.0}
        g2 = chain(3, 1.0)
        class Shrinks:
            def __index__(self):
                g2.__setstate__(nodeweave.GraphAlgorithms().__getstate__())
                return 0
        assert g2.single_source_cost(Shrinks()) == {0: 0.0}
        print("ok")
    """)
    assert child.returncode == 0, describe(child)
