"""test(): the timing probe. Same costs as multi_single_source_cost, two timing lines on the
process's own standard output, weights rebuilt from the current links on every call."""

import math
import random
import re

import pytest

from reference import CAST_PREFIX, INF, W, build, random_ids, random_links, search

TIMINGS = re.compile(r"\A权重 耗时：(\d+) 毫秒\n计算耗时：(\d+) 毫秒\n\Z")


def probe(g, channels, *args, **kwargs):
    """Run test() and check its printed lines; returns the costs."""
    with channels() as out:
        result = g.test(*args, **kwargs)
    assert TIMINGS.match(out.native), repr(out.native)
    assert out.python == ""
    return result


#   1 -1-> 2 -2-> 3 -1-> 4,   1 -5-> 3,   2 -(no w: 1.0)-> 4,   centroid 9: 4 -> 9 -> 1
LINKS = [W(1, 2, 1, t=3), W(2, 3, 2, t=0.5), W(3, 4, 1, t=0.5), W(1, 3, 5, t=0.25), W(2, 4),
         W(4, 9, 1), W(9, 1, 1)]
CENTROIDS = [9]


class TestOutput:
    @pytest.mark.parametrize("starts,method", [
        ([1, 2], "Dijkstra"), ([], "Dijkstra"), ([1, 2], "dijkstra"), ([], "other"),
    ], ids=repr)
    @pytest.mark.filterwarnings("ignore:method .* runs no search:RuntimeWarning")  # another method, on purpose
    def test_two_lines_on_native_stdout(self, channels, starts, method):
        g = build(LINKS, CENTROIDS)
        with channels() as out:
            g.test(starts, method, -1, INF, "w", 1)
        assert TIMINGS.match(out.native), repr(out.native)
        assert "毫秒" not in out.python and out.python == ""

    def test_lines_reach_file_descriptor_one(self, capfd):
        g = build(LINKS, CENTROIDS)
        capfd.readouterr()
        g.test([1])
        captured = capfd.readouterr()
        lines = captured.out.splitlines()
        assert len(lines) == 2
        assert re.fullmatch(r"权重 耗时：\d+ 毫秒", lines[0])
        assert re.fullmatch(r"计算耗时：\d+ 毫秒", lines[1])
        assert captured.err == ""

    @pytest.mark.filterwarnings("ignore:method .* runs no search:RuntimeWarning")  # another method, on purpose
    def test_each_call_prints_its_own_lines(self, channels):
        g = build(LINKS, CENTROIDS)
        with channels() as out:
            g.test([1])
            g.test([])
            g.test([2], "none")
        assert len(re.findall(r"^权重 耗时：\d+ 毫秒$", out.native, re.M)) == 3
        assert len(re.findall(r"^计算耗时：\d+ 毫秒$", out.native, re.M)) == 3
        assert len(out.native.splitlines()) == 6

    def test_nothing_printed_when_an_argument_does_not_convert(self, channels):
        g = build(LINKS, CENTROIDS)
        with channels() as out:
            with pytest.raises(RuntimeError):
                g.test([1], "Dijkstra", -1, INF, "w", "x")
        assert out.native == "" and out.python == ""


class TestResults:
    @pytest.mark.parametrize("starts,kwargs,expected", [
        ([1], {"weight_name": "w"}, [{1: 0, 2: 1, 3: 3, 4: 2}]),
        ([1, 3, 1], {"weight_name": "t"}, [{1: 0, 2: 3, 3: 0.25, 4: 0.75}, {3: 0, 4: 0.5},
                                           {1: 0, 2: 3, 3: 0.25, 4: 0.75}]),
        ([1], {}, [{1: 0, 2: 1, 3: 1, 4: 2}]),
        ([9, 42, 4], {"weight_name": "w"}, [{9: 0}, {42: 0}, {4: 0}]),
        ([1], {"weight_name": "w", "cut_off": 0.5}, [{1: 0, 2: 1, 3: 5}]),
        ([1], {"weight_name": "w", "cut_off": 1}, [{1: 0, 2: 1, 3: 3, 4: 2}]),
        ([1], {"weight_name": "w", "target": 2}, [{1: 0, 2: 1, 3: 5}]),
        ([1, 2], {"weight_name": "w", "target": 1}, [{1: 0}, {2: 0, 3: 2, 4: 1}]),
        ([], {"weight_name": "w"}, []),
    ], ids=repr)
    def test_small_graph(self, channels, starts, kwargs, expected):
        g = build(LINKS, CENTROIDS)
        result = probe(g, channels, starts, **kwargs)
        assert type(result) is list and all(type(r) is dict for r in result)
        assert result == expected
        assert result == g.multi_single_source_cost(starts, **kwargs)

    @pytest.mark.parametrize("method", ["dijkstra", "DIJKSTRA", "Dijkstra ", "", "BFS"])
    @pytest.mark.filterwarnings("ignore:method .* runs no search:RuntimeWarning")  # another method, on purpose
    def test_other_method_gives_empty_dicts(self, channels, method):
        g = build(LINKS, CENTROIDS)
        assert probe(g, channels, [1, 2, 1], method, -1, INF, "w", 1) == [{}, {}, {}]

    @pytest.mark.parametrize("num_thread", [0, 1, -1, 64, 2**31 - 1])
    def test_thread_count_is_not_used(self, channels, num_thread):
        g = build(LINKS, CENTROIDS)
        assert probe(g, channels, [1, 2], "Dijkstra", -1, INF, "w", num_thread) == \
            [{1: 0, 2: 1, 3: 3, 4: 2}, {2: 0, 3: 2, 4: 1}]

    def test_keywords_and_defaults(self, channels):
        g = build(LINKS, CENTROIDS)
        assert probe(g, channels, start_nodes=[1], method="Dijkstra", target=-1, cut_off=0.5,
                     weight_name="w", num_thread=3) == [{1: 0, 2: 1, 3: 5}]
        assert probe(g, channels, [1]) == [{1: 0, 2: 1, 3: 1, 4: 2}]

    def test_ten_thousand_starts(self, channels):
        g = build(LINKS, CENTROIDS)
        rng = random.Random(3)
        starts = [rng.choice([1, 2, 3, 4, 9, 50]) for _ in range(10_000)]
        result = probe(g, channels, starts, "Dijkstra", -1, INF, "w", 1)
        assert len(result) == len(starts)
        by_start = {s: g.single_source_cost(s, weight_name="w") for s in set(starts)}
        assert result == [by_start[s] for s in starts]

    @pytest.mark.parametrize("seed", range(25))
    @pytest.mark.filterwarnings("ignore:set_centroid:RuntimeWarning")  # centroids that are not nodes, on purpose
    def test_random_graphs_match_batch(self, channels, seed):
        rng = random.Random(seed)
        n = rng.randrange(3, 40)
        ids = random_ids(rng, n, 200)
        links = random_links(seed, n, rng.randrange(0, 4 * n), missing=0.2, node_ids=ids)
        centroids = rng.sample(ids, rng.randrange(0, 3))
        g = build(links, centroids)
        starts = [rng.choice(ids + [700]) for _ in range(rng.randrange(0, 15))]
        for _ in range(3):
            kwargs = {"target": rng.choice([-1] + ids),
                      "cut_off": rng.choice([INF, rng.randrange(0, 30) / 8]),
                      "weight_name": rng.choice(["w", "w", "other", ""])}
            result = probe(g, channels, starts, **kwargs)
            assert result == g.multi_single_source_cost(starts, **kwargs)
            assert result == [search(links, [s], centroids=centroids, shortcut=False, **kwargs)[0]
                              for s in starts]


class TestWeightsRebuilt:
    def test_repeated_calls_agree(self, channels):
        g = build(LINKS, CENTROIDS)
        first = probe(g, channels, [1, 2, 3], weight_name="w")
        for _ in range(20):
            assert probe(g, channels, [1, 2, 3], weight_name="w") == first
        assert first == g.multi_single_source_cost([1, 2, 3], weight_name="w")

    def test_weight_name_switch(self, channels):
        g = build(LINKS, CENTROIDS)
        assert probe(g, channels, [1], weight_name="w") == [{1: 0, 2: 1, 3: 3, 4: 2}]
        # with "t" alone, 1 -> 3 (0.25) -> 4 (0.5); mixed with "w", 2 -> 4 would be 1 + 1
        assert probe(g, channels, [1], weight_name="t") == [{1: 0, 2: 3, 3: 0.25, 4: 0.75}]
        assert probe(g, channels, [2], weight_name="t") == [{2: 0, 3: 0.5, 4: 1}]
        assert probe(g, channels, [1], weight_name="w") == [{1: 0, 2: 1, 3: 3, 4: 2}]

    @pytest.mark.parametrize("edit,starts,expected", [
        (lambda g: g.remove_edge(2, 4), [1], [{1: 0, 2: 1, 3: 3, 4: 4}]),
        (lambda g: g.remove_edges([(1, 2), (1, 3)]), [1, 2], [{1: 0}, {2: 0, 3: 2, 4: 1}]),
        (lambda g: g.set_centroid(2), [1, 2], [{1: 0, 3: 5, 4: 6}, {2: 0}]),
        (lambda g: g.add_edge(3, 5, {"w": 0.5}), [1], [{1: 0, 2: 1, 3: 3, 4: 2, 5: 3.5}]),
        (lambda g: g.add_edge(1, 4, {"w": 0.25}), [1], [{1: 0, 2: 1, 3: 3, 4: 0.25}]),
    ], ids=["remove-link", "remove-links", "mark-centroid", "add-link", "add-shortcut"])
    def test_edits_between_calls(self, channels, edit, starts, expected):
        g = build(LINKS, CENTROIDS)
        probe(g, channels, [1, 2], weight_name="w")
        edit(g)
        assert probe(g, channels, starts, weight_name="w") == expected
        assert g.multi_single_source_cost(starts, weight_name="w") == expected

    def test_results_do_not_follow_later_edits(self, channels):
        g = build(LINKS, CENTROIDS)
        result = probe(g, channels, [1], weight_name="w")
        g.add_edge(1, 4, {"w": 0.125})
        assert result == [{1: 0, 2: 1, 3: 3, 4: 2}]


class TestArguments:
    @pytest.mark.parametrize("name,bad,bad_type", [
        ("start_nodes", 1, "int"), ("start_nodes", [1, "2"], "list"),
        ("start_nodes", None, "NoneType"),
        ("method", 1, "int"), ("method", None, "NoneType"),
        ("target", "1", "str"), ("target", 1.0, "float"),
        ("cut_off", "1", "str"), ("cut_off", None, "NoneType"),
        ("weight_name", 2, "int"), ("weight_name", ["w"], "list"),
        ("num_thread", "1", "str"), ("num_thread", 1.0, "float"), ("num_thread", None, "NoneType"),
    ], ids=repr)
    def test_unconvertible_argument(self, channels, name, bad, bad_type):
        g = build(LINKS, CENTROIDS)
        args = {"start_nodes": [1, 2], name: bad}
        with channels() as out:
            with pytest.raises(RuntimeError) as info:
                g.test(**args)
        head = str(info.value).split(" to C++")[0]
        assert head.startswith(CAST_PREFIX)
        assert f"'{bad_type}'" in head
        assert out.native == ""

    @pytest.mark.parametrize("first_bad", range(6))
    def test_first_unconvertible_argument_decides(self, first_bad):
        good = [[1, 2], "Dijkstra", -1, 1.0, "w", 1]
        bad = ["12", 2.5, None, [1.0], {"w": 1}, b"1"]
        args = good[:first_bad] + bad[first_bad:]
        g = build(LINKS, CENTROIDS)
        with pytest.raises(RuntimeError) as info:
            g.test(*args)
        head = str(info.value).split(" to C++")[0]
        assert head.startswith(CAST_PREFIX)
        assert f"'{type(bad[first_bad]).__name__}'" in head


class TestBadWeights:
    @staticmethod
    def graph(bad, centroids=()):
        return build([W(1, 2, 1), (2, 3, {"w": bad, "x": 0.5}), W(3, 4, 1), W(6, 7, 1)],
                     centroids)

    @pytest.mark.parametrize("bad", [-1.0, -0.25, -INF, math.nan, -7], ids=repr)
    @pytest.mark.parametrize("starts", [[1], [6, 7]], ids=repr)
    def test_refused(self, capfd, bad, starts):
        g = self.graph(bad)
        with pytest.raises(ValueError) as info:
            g.test(starts, "Dijkstra", -1, INF, "w", 1)
        assert "(2, 3)" in str(info.value) and "'w'" in str(info.value)

    @pytest.mark.parametrize("centroids", [(2,), (3,), (2, 3)],
                             ids=["from-centroid", "to-centroid", "between-centroids"])
    def test_refused_on_centroid_link(self, capfd, centroids):
        g = self.graph(math.nan, centroids)
        with pytest.raises(ValueError) as info:
            g.test([6], "Dijkstra", -1, INF, "w", 1)
        assert "(2, 3)" in str(info.value) and "'w'" in str(info.value)

    def test_checked_even_without_starts(self):
        g = self.graph(-1.0)
        with pytest.raises(ValueError):
            g.test([], "Dijkstra", -1, INF, "w", 1)

    @pytest.mark.filterwarnings("ignore:method .* runs no search:RuntimeWarning")  # another method, on purpose
    def test_no_error_with_other_method(self, channels):
        g = self.graph(-1.0)
        assert probe(g, channels, [1, 6], "dijkstra", -1, INF, "w", 1) == [{}, {}]

    def test_no_error_for_other_weight_names(self, channels):
        g = self.graph(-1.0)
        assert probe(g, channels, [1], weight_name="x") == [{1: 0, 2: 1, 3: 1.5, 4: 2.5}]
