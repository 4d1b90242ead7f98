"""Size and speed of a pickled graph next to the time it takes to build it.

Graph: a square grid with two-way streets (side 500: 250,000 nodes, 998,000 links), each link
carrying two attributes ("time", "length"); one thread. Prints the best of --repeat runs.

    PYTHONPATH=build/dev python bench/pickling.py [--side 500] [--repeat 3]
"""
import argparse
import pickle
import time

import nodeweave


def grid_links(side):
    links = []
    for r in range(side):
        for c in range(side):
            u = r * side + c
            if c + 1 < side:
                links += [(u, u + 1, {"time": 1.0 + (u % 7) / 10, "length": 0.4}),
                          (u + 1, u, {"time": 1.0 + (u % 5) / 10, "length": 0.4})]
            if r + 1 < side:
                links += [(u, u + side, {"time": 1.5, "length": 0.5}),
                          (u + side, u, {"time": 1.5 + (u % 3) / 10, "length": 0.5})]
    return links


def best(repeat, call):
    times, result = [], None
    for _ in range(repeat):
        clock = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - clock)
    return min(times), result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--side", type=int, default=500)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    links = grid_links(args.side)

    def build():
        g = nodeweave.GraphAlgorithms()
        g.add_edges(links)
        return g

    built, graph = best(args.repeat, build)
    info = graph.get_graph_info()
    dumped, state = best(args.repeat, lambda: pickle.dumps(graph, protocol=pickle.HIGHEST_PROTOCOL))
    loaded, restored = best(args.repeat, lambda: pickle.loads(state))
    assert restored.get_graph_info() == info
    print(f"grid {args.side} x {args.side}: {info['number_of_node']} nodes, "
          f"{info['number_of_link']} links, 2 attributes per link")
    print(f"add_edges       {built:8.3f} s")
    print(f"pickle.dumps    {dumped:8.3f} s   {len(state) / 2**20:.1f} MiB "
          f"({len(state) / info['number_of_link']:.1f} bytes per link)")
    print(f"pickle.loads    {loaded:8.3f} s")


if __name__ == "__main__":
    main()
