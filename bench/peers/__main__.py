"""Command line of the peer comparison: ``python -m bench.peers --help``."""
import argparse
import datetime as _dt
import gc
import json
import os
import sys
import time
from pathlib import Path
from typing import Any, Dict, List

if __package__ in (None, ""):  # run as ``python bench/peers``: make ``bench`` importable
    sys.path.insert(0, str(Path(__file__).resolve().parents[2]))

import bench.peers  # noqa: E402
from bench.peers.adapters import LIB_CLASSES, PEERS, PIP_NAME, Lib  # noqa: E402
from bench.peers.networks import load_tntp, make_grid, resolve_networks  # noqa: E402
from bench.peers.report import machine_info, print_tables, write_chart, write_readme  # noqa: E402
from bench.peers.runner import SECTIONS, log, loud, run_network  # noqa: E402

RESULTS_JSON = str(Path(__file__).resolve().parents[1] / "results" / "peers.json")


def parse_args(argv=None):
    p = argparse.ArgumentParser(prog="python -m bench.peers", description=bench.peers.__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("-n", "--networks", nargs="+", default=["chicago", "sydney"],
                   help="chicago, sydney, grid (1000x1000), grid:300, or any TNTP *_net.tntp name "
                        "in the networks folder ($NODEWEAVE_NETWORKS)")
    p.add_argument("-r", "--repeats", type=int, default=7, help="timed repeats per question (median reported)")
    p.add_argument("--heavy-repeats", type=int, default=3, help="repeats for matrix and batch")
    p.add_argument("--load-repeats", type=int, default=1, help="loads per library (min reported)")
    p.add_argument("-s", "--sections", nargs="+", default=SECTIONS, choices=SECTIONS)
    p.add_argument("-p", "--peers", nargs="+", default=PEERS, choices=PEERS, help="peers to include")
    p.add_argument("--weight", default="free_flow_time", help="TNTP column used as link cost")
    p.add_argument("--seed", type=int, default=20240601)
    p.add_argument("--source", type=int, default=0, help="source node id (default: first zone)")
    p.add_argument("--multi-starts", type=int, default=10)
    p.add_argument("--p2p-queries", type=int, default=20)
    p.add_argument("--matrix-zones", type=int, default=0, help="limit zones in the matrix (0 = all zones)")
    p.add_argument("--batch-starts", type=int, default=1000)
    p.add_argument("--grid-zones", type=int, default=100, help="random nodes used as zones on the grid")
    p.add_argument("--grid-batch", type=int, default=20, help="starts for the batch question on the grid")
    p.add_argument("--paths-max-nodes", type=int, default=200_000,
                   help="skip all-paths on larger networks (output grows as n*sqrt(n))")
    p.add_argument("--path-check", type=int, default=5000,
                   help="paths checked link by link (all when the network is smaller)")
    p.add_argument("--no-networkx-on-grid", action="store_true",
                   help="leave networkx out on generated grids (slow and memory hungry at 10^6 nodes)")
    p.add_argument("--readme", action="store_true", help="refresh the peers section of bench/README.md")
    p.add_argument("--no-chart", action="store_true")
    p.add_argument("--json", default=RESULTS_JSON)
    p.add_argument("--merge", action="store_true",
                   help="keep networks already in the JSON file that this run does not measure")
    p.add_argument("--report-only", action="store_true",
                   help="do not measure: redraw table, chart and README from the JSON file")
    return p.parse_args(argv)


def main(argv=None) -> int:
    args = parse_args(argv)
    if args.report_only:
        with open(args.json, encoding="utf-8") as fh:
            results = json.load(fh)
        print_tables(results)
        if not args.no_chart:
            write_chart(results)
        if args.readme:
            write_readme(results)
        return 0

    libs: List[Lib] = []
    peers_info: Dict[str, Any] = {}
    for cls in LIB_CLASSES:
        if cls.name != "nodeweave" and cls.name not in args.peers:
            continue
        lib = cls()
        lib.import_()
        libs.append(lib)
        peers_info[lib.name] = {"available": lib.available, "version": lib.version, "error": lib.error,
                                "pip": PIP_NAME.get(lib.name)}
        if lib.available:
            log(f"{lib.name:<10} {lib.version}")
        else:
            loud(f"{lib.name} NOT AVAILABLE: {lib.error}")

    results = {"date": _dt.datetime.now(_dt.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
               "machine": machine_info(), "args": vars(args), "peers": peers_info, "networks": []}
    try:
        import networkit
        results["machine"]["networkit_threads"] = networkit.getMaxNumberOfThreads()
    except Exception:
        pass

    for kind, what in resolve_networks(args.networks):
        t0 = time.perf_counter()
        net = make_grid(int(what), args.seed) if kind == "grid" else load_tntp(what, args.weight)
        log(f"\nread {net.name} in {time.perf_counter() - t0:.2f} s")
        results["networks"].append(run_network(net, libs, args))
        del net
        gc.collect()

    if args.merge and os.path.exists(args.json):
        with open(args.json, encoding="utf-8") as fh:
            old = json.load(fh)
        fresh = {n["name"]: n for n in results["networks"]}
        merged = [fresh.pop(n["name"], n) for n in old.get("networks", [])]  # keep the old order
        results["networks"] = merged + list(fresh.values())

    os.makedirs(os.path.dirname(args.json), exist_ok=True)
    with open(args.json, "w", encoding="utf-8") as fh:
        json.dump(results, fh, indent=1, default=float)
    log(f"\nwrote {os.path.relpath(args.json)}")
    print_tables(results)
    n_bad = sum(len(n["disagreements"]) for n in results["networks"])
    if n_bad:
        loud(f"{n_bad} COST DISAGREEMENT(S): see above and the JSON file")
    if not args.no_chart:
        write_chart(results)
    if args.readme:
        write_readme(results)
    return 1 if n_bad else 0


if __name__ == "__main__":
    sys.exit(main())
