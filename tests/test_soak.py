"""Soak: many mixed calls on one graph in one process.

A child process makes NODEWEAVE_SOAK_CALLS calls (default 100000) of every kind on one
``GraphAlgorithms`` object: single edits and bulk edits, centroid marks, inspection,
single- and multi-source queries, batches with several thread counts, both exports,
``shortest_simple_paths``, ``test()`` and refused queries (a weight name with negative
values), plus short-lived value objects. At ten checkpoints it

- rebuilds a fresh graph from the edit log and compares a fixed set of results of the
  long-lived graph with it (costs, paths, cost matrix, simple paths, sizes, timing probe);
- records resident memory, the number of objects the garbage collector tracks and
  ``sys.getallocatedblocks()``.

The test asserts that every checkpoint matched and that, between the checkpoints of the
second half, resident memory and Python allocations stay within generous bounds.
"""

import gc
import json
import os
import random
import subprocess
import sys
import tempfile
import time
from array import array

import pytest

CALLS = int(os.environ.get("NODEWEAVE_SOAK_CALLS", "100000"))
CHECKPOINTS = 10
NODES = range(-400, 800)  # 1200 node ids, negative ones included
ZONES = list(range(0, 20))  # marked as centroids little by little
STEADY_LINKS = 4000
MAX_RSS_GROWTH = 32 << 20  # bytes, second half of the run
MAX_GC_OBJECT_GROWTH = 500
MAX_BLOCK_GROWTH = 5000

# edit log codes
ADD, REMOVE, MARK = 1, 2, 3


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class EditLog:
    """Preallocated log of edits (fixed memory, so it does not grow during the run)."""

    def __init__(self, capacity):
        self.ops = array("i", [0]) * (3 * capacity)
        self.weights = array("d", [0.0]) * (3 * capacity)
        self.size = 0

    def add(self, op, u=0, v=0, w=-1.0, t=-1.0, bad=-1.0):
        i = self.size
        self.ops[3 * i:3 * i + 3] = array("i", [op, u, v])
        self.weights[3 * i:3 * i + 3] = array("d", [w, t, bad])
        self.size += 1

    def replay(self, graph):
        for i in range(self.size):
            op, u, v = self.ops[3 * i:3 * i + 3]
            if op == ADD:
                graph.add_edge(u, v, attributes(*self.weights[3 * i:3 * i + 3]))
            elif op == REMOVE:
                graph.remove_edge(u, v)
            else:
                graph.set_centroid(u)


def attributes(w, t, bad):
    """Attribute map from logged numbers; a negative number means "absent", except for
    "bad", which is logged as -2.0 when present and negative."""
    attrs = {}
    if w >= 0:
        attrs["w"] = w
    if t >= 0:
        attrs["t"] = t
    if bad >= 0:
        attrs["bad"] = bad
    elif bad == -2.0:
        attrs["bad"] = -1.0
    return attrs


class Links:
    """The current links as encoded ints, with O(1) random choice and removal."""

    def __init__(self):
        self.items = []
        self.where = {}

    @staticmethod
    def key(u, v):
        return (u + 1000) * 4096 + (v + 1000)

    def add(self, u, v):
        k = self.key(u, v)
        if k not in self.where:
            self.where[k] = len(self.items)
            self.items.append(k)

    def discard(self, u, v):
        k = self.key(u, v)
        i = self.where.pop(k, None)
        if i is not None:
            last = self.items.pop()
            if i < len(self.items):
                self.items[i] = last
                self.where[last] = i

    def choice(self, rng):
        k = self.items[rng.randrange(len(self.items))]
        return k // 4096 - 1000, k % 4096 - 1000


def checkpoint_results(g):
    """Results compared between the long-lived graph and the rebuilt one."""
    starts = [-400, -1, 0, 7, 120, 799]
    out = [g.get_graph_info(), [g.get_node_info(n) for n in starts]]
    for name in ("w", "t", ""):
        both = g.multi_single_source_all(starts, weight_name=name, num_thread=2)
        out.append([(r.cost, {k: list(v) for k, v in r.paths.items()}) for r in both])
        out.append(g.cost_matrix_to_numpy(ZONES + starts, ZONES + starts,
                                          weight_name=name).tolist())
        out.append([g.shortest_simple_paths(a, b, name) for a in starts for b in starts])
        out.append(g.test(starts, weight_name=name, cut_off=6.0))
    try:
        g.single_source_cost(0, weight_name="bad")
        out.append("no refusal")
    except ValueError as exc:
        out.append(str(exc))
    return json.dumps(out, sort_keys=True)


def child_main(report_path):
    import nodeweave

    sys.stdout = open(os.devnull, "w")  # centroid warnings
    rng = random.Random(20240611)
    g = nodeweave.GraphAlgorithms()
    log = EditLog(CALLS)
    links = Links()
    registered = set()
    names = ["w", "w", "t", "", "bad"]
    nodes = list(NODES)
    checkpoints = []
    problems = []
    refused = 0
    started = time.monotonic()

    def add(u, v):
        w = rng.randrange(1, 24) / 8
        t = rng.randrange(0, 40) / 8 if rng.random() < 0.7 else -1.0
        bad = -2.0 if rng.random() < 0.01 else rng.randrange(0, 9) / 8
        log.add(ADD, u, v, w, t, bad)
        links.add(u, v)
        registered.update((u, v))
        return u, v, attributes(w, t, bad)

    for call in range(1, CALLS + 1):
        r = rng.random()
        name = rng.choice(names)
        a, b = rng.choice(nodes), rng.choice(nodes)
        try:
            if r < 0.22:  # single edits, keeping the link count near STEADY_LINKS
                if len(links.items) < STEADY_LINKS or rng.random() < 0.4:
                    g.add_edge(*add(a, b))
                else:
                    u, v = links.choice(rng)
                    g.remove_edge(u, v)
                    log.add(REMOVE, u, v)
                    links.discard(u, v)
            elif r < 0.26:  # bulk edits
                if len(links.items) < STEADY_LINKS:
                    g.add_edges([add(rng.choice(nodes), rng.choice(nodes)) for _ in range(4)])
                else:
                    pairs = [links.choice(rng) for _ in range(3)]
                    g.remove_edges(pairs)
                    for u, v in pairs:
                        log.add(REMOVE, u, v)
                        links.discard(u, v)
            elif r < 0.262:  # centroid marks (warnings and errors included)
                z = rng.choice(ZONES)
                g.set_centroids([z])
                if z in registered:
                    log.add(MARK, z)
            elif r < 0.30:
                g.get_graph_info(), g.get_node_info(a), g.get_link_info(a, b)
            elif r < 0.50:
                kind = rng.choice(["cost", "path", "all"])
                kwargs = {"weight_name": name, "cut_off": rng.choice([2.0, 4.5, 8.0])}
                if rng.random() < 0.3:
                    kwargs["target"] = b
                if rng.random() < 0.5:
                    getattr(g, "single_source_" + kind)(a, **kwargs)
                else:
                    getattr(g, "multi_source_" + kind)([a, b, a], **kwargs)
            elif r < 0.68:
                kind = rng.choice(["cost", "path", "all"])
                threads = rng.choice([1, 2, 0, -1])
                if rng.random() < 0.5:
                    getattr(g, "multi_single_source_" + kind)(
                        [a, b, rng.choice(nodes)], weight_name=name, cut_off=5.0,
                        num_thread=threads)
                else:
                    getattr(g, "multi_multi_source_" + kind)(
                        [[a, b], [rng.choice(nodes)]], weight_name=name, cut_off=5.0,
                        num_thread=threads)
            elif r < 0.76:
                zs = rng.sample(ZONES, 6) + [a, b]
                g.cost_matrix_to_numpy(zs, zs, weight_name=name, cut_off=6.0,
                                       num_thread=rng.choice([1, 2, 0]))
            elif r < 0.82:
                g.path_list_to_numpy([a, b], [b, a, rng.choice(nodes)], weight_name=name,
                                     cut_off=6.0, num_thread=2)
            elif r < 0.90:
                g.shortest_simple_paths(a, b, name)
            elif r < 0.95:
                g.test([a, b], weight_name=name, cut_off=4.0, num_thread=2)
            else:
                box = nodeweave.ListInt([a, b])
                box.append(a)
                record = nodeweave.dis_and_path()
                record.cost = {a: 1.0}
                paths = record.paths
                paths[b] = [a, b]
                del box, record, paths
        except ValueError:
            refused += 1
        if call % (CALLS // CHECKPOINTS) == 0:
            fresh = nodeweave.GraphAlgorithms()
            log.replay(fresh)
            mine, theirs = checkpoint_results(g), checkpoint_results(fresh)
            if mine != theirs:
                problems.append("checkpoint %d: results differ from a rebuilt graph" % call)
            del fresh, mine, theirs
            gc.collect()
            checkpoints.append({"call": call, "rss": rss_bytes(),
                                "gc_objects": len(gc.get_objects()),
                                "blocks": sys.getallocatedblocks(),
                                "links": len(links.items), "seconds": time.monotonic() - started})
    with open(report_path, "w") as f:
        json.dump({"checkpoints": checkpoints, "problems": problems, "refused": refused,
                   "edits": log.size}, f)


def growth(checkpoints, key):
    second_half = checkpoints[len(checkpoints) // 2 - 1:]
    return second_half[-1][key] - second_half[0][key]


@pytest.fixture(scope="module")
def soak_report():
    with tempfile.TemporaryDirectory() as tmp:
        report_path = os.path.join(tmp, "soak.json")
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
        code = "import sys; sys.path.insert(0, %r); import test_soak; test_soak.child_main(%r)" % (
            os.path.dirname(os.path.abspath(__file__)), report_path)
        proc = subprocess.run([sys.executable, "-c", code], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=3600)
        assert proc.returncode == 0, proc.stderr.decode(errors="replace")[-2000:]
        with open(report_path) as f:
            report = json.load(f)
    cps = report["checkpoints"]
    print("\nsoak: %d calls, %d edits, %d refused queries, %.1f s" % (
        CALLS, report["edits"], report["refused"], cps[-1]["seconds"]))
    for cp in cps:
        print("  call %(call)7d: rss %(rss)d, gc objects %(gc_objects)d, blocks %(blocks)d, "
              "links %(links)d" % cp)
    return report


def test_results_match_a_rebuilt_graph_at_every_checkpoint(soak_report):
    assert len(soak_report["checkpoints"]) == CHECKPOINTS
    assert soak_report["problems"] == []


@pytest.mark.parametrize("key,bound", [("rss", MAX_RSS_GROWTH),
                                       ("gc_objects", MAX_GC_OBJECT_GROWTH),
                                       ("blocks", MAX_BLOCK_GROWTH)])
def test_no_growth_in_the_second_half(soak_report, key, bound):
    assert growth(soak_report["checkpoints"], key) < bound
