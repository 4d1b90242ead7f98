"""The type stub nodeweave.pyi against the built module: the same classes, members,
parameter names, defaults and result types as the signatures the module reports,
and a small program that mypy accepts (and a wrong one that it rejects)."""
import ast
import importlib.util
import math
import os
import re
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import nodeweave

REPO_STUB = Path(__file__).resolve().parents[1] / "src" / "module" / "nodeweave.pyi"


def stub_path():
    """The stub installed beside the module (or as the stub-only package that mypy
    reads), else the one in the source tree."""
    spec = importlib.util.find_spec("nodeweave")
    if spec is not None and spec.origin:
        folder = Path(spec.origin).parent
        for installed in (folder / "nodeweave.pyi", folder / "nodeweave-stubs" / "__init__.pyi"):
            if installed.is_file():
                return installed
    return REPO_STUB


STUB = stub_path()
TREE = ast.parse(STUB.read_text(encoding="utf-8"), filename=str(STUB))
STUB_CLASSES = {node.name: node for node in TREE.body
                if isinstance(node, ast.ClassDef) and not node.name.startswith("_")}
STUB_ALIASES = {node.targets[0].id: node.value for node in TREE.body
                if isinstance(node, ast.Assign) and len(node.targets) == 1
                and isinstance(node.targets[0], ast.Name)}

RUNTIME_CLASSES = {name: obj for name, obj in vars(nodeweave).items() if isinstance(obj, type)}


# ---------------------------------------------------------------------------
# What the module reports


def split_top_level(text, separator=","):
    """Split at separators outside brackets and quotes."""
    parts, depth, quote, current = [], 0, None, []
    for ch in text:
        if quote:
            quote = None if ch == quote else quote
        elif ch in "'\"":
            quote = ch
        elif ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif ch == separator and depth == 0:
            parts.append("".join(current).strip())
            current = []
            continue
        current.append(ch)
    if "".join(current).strip():
        parts.append("".join(current).strip())
    return parts


def parse_signature(text):
    """``name(a: T, b: U = d) -> R`` -> ([(name, type, default text or None)], R)."""
    match = re.match(r"^\w*\((.*)\) -> (.+)$", text.strip())
    assert match, f"not a signature: {text!r}"
    params = []
    for part in split_top_level(match.group(1)):
        name, _, rest = part.partition(":")
        annotation, eq, default = rest.partition(" = ")
        params.append((name.strip(), annotation.strip(), default.strip() if eq else None))
    return params, match.group(2).strip()


def runtime_signatures(doc, name):
    """Every signature in a pybind11 docstring (one per overload)."""
    lines = doc.splitlines()
    if len(lines) > 1 and lines[1] == "Overloaded function.":
        found = [re.sub(r"^\d+\. ", "", line) for line in lines if re.match(rf"^\d+\. {re.escape(name)}\(", line)]
    else:
        found = [lines[0]]
    return [parse_signature(line) for line in found]


def runtime_members(cls):
    """Members the binding defines on the class: name -> ("method", signatures) or
    ("property", getter signature, setter signature or None) or ("none",)."""
    members = {}
    for name, value in vars(cls).items():
        if name == "__doc__":
            continue
        if isinstance(value, property):
            setter = runtime_signatures(value.fset.__doc__, "")[0] if value.fset else None
            members[name] = ("property", runtime_signatures(value.fget.__doc__, "")[0], setter)
        elif value is None and name.startswith("__"):
            members[name] = ("none",)
        elif callable(value) and (getattr(value, "__doc__", None) or "").startswith(f"{name}("):
            members[name] = ("method", runtime_signatures(value.__doc__, name))
    return members


# ---------------------------------------------------------------------------
# What the stub says


def is_overload(func):
    return any(isinstance(d, ast.Name) and d.id == "overload" for d in func.decorator_list)


def decorator_names(func):
    names = set()
    for d in func.decorator_list:
        if isinstance(d, ast.Name):
            names.add(d.id)
        elif isinstance(d, ast.Attribute):
            names.add(d.attr)
    return names


def stub_members(cls_node):
    members = {}
    for node in cls_node.body:
        if isinstance(node, ast.FunctionDef):
            members.setdefault(node.name, []).append(node)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            members.setdefault(node.target.id, []).append(node)
    return members


def stub_params(func):
    """[(name, default node or None, positional-only)] of a stub function."""
    args = func.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    params = [(a.arg, d, i < len(args.posonlyargs)) for i, (a, d) in enumerate(zip(positional, defaults))]
    params += [(a.arg, d, False) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return params


def runtime_default(text):
    if text in ("inf", "-inf"):
        return float(text)
    return ast.literal_eval(text)


def stub_default(node):
    if isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name) and node.value.id == "math":
        return getattr(math, node.attr)
    return ast.literal_eval(node)


def same_value(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return type(a) is type(b) and a == b


# A type as a tree: (head name, [argument trees]); names lose their module prefix.

def runtime_type(text):
    return type_tree(ast.parse(text, mode="eval").body)


def type_tree(node):
    if isinstance(node, ast.Name):
        if node.id in STUB_ALIASES:
            value = STUB_ALIASES[node.id]
            if isinstance(value, ast.Call):  # a TypeVar stands for any type
                return ("Any", [])
            return type_tree(value)
        return (node.id, [])
    if isinstance(node, ast.Attribute):
        return (node.attr, [])
    if isinstance(node, ast.Constant) and node.value is None:
        return ("None", [])
    if isinstance(node, ast.Subscript):
        head = type_tree(node.value)[0]
        inner = node.slice.elts if isinstance(node.slice, ast.Tuple) else [node.slice]
        args = [type_tree(x) for x in inner]
        if head == "NDArray":  # numpy.typing.NDArray[X] is ndarray[..., dtype[X]]
            head = "ndarray"
        return (head, args)
    raise AssertionError(f"unexpected type expression {ast.dump(node)}")


def consistent(reported, stated):
    """Whether the stub's result type ``stated`` agrees with the module's ``reported``:
    the same head, and where the module names arguments, agreeing arguments too."""
    if reported[0] == "object" or stated[0] == "Any":
        return True
    if reported[0] != stated[0]:
        return False
    if not reported[1]:
        return True
    return len(reported[1]) == len(stated[1]) and all(map(consistent, reported[1], stated[1]))


def class_member_pairs():
    for cls_name in sorted(RUNTIME_CLASSES):
        for member in sorted(runtime_members(RUNTIME_CLASSES[cls_name])):
            yield pytest.param(cls_name, member, id=f"{cls_name}.{member}")


# ---------------------------------------------------------------------------
# Tests


def test_stub_names_every_class():
    assert set(STUB_CLASSES) == set(RUNTIME_CLASSES)


@pytest.mark.parametrize("cls_name", sorted(RUNTIME_CLASSES))
def test_class_bases(cls_name):
    runtime = [b.__name__ for b in RUNTIME_CLASSES[cls_name].__bases__ if b.__name__ in RUNTIME_CLASSES]
    stated = [b.id for b in STUB_CLASSES[cls_name].bases if isinstance(b, ast.Name)]
    assert stated == runtime


@pytest.mark.parametrize("cls_name", sorted(RUNTIME_CLASSES))
def test_class_members(cls_name):
    assert set(stub_members(STUB_CLASSES[cls_name])) == set(runtime_members(RUNTIME_CLASSES[cls_name]))


@pytest.mark.parametrize("cls_name, member", list(class_member_pairs()))
def test_member_signature(cls_name, member):
    reported = runtime_members(RUNTIME_CLASSES[cls_name])[member]
    stated = stub_members(STUB_CLASSES[cls_name]).get(member)
    assert stated, f"{cls_name}.{member} is missing from the stub"

    if reported[0] == "none":
        assert [type(n) for n in stated] == [ast.AnnAssign]
        assert "None" in ast.unparse(stated[0].annotation)
        return

    if reported[0] == "property":
        _, getter, setter = reported
        getters = [f for f in stated if "property" in decorator_names(f)]
        setters = [f for f in stated if "setter" in decorator_names(f)]
        assert len(getters) == 1
        assert [p[0] for p in stub_params(getters[0])] == [p[0] for p in getter[0]]
        assert consistent(runtime_type(getter[1]), type_tree(getters[0].returns))
        assert len(setters) == (setter is not None)
        if setter:
            assert [p[0] for p in stub_params(setters[0])] == [p[0] for p in setter[0]]
        return

    signatures = reported[1]
    funcs = [f for f in stated if isinstance(f, ast.FunctionDef)]
    assert len(funcs) == len(stated)
    assert all(map(is_overload, funcs)) if len(funcs) > 1 else not is_overload(funcs[0])

    by_names = {}
    for params, result in signatures:
        by_names.setdefault(tuple(p[0] for p in params), []).append((params, result))
    assert {tuple(p[0] for p in stub_params(f)) for f in funcs} == set(by_names)

    for func in funcs:
        params = stub_params(func)
        candidates = by_names[tuple(p[0] for p in params)]
        # defaults: present in the stub exactly where the module has one, with its value
        assert any(
            all((d is None) == (rt[2] is None) and (d is None or same_value(stub_default(d), runtime_default(rt[2])))
                for (_, d, _), rt in zip(params, rt_params))
            for rt_params, _ in candidates
        ), f"{cls_name}.{member}: defaults differ from {[c[0] for c in candidates]}"
        # result type
        assert func.returns is not None, f"{cls_name}.{member} has no result type"
        assert any(consistent(runtime_type(result), type_tree(func.returns)) for _, result in candidates), (
            f"{cls_name}.{member}: {ast.unparse(func.returns)} does not match "
            f"{[result for _, result in candidates]}")
        # unnamed arguments (argN) cannot be passed by keyword: positional-only in the stub
        static = "staticmethod" in decorator_names(func)
        for index, (name, _, positional_only) in enumerate(params):
            if index == 0 and not static:
                continue
            expected = bool(re.fullmatch(r"arg\d+", name)) or (static and name == "self")
            assert positional_only == expected, f"{cls_name}.{member}: parameter {name}"


def test_unnamed_arguments_are_positional_only_at_run_time():
    with pytest.raises(TypeError):
        nodeweave.MapIntToDouble().__getitem__(arg0=1)
    graph = nodeweave.GraphAlgorithms()
    graph.add_edge(start_node=1, end_node=2, attribute_dict={"w": 2.0})
    assert graph.single_source_cost(start=1, weight_name="w") == {1: 0.0, 2: 2.0}


def test_every_class_and_graph_method_has_a_docstring():
    for cls_name, cls_node in STUB_CLASSES.items():
        assert ast.get_docstring(cls_node), cls_name
    for cls_name in ("CGraph", "GraphAlgorithms", "Graph", "dis_and_path"):
        for name, nodes in stub_members(STUB_CLASSES[cls_name]).items():
            if name.startswith("__") and name != "__init__":
                continue
            assert any(ast.get_docstring(n) for n in nodes), f"{cls_name}.{name}"


@pytest.mark.parametrize("where, phrase", [
    ("", "ValueError"),
    ("", "RuntimeError"),
    ("", "smaller node id"),
    ("CGraph.set_centroid", "never pass through"),
    ("GraphAlgorithms.cost_matrix_to_numpy", "-1.0"),
    ("GraphAlgorithms.single_source_cost", "no entry"),
    ("GraphAlgorithms.single_source_path", "smaller node id"),
    ("GraphAlgorithms.single_source_path", "centroid start reaches only itself"),
    ("GraphAlgorithms.path_list_to_numpy", "exactly where the cell is -1.0"),
    ("GraphAlgorithms.field_skim_to_numpy", "adds 0.0"),
    ("GraphAlgorithms.all_or_nothing_load", "link-table order"),
    ("GraphAlgorithms.traffic_assignment", "link-table order"),
    ("GraphAlgorithms.traffic_assignment", "never written"),
    ("GraphAlgorithms.traffic_assignment", "KeyboardInterrupt"),
    ("GraphAlgorithms", "cut_off"),
    ("CGraph.link_table_to_numpy", "ascending (start, end) order"),
    ("CGraph.link_table_to_numpy", "NaN where a link lacks"),
    ("CGraph.add_edges_from_numpy", "store is unchanged"),
    ("CGraph.set_link_values", "weights of this attribute alone"),
    ("CGraph.set_link_values", "KeyError"),
    ("GraphAlgorithms.pair_costs_to_numpy", "-1.0"),
    ("GraphAlgorithms.single_source_cost_to_numpy", "inf"),
])
def test_docstrings_state_the_rules(where, phrase):
    if not where:
        text = ast.get_docstring(TREE)
    elif "." not in where:
        text = ast.get_docstring(STUB_CLASSES[where])
    else:
        cls_name, member = where.split(".")
        text = "\n".join(ast.get_docstring(n) or "" for n in stub_members(STUB_CLASSES[cls_name])[member])
    assert phrase in " ".join(text.split())


NUMPY_METHODS = [("CGraph", "link_table_to_numpy"), ("CGraph", "add_edges_from_numpy"),
                 ("CGraph", "set_link_values"), ("GraphAlgorithms", "pair_costs_to_numpy"),
                 ("GraphAlgorithms", "single_source_cost_to_numpy"), ("GraphAlgorithms", "traffic_assignment"),
                 ("GraphAlgorithms", "field_skim_to_numpy"), ("GraphAlgorithms", "all_or_nothing_load")]


@pytest.mark.parametrize("cls_name, member", NUMPY_METHODS)
def test_numpy_methods_carry_the_stub_docstring_at_run_time(cls_name, member):
    """help() on the NumPy methods shows the same text as the stub (after the signature)."""
    runtime = getattr(RUNTIME_CLASSES[cls_name], member).__doc__.split("\n", 1)[1].strip()
    stated = ast.get_docstring(stub_members(STUB_CLASSES[cls_name])[member][0])
    assert runtime == stated


# ---------------------------------------------------------------------------
# mypy

GOOD_PROGRAM = """
import numpy as np
import numpy.typing as npt

import nodeweave

g = nodeweave.GraphAlgorithms()
g.add_edges([(1, 2, {"time": 1.5}), (2, 3, {"time": 2.0}), (1, 3, {"time": 4.0})])
g.add_edges([(3, 4, {"length": 2.0}), (4, 5)])
g.add_edge(5, 1, {"time": 0.5})
g.set_centroids([5])
info: dict[str, int] = g.get_graph_info()
costs: dict[int, float] = g.single_source_cost(1, weight_name="time", cut_off=10.0)
paths: nodeweave.MapIntToListInt = g.single_source_path(1, target=3, weight_name="time")
route: list[int] = paths[3]
both = g.multi_source_all([1, 2], weight_name="time")
cost_of_3: float = both.cost[3]
path_to_3: list[int] = both.paths[3]
batch: list[dict[int, float]] = g.multi_single_source_cost([1, 2], num_thread=2)
groups: list[nodeweave.dis_and_path] = g.multi_multi_source_all([[1], [2, 3]])
skim: npt.NDArray[np.float64] = g.cost_matrix_to_numpy([1, 5], [3, 5], weight_name="time")
cell: float = float(skim[0, 1])
pairs: dict[tuple[int, int], list[list[int]]] = g.path_list_to_numpy([1], [3])
simple: list[list[int]] = g.shortest_simple_paths(1, 3, "time")
least, skims = g.field_skim_to_numpy([1, 5], [3, 5], ["time", "length"], weight_name="time")
distance: npt.NDArray[np.float64] = skims["length"]
load = g.all_or_nothing_load([1, 5], [3, 5], np.ones((2, 2)), weight_name="time")
volume: npt.NDArray[np.float64] = load["volume"]
lost: int = load["unreachable_pairs"]
store: nodeweave.CGraph = g
starts: list[int] = nodeweave.Graph.get_nodes({1: {2: {"w": 1.0}}})
for node, cost in g.single_source_cost(2).items():
    total: float = cost + node
added: int = g.add_edges_from_numpy(np.array([7, 8]), [8, 9], {"time": np.array([1.0, 2.0])})
heads: npt.NDArray[np.int32]
tails, heads, columns = g.link_table_to_numpy(["time"])
link_times: npt.NDArray[np.float64] = columns["time"]
g.set_link_values("time", link_times * 2.0)
g.set_link_values("time", [3.0], start=[7], end=[8])
pair_costs: npt.NDArray[np.float64] = g.pair_costs_to_numpy([1, 7], [3, 9], weight_name="time", num_thread=2)
node_ids, to_all = g.single_source_cost_to_numpy(1, cut_off=5.0, weight_name="time")
row: npt.NDArray[np.float64] = g.single_source_cost_to_numpy(1, out=np.empty(len(node_ids)))[1]
first_id: int = int(node_ids[0])
road = nodeweave.GraphAlgorithms()
road.add_edge(1, 2, {"free_flow_time": 1.0, "capacity": 10.0, "b": 0.15, "power": 4.0, "toll": 1.0})
gaps: list[float] = []
def report(iteration: int, gap: float, objective: float) -> None:
    gaps.append(gap)
equilibrium = road.traffic_assignment([1, 2], np.array([[0.0, 5.0], [0.0, 0.0]]), fixed_cost={"toll": 0.5},
                                      algorithm="fw", callback=report)
flows: npt.NDArray[np.float64] = equilibrium["volume"]
reached: bool = equilibrium["converged"]
"""

BAD_PROGRAM = """
import nodeweave

g = nodeweave.GraphAlgorithms()
g.single_source_cost("a")
g.single_source_cost(1, cutoff=3.0)
g.cost_matrix_to_numpy([1], [2], target=3)
c: nodeweave.CGraph = nodeweave.CGraph()
c.single_source_cost(1)
x: str = g.single_source_path(1)[1]
g.add_edges_from_numpy([1], [2], attributes=[1.0])
g.set_link_values(["time"], [1.0])
y: dict[int, float] = g.pair_costs_to_numpy([1], [2])
c.pair_costs_to_numpy([1], [2])
z: str = g.all_or_nothing_load([1], [2], [[1.0]])["total_cost"]
g.field_skim_to_numpy([1], [2], ["time"], target=3)
w: str = g.traffic_assignment([1], [[0.0]], callback=1)["iterations"]
"""


@pytest.fixture
def mypy_run(tmp_path):
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed")
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    shutil.copy(STUB, stubs / "nodeweave.pyi")

    def check(program):
        (tmp_path / "program.py").write_text(textwrap.dedent(program))
        env = dict(os.environ, MYPYPATH=str(stubs))
        result = subprocess.run(
            [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
             "--python-version", f"{sys.version_info.major}.{sys.version_info.minor}", "program.py"],
            cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
        return result

    return check


def test_mypy_accepts_the_stub_and_a_program_that_runs(mypy_run, tmp_path):
    stub_check = mypy_run("import nodeweave\n")
    assert stub_check.returncode == 0, stub_check.stdout + stub_check.stderr
    result = mypy_run(GOOD_PROGRAM)
    assert result.returncode == 0, result.stdout + result.stderr
    exec(compile(textwrap.dedent(GOOD_PROGRAM), "program.py", "exec"), {})  # and it runs


def test_mypy_rejects_wrong_calls(mypy_run):
    result = mypy_run(BAD_PROGRAM)
    assert result.returncode == 1
    flagged = {int(n) for n in re.findall(r"^program\.py:(\d+): error", result.stdout, flags=re.MULTILINE)}
    assert flagged == {5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17}, result.stdout
