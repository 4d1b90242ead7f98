"""A small city in code: a road grid with two-way streets, a few zones joined to it by
connector links and marked as centroids, some edits, and what the store reports."""
import nodeweave


def build_city(side=6):
    g = nodeweave.GraphAlgorithms()
    links = []
    for r in range(side):
        for c in range(side):
            u = r * side + c
            if c + 1 < side:
                links += [(u, u + 1, {"time": 1.0, "length": 0.4}), (u + 1, u, {"time": 1.0, "length": 0.4})]
            if r + 1 < side:
                links += [(u, u + side, {"time": 1.5, "length": 0.4}), (u + side, u, {"time": 1.5, "length": 0.4})]
    g.add_edges(links)
    # Zones 1000.. attach to a few grid nodes by connectors in both directions.
    zones = {1000: 0, 1001: side - 1, 1002: side * side - 1}
    for zone, node in zones.items():
        g.add_edge(zone, node, {"time": 0.5})
        g.add_edge(node, zone, {"time": 0.5})
    g.set_centroids(list(zones))
    return g, zones


def main():
    g, zones = build_city()
    print("city:", g.get_graph_info())
    print("zone 1000 (centroid) out-degree in the routable network:", g.get_node_info(1000))
    print("grid node 0:", g.get_node_info(0))
    print("link 0 -> 1:", g.get_link_info(0, 1))
    print("connector 1000 -> 0 is kept apart:", g.get_link_info(1000, 0))

    # Road works: close one street, open a new diagonal.
    g.remove_edge(0, 1)
    g.add_edge(0, 7, {"time": 1.2, "length": 0.55})
    print("after edits:", g.get_graph_info())
    print("link 0 -> 1:", g.get_link_info(0, 1))
    print("link 0 -> 7:", g.get_link_info(0, 7))


if __name__ == "__main__":
    main()
