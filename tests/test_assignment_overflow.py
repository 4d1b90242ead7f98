"""Traffic assignment whose numbers leave the range of a double (a huge power or demand): a
ValueError naming the link, its volume and parameters, or the demand cell, instead of NaN
gaps and volumes frozen at the first load."""
import pickle

import numpy as np
import pytest

ALGORITHMS = ("msa", "fw", "cfw", "bfw", "algorithm_b")
FREE = {"free_flow_time": 0.0, "capacity": 1.0, "b": 0.0, "power": 1.0}


def two_routes(make_graph, a, b):
    """Zone 1 to zone 2 over node 3 (route a) or node 4 (route b); the links into zone 2 are
    free. Link-table order: (1, 3), (1, 4), (3, 2), (4, 2)."""
    def attrs(p):
        return dict(zip(("free_flow_time", "capacity", "b", "power"), p))

    return make_graph([(1, 3, attrs(a)), (3, 2, FREE), (1, 4, attrs(b)), (4, 2, FREE)], centroids=[1, 2])


def run(graph, demand, calls, **options):
    before = pickle.dumps(graph)
    trips = np.array([[0.0, demand], [0.0, 0.0]])
    with pytest.raises(ValueError) as caught:
        graph.traffic_assignment([1, 2], trips, callback=lambda *a: calls.append(a[0]), **options)
    assert pickle.dumps(graph) == before
    return str(caught.value)


# The first load puts every trip on route a, the cheaper one at volume 0 (10 < 15); at that
# volume route a's cost overflows: (1000 / 100) ** 400 and (1e200 / 100) ** 4 exceed 1.8e308.
CONGESTED = [  # id, route a, route b, demand, what the message names
    ("power 400", (10.0, 100.0, 0.15, 400.0), (15.0, 200.0, 0.15, 4.0), 1000.0,
     "link (1, 3) at the volume 1000 (free_flow_time = 10, capacity = 100, b = 0.15, power = 400) has the cost inf"),
    ("demand 1e200", (10.0, 100.0, 0.15, 4.0), (15.0, 200.0, 0.15, 4.0), 1e200,
     "link (1, 3) at the volume 1e+200 (free_flow_time = 10, capacity = 100, b = 0.15, power = 4) has the cost inf"),
    # Finite costs (1 + 1e200) whose cost x volume, 1e400, is not.
    ("total cost", (1.0, 1.0, 1.0, 1.0), (2.0, 1.0, 1.0, 1.0), 1e200,
     "the total cost (cost x volume summed over the links) is not finite from link (1, 3) at the volume 1e+200"),
]


@pytest.mark.parametrize("method", ["Dijkstra", "CH"])
@pytest.mark.parametrize("algorithm", ALGORITHMS)
@pytest.mark.parametrize("a, b, demand, named", [c[1:] for c in CONGESTED], ids=[c[0] for c in CONGESTED])
def test_overflow_in_the_first_iteration_names_the_link(make_graph, a, b, demand, named, algorithm, method):
    calls = []
    message = run(two_routes(make_graph, a, b), demand, calls, algorithm=algorithm, method=method)
    assert message.startswith("the assignment overflowed in iteration 1: ")
    assert named in message
    assert calls == []  # the callback never hears of an iteration it could not trust


def test_overflow_in_a_later_iteration(make_graph):
    """MSA moves half the trips to route b in its first step; b's power makes 500 ** 200
    overflow where the first load's volumes did not."""
    calls = []
    graph = two_routes(make_graph, (10.0, 100.0, 0.15, 4.0), (15.0, 1.0, 1.0, 200.0))
    message = run(graph, 1000.0, calls, algorithm="msa")
    assert message.startswith("the assignment overflowed in iteration 2: link (1, 4) at the volume 500 ")
    assert "power = 200) has the cost inf" in message
    assert calls == [1]


@pytest.mark.parametrize("a, demand, named", [
    # checked before anything is computed: the costs at volume 0 ...
    ((1e308, 1.0, 1.0, 0.0), [[0.0, 1.0], [0.0, 0.0]],
     "link (1, 3) at the volume 0 (free_flow_time = 1e+308, capacity = 1, b = 1, power = 0) has the cost inf"),
    # ... and the sum of the demand (each cell finite)
    ((10.0, 100.0, 0.15, 4.0), [[0.0, 1e308], [1e308, 0.0]],
     "the total demand is not finite: demand[1, 0] (from 2 to 1) = 1e+308 takes the sum past the largest double"),
], ids=["cost at volume 0", "total demand"])
def test_overflow_known_up_front(make_graph, a, demand, named):
    graph = two_routes(make_graph, a, (15.0, 200.0, 0.15, 4.0))
    before = pickle.dumps(graph)
    calls = []
    with pytest.raises(ValueError) as caught:
        graph.traffic_assignment([1, 2], np.array(demand), callback=lambda *args: calls.append(args))
    assert named in str(caught.value)
    assert calls == [] and pickle.dumps(graph) == before
