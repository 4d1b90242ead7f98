"""Running the questions on one network: reference answers, loads, the checked first call
and the timed rounds of every library."""
import datetime as _dt
import gc
import os
import statistics
import time
import traceback
from typing import Any, Dict, List, Optional, Tuple

import numpy as np

from bench.common import rss_bytes, timed
from bench.peers.adapters import Lib, NotAvailable, Task
from bench.peers.networks import Network, prepare

SECTIONS = ["sssp", "multi", "paths", "p2p", "matrix", "batch"]
SECTION_TITLES = {
    "sssp": "single source, all nodes",
    "multi": "multi-source ({k} starts)",
    "paths": "all paths from one source",
    "p2p": "point to point (per query, {k} queries)",
    "matrix": "zones x zones matrix ({k} zones)",
    "batch": "one table per start ({k} starts)",
}
HEAVY = {"matrix", "batch"}
REL_TOL = 1e-9


# --------------------------------------------------------------------------
# timing and checking
# --------------------------------------------------------------------------
def rss_mb() -> Optional[float]:
    rss = rss_bytes()
    return None if rss is None else rss / 2**20


def compare(a: np.ndarray, ref: np.ndarray) -> Dict[str, Any]:
    a = np.asarray(a, dtype=np.float64)
    ref = np.asarray(ref, dtype=np.float64)
    if a.shape != ref.shape:
        return {"ok": False, "why": f"shape {a.shape} != {ref.shape}"}
    fa, fr = np.isfinite(a), np.isfinite(ref)
    reach = int((fa != fr).sum())
    both = fa & fr
    if both.any():
        rel = np.abs(a[both] - ref[both]) / np.maximum(1.0, np.abs(ref[both]))
        worst = float(rel.max())
    else:
        worst = 0.0
    ok = reach == 0 and worst <= REL_TOL
    res = {"ok": bool(ok), "max_rel_diff": worst, "reachability_mismatches": reach,
           "compared": int(a.size)}
    if not ok:
        res["why"] = f"max rel diff {worst:.3g}, {reach} reachability mismatches"
    return res


def check_paths(net: Network, paths, targets: np.ndarray, ref_cost: np.ndarray,
                link_keys: np.ndarray, link_w: np.ndarray) -> Dict[str, Any]:
    """Every path must run source -> target over real links and cost ref_cost[target]."""
    s = int(net.idx([net.source])[0])
    bad, missing, extra, checked, reversed_ = 0, 0, 0, 0, 0
    worst = 0.0
    examples = []
    for t, p in zip(targets.tolist(), paths):
        reach = np.isfinite(ref_cost[t])
        if p is None or len(p) == 0:
            if reach:
                missing += 1
                if len(examples) < 3:
                    examples.append(f"no path to {int(net.ids[t])}")
            continue
        if not reach:
            extra += 1
            continue
        p = np.asarray(p, dtype=np.int64)
        checked += 1
        if p[0] != s and p[-1] == s and p[0] == t:
            reversed_ += 1
            p = p[::-1]
        if p[0] != s or p[-1] != t:
            bad += 1
            if len(examples) < 3:
                examples.append(f"path to {int(net.ids[t])} runs {int(net.ids[p[0]])}..{int(net.ids[p[-1]])}")
            continue
        if len(p) == 1:
            cost = 0.0
        else:
            keys = p[:-1] * net.n + p[1:]
            pos = np.searchsorted(link_keys, keys)
            pos = np.minimum(pos, len(link_keys) - 1)
            if np.any(link_keys[pos] != keys):
                bad += 1
                if len(examples) < 3:
                    examples.append(f"path to {int(net.ids[t])} uses a missing link")
                continue
            cost = float(link_w[pos].sum())
        rel = abs(cost - ref_cost[t]) / max(1.0, abs(ref_cost[t]))
        worst = max(worst, rel)
        if rel > 1e-7:  # summation order may differ from the search
            bad += 1
            if len(examples) < 3:
                examples.append(f"path to {int(net.ids[t])} costs {cost} not {ref_cost[t]}")
    ok = bad == 0 and missing == 0 and extra == 0
    res = {"ok": ok, "checked": checked, "bad": bad, "missing": missing, "unexpected": extra,
           "max_rel_diff": worst}
    if reversed_:
        res["reversed"] = reversed_
    if not ok:
        res["why"] = f"{bad} bad, {missing} missing, {extra} unexpected paths; " + "; ".join(examples)
    return res


def summarize(times: List[float], per: int = 1) -> Dict[str, Any]:
    return {"median_s": statistics.median(times) / per, "min_s": min(times) / per,
            "repeats": len(times), "times_s": [t / per for t in times]}


def dict_floor_task(ref: np.ndarray, net: Network, n_tables: int = 1):
    """Fastest pure-Python way found to build the same dict(s) from ready lists."""
    reach = np.isfinite(ref)
    ids_list = net.ids[reach].tolist()
    costs_list = ref[reach].tolist()
    ids_arr, costs_arr = net.ids[reach], ref[reach]
    candidates = {
        "dict(zip(ids_list, costs_list))": lambda: dict(zip(ids_list, costs_list)),
        "{k: v for k, v in zip(ids_list, costs_list)}": lambda: {k: v for k, v in zip(ids_list, costs_list)},
        "dict(zip(ids_arr.tolist(), costs_arr.tolist()))":
            lambda: dict(zip(ids_arr.tolist(), costs_arr.tolist())),
    }
    best_name, best_t = None, None
    trials = {}
    for name, fn in candidates.items():
        _, ts = timed(fn, 5, warmup=True)
        trials[name] = min(ts)
        if best_t is None or min(ts) < best_t:
            best_name, best_t = name, min(ts)
    fn = candidates[best_name]
    if n_tables > 1:
        one = fn

        def fn():
            return [one() for _ in range(n_tables)]
    note = f"{best_name} ({len(ids_list)} entries" + (f" x {n_tables} tables" if n_tables > 1 else "") + ")"
    return Task(fn, note), trials


# --------------------------------------------------------------------------
# one network
# --------------------------------------------------------------------------
def log(msg: str = "") -> None:
    print(msg, flush=True)


def loud(msg: str) -> None:
    bar = "!" * 78
    print(f"\n{bar}\n!!! {msg}\n{bar}\n", flush=True)


def run_network(net: Network, libs: List[Lib], args) -> Dict[str, Any]:
    prepare(net, args)
    out: Dict[str, Any] = {
        "name": net.name, "kind": net.kind, "nodes": net.n, "links": net.m,
        "weight": net.weight_name, "info": net.info, "source": net.source,
        "multi_starts": net.starts.tolist(), "p2p_pairs": net.pairs.tolist(),
        "matrix_zones": len(net.matrix_zones), "batch_starts": len(net.batch_starts),
        "date": _dt.datetime.now(_dt.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "nodeweave": next((lib.version for lib in libs if lib.name == "nodeweave"), None),
        "repeats": args.repeats, "heavy_repeats": args.heavy_repeats,
        "loadavg_start": os.getloadavg(), "loads": {}, "sections": {}, "disagreements": [],
        "skipped": {},
    }
    log(f"\n=== {net.name}: {net.n} nodes, {net.m} links (weight {net.weight_name}; "
        f"{net.info['duplicates_dropped']} duplicate links dropped) ===")

    link_keys = net.u * net.n + net.v
    order = np.argsort(link_keys, kind="stable")
    link_keys, link_w = link_keys[order], net.w[order]

    sections = [s for s in SECTIONS if s in args.sections]
    if net.kind == "grid" or net.n > args.paths_max_nodes:
        if "paths" in sections and net.n > args.paths_max_nodes:
            sections.remove("paths")
            out["skipped"]["paths"] = (f"{net.n} nodes > --paths-max-nodes {args.paths_max_nodes}: "
                                       "all paths from one source hold ~n*sqrt(n) node entries")
    active = [lib for lib in libs if lib.available]
    if net.kind == "grid" and args.no_networkx_on_grid:
        active = [lib for lib in active if lib.name != "networkx"]
        out["skipped"]["networkx"] = "left out on the grid (--no-networkx-on-grid)"

    # reference answers (scipy when present; untimed)
    ref: Dict[str, Any] = {}
    try:
        import scipy.sparse as sp
        from scipy.sparse.csgraph import dijkstra
        A = sp.csr_array((net.w, (net.u, net.v)), shape=(net.n, net.n))
        s = int(net.idx([net.source])[0])
        ref["sssp"] = dijkstra(A, indices=s)
        ref["multi"] = dijkstra(A, indices=net.idx(net.starts), min_only=True)
        ref["paths"] = ref["sssp"]
        ref["p2p"] = np.array([dijkstra(A, indices=int(a))[int(b)]
                               for a, b in net.idx(net.pairs.ravel()).reshape(-1, 2)])
        z = net.idx(net.matrix_zones)
        ref["matrix"] = dijkstra(A, indices=z)[:, z]
        ref["batch"] = dijkstra(A, indices=net.idx(net.batch_starts[:3]))
        ref_from = "scipy (untimed reference run)"
        del A
    except Exception as exc:  # fall back to the first library that answers
        ref_from = f"first answering library (scipy reference failed: {exc})"
    out["reference"] = ref_from

    # -- load --
    for lib in active:
        gc.collect()
        r0 = rss_mb()
        try:
            best, best_parts = None, None
            for _ in range(max(1, args.load_repeats)):
                lib.unload()
                gc.collect()
                t0 = time.perf_counter()
                parts = lib.load(net)
                t = time.perf_counter() - t0
                if best is None or t < best:
                    best, best_parts = t, parts
            r1 = rss_mb()
            out["loads"][lib.name] = {"seconds": best,
                                      "rss_delta_mb": None if r0 is None else round(r1 - r0, 1)}
            if best_parts:
                out["loads"][lib.name]["parts"] = best_parts
            log(f"  load {lib.name:<12} {best * 1e3:10.1f} ms   rss +{(r1 - r0) if r0 else float('nan'):.0f} MiB")
        except Exception as exc:
            out["loads"][lib.name] = {"error": f"{type(exc).__name__}: {exc}"}
            loud(f"{lib.name} failed to load {net.name}: {exc}")
            traceback.print_exc()
            lib.g = None

    nw = next((lib for lib in active if lib.name == "nodeweave" and lib.g is not None), None)

    for section in sections:
        k = {"multi": len(net.starts), "p2p": len(net.pairs), "matrix": len(net.matrix_zones),
             "batch": len(net.batch_starts)}.get(section, 0)
        title = SECTION_TITLES[section].format(k=k)
        sec: Dict[str, Any] = {"title": title, "rows": {}}
        out["sections"][section] = sec
        if section in HEAVY:
            method = {"matrix": "cost_matrix_to_numpy", "batch": "multi_single_source_cost"}[section]
            if nw is None or not hasattr(nw.g, method):
                why = f"nodeweave has no {method}() yet" if nw is not None else "nodeweave not loaded"
                sec["skipped"] = why
                log(f"\n-- {section}: {title}: SKIPPED ({why})")
                continue
        log(f"\n-- {section}: {title}")
        repeats = args.heavy_repeats if section in HEAVY else args.repeats
        per = len(net.pairs) if section == "p2p" else 1
        reference = ref.get(section)

        # collect the rows: (name, task)
        rows: List[Tuple[str, Task]] = []
        for lib in active:
            if lib.g is None:
                sec["rows"][lib.name] = {"na": "load failed"}
                continue
            if section in HEAVY and lib.name == "networkx":
                sec["rows"][lib.name] = {"na": "no many-source call (a Python loop would take minutes)"}
                continue
            try:
                task = getattr(lib, section)(net)
            except NotAvailable as exc:
                sec["rows"][lib.name] = {"na": str(exc)}
                log(f"  {lib.name:<26} n/a: {exc}")
                continue
            rows.append((lib.name, task))
            rows.extend(task.extra_rows.items())
        if section in ("sssp", "batch") and ref.get("sssp") is not None:
            # the floor: a dict (or one per start) of the same size, from ready lists
            n_tables = len(net.batch_starts) if section == "batch" else 1
            ftask, trials = dict_floor_task(ref["sssp"], net, n_tables)
            rows.append(("dict floor", ftask))
            floor_trials = trials
        else:
            floor_trials = None

        # first call of every row: its answer is checked (untimed for light questions)
        times: Dict[str, List[float]] = {name: [] for name, _ in rows}
        failed = set()
        for name, t in rows:
            try:
                gc.collect()
                t0 = time.perf_counter()
                result = t.fn()
                elapsed = time.perf_counter() - t0
            except Exception as exc:
                sec["rows"][name] = {"error": f"{type(exc).__name__}: {exc}"}
                loud(f"{name} failed on {section} ({net.name}): {exc}")
                traceback.print_exc()
                failed.add(name)
                continue
            if section in HEAVY:
                times[name].append(elapsed)  # too slow to spend a call on warming up
            check = None
            try:
                if t.dense is not None:
                    got = t.dense(result)
                    if reference is None:
                        reference = ref[section] = got
                    check = compare(got, reference)
                elif t.paths is not None:
                    rc = ref.get("sssp")
                    if rc is None:
                        raise RuntimeError("no reference costs for path check")
                    rng = np.random.default_rng(args.seed + 1)
                    targets = (np.arange(net.n) if net.n <= args.path_check
                               else np.sort(rng.choice(net.n, size=args.path_check, replace=False)))
                    check = check_paths(net, t.paths(result, targets), targets, rc, link_keys, link_w)
            except Exception as exc:
                check = {"ok": False, "why": f"check raised {type(exc).__name__}: {exc}"}
            del result
            sec["rows"][name] = {"note": t.note}
            if check is not None:
                sec["rows"][name]["check"] = check
                if not check["ok"]:
                    out["disagreements"].append({"section": section, "library": name, **check})
                    loud(f"COST DISAGREEMENT on {net.name} / {section}: {name}: {check.get('why')}")

        # timed rounds: every row once per round, so that any outside load
        # spreads over all libraries instead of hitting one of them
        live = [(name, t) for name, t in rows if name not in failed]
        for _ in range(repeats - (1 if section in HEAVY else 0)):
            for name, t in live:
                gc.collect()
                t0 = time.perf_counter()
                out_ = t.fn()
                t1 = time.perf_counter()
                del out_
                times[name].append(t1 - t0)
        gc.collect()
        for name, t in live:
            row = sec["rows"][name]
            row.update(summarize(times[name], per))
            if name == "dict floor" and floor_trials:
                row["candidates_min_s"] = floor_trials
            check = row.get("check")
            status = "" if check is None else ("ok" if check["ok"] else "MISMATCH")
            log(f"  {name:<26} median {row['median_s'] * 1e3:10.3f} ms   "
                f"min {row['min_s'] * 1e3:10.3f} ms   {status:<8} {t.note}")
    for lib in active:
        lib.unload()
    gc.collect()
    out["loadavg_end"] = os.getloadavg()
    return out
