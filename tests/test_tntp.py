"""The TNTP reader (nodeweave.tntp), on synthetic files and on the real networks,
and zone-to-zone skims of the loaded graphs checked against SciPy's Dijkstra."""
import numpy as np
import pytest

from nodeweave import tntp
from zone_skim import scipy_zone_skim

WEIGHT = "free_flow_time"

NETWORK_FILES = [
    "SiouxFalls_net.tntp",
    "Anaheim_net.tntp",
    "ChicagoSketch_net.tntp",
    "Goldcoast_network_2016_01.tntp",
    "ChicagoRegional_net.tntp",
    "Philadelphia_net.tntp",
    "berlin-center_net.tntp",
    "Birmingham_Net.tntp",
    "Sydney_net.tntp",
]


@pytest.fixture(scope="session")
def loaded(network_file):
    """Return ``loaded(name)``: (graph, network) of a real network, loaded once per session."""
    cache = {}

    def load(name):
        if name not in cache:
            cache[name] = tntp.load_graph(network_file(name), weight_columns=[WEIGHT])
        return cache[name]

    return load


# ---------------------------------------------------------------------------
# Synthetic files


HEADER = (
    "<NUMBER OF ZONES> 2\n"
    "<NUMBER OF NODES> 4\n"
    "<FIRST THRU NODE> 3\n"
    "<NUMBER OF LINKS> 3\n"
    "<END OF METADATA>\n"
    "\n"
)


@pytest.mark.parametrize(
    "body, expected",
    [
        pytest.param(
            "~\tinit_node\tterm_node\tlength\tfree_flow_time\t;\n"
            "\t1\t3\t0.5\t2\t;\n\t3\t4\t1.5\t3.25\t;\n\t4\t2\t7\t0\t;\n",
            [(1, 3, {"length": 0.5, WEIGHT: 2.0}), (3, 4, {"length": 1.5, WEIGHT: 3.25}),
             (4, 2, {"length": 7.0, WEIGHT: 0.0})],
            id="rows-with-semicolons"),
        pytest.param(
            "~\tinit_node\tterm_node\tlength\n1\t3\t0.5\n3\t4\t1.5\n4\t2\t7\n",
            [(1, 3, {"length": 0.5}), (3, 4, {"length": 1.5}), (4, 2, {"length": 7.0})],
            id="rows-without-semicolons"),
        pytest.param(
            "~ first comment names nothing useful\n"
            "~\tinit_node\tterm_node\tlength\t;\n"
            "1 3 0.5;\n\n~ a comment between rows\n\t \t\n3\t4\t1.5 ;\n4 2 7 ;\n",
            [(1, 3, {"length": 0.5}), (3, 4, {"length": 1.5}), (4, 2, {"length": 7.0})],
            id="blank-and-comment-lines-between-rows"),
        pytest.param(
            "~\tinit_node\tterm_node\tlength\t;\n1\t3\t0.5\t9\t;\n3\t4\t1.5\t;\n4\t2\t7\t;\n",
            [(1, 3, {"length": 0.5, "column_4": 9.0}), (3, 4, {"length": 1.5}),
             (4, 2, {"length": 7.0})],
            id="value-beyond-the-named-columns"),
        pytest.param(
            "1\t3\t100\t0.5\t2\t0.15\t4\t30\t0\t1\t;\n"
            "3\t4\t100\t1.5\t3\t0.15\t4\t30\t0\t1\t;\n"
            "4\t2\t100\t7\t4\t0.15\t4\t30\t0\t1\t;\n",
            [(u, v, {"capacity": 100.0, "length": length, WEIGHT: time, "b": 0.15, "power": 4.0,
                     "speed": 30.0, "toll": 0.0, "link_type": 1.0})
             for u, v, length, time in [(1, 3, 0.5, 2.0), (3, 4, 1.5, 3.0), (4, 2, 7.0, 4.0)]],
            id="no-column-names-uses-the-standard-ones"),
    ],
)
def test_reads_link_rows(tmp_path, body, expected):
    path = tmp_path / "net.tntp"
    path.write_text(HEADER + body)
    net = tntp.read_network(path)
    assert net.links == expected
    assert (net.zones, net.nodes, net.first_thru_node, net.number_of_links) == (2, 4, 3, 3)
    assert net.centroids == [1, 2]


def test_metadata_keeps_every_key_and_defaults_first_thru_node(tmp_path):
    path = tmp_path / "net.tntp"
    path.write_text("<NUMBER OF ZONES> 1\t\t\n<SCENARIO> \"Build\"\n<END OF METADATA>\t\n"
                    "~\tinit_node\tterm_node\t;\n1\t2\t;\n2\t1\t;\n")
    net = tntp.read_network(path)
    assert net.metadata == {"NUMBER OF ZONES": "1", "SCENARIO": '"Build"'}
    assert net.first_thru_node == 1
    assert net.centroids == []
    assert net.nodes == 2  # no <NUMBER OF NODES>: the highest node id


@pytest.mark.parametrize(
    "row, line, fragment",
    [
        ("1\t3\tfast\t;", 8, "'length' holds 'fast'"),
        ("1\t;", 8, "two node ids"),
        ("1.5\t3\t2\t;", 8, "integers"),
    ],
)
def test_bad_rows_name_their_line(tmp_path, row, line, fragment):
    path = tmp_path / "net.tntp"
    path.write_text(HEADER + "~\tinit_node\tterm_node\tlength\t;\n" + row + "\n")
    with pytest.raises(tntp.TNTPFormatError) as info:
        tntp.read_network(path)
    assert info.value.line_number == line
    assert fragment in str(info.value)
    assert isinstance(info.value, ValueError)


def synthetic_network(tmp_path, rows):
    path = tmp_path / "net.tntp"
    path.write_text(HEADER + "~\tinit_node\tterm_node\ttime\t;\n"
                    + "".join(f"{u}\t{v}\t{t}\t;\n" for u, v, t in rows))
    return path


def test_repeated_pair_keeps_the_first_row(tmp_path):
    path = synthetic_network(tmp_path, [(3, 4, 5.0), (4, 3, 1.0), (3, 4, 2.0), (3, 4, 9.0)])
    graph, net = tntp.load_graph(path)
    assert net.duplicates == 2
    assert net.duplicate_pairs() == [(3, 4)]
    assert net.weights("time") == {(3, 4): 5.0, (4, 3): 1.0}
    assert graph.get_graph_info()["number_of_link"] == 2
    assert graph.get_link_info(3, 4) == {"time": 5.0}
    assert graph.single_source_cost(3, weight_name="time") == {3: 0.0, 4: 5.0}


def test_zones_below_first_thru_node_become_centroids(tmp_path, capsys):
    # zone 2 is not touched by any link: it is not marked (and nothing is printed)
    path = synthetic_network(tmp_path, [(1, 3, 1.0), (3, 1, 1.0), (3, 4, 1.0), (4, 3, 1.0)])
    graph, _ = tntp.load_graph(path)
    assert capsys.readouterr().out == ""
    assert graph.single_source_cost(1) == {1: 0.0}  # a centroid start goes nowhere
    assert graph.single_source_cost(3) == {3: 0.0, 4: 1.0}  # nor does a route enter one
    assert graph.cost_matrix_to_numpy([1], [4]).tolist() == [[2.0]]

    plain, _ = tntp.load_graph(path, mark_centroids=False)
    assert plain.single_source_cost(3) == {3: 0.0, 1: 1.0, 4: 1.0}


def test_weight_columns_select_the_attributes(tmp_path):
    path = tmp_path / "net.tntp"
    path.write_text(HEADER + "~\tinit_node\tterm_node\tlength\ttime\t;\n3\t4\t2\t8\t;\n")
    graph, _ = tntp.load_graph(path, weight_columns=["time"])
    assert graph.get_link_info(3, 4) == {"time": 8.0}
    with pytest.raises(KeyError, match="speed"):
        tntp.load_graph(path, weight_columns=["speed"])


# ---------------------------------------------------------------------------
# Real networks


@pytest.mark.parametrize("name", NETWORK_FILES)
def test_real_network_counts(loaded, name):
    graph, net = loaded(name)
    metadata = net.metadata

    # every link row the header announces is read, each with the weight column
    assert len(net.links) == int(metadata["NUMBER OF LINKS"])
    assert all(WEIGHT in attrs for _, _, attrs in net.links)
    pairs = {(u, v) for u, v, _ in net.links}
    nodes = {u for u, _ in pairs} | {v for _, v in pairs}
    # <NUMBER OF NODES> is the highest id; a few files skip some ids
    assert max(nodes) == int(metadata["NUMBER OF NODES"])
    assert net.zones == int(metadata["NUMBER OF ZONES"])
    assert set(net.zone_ids) <= nodes

    # the store holds one link per distinct pair; repeated rows are counted
    assert graph.get_graph_info() == {"number_of_node": len(nodes), "number_of_link": len(pairs)}
    assert net.duplicates == len(net.links) - len(pairs)

    # zones below the first thru node show no routable out-links; other zones show all
    first_thru = int(metadata["FIRST THRU NODE"])
    centroids = {z for z in net.zone_ids if z < first_thru}
    out_degree = {}
    for u, v in pairs:
        if v not in centroids:
            out_degree[u] = out_degree.get(u, 0) + 1
    for zone in net.zone_ids:
        expected = 0 if zone in centroids else out_degree.get(zone, 0)
        assert graph.get_node_info(zone) == {"out_degree": expected}


def test_repeated_rows_of_berlin_keep_their_first_attributes(loaded):
    graph, net = loaded("berlin-center_net.tntp")
    repeated = net.duplicate_pairs()
    assert repeated, "berlin-center holds repeated (init, term) pairs"
    first, last = {}, {}
    for u, v, attrs in net.links:
        first.setdefault((u, v), attrs)
        last[(u, v)] = attrs
    # at least one repeated pair carries a different weight in its later row
    assert any(first[p][WEIGHT] != last[p][WEIGHT] for p in repeated)
    for u, v in repeated:
        assert graph.get_link_info(u, v) == {WEIGHT: first[(u, v)][WEIGHT]}


def test_node_coordinate_file_beside_the_network(loaded, network_file):
    path = network_file("SiouxFalls_net.tntp")
    node_file = tntp.node_file_for(path)
    assert node_file is not None and node_file.name == "SiouxFalls_node.tntp"
    coordinates = tntp.read_node_coordinates(node_file)
    _, net = loaded("SiouxFalls_net.tntp")
    assert sorted(coordinates) == net.node_ids
    assert all(-97.0 < x < -96.5 and 43.4 < y < 43.7 for x, y in coordinates.values())
    assert tntp.node_file_for(network_file("Anaheim_net.tntp")) is None


@pytest.mark.parametrize(
    "name, origin_count",
    [
        ("SiouxFalls_net.tntp", None),      # no centroids, every zone
        ("Anaheim_net.tntp", None),         # 38 centroid zones, every zone
        ("ChicagoSketch_net.tntp", 25),     # zero-time connectors, zones passable
        ("berlin-center_net.tntp", 12),     # centroids, repeated pairs, zero weights
        ("Goldcoast_network_2016_01.tntp", 8),
    ],
)
def test_zone_skim_matches_scipy(loaded, name, origin_count):
    graph, net = loaded(name)
    zones = net.zone_ids
    if origin_count is None:
        origins = zones
    else:
        rng = np.random.default_rng(2024)
        origins = sorted(int(z) for z in rng.choice(zones, size=origin_count, replace=False))
    skim = graph.cost_matrix_to_numpy(origins, zones, weight_name=WEIGHT, num_thread=2)
    expected = scipy_zone_skim(net.weights(WEIGHT), net.centroids, origins, zones)
    assert skim.shape == (len(origins), len(zones))
    assert (skim > 0).any()
    np.testing.assert_array_equal(skim < 0, expected < 0)
    np.testing.assert_allclose(skim, expected, rtol=1e-12, atol=1e-12)


def test_skim_cells_against_zone_routes(loaded):
    """A few Anaheim cells rebuilt from a route: leave the zone over one of its
    connectors, search the road network, arrive over a connector of the other zone."""
    graph, net = loaded("Anaheim_net.tntp")
    weights = net.weights(WEIGHT)
    pairs = [(1, 38), (17, 5), (30, 2)]
    skim = graph.cost_matrix_to_numpy([a for a, _ in pairs], [b for _, b in pairs],
                                      weight_name=WEIGHT)
    for row, (a, b) in enumerate(pairs):
        best = np.inf
        for (u, x), w_out in weights.items():
            if u != a:
                continue
            costs = graph.single_source_cost(x, weight_name=WEIGHT)
            for (y, v), w_in in weights.items():
                if v == b and y in costs:
                    best = min(best, w_out + costs[y] + w_in)
        assert np.isfinite(best)
        assert skim[row, row] == pytest.approx(best, rel=1e-12)


# ---------------------------------------------------------------------------
# Finding the files


def test_bare_file_names_are_looked_up_in_the_networks_folder(tmp_path, monkeypatch):
    folder = tmp_path / "networks"
    folder.mkdir()
    (folder / "net.tntp").write_text(HEADER + "~\tinit_node\tterm_node\ttime\t;\n3\t4\t2\t;\n")
    monkeypatch.setenv(tntp.NETWORKS_VARIABLE, str(folder))
    monkeypatch.chdir(tmp_path)
    assert tntp.networks_dir() == folder
    assert tntp.network_path("net.tntp") == folder / "net.tntp"
    assert tntp.read_network("net.tntp").links == [(3, 4, {"time": 2.0})]

    # a file at the path given wins; a path with a folder is never looked up elsewhere
    (tmp_path / "net.tntp").write_text(HEADER + "~\tinit_node\tterm_node\ttime\t;\n4\t3\t5\t;\n")
    assert tntp.read_network("net.tntp").links == [(4, 3, {"time": 5.0})]
    with pytest.raises(tntp.NetworkNotFound):
        tntp.network_path(tmp_path / "elsewhere" / "SiouxFalls_net.tntp")


@pytest.mark.parametrize("reader", [tntp.read_network, tntp.read_trips, tntp.read_flows, tntp.load_graph])
def test_missing_file_says_how_to_provide_it(tmp_path, monkeypatch, reader):
    monkeypatch.setenv(tntp.NETWORKS_VARIABLE, str(tmp_path))
    with pytest.raises(FileNotFoundError) as info:
        reader("Nowhere_net.tntp")
    message = str(info.value)
    assert message.startswith("no such network file: Nowhere_net.tntp")
    assert str(tmp_path) in message and tntp.NETWORKS_VARIABLE in message
    assert tntp.PUBLIC_COLLECTION in message


# ---------------------------------------------------------------------------
# Link rows as arrays


def test_link_arrays_hold_every_row_in_file_order(tmp_path):
    path = tmp_path / "net.tntp"
    path.write_text(HEADER + "~\tinit_node\tterm_node\tlength\ttime\t;\n"
                    "3\t4\t2\t8\t;\n4\t3\t1.5\t;\n3\t4\t9\t9\t7\t;\n")
    net = tntp.read_network(path)
    arrays = net.arrays
    assert arrays.init.dtype == arrays.term.dtype == np.int64
    assert arrays.init.tolist() == [u for u, _, _ in net.links]
    assert arrays.term.tolist() == [v for _, v, _ in net.links]
    assert list(arrays.columns) == ["length", "time", "column_5"]
    for name, column in arrays.columns.items():
        assert column.dtype == np.float64
        expected = [attrs.get(name, np.nan) for _, _, attrs in net.links]
        np.testing.assert_array_equal(column, expected)  # NaN where a row has no value
    assert net.first_rows().tolist() == [0, 1]
    with pytest.raises(KeyError, match="speed"):
        arrays.column("speed")


def test_first_rows_of_berlin_are_the_rows_the_store_keeps(loaded):
    graph, net = loaded("berlin-center_net.tntp")
    keep = net.first_rows()
    arrays = net.arrays
    assert len(keep) == len(net.links) - net.duplicates
    pairs = list(zip(arrays.init[keep].tolist(), arrays.term[keep].tolist()))
    assert dict(zip(pairs, arrays.column(WEIGHT)[keep].tolist())) == net.weights(WEIGHT)
    assert net.name == "berlin-center"


# ---------------------------------------------------------------------------
# Demand and published flows

DEMAND_FILES = ["SiouxFalls", "Anaheim", "ChicagoSketch", "Winnipeg", "Barcelona"]


def test_reads_demand_blocks(tmp_path):
    path = tmp_path / "trips.tntp"
    path.write_text("<NUMBER OF ZONES> 3\n<TOTAL OD FLOW> 13.5\n<END OF METADATA>\n\n"
                    "~ a comment\n"
                    "Origin \t1 \n    1 :      0.0;     2 :    4.5;\n  3 : 1 ;\n\n"
                    "Origin 2\n\n"                      # an origin without entries
                    "Origin 3\n 1:2;2 :  6 ;\n")
    demand = tntp.read_trips(path)
    assert demand.matrix.dtype == np.float64
    assert demand.matrix.tolist() == [[0.0, 4.5, 1.0], [0.0, 0.0, 0.0], [2.0, 6.0, 0.0]]
    assert (demand.zones, demand.zone_ids, demand.total_flow) == (3, [1, 2, 3], 13.5)


@pytest.mark.parametrize(
    "body, line, fragment",
    [
        ("  1 : 5;\n", 4, "before the first 'Origin'"),
        ("Origin 1\n  2 : 5; 3 : many;\n", 5, "'many' is not a number"),
        ("Origin 1\n  2 : 5; 4 : 1;\n", 5, "outside 1..3"),
        ("Origin 1\n  2 : 5; and more\n", 5, "'zone : flow;' entries"),
        ("Origin one\n", 4, "'one' is not an integer"),
    ],
)
def test_bad_demand_lines_name_their_line(tmp_path, body, line, fragment):
    path = tmp_path / "trips.tntp"
    path.write_text("<NUMBER OF ZONES> 3\n<TOTAL OD FLOW> 5\n<END OF METADATA>\n" + body)
    with pytest.raises(tntp.TNTPFormatError) as info:
        tntp.read_trips(path)
    assert info.value.line_number == line
    assert fragment in str(info.value)


@pytest.mark.parametrize("name", DEMAND_FILES)
def test_demand_adds_up_to_the_total_od_flow(network_file, name):
    demand = tntp.read_trips(network_file(f"{name}_trips.tntp"))
    net = tntp.read_network(network_file(f"{name}_net.tntp"))
    assert demand.matrix.shape == (net.zones, net.zones)
    assert (demand.matrix >= 0).all()
    assert demand.matrix.sum() == pytest.approx(demand.total_flow, rel=1e-12)


def test_sioux_falls_demand_total_is_exact(network_file):
    demand = tntp.read_trips(network_file("SiouxFalls_trips.tntp"))
    assert demand.matrix.sum() == demand.total_flow == float(demand.metadata["TOTAL OD FLOW"])
    assert not np.diagonal(demand.matrix).any()


def test_reads_flow_rows(tmp_path):
    path = tmp_path / "flow.tntp"
    path.write_text("From \tTo \tVolume \tCost \n1 \t2 \t10.5 \t3.25 \n2\t1\t0\t1e-3\t;\n\n")
    flows = tntp.read_flows(path)
    assert (flows.init.dtype, flows.term.dtype, flows.volume.dtype) == (np.int64, np.int64, np.float64)
    assert list(zip(flows.init.tolist(), flows.term.tolist(), flows.volume.tolist(),
                    flows.cost.tolist())) == [(1, 2, 10.5, 3.25), (2, 1, 0.0, 0.001)]
    path.write_text("From \tTo \tVolume \tCost \n1 \t2 \t10.5 \n")
    with pytest.raises(tntp.TNTPFormatError, match="from, to, volume, cost"):
        tntp.read_flows(path)


# (toll factor, distance factor) of the generalized link cost the solutions use
COST_FACTORS = {"ChicagoSketch": (0.02, 0.04)}


@pytest.mark.parametrize("name", DEMAND_FILES)
def test_published_flows_match_the_network_links(network_file, name):
    net = tntp.read_network(network_file(f"{name}_net.tntp"))
    flows = tntp.read_flows(network_file(f"{name}_flow.tntp"))
    arrays = net.arrays
    assert len(flows.init) == len(net.links) == net.number_of_links
    assert sorted(zip(flows.init.tolist(), flows.term.tolist())) == sorted(
        (u, v) for u, v, _ in net.links)
    # row by row, the published cost is the link's BPR travel time at the published volume
    np.testing.assert_array_equal(flows.init, arrays.init)
    np.testing.assert_array_equal(flows.term, arrays.term)
    toll_factor, distance_factor = COST_FACTORS.get(name, (0.0, 0.0))
    column = arrays.column
    travel_time = column("free_flow_time") * (
        1 + column("b") * (flows.volume / column("capacity")) ** column("power"))
    cost = travel_time + toll_factor * column("toll") + distance_factor * column("length")
    np.testing.assert_allclose(cost, flows.cost, rtol=1e-12)
    assert (flows.volume >= 0).all()
