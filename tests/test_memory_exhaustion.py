"""Memory running out: a call raises MemoryError and the interpreter lives on; an edit either
completes or leaves the store exactly as it was (for add_edges: the items before the one
that ran out stay added, as for a bad item).

Memory runs out in a child interpreter, either under an address-space limit or through a
malloc that fails on request (tests/failing_malloc.c, preloaded; built here with the C
compiler). Neither works under the sanitizer run, whose runtime reserves most of the address
space and must be the first library preloaded.
"""
import json
import os
import pickle
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import numpy as np
import pytest

import nodeweave
from child import SANITIZED, describe, run_python

pytestmark = pytest.mark.skipif(SANITIZED, reason="the sanitizer runtime owns the address space and malloc")

FAILING_MALLOC_SOURCE = Path(__file__).with_name("failing_malloc.c")


@pytest.fixture(scope="session")
def failing_malloc(tmp_path_factory):
    if not sys.platform.startswith("linux"):
        pytest.skip("preloading a malloc needs LD_PRELOAD")
    compiler = next((c for c in (os.environ.get("CC"), sysconfig.get_config_var("CC"), "cc", "gcc", "clang")
                     if c and shutil.which(c.split()[0])), None)
    if compiler is None:
        pytest.skip("no C compiler to build tests/failing_malloc.c")
    library = tmp_path_factory.mktemp("failing_malloc") / "failing_malloc.so"
    subprocess.run([*compiler.split(), "-O1", "-shared", "-fPIC", "-o", str(library),
                    str(FAILING_MALLOC_SOURCE), "-ldl"], check=True, capture_output=True)
    return str(library)


# ---- the first C++ exception of a process, raised by memory running out ------------------------


def test_first_exception_of_the_process_under_exhausted_memory(failing_malloc):
    """The first C++ exception a thread throws makes the C++ runtime allocate per-thread
    state; when memory had run out for good, glibc killed the interpreter ("cannot allocate
    memory for thread-local data") instead of raising MemoryError. The module readies that
    state when it loads."""
    child = run_python("""
        import ctypes
        import nodeweave
        malloc = ctypes.CDLL(None)
        malloc.nodeweave_fail_after.argtypes = [ctypes.c_long, ctypes.c_int]
        malloc.nodeweave_fail_stop.restype = ctypes.c_long
        graph = nodeweave.GraphAlgorithms()
        graph.add_edge(1, 2)
        malloc.nodeweave_fail_after(0, 1)  # from now on every allocation fails
        try:
            graph.add_edges([(3, 4), (4, 5)])
        except MemoryError:
            outcome = "MemoryError"
        else:
            outcome = "added"
        failed = malloc.nodeweave_fail_stop()
        print(outcome, failed > 0, graph.get_graph_info())
    """, env={"LD_PRELOAD": failing_malloc})
    assert child.returncode == 0, describe(child)
    assert child.stdout.strip() == "MemoryError True {'number_of_node': 2, 'number_of_link': 1}"


def test_add_edges_under_an_address_space_limit():
    """The C heap used up to the last small block under RLIMIT_AS, then add_edges needs more:
    MemoryError (it was an abort), and the store holds exactly the items added before."""
    child = run_python("""
        import ctypes, pickle, resource
        import nodeweave
        libc = ctypes.CDLL(None)
        libc.malloc.restype = ctypes.c_void_p
        libc.malloc.argtypes = [ctypes.c_size_t]
        libc.free.argtypes = [ctypes.c_void_p]
        graph = nodeweave.GraphAlgorithms()
        edges = [(i, i + 1, {"w": 0.5}) for i in range(300000)]
        held = (ctypes.c_void_p * 1000000)()
        count = 0
        with open("/proc/self/status") as status:
            size_now = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))
        _, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (size_now + 48 * 2 ** 20, hard))
        block = 1 << 22
        try:
            while block >= 16 and count < len(held):
                pointer = libc.malloc(block)
                if pointer:
                    held[count] = pointer
                    count += 1
                else:
                    block //= 2
        except MemoryError:
            pass
        try:
            graph.add_edges(edges)
            outcome = "added"
        except MemoryError:
            outcome = "MemoryError"
        for i in range(count):
            libc.free(held[i])
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
        links = graph.get_graph_info()["number_of_link"]
        reference = nodeweave.GraphAlgorithms()
        reference.add_edges(edges[:links])
        state = graph.__getstate__()
        print(outcome, links < len(edges), state == reference.__getstate__(),
              pickle.loads(pickle.dumps(graph)).__getstate__() == state,
              graph.single_source_cost(0, weight_name="w") == reference.single_source_cost(0, weight_name="w"))
    """)
    assert child.returncode == 0, describe(child)
    assert child.stdout.strip() == "MemoryError True True True True"


# ---- an allocation failing at each allocation of an edit --------------------------------------

LONG_NAME = "a name too long for the short string buffer of the C++ library"


def chain(first, count, attributes):
    return [(first + i, first + i + 1, dict(attributes)) for i in range(count)]


def built(links=(), centroids=()):
    graph = nodeweave.GraphAlgorithms()
    graph.add_edges(list(links))
    if centroids:
        graph.set_centroids(list(centroids))
    return graph


# Ten links: the node and link indexes are at their growth threshold.
TEN = chain(0, 10, {"w": 1.0})
MANY_ITEMS = [(100 + i, 101 + i, {"w": 1.0, f"n{i}": 2.0}) for i in range(30)]
REMOVED_BEFORE = [(i, i + 1) for i in range(2048)]  # 4096 dead values: one more compacts

OTHER_STATE = built(chain(50, 40, {LONG_NAME: 1.0})).__getstate__()

SCENARIOS = {  # id: (links of the graph built first, the edit, its steps for prefix states)
    "add_edge": (TEN, lambda g: g.add_edge(100, 101, {"w": 1.0, "t": 2.0, LONG_NAME: 3.0}), None),
    "add_edge-known-nodes": (TEN, lambda g: g.add_edge(3, 0, {"w": 4.0}), None),
    "add_edges": (TEN, lambda g: g.add_edges(MANY_ITEMS), MANY_ITEMS),
    "remove_edges-compacting": (
        lambda: built(chain(0, 3000, {"a": 1.0, "b": 2.0})),
        lambda g: g.remove_edges([(2048, 2049), (2049, 2050)]), None),
    "add_edges_from_numpy": (TEN, lambda g: g.add_edges_from_numpy(
        np.array([0, 20, 21, 20, 9]), np.array([1, 21, 22, 21, 30]),
        {"w": np.array([1.0, 2.0, np.nan, 3.0, 4.0]), LONG_NAME: np.array([5.0, np.nan, 6.0, 7.0, 8.0])}), None),
    "set_link_values-new-name": (TEN, lambda g: g.set_link_values(
        LONG_NAME, np.array([0.5 * i if i != 3 else np.nan for i in range(10)])), None),
    "set_link_values-pairs": (TEN, lambda g: g.set_link_values(
        "w", np.array([2.0, np.nan, 3.0]), start=[0, 4, 0], end=[1, 5, 1]), None),
    "set_centroids": (TEN, lambda g: g.set_centroids([3, 4, 5]), None),
    "setstate": (TEN, lambda g: g.__setstate__(OTHER_STATE), None),
    # calls that change nothing: MemoryError or their answer, and the store as it was
    "getstate": (TEN, lambda g: g.__getstate__(), None),
    "get_link_info": (TEN, lambda g: g.get_link_info(3, 4), None),
    "get_graph_info": (TEN, lambda g: g.get_graph_info(), None),
    "single_source_all": (TEN, lambda g: g.single_source_all(0, weight_name="w"), None),
    "multi_single_source_path": (TEN, lambda g: g.multi_single_source_path([0, 2, 4], weight_name="w"), None),
    "cost_matrix_to_numpy": (TEN, lambda g: g.cost_matrix_to_numpy([0, 1], [5, 9], weight_name="w"), None),
    "path_list_to_numpy": (TEN, lambda g: g.path_list_to_numpy([0, 1], [5, 9], weight_name="w"), None),
}


def build_graph(name):
    links = SCENARIOS[name][0]
    if callable(links):
        graph = links()
        graph.remove_edges(REMOVED_BEFORE)
        return graph
    return built(links)


def acceptable_states(name):
    """The store's state before the edit, after it, and (for add_edges) after each item."""
    _, edit, steps = SCENARIOS[name]
    graph = build_graph(name)
    states = [graph.__getstate__()]
    for step in steps or []:
        graph.add_edges([step])
        states.append(graph.__getstate__())
    graph = build_graph(name)
    edit(graph)
    states.append(graph.__getstate__())
    return states


def child_main(name):
    """Runs the edit with the allocation n failing, for n = 0, 1, ... until the edit makes
    fewer allocations; prints one JSON line per problem and a last line with the count."""
    import ctypes

    malloc = ctypes.CDLL(None)
    malloc.nodeweave_fail_after.argtypes = [ctypes.c_long, ctypes.c_int]
    malloc.nodeweave_fail_after.restype = None
    malloc.nodeweave_fail_stop.restype = ctypes.c_long
    edit = SCENARIOS[name][1]
    states = acceptable_states(name)
    final = states[-1]
    for n in range(100000):
        graph = build_graph(name)
        error = None
        malloc.nodeweave_fail_after(n, 0)
        try:
            edit(graph)
        except BaseException as exc:  # compared below
            error = exc
        failed = malloc.nodeweave_fail_stop()

        def problem(text):
            print(json.dumps({"allocation": n, "problem": text}), flush=True)

        if error is not None and not isinstance(error, MemoryError):
            problem(f"raised {type(error).__name__}: {error}")
        if error is not None and not failed:
            problem("raised with no failed allocation")
        state = graph.__getstate__()
        if state not in states:
            problem("the store is in a state that no prefix of the edit gives")
        if pickle.loads(pickle.dumps(graph)).__getstate__() != state:
            problem("the store's own state does not load back")
        restored = nodeweave.GraphAlgorithms()
        restored.__setstate__(state)
        for start in (0, 100, 3, 50):
            if graph.single_source_all(start, weight_name="w").cost != restored.single_source_all(
                    start, weight_name="w").cost:
                problem(f"a search from {start} differs from the restored store's")
        edit(graph)  # again, with memory
        if graph.__getstate__() != final:
            problem("the edit repeated with memory gives another state")
        if not failed:
            print(json.dumps({"allocations": n}), flush=True)
            return


@pytest.mark.parametrize("name", list(SCENARIOS))
def test_edit_with_an_allocation_failing_at_each_allocation(failing_malloc, name):
    child = run_python("import sys, test_memory_exhaustion as t; t.child_main(sys.argv[1])", name,
                       env={"LD_PRELOAD": failing_malloc})
    assert child.returncode == 0, describe(child)
    lines = [json.loads(line) for line in child.stdout.splitlines() if line.startswith("{")]
    problems = [line for line in lines if "problem" in line]
    assert problems == []
    assert lines and lines[-1]["allocations"] > 0, describe(child)  # the malloc did fail
