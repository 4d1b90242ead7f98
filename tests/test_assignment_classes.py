"""Multi-class assignment (GraphAlgorithms.traffic_assignment with classes, preload, the conical
volume-delay function and warm starts): one class is today's assignment, classes that cost
the same split today's volumes, PCE scales volume, closed links, preload in place of a class,
the conical function against root finding and ChicagoSketch, warm starts, the multi-class gap
recomputed from the returned volumes, and bad inputs."""
import numpy as np
import pytest
from scipy import integrate, optimize

import nodeweave
from nodeweave import tntp
from child import SANITIZED

ALGORITHMS = ("msa", "fw", "cfw", "bfw")
METHODS = ("Dijkstra", "CH")
RESULT_ARRAYS = ("volume", "time", "cost", "gap", "objective")


@pytest.fixture(scope="module")
def sioux(network_file):
    net = tntp.read_network(network_file("SiouxFalls_net.tntp"))
    demand = tntp.read_trips(network_file("SiouxFalls_trips.tntp")).matrix
    graph, _ = tntp.load_graph(net, weight_columns=["free_flow_time", "capacity", "b", "power", "length"])
    start, end, _ = graph.link_table_to_numpy()
    # A toll on every third link (cars and trucks weigh it differently), trucks banned from a few.
    graph.set_link_values("toll", np.where(np.arange(len(start)) % 3 == 0, 2.0, 0.0))
    graph.set_link_values("no_trucks", np.where(np.arange(len(start)) % 11 == 5, 1.0, 0.0))
    return graph, list(net.zone_ids), demand


def run(graph, zones, demand=None, **options):
    options.setdefault("max_iterations", 30)
    options.setdefault("target_gap", 0.0)
    return graph.traffic_assignment(zones, demand, **options)


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_one_class_of_pce_1_is_the_single_demand_assignment_bit_for_bit(sioux, algorithm, method):
    graph, zones, demand = sioux
    options = dict(fixed_cost={"toll": 0.5}, algorithm=algorithm, method=method)
    single = run(graph, zones, demand, **options)
    one = run(graph, zones, classes=[{"name": "all", "demand": demand}], **options)
    for key in RESULT_ARRAYS:
        assert np.array_equal(one[key], single[key]), key
    assert np.array_equal(one["classes"]["all"]["volume"], single["volume"])
    assert (one["iterations"], one["converged"]) == (single["iterations"], single["converged"])


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_classes_of_equal_cost_split_the_single_demand_volumes(sioux, algorithm, method):
    graph, zones, demand = sioux
    single = run(graph, zones, demand, algorithm=algorithm, method=method)
    split = run(graph, zones, classes=[{"name": "a", "demand": 0.3 * demand}, {"name": "b", "demand": 0.7 * demand}],
                algorithm=algorithm, method=method)
    scale = single["volume"].max()
    np.testing.assert_allclose(split["volume"], single["volume"], rtol=0, atol=1e-12 * scale)
    for name, share in (("a", 0.3), ("b", 0.7)):
        np.testing.assert_allclose(split["classes"][name]["volume"], share * single["volume"], rtol=0,
                                   atol=1e-12 * scale)
    np.testing.assert_allclose(split["gap"], single["gap"], rtol=1e-9, atol=1e-15)


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_pce_scales_the_volume_a_class_puts_on_the_links(sioux, algorithm):
    """Twice the PCE and half the vehicles: the same link volumes, fixed costs included."""
    graph, zones, demand = sioux
    car = {"name": "car", "demand": demand, "fixed_cost": {"toll": 0.2}}
    heavy = run(graph, zones, classes=[car, {"name": "truck", "demand": demand, "pce": 2.0,
                                             "fixed_cost": {"toll": 1.0}}], algorithm=algorithm)
    doubled = run(graph, zones, classes=[car, {"name": "truck", "demand": 2.0 * demand,
                                               "fixed_cost": {"toll": 1.0}}], algorithm=algorithm)
    scale = doubled["volume"].max()
    np.testing.assert_allclose(heavy["volume"], doubled["volume"], rtol=0, atol=1e-9 * scale)
    np.testing.assert_allclose(2.0 * heavy["classes"]["truck"]["volume"], doubled["classes"]["truck"]["volume"],
                               rtol=0, atol=1e-9 * scale)
    expected = heavy["classes"]["car"]["volume"] + 2.0 * heavy["classes"]["truck"]["volume"]
    np.testing.assert_allclose(heavy["volume"], expected, rtol=1e-14, atol=1e-9)


# Zone 1 to zone 2 over node 3 (route a, closed to trucks where "no_trucks" is set) or node 4
# (route b); zone 5 reaches zone 2 only over link (5, 3).
def closed_network(make_graph, closed_links):
    def link(u, v, fft, cap):
        attrs = {"free_flow_time": fft, "capacity": cap, "b": 0.15, "power": 4.0}
        if (u, v) in closed_links:
            attrs["no_trucks"] = 1.0
        return (u, v, attrs)

    return make_graph([link(1, 3, 10.0, 100.0), link(3, 2, 1.0, 1000.0), link(1, 4, 12.0, 100.0),
                       link(4, 2, 1.0, 1000.0), link(5, 3, 5.0, 100.0)], centroids=[1, 2, 5])


CLOSED = [  # id, links closed to trucks, zone pairs the trucks can still travel
    ("one route closed", {(1, 3)}, {(1, 2), (5, 2)}),
    ("the other route closed", {(4, 2)}, {(1, 2), (5, 2)}),
    ("the only route of zone 5 closed", {(3, 2)}, {(1, 2)}),
    ("shut out", {(1, 3), (1, 4), (5, 3)}, set()),
]


# Zone 1 to zone 2 over the street 3 -> 4, or over the longer street 5 -> 6; no link of either
# street touches a zone, so a closure there is met inside the search, not at a zone's links,
# and with zones that are not centroids it is met on the way to the zone itself.
@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("centroids", [[1, 2], []], ids=["centroid zones", "plain zones"])
@pytest.mark.parametrize("closed", [{(3, 4)}, {(3, 4), (5, 6)}], ids=["one street closed", "both streets closed"])
def test_closed_streets_inside_the_network(make_graph, method, centroids, closed):
    def link(u, v, fft):
        attrs = {"free_flow_time": fft, "capacity": 100.0, "b": 0.15, "power": 4.0}
        attrs["no_trucks"] = 1.0 if (u, v) in closed else 0.0
        return (u, v, attrs)

    graph = make_graph([link(1, 3, 1.0), link(3, 4, 5.0), link(4, 2, 1.0), link(1, 5, 1.0), link(5, 6, 9.0),
                        link(6, 2, 1.0)], centroids=centroids)
    trips = np.array([[0.0, 30.0], [0.0, 0.0]])
    result = graph.traffic_assignment([1, 2], method=method, target_gap=1e-10, classes=[
        {"name": "car", "demand": 2.0 * trips}, {"name": "truck", "demand": trips, "closed": "no_trucks"}])
    start, end, _ = graph.link_table_to_numpy()
    truck = result["classes"]["truck"]
    volume = dict(zip(zip(start.tolist(), end.tolist()), truck["volume"].tolist()))
    assert all(volume[link] == 0.0 for link in closed)
    shut_out = len(closed) == 2
    assert (truck["unreachable_pairs"], truck["unreachable_demand"]) == ((1, 30.0) if shut_out else (0, 0.0))
    assert volume[5, 6] == (0.0 if shut_out else pytest.approx(30.0, rel=1e-12))
    assert result["converged"] and result["classes"]["car"]["unreachable_pairs"] == 0


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("closed, open_pairs", [c[1:] for c in CLOSED], ids=[c[0] for c in CLOSED])
def test_closed_links_carry_none_of_their_class(make_graph, method, closed, open_pairs):
    graph = closed_network(make_graph, closed)
    zones = [1, 2, 5]
    cars = np.array([[0.0, 150.0, 0.0], [0.0] * 3, [0.0, 40.0, 0.0]])
    trucks = np.array([[0.0, 60.0, 0.0], [0.0] * 3, [0.0, 20.0, 0.0]])
    options = dict(algorithm="bfw", target_gap=1e-10, max_iterations=100, method=method)
    result = graph.traffic_assignment(zones, classes=[{"name": "car", "demand": cars},
                                                      {"name": "truck", "demand": trucks, "pce": 2.0,
                                                       "closed": "no_trucks"}], **options)
    start, end, _ = graph.link_table_to_numpy()
    truck = result["classes"]["truck"]
    for row, link in enumerate(zip(start.tolist(), end.tolist())):
        if link in closed:
            assert truck["volume"][row] == 0.0, link
    blocked = [(k, j) for k in range(3) for j in range(3)
               if trucks[k, j] > 0 and (zones[k], zones[j]) not in open_pairs]
    assert truck["unreachable_pairs"] == len(blocked)
    assert truck["unreachable_demand"] == pytest.approx(sum(trucks[c] for c in blocked), rel=1e-15)
    assert result["classes"]["car"]["unreachable_pairs"] == 0
    assert result["converged"]
    if not open_pairs:
        # No truck moves: the cars meet the equilibrium they have alone.
        alone = graph.traffic_assignment(zones, cars, **options)
        np.testing.assert_allclose(result["classes"]["car"]["volume"], alone["volume"], rtol=1e-12, atol=1e-12)
        assert not truck["volume"].any()


def test_preload_in_place_of_a_class_gives_the_other_class_its_equilibrium(sioux):
    """The trucks of a joint run as preload: the cars' joint volumes are already their
    equilibrium (to the target gap), and a cold run of the cars alone finds it."""
    graph, zones, demand = sioux
    classes = [{"name": "car", "demand": demand, "fixed_cost": {"toll": 0.2}},
               {"name": "truck", "demand": 0.2 * demand, "pce": 2.5, "fixed_cost": {"toll": 1.0},
                "closed": "no_trucks"}]
    options = dict(algorithm="bfw", target_gap=1e-5, max_iterations=2000)
    joint = graph.traffic_assignment(zones, classes=classes, **options)
    assert joint["converged"]
    trucks = 2.5 * joint["classes"]["truck"]["volume"]
    graph.set_link_values("truck_pce", trucks)
    cars = joint["classes"]["car"]["volume"]
    for preload in (trucks, "truck_pce"):
        there = graph.traffic_assignment(zones, classes=[dict(classes[0], initial_volume=cars)], preload=preload,
                                         **options)
        assert there["gap"][0] <= 1e-5
        alone = graph.traffic_assignment(zones, classes=classes[:1], preload=preload, **options)
        assert alone["converged"]
        np.testing.assert_allclose(alone["volume"], joint["volume"], rtol=0, atol=1e-3 * joint["volume"].max())


# ---------------------------------------------------------------------------
# The conical function


def conical_time(v, fft, cap, alpha):
    beta = (2 * alpha - 1) / (2 * alpha - 2)
    w = 1 - v / cap
    return fft * (2 + np.sqrt(alpha ** 2 * w ** 2 + beta ** 2) - alpha * w - beta)


CONICAL_ROUTES = [  # id, route a (fft, capacity, alpha), route b, demand
    ("same shape", (10.0, 100.0, 4.0), (10.0, 200.0, 4.0), 300.0),
    ("slower b", (10.0, 100.0, 4.0), (14.0, 150.0, 2.5), 400.0),
    ("far beyond capacity", (3.0, 50.0, 1.5), (5.0, 80.0, 10.0), 900.0),
]


@pytest.mark.parametrize("algorithm", ("fw", "bfw"))
@pytest.mark.parametrize("a, b, demand", [c[1:] for c in CONICAL_ROUTES], ids=[c[0] for c in CONICAL_ROUTES])
def test_conical_two_routes_reach_the_root_of_equal_times(make_graph, algorithm, a, b, demand):
    free = {"free_flow_time": 0.0, "capacity": 1.0, "alpha": 2.0}

    def attrs(p):
        return {"free_flow_time": p[0], "capacity": p[1], "alpha": p[2]}

    graph = make_graph([(1, 3, attrs(a)), (3, 2, free), (1, 4, attrs(b)), (4, 2, free)], centroids=[1, 2])
    result = graph.traffic_assignment([1, 2], np.array([[0.0, demand], [0.0, 0.0]]), vdf="conical",
                                      algorithm=algorithm, target_gap=1e-13, max_iterations=100)
    va = optimize.brentq(lambda x: conical_time(x, *a) - conical_time(demand - x, *b), 0.0, demand, xtol=1e-13)
    assert result["volume"][0] == pytest.approx(va, rel=1e-9)
    assert result["time"][0] == pytest.approx(conical_time(va, *a), rel=1e-9)
    assert result["time"][0] == pytest.approx(result["time"][1], rel=1e-9)
    objective = sum(integrate.quad(lambda x, p=p: conical_time(x, *p), 0.0, v, epsabs=0, epsrel=1e-13)[0]
                    for p, v in ((a, va), (b, demand - va)))
    objective += 2 * integrate.quad(lambda x: conical_time(x, 0.0, 1.0, 2.0), 0.0, 1.0)[0]  # 0 for fft 0
    assert result["objective"][-1] == pytest.approx(objective, rel=1e-9)


@pytest.mark.skipif(SANITIZED, reason="long under the sanitizers")
def test_conical_chicago_sketch_converges_to_the_target_gap(network_file):
    net = tntp.read_network(network_file("ChicagoSketch_net.tntp"))
    demand = tntp.read_trips(network_file("ChicagoSketch_trips.tntp")).matrix
    graph, _ = tntp.load_graph(net, weight_columns=["free_flow_time", "capacity", "b", "power", "toll", "length"])
    start, _, _ = graph.link_table_to_numpy()
    graph.set_link_values("alpha", np.full(len(start), 4.0))
    # Half the published trips: the full demand needs a few hundred iterations to 1e-5.
    result = graph.traffic_assignment(net.zone_ids, 0.5 * demand, fixed_cost={"toll": 0.02, "length": 0.04},
                                      vdf="conical", algorithm="bfw", target_gap=1e-5, max_iterations=300,
                                      method="CH")
    assert result["converged"] and result["gap"][-1] <= 1e-5
    assert np.all(np.diff(result["objective"][1:]) <= 1e-12 * abs(result["objective"][0]))


# ---------------------------------------------------------------------------
# Warm start and the multi-class gap


WARM_CLASSES = [{"name": "car", "fixed_cost": {"toll": 0.2}},
                {"name": "truck", "share": 0.1, "pce": 2.0, "closed": "no_trucks"}]


@pytest.fixture(scope="module")
def converged(sioux):
    """A two-class and a single-demand run to a gap of 1e-5."""
    graph, zones, demand = sioux
    classes = [{k: v for k, v in c.items() if k != "share"} | {"demand": c.get("share", 1.0) * demand}
               for c in WARM_CLASSES]
    joint = graph.traffic_assignment(zones, classes=classes, algorithm="bfw", target_gap=1e-5, max_iterations=1000)
    single = graph.traffic_assignment(zones, demand, algorithm="bfw", target_gap=1e-5)
    assert joint["converged"] and single["converged"]
    return classes, joint, single


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_warm_start_from_a_converged_run_stops_at_once(sioux, converged, algorithm):
    graph, zones, demand = sioux
    classes, joint, single = converged
    warm = [dict(c, initial_volume=joint["classes"][c["name"]]["volume"]) for c in classes]
    again = graph.traffic_assignment(zones, classes=warm, algorithm=algorithm, target_gap=1e-5)
    assert again["converged"] and again["iterations"] <= 2
    assert again["gap"][0] == pytest.approx(joint["gap"][-1], rel=1e-9)
    warm_single = graph.traffic_assignment(zones, demand, initial_volume=single["volume"], algorithm=algorithm,
                                           target_gap=1e-5)
    assert warm_single["converged"] and warm_single["iterations"] <= 2
    assert warm_single["gap"][0] == pytest.approx(single["gap"][-1], rel=1e-9)


@pytest.mark.parametrize("method", METHODS)
def test_reported_gap_is_the_multi_class_gap_of_the_returned_volumes(sioux, method):
    """Recomputed from the returned class volumes and costs: each class's least costs from
    the graph's own cost matrix on its class costs, the totals weighted by PCE."""
    graph, zones, demand = sioux
    classes = [{"name": "car", "demand": demand, "fixed_cost": {"toll": 0.2, "length": 0.01}},
               {"name": "truck", "demand": 0.15 * demand, "pce": 3.0, "fixed_cost": {"toll": 1.5}}]
    result = run(graph, zones, classes=classes, algorithm="cfw", max_iterations=12, method=method)
    total = aon = 0.0
    for c in classes:
        part = result["classes"][c["name"]]
        pce = c.get("pce", 1.0)
        graph.set_link_values("class_cost", part["cost"])
        costs = graph.cost_matrix_to_numpy(zones, zones, weight_name="class_cost")
        total += pce * float(np.dot(part["cost"], part["volume"]))
        aon += pce * float(np.sum(np.where(c["demand"] > 0, c["demand"] * costs, 0.0)))
    assert result["gap"][-1] == pytest.approx((total - aon) / total, rel=1e-8)
    # The class costs are the shared time plus each class's own fixed part.
    np.testing.assert_allclose(result["classes"]["truck"]["cost"] - result["time"],
                               1.5 * graph.link_table_to_numpy(["toll"])[2]["toll"], rtol=1e-12, atol=1e-12)


# ---------------------------------------------------------------------------
# Select-link analysis


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_select_link_parts_agree_with_the_volumes(sioux, algorithm):
    """Every route over a set's link is selected, so the selected volume on the set's links is
    the class volume there; it never exceeds the class volume elsewhere; the set of all links
    selects all demand; and at every node the selected volume out minus in is the selected
    demand starting there minus the one ending there."""
    graph, zones, demand = sioux
    start, end, _ = graph.link_table_to_numpy()
    rows = {"one": [10], "two": [20, 41], "all": list(range(len(start)))}
    sets = {name: [(int(start[r]), int(end[r])) for r in rs] for name, rs in rows.items()}
    classes = [{"name": "car", "demand": demand, "fixed_cost": {"toll": 0.2}},
               {"name": "truck", "demand": 0.1 * demand, "pce": 2.0, "closed": "no_trucks"}]
    result = run(graph, zones, classes=classes, algorithm=algorithm, max_iterations=15, select_links=sets)
    nodes = sorted(set(start.tolist()) | set(end.tolist()))
    index = np.searchsorted(nodes, zones)
    for c in classes:
        part = result["classes"][c["name"]]
        volume, scale = part["volume"], part["volume"].max()
        for name, rs in rows.items():
            selected = part["select_links"][name]
            np.testing.assert_allclose(selected["volume"][rs], volume[rs], rtol=1e-12, atol=1e-9 * scale)
            assert np.all(selected["volume"] <= volume + 1e-9 * scale)
            balance = np.zeros(len(nodes))
            np.add.at(balance, np.searchsorted(nodes, start), selected["volume"])
            np.subtract.at(balance, np.searchsorted(nodes, end), selected["volume"])
            produced = np.zeros(len(nodes))
            produced[index] = selected["demand"].sum(axis=1) - selected["demand"].sum(axis=0)
            np.testing.assert_allclose(balance, produced, rtol=0, atol=1e-9 * scale)
        everything = part["select_links"]["all"]
        np.testing.assert_allclose(everything["volume"], volume, rtol=1e-12, atol=1e-9 * scale)
        np.testing.assert_allclose(everything["demand"], np.where(np.eye(len(zones)) > 0, 0.0, c["demand"]),
                                   rtol=1e-12, atol=1e-9)


def test_select_link_on_two_routes_selects_the_route_share(make_graph):
    """Route a's share of the trips is the selected demand of a set holding route a's link."""
    graph = closed_network(make_graph, set())
    trips = np.array([[0.0, 150.0, 0.0], [0.0] * 3, [0.0, 40.0, 0.0]])
    result = graph.traffic_assignment([1, 2, 5], trips, target_gap=1e-10, select_links={"a": [(1, 3)], "b": [(4, 2)]})
    start, end, _ = graph.link_table_to_numpy()
    row = {link: r for r, link in enumerate(zip(start.tolist(), end.tolist()))}
    a, b = result["select_links"]["a"], result["select_links"]["b"]
    assert a["demand"][0, 1] == pytest.approx(result["volume"][row[1, 3]], rel=1e-12)
    assert b["demand"][0, 1] == pytest.approx(result["volume"][row[1, 4]], rel=1e-12)
    assert a["demand"][2, 1] == 0.0 and b["demand"][2, 1] == 0.0  # zone 5 goes over (5, 3), (3, 2)
    assert a["volume"][row[3, 2]] == pytest.approx(a["demand"][0, 1], rel=1e-12)
    assert a["volume"][row[5, 3]] == 0.0


# ---------------------------------------------------------------------------
# Bad inputs


def bad_cases(n, links):
    d = np.ones((n, n))
    car = {"name": "car", "demand": d}
    return [  # id, arguments, error, text in the message
        ("demand and classes", dict(demand=d, classes=[car]), ValueError, "either demand or classes"),
        ("duplicate name", dict(classes=[car, dict(car)]), ValueError, "class 'car' is listed twice"),
        ("empty name", dict(classes=[dict(car, name="")]), ValueError, "must not be empty"),
        ("unknown key", dict(classes=[dict(car, closed_links="x")]), ValueError, "unknown key 'closed_links'"),
        ("no demand", dict(classes=[{"name": "car"}]), ValueError, "has no 'demand'"),
        ("demand shape", dict(classes=[car, {"name": "truck", "demand": np.ones((n, n + 1))}]), ValueError,
         "class 'truck'"),
        ("negative demand", dict(classes=[dict(car, demand=-d)]), ValueError, "class 'car': demand[0, 0]"),
        ("negative pce", dict(classes=[dict(car, pce=-1.0)]), ValueError, "class 'car': pce must be"),
        ("zero pce", dict(classes=[dict(car, pce=0.0)]), ValueError, "class 'car': pce must be"),
        ("NaN pce", dict(classes=[dict(car, pce=float("nan"))]), ValueError, "class 'car': pce must be"),
        ("closed name no link has", dict(classes=[dict(car, closed="nowhere")]), ValueError,
         "class 'car': no link has the attribute 'nowhere'"),
        ("class fixed cost no link has", dict(classes=[dict(car, fixed_cost={"nowhere": 1.0})]), ValueError,
         "class 'car': no link has the attribute 'nowhere'"),
        ("negative class fixed cost", dict(classes=[dict(car, fixed_cost={"toll": -1.0})]), ValueError,
         "class 'car': link (1, 2): fixed cost"),
        ("initial volume length", dict(classes=[dict(car, initial_volume=np.zeros(links + 1))]), ValueError,
         "class 'car': the start volume must have one value per link"),
        ("initial volume NaN", dict(classes=[dict(car, initial_volume=np.full(links, np.nan))]), ValueError,
         "class 'car': the start volume of link (1, 2) is nan"),
        ("initial volume on a closed link", dict(classes=[dict(car, closed="shut", initial_volume=np.ones(links))]),
         ValueError, "closed to the class"),
        ("preload length", dict(demand=d, preload=np.zeros(links - 1)), ValueError,
         "the preload must have one value per link"),
        ("negative preload", dict(demand=d, preload=-np.ones(links)), ValueError, "the preload of link (1, 2) is -1"),
        ("NaN preload", dict(classes=[car], preload=np.full(links, np.nan)), ValueError, "the preload of link (1, 2)"),
        ("preload name no link has", dict(demand=d, preload="nowhere"), ValueError,
         "no link has the attribute 'nowhere' of preload"),
        ("unknown vdf", dict(demand=d, vdf="akcelik"), ValueError, "vdf must be 'bpr' or 'conical'"),
        ("alpha not above 1", dict(demand=d, vdf="conical", alpha="low_alpha"), ValueError,
         "link (1, 2): alpha 'low_alpha' must be above 1, got 1"),
        ("alpha missing", dict(demand=d, vdf="conical", alpha="nowhere"), ValueError, "has no attribute 'nowhere'"),
        ("class not a dict", dict(classes=[("car", d)]), TypeError, "classes[0]"),
        ("selected link not in the graph", dict(demand=d, select_links={"bridge": [(1, 3), (3, 1)]}), ValueError,
         "select_links['bridge']: link (3, 1) is not a link of the graph"),
        ("select-link with CH", dict(demand=d, select_links={"bridge": [(1, 3)]}, method="CH"), ValueError,
         "needs the Dijkstra method"),
        ("select-link from a warm start", dict(demand=d, select_links={"bridge": [(1, 3)]},
                                               initial_volume=np.zeros(links)), ValueError, "free-flow load"),
        # Without classes the messages name no class.
        ("initial volume length without classes", dict(demand=d, initial_volume=np.zeros(links + 1)), ValueError,
         "^the initial_volume must have one value per link"),
        ("negative demand with preload", dict(demand=-d, preload=np.zeros(links)), ValueError,
         "^demand[0, 0] (from 1 to 1) is -1"),
    ]


def bad_graph(make_graph):
    attrs = {"free_flow_time": 1.0, "capacity": 10.0, "b": 0.15, "power": 4.0, "toll": 1.0, "alpha": 4.0,
             "low_alpha": 1.0, "shut": 1.0}
    return make_graph([(1, 3, attrs), (3, 2, attrs), (1, 2, attrs)], centroids=[1, 2])


@pytest.mark.parametrize("case", bad_cases(2, 3), ids=[c[0] for c in bad_cases(2, 3)])
def test_bad_inputs_raise_naming_the_offender(make_graph, case):
    _, arguments, error, text = case
    graph = bad_graph(make_graph)
    before = graph.link_table_to_numpy(["free_flow_time", "toll"])
    with pytest.raises(error) as raised:
        graph.traffic_assignment([1, 2], **arguments)
    message = str(raised.value)
    assert message.startswith(text[1:]) if text.startswith("^") else text in message
    after = graph.link_table_to_numpy(["free_flow_time", "toll"])
    for x, y in zip(before[:2], after[:2]):
        assert np.array_equal(x, y)
    assert all(np.array_equal(before[2][k], after[2][k]) for k in before[2])
