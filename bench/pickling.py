"""Size and speed of a pickled graph next to the time it takes to build it.

Graph: a square grid with two-way streets (side 500: 250,000 nodes, 998,000 links), each link
carrying two attributes ("time", "length"); one thread. Prints the best of --repeat runs.

    PYTHONPATH=build/dev python bench/pickling.py [--side 500] [--repeat 3]
"""
import argparse
import pickle

import numpy as np

import nodeweave
from common import grid_arcs, link_tuples, timed


def grid_links(side):
    """The grid with "time" depending on the direction and the node (a few distinct values)
    and "length" 0.4 along rows, 0.5 along columns."""
    tails, heads = grid_arcs(side)
    step = heads - tails
    node = np.minimum(tails, heads)  # the left or upper end
    time = np.select([step == 1, step == -1, step == side],
                     [1.0 + (node % 7) / 10, 1.0 + (node % 5) / 10, np.full(len(step), 1.5)],
                     1.5 + (node % 3) / 10)
    return link_tuples(tails, heads, {"time": time, "length": np.where(abs(step) == 1, 0.4, 0.5)})


def best(repeat, call):
    result, times = timed(call, repeat)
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
