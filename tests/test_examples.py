"""examples/demo.py run as a program: the summary it prints, the matrix it saves and the
picture it draws, for the synthetic city and for TNTP networks; and how the examples stop
on a network file they cannot find."""
import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import demo
import nodeweave
from nodeweave import tntp
from zone_skim import first_weights, scipy_zone_skim

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"
DEMO = EXAMPLES / "demo.py"
HAVE_MATPLOTLIB = importlib.util.find_spec("matplotlib") is not None
HAVE_OPENMATRIX = importlib.util.find_spec("openmatrix") is not None
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"

# a small city, so that a run takes seconds
CITY = ["--side", "40", "--zones", "20", "--arterial-every", "6", "--seed", "3"]


def run(arguments, cwd, hide_matplotlib=False, script=DEMO, env_extra=None):
    """Run the demo (or another example) in a new interpreter that finds the same nodeweave
    as this one."""
    env = dict(os.environ, **(env_extra or {}))
    module_dir = str(Path(nodeweave.__file__).resolve().parent)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (module_dir, env.get("PYTHONPATH")) if p)
    if env.get("NODEWEAVE_SANITIZED"):
        # Memory errors are still caught in the demo; leak checking is left to the test
        # process, since LeakSanitizer's own tracer can fail inside matplotlib's threads.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    if hide_matplotlib:
        # an interpreter in which "import matplotlib" fails
        code = ("import runpy, sys; sys.modules['matplotlib'] = None; "
                f"sys.argv = [{str(DEMO)!r}] + sys.argv[1:]; "
                f"runpy.run_path({str(DEMO)!r}, run_name='__main__')")
        command = [sys.executable, "-c", code, *arguments]
    else:
        command = [sys.executable, str(script), *arguments]
    return subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True, timeout=600)


def summary_field(stdout, label):
    match = re.search(rf"^{label}:\s+(.*)$", stdout, flags=re.MULTILINE)
    assert match, f"no {label!r} line in:\n{stdout}"
    return match.group(1)


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == PNG_MAGIC
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


@pytest.fixture(scope="module")
def city_run(tmp_path_factory):
    folder = tmp_path_factory.mktemp("city")
    result = run([*CITY, "--out", str(folder / "x.png"), "--save-matrix", str(folder / "skim.npy"),
                  "--save-omx", str(folder / "skims.omx")], cwd=folder)
    assert result.returncode == 0, result.stderr
    return folder, result.stdout


def city_skims():
    """The small city's time skim and the length along its routes, computed here."""
    city = demo.build_city(side=40, zones=20, arterial_every=6, seed=3)
    graph = nodeweave.GraphAlgorithms()
    graph.add_edges(city.links)
    graph.set_centroids(city.centroids)
    time, along = graph.field_skim_to_numpy(city.zones, city.zones, ["length"], weight_name="time")
    return city, time, along["length"]


def test_city_skims_saved_as_openmatrix_read_back(city_run):
    if not HAVE_OPENMATRIX:
        pytest.skip("openmatrix is not installed")
    import openmatrix

    folder, stdout = city_run
    city, time, length = city_skims()
    with openmatrix.open_file(str(folder / "skims.omx"), "r") as f:
        assert sorted(f.list_matrices()) == ["length", "time"]
        assert tuple(int(n) for n in f.shape()) == (20, 20)
        mapping = f.mapping("zone")
        assert sorted(mapping, key=mapping.get) == city.zones
        assert np.array_equal(np.array(f["time"]), np.load(folder / "skim.npy"))
        assert np.array_equal(np.array(f["time"]), time)
        assert np.array_equal(np.array(f["length"]), length)
        assert (f["time"].attrs["unit"], f["length"].attrs["unit"]) == ("min", "km")
    import omx_skims  # the examples' own reader gives the same

    zones, matrices = omx_skims.read_skims(folder / "skims.omx")
    assert zones.tolist() == city.zones
    assert np.array_equal(matrices["time"], time) and np.array_equal(matrices["length"], length)
    assert summary_field(stdout, "OpenMatrix").startswith(f"{folder / 'skims.omx'} (time, length;")


def test_city_distance_summary(city_run):
    _, stdout = city_run
    city, time, length = city_skims()
    reachable = ~np.eye(len(city.zones), dtype=bool) & (time >= 0)
    assert summary_field(stdout, "mean length") == \
        f"{length[reachable].mean():.2f} km along the least-cost routes"
    pair = np.unravel_index(int(np.argmax(np.where(reachable, time, -np.inf))), time.shape)
    assert summary_field(stdout, "example route").endswith(f", length {length[pair]:.2f} km")


def test_city_run_prints_progress_and_summary(city_run):
    _, stdout = city_run
    for step in ("building the city", "loading the network into nodeweave",
                 "computing the 20 x 20 zone skim", "finding the route of the longest trip"):
        assert re.search(rf"^{step}\.\.\. done in \d+\.\d s$", stdout, flags=re.MULTILINE), stdout
    network = summary_field(stdout, "network")
    assert "1,620 nodes" in network  # 40 x 40 junctions and 20 zones
    assert "20 centroid zones" in network


def test_city_run_times_both_matrix_methods(city_run):
    _, stdout = city_run
    for step in ('cost matrix, method="Dijkstra"', 'cost matrix, method="CH", hierarchy built',
                 'cost matrix, method="CH", hierarchy kept'):
        assert re.search(rf"^{re.escape(step)}\.\.\. done in \d+\.\d s$", stdout, flags=re.MULTILINE), stdout
    line = summary_field(stdout, "cost matrix")
    assert re.fullmatch(r'"Dijkstra" \d+\.\d\d s, "CH" \d+\.\d\d s \(hierarchy built\), '
                        r'\d+\.\d\d s \(hierarchy kept\): same cells', line), line


def test_city_picture(city_run):
    folder, stdout = city_run
    if not HAVE_MATPLOTLIB:
        pytest.skip("matplotlib is not installed")
    picture = folder / "x.png"
    width, height = png_size(picture)
    assert width > 2.5 * height  # the time and distance skims and the map side by side
    assert summary_field(stdout, "picture") == str(picture.resolve())


def test_city_matrix_and_summary_match_scipy(city_run):
    folder, stdout = city_run
    matrix = np.load(folder / "skim.npy")

    city = demo.build_city(side=40, zones=20, arterial_every=6, seed=3)
    expected = scipy_zone_skim(first_weights(city.links, "time"), city.centroids, city.zones, city.zones)
    np.testing.assert_allclose(matrix, expected, rtol=1e-12, atol=1e-12)

    off_diagonal = ~np.eye(len(city.zones), dtype=bool)
    trips = expected[off_diagonal & (expected >= 0)]
    share = 100 * trips.size / off_diagonal.sum()
    assert summary_field(stdout, "reachable") == f"{share:.1f} % of {int(off_diagonal.sum()):,} zone pairs"
    assert summary_field(stdout, "mean trip") == f"{trips.mean():.2f} min"
    longest = summary_field(stdout, "longest trip")
    assert longest.startswith(f"{trips.max():.2f} min, zone ")

    # the example route joins the two zones of the longest trip at the same cost
    origin, destination = map(int, re.findall(r"zone (\d+)", longest))
    assert expected[city.zones.index(origin), city.zones.index(destination)] == trips.max()
    route = summary_field(stdout, "example route")
    costs = re.findall(r"(\d+\.\d\d) min", route)
    assert costs == [f"{trips.max():.2f}"] * 2, route


def test_city_route_follows_links():
    city = demo.build_city(side=30, zones=12, arterial_every=5, seed=11)
    graph = nodeweave.GraphAlgorithms()
    graph.add_edges(city.links)
    graph.set_centroids(city.centroids)
    weights = first_weights(city.links, "time")
    skim = graph.cost_matrix_to_numpy(city.zones, city.zones, weight_name="time")
    for a, b in [(0, 11), (5, 2), (7, 8)]:
        origin, destination = city.zones[a], city.zones[b]
        nodes, cost = demo.zone_route(graph, city, origin, destination)
        assert (nodes[0], nodes[-1]) == (origin, destination)
        assert not set(nodes[1:-1]) & set(city.centroids)
        assert sum(weights[(u, v)] for u, v in zip(nodes, nodes[1:])) == pytest.approx(cost, rel=1e-12)
        assert cost == pytest.approx(skim[a, b], rel=1e-12)


def test_city_without_matplotlib(tmp_path):
    result = run([*CITY, "--out", str(tmp_path / "x.png")], cwd=tmp_path, hide_matplotlib=True)
    assert result.returncode == 0, result.stderr
    assert "matplotlib is not installed" in result.stdout
    assert "mean trip:" in result.stdout
    assert not (tmp_path / "x.png").exists()


@pytest.mark.parametrize("argument, message", [
    (["--side", "2"], "at least 4 x 4"),
    (["--side", "5", "--zones", "26"], "between 2 and 25"),
    (["--network", "no-such-file.tntp"], "no such network file"),
])
def test_bad_arguments_stop_with_a_message(tmp_path, argument, message):
    result = run(argument, cwd=tmp_path)
    assert result.returncode == 2
    assert message in result.stderr


@pytest.mark.parametrize("name, zones, has_map", [
    ("SiouxFalls_net.tntp", 24, True),   # SiouxFalls_node.tntp lies beside it
    ("Anaheim_net.tntp", 38, False),     # no coordinates: the skim only
])
def test_tntp_network_run(tmp_path, network_file, name, zones, has_map):
    path = network_file(name)
    result = run(["--network", str(path), "--out", "x.png", "--save-matrix", "m.npy"], cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    matrix = np.load(tmp_path / "m.npy")
    assert matrix.shape == (zones, zones)
    assert f"{zones * (zones - 1):,} zone pairs" in summary_field(result.stdout, "reachable")
    if HAVE_MATPLOTLIB:
        width, height = png_size(tmp_path / "x.png")
        assert width > 1.5 * height  # time and distance skims
        assert (width > 2.5 * height) == has_map


def test_assignment_example_with_trucks_and_a_select_link(tmp_path, network_file):
    """The two-class run and its select-link analysis agree with a call of the method here;
    the picture gains the map of the selected trips."""
    path = network_file("SiouxFalls_net.tntp")
    result = run([str(path), "--trucks", "0.25", "--select-link", "10", "15", "--quiet", "--out", "a.png"],
                 cwd=tmp_path, script=EXAMPLES / "assignment.py")
    assert result.returncode == 0, result.stderr
    graph, net = tntp.load_graph(path)
    demand = tntp.read_trips(network_file("SiouxFalls_trips.tntp")).matrix
    direct = graph.traffic_assignment(net.zone_ids, select_links={"link": [(10, 15)]}, classes=[
        {"name": "car", "demand": 0.75 * demand}, {"name": "truck", "demand": 0.25 * demand, "pce": 2.5}])
    assert re.search(rf"^{direct['iterations']} iterations in \d+\.\d\d s: gap {direct['gap'][-1]:.3e} "
                     rf"\(target reached\), objective {direct['objective'][-1]:.6f}$", result.stdout, flags=re.MULTILINE)
    start, end, _ = graph.link_table_to_numpy()
    row = int(np.flatnonzero((start == 10) & (end == 15))[0])
    for name in ("car", "truck"):
        own = direct["classes"][name]
        users = own["select_links"]["link"]["demand"]
        assert users.sum() == pytest.approx(own["volume"][row], rel=1e-9)
        assert f"select link (10, 15), {name}: {users.sum():.1f} trips use it" in result.stdout
    if HAVE_MATPLOTLIB:
        width, height = png_size(tmp_path / "a.png")
        assert width > 3 * height  # gaps, volumes against the published ones, the map


def test_assignment_example_refuses_a_select_link_that_is_no_link(tmp_path, network_file):
    result = run([str(network_file("SiouxFalls_net.tntp")), "--select-link", "1", "24"], cwd=tmp_path,
                 script=EXAMPLES / "assignment.py")
    assert result.returncode == 2 and "no link (1, 24)" in result.stderr and "Traceback" not in result.stderr


@pytest.mark.parametrize("script, option", [("demo.py", ["--network"]), ("distributed_skim.py", ["--network"]),
                                            ("assignment.py", [])])
def test_missing_network_file_stops_with_a_message(tmp_path, script, option):
    if script == "distributed_skim.py":
        pytest.importorskip("distributed")
    folder = tmp_path / "networks"
    folder.mkdir()
    result = run([*option, "Nowhere_net.tntp"], cwd=tmp_path, script=EXAMPLES / script,
                 env_extra={tntp.NETWORKS_VARIABLE: str(folder)})
    assert result.returncode == 2
    assert "Traceback" not in result.stderr
    assert "no such network file: Nowhere_net.tntp" in result.stderr
    assert str(folder) in result.stderr and tntp.NETWORKS_VARIABLE in result.stderr
    assert tntp.PUBLIC_COLLECTION in result.stderr
    assert result.stdout == ""


def test_bare_network_name_is_found_in_the_networks_folder(tmp_path, network_file):
    folder = network_file("SiouxFalls_net.tntp").parent
    result = run(["--network", "SiouxFalls_net.tntp", "--save-matrix", "m.npy", "--out", "x.png"],
                 cwd=tmp_path, hide_matplotlib=True, env_extra={tntp.NETWORKS_VARIABLE: str(folder)})
    assert result.returncode == 0, result.stderr
    assert f"nodeweave demo: {folder / 'SiouxFalls_net.tntp'}" in result.stdout
    assert np.load(tmp_path / "m.npy").shape == (24, 24)


@pytest.mark.parametrize("method", ["Dijkstra", "CH"])
def test_assignment_example_on_siouxfalls(tmp_path, network_file, method):
    """The example's run agrees with a call of the method here, and with the published
    solution; one line per iteration; the picture holds two panels side by side."""
    path = network_file("SiouxFalls_net.tntp")
    options = [] if method == "Dijkstra" else ["--method", method]  # Dijkstra: the default
    result = run([str(path), "--out", "a.png", *options], cwd=tmp_path, script=EXAMPLES / "assignment.py")
    assert result.returncode == 0, result.stderr
    graph, net = tntp.load_graph(path)
    demand = tntp.read_trips(network_file("SiouxFalls_trips.tntp")).matrix
    direct = graph.traffic_assignment(net.zone_ids, demand, method=method)
    iterations = direct["iterations"]
    lines = re.findall(r"^\s*(\d+)  gap (\S+)  objective (\S+) ", result.stdout, flags=re.MULTILINE)
    assert [int(k) for k, _, _ in lines] == list(range(1, iterations + 1))
    assert [g for _, g, _ in lines] == [f"{g:.3e}" for g in direct["gap"]]
    assert re.search(rf"^{iterations} iterations in \d+\.\d\d s: gap {direct['gap'][-1]:.3e} \(target reached\), "
                     rf"objective {direct['objective'][-1]:.6f}$", result.stdout, flags=re.MULTILINE), result.stdout
    relative = re.search(r"^published optimal objective \S+: ours relative to it (\S+)$", result.stdout, flags=re.MULTILINE)
    assert relative and abs(float(relative.group(1))) <= 1e-5
    share = re.search(r"largest difference \S+ \((\S+) % of the largest published volume", result.stdout)
    assert share and float(share.group(1)) <= 2.0
    if HAVE_MATPLOTLIB:
        width, height = png_size(tmp_path / "a.png")
        assert width > 2 * height
