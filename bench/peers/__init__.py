"""Side-by-side timings of nodeweave and peer shortest-path libraries.

Every library gets the same network (same links, same weights, duplicate
``(init, term)`` rows dropped so that only the first link of a pair is
kept, as nodeweave does), its load time is measured on its own, and then
each question is timed with repeats in one process:

  sssp    least cost from one source to every node
  multi   least cost from 10 sources taken together
  paths   least-cost paths from one source to every node
  p2p     least cost between a pair of nodes (stop at the target)
  matrix  zones x zones cost matrix            (when nodeweave has it)
  batch   one cost table per start, many starts (when nodeweave has it)

Each library answers in its own natural form: nodeweave and networkx
return Python dicts, the array-based peers return arrays or lists.  The
``dict floor`` row is the time Python alone needs to build a dict of the
same size from ready lists: no dict-returning library can beat it.

Costs of every library are checked against each other (scipy is the
reference when present); any difference is printed loudly and recorded.

Usage, from the repository root (``python bench/peers ...`` works as well)::

    PYTHONPATH=build/dev python -m bench.peers                      # Chicago + Sydney
    PYTHONPATH=build/dev python -m bench.peers -n chicago -r 7 --readme
    PYTHONPATH=build/dev python -m bench.peers -n grid --no-networkx-on-grid
    python -m bench.peers --report-only --readme                    # redraw from JSON

TNTP networks are named by alias (chicago, sydney, ...) or file name, looked up in the folder
named by the environment variable NODEWEAVE_NETWORKS (see nodeweave.tntp).
Writes ``bench/results/peers.json`` and ``bench/peers.png``; ``--readme``
refreshes the table between the peers markers in ``bench/README.md``.

The package: ``networks`` (the graphs and the questions' nodes), ``adapters`` (one per
library), ``runner`` (reference answers, checks, timed rounds), ``report`` (tables, README
section, chart), ``__main__`` (the command line).
"""
