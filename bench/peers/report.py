"""The results as text tables, as the Markdown section of bench/README.md and as a chart."""
import os
import platform
import re
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

import numpy as np

from bench.peers.adapters import PEERS
from bench.peers.runner import REL_TOL, SECTIONS, log

BENCH = Path(__file__).resolve().parents[1]
CHART_PNG = str(BENCH / "peers.png")
README_MD = str(BENCH / "README.md")
BEGIN_MARK = "<!-- peers:begin -->"
END_MARK = "<!-- peers:end -->"
LIB_ORDER = ["nodeweave", "nodeweave (2 threads)", "scipy", "igraph", "networkit",
             "rustworkx", "edsger", "networkx", "dict floor"]


def fmt_s(s: Optional[float]) -> str:
    if s is None:
        return "-"
    if s >= 1:
        return f"{s:.2f} s"
    if s >= 1e-3:
        return f"{s * 1e3:.1f} ms" if s >= 0.01 else f"{s * 1e3:.2f} ms"
    return f"{s * 1e6:.0f} µs"


def row_order(names) -> List[str]:
    known = [n for n in LIB_ORDER if n in names]
    rest = sorted(n for n in names if n not in LIB_ORDER)
    # extra nodeweave rows right after nodeweave
    nw_extra = [n for n in rest if n.startswith("nodeweave")]
    rest = [n for n in rest if not n.startswith("nodeweave")]
    if nw_extra and "nodeweave" in known:
        i = known.index("nodeweave") + 1
        known[i:i] = nw_extra
    else:
        known = nw_extra + known
    return known + rest


def network_table(netres: Dict[str, Any], peers: Dict[str, Any]) -> Tuple[List[str], List[List[str]], List[str]]:
    secs = [s for s in SECTIONS if s in netres["sections"]]
    header = ["library", "load"] + [netres["sections"][s]["title"] for s in secs]
    names = set(netres["loads"]) | {r for s in secs for r in netres["sections"][s].get("rows", {})}
    names |= {p for p, info in peers.items() if not info.get("available")}
    rows, notes = [], []
    for name in row_order(names):
        base = name.split(" ")[0]
        pinfo = peers.get(base, {})
        if pinfo and not pinfo.get("available", True):
            rows.append([name, "not available"] + ["—"] * len(secs))
            notes.append(f"{name}: not available ({pinfo.get('error')})")
            continue
        load = netres["loads"].get(name, {})
        cells = [name, fmt_s(load.get("seconds")) if "seconds" in load else ("error" if load.get("error") else "")]
        if load.get("parts", {}).get("add_edges_s") is not None:
            cells[1] += f" (add_edges {fmt_s(load['parts']['add_edges_s'])})"
        elif load.get("parts", {}).get("add_edges_from_numpy_s") is not None:
            cells[1] += " (from arrays)"
        for s in secs:
            sec = netres["sections"][s]
            if "skipped" in sec:
                cells.append("skipped")
                continue
            r = sec["rows"].get(name)
            if r is None:
                cells.append("")
                continue
            if "na" in r:
                cells.append("n/a")
                continue
            if "error" in r:
                cells.append("error")
                notes.append(f"{name} / {s}: {r['error']}")
                continue
            nwr = sec["rows"].get("nodeweave", {})
            cell = fmt_s(r["median_s"])
            if name != "nodeweave" and "median_s" in nwr and nwr["median_s"] > 0:
                cell += f" (×{r['median_s'] / nwr['median_s']:.2g})"
            if r.get("check") and not r["check"]["ok"]:
                cell += " **MISMATCH**"
            cells.append(cell)
        rows.append(cells)
    return header, rows, notes


def print_tables(results: Dict[str, Any]) -> None:
    for netres in results["networks"]:
        header, rows, notes = network_table(netres, results["peers"])
        widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
        log(f"\n{netres['name']} ({netres['nodes']} nodes, {netres['links']} links), "
            "median of repeats, (×N) = time / nodeweave time")
        log("  ".join(h.ljust(w) for h, w in zip(header, widths)))
        log("  ".join("-" * w for w in widths))
        for r in rows:
            log("  ".join(str(c).ljust(w) for c, w in zip(r, widths)))
        for s, why in netres.get("skipped", {}).items():
            log(f"  skipped {s}: {why}")
        for d in netres["disagreements"]:
            log(f"  !!! DISAGREEMENT {d['section']} {d['library']}: {d.get('why')}")


def markdown(results: Dict[str, Any]) -> str:
    m = results["machine"]
    lines = []
    lines.append(f"Measured on {m['cores']} cores ({m['cpu']}), "
                 f"Python {m['python']}, numpy {m['numpy']}; "
                 "cells are medians; (×N) = time ÷ nodeweave's time, above 1 means slower than nodeweave.")
    lines.append("")
    vers = []
    for name in ["nodeweave"] + PEERS:
        p = results["peers"].get(name, {})
        if p.get("available"):
            vers.append(f"{name} {p.get('version')}")
        elif p:
            vers.append(f"{name}: **not available** (`{p.get('error')}`)")
    lines.append("Versions: " + ", ".join(vers) + ".")
    for netres in results["networks"]:
        header, rows, notes = network_table(netres, results["peers"])
        lines.append("")
        info = netres["info"]
        lines.append(f"### {netres['name']}: {netres['nodes']} nodes, {netres['links']} links")
        lines.append("")
        desc = (f"{info['file']}; weight `{netres['weight']}`; "
                + (f"nodeweave {netres['nodeweave']}; " if netres.get("nodeweave") else "")
                + f"{info['duplicates_dropped']} duplicate links dropped (first kept); source node {netres['source']}; "
                f"{netres.get('date', results['date'])}, "
                f"{netres.get('repeats', results['args']['repeats'])} timed rounds "
                f"({netres.get('heavy_repeats', results['args']['heavy_repeats'])} for matrix and batch); "
                f"every time and note is in `results/peers.json`.")
        la0, la1 = netres.get("loadavg_start"), netres.get("loadavg_end")
        if la0 and la1:
            desc += f" Load average (1 min) {la0[0]:.2f} before, {la1[0]:.2f} after"
            desc += (": other work ran on the machine meanwhile, so medians are noisy; compare minimums too."
                     if max(la0[0], la1[0]) > 1.0 else ".")
        lines.append(desc)
        lines.append("")
        lines.append("| " + " | ".join(header) + " |")
        lines.append("|" + "|".join(["---"] + ["---:"] * (len(header) - 1)) + "|")
        for r in rows:
            lines.append("| " + " | ".join(r) + " |")
        lines.append("")
        secs = [s for s in SECTIONS if s in netres["sections"] and "skipped" not in netres["sections"][s]]
        lines.append("<details><summary>minimum times</summary>")
        lines.append("")
        lines.append("| library | " + " | ".join(netres["sections"][s]["title"] for s in secs) + " |")
        lines.append("|" + "|".join(["---"] + ["---:"] * len(secs)) + "|")
        names = row_order({r for s in secs for r in netres["sections"][s]["rows"]})
        for name in names:
            cells = []
            for s in secs:
                r = netres["sections"][s]["rows"].get(name, {})
                cells.append(fmt_s(r["min_s"]) if "min_s" in r else ("n/a" if "na" in r else ""))
            lines.append(f"| {name} | " + " | ".join(cells) + " |")
        lines.append("")
        lines.append("</details>")
        lines.append("")
        bsec = netres["sections"].get("batch", {})
        if bsec.get("rows"):
            k = netres["batch_starts"]
            tp = [f"{n} {k / r['median_s']:,.{0 if k / r['median_s'] >= 100 else 1}f}" for n, r in
                  ((n, bsec["rows"][n]) for n in row_order(bsec["rows"])) if "median_s" in r]
            lines.append(f"- batch throughput (starts per second, {k} starts): " + ", ".join(tp) + ".")
        nwl = netres["loads"].get("nodeweave", {}).get("parts")
        if nwl and "add_edges_s" in nwl:
            lines.append(f"- nodeweave load = building the list of `(u, v, {{weight: x}})` tuples "
                         f"({fmt_s(nwl['build_tuple_list_s'])}) + `add_edges` ({fmt_s(nwl['add_edges_s'])}).")
        elif nwl:
            lines.append("- nodeweave load = `add_edges_from_numpy` from the id and weight arrays.")
        for s in SECTIONS:
            sec = netres["sections"].get(s)
            if sec and "skipped" in sec:
                lines.append(f"- {s}: skipped, {sec['skipped']}.")
        for s, why in netres.get("skipped", {}).items():
            lines.append(f"- {s}: {why}.")
        if netres["disagreements"]:
            for d in netres["disagreements"]:
                lines.append(f"- **COST DISAGREEMENT** in {d['section']}: {d['library']}: {d.get('why')}")
        else:
            lines.append(f"- All answers agree (costs within {REL_TOL:g} relative; paths checked link by link).")
        for note in dict.fromkeys(notes):
            lines.append(f"- {note}")
    lines.append("")
    lines.append("What each library returns (its natural result; one time covers the call and building that result):")
    lines.append("")
    seen = {}
    for netres in results["networks"]:
        for s in SECTIONS:
            sec = netres["sections"].get(s, {})
            for name, r in sec.get("rows", {}).items():
                note = r.get("note") or r.get("na")
                if note and (s, name) not in seen:
                    note = note.replace(str(len(netres["multi_starts"])) + " searches", "k searches")
                    seen[(s, name)] = re.sub(r" \(\d+ entries[^)]*\)", "", note)
    for s in SECTIONS:
        items = [(n, seen[(s, n)]) for n in row_order([n for (ss, n) in seen if ss == s])]
        if items:
            lines.append(f"- **{s}**: " + "; ".join(f"{n}: {note}" for n, note in items) + ".")
    return "\n".join(lines) + "\n"


README_INTRO = """## Against other libraries

`bench/peers/` loads one network into nodeweave and into each peer library
(scipy.sparse.csgraph, python-igraph, networkit, rustworkx, edsger, networkx),
times each load on its own, then times the same least-cost questions side by
side in one process and checks that all libraries return the same costs
(paths are checked link by link against the least costs).

- Same graph everywhere: duplicate `(init, term)` links are dropped before
  loading, keeping the first one as nodeweave does; TNTP ids are mapped to
  0-based indices for the array libraries. Centroids are not set, since no
  peer can keep routes from passing through zones.
- Each library answers in its natural form: nodeweave and networkx build
  Python dicts, the others arrays or lists. Where nodeweave has an array
  call (`single_source_cost_to_numpy`, `pair_costs_to_numpy`), that is its
  main row and the dict call a row of its own (tables made since those calls
  exist). `dict floor` is the time Python
  alone needs to build a dict of the same size from ready lists (the fastest
  of a few pure-Python ways, named in the notes), so no dict-returning call
  can go below it.
- Peers without a multi-source search run one search per start and take the
  element-wise minimum; scipy has no early stop, so its point-to-point time
  is a full search.
- Timing: one untimed call per library (its answer is the one checked; for
  matrix and batch that first call is timed too), then rounds in which every
  library runs once, so outside load spreads evenly over all of them.
  Medians are shown; minimums are in the fold-out tables and the JSON file.

```
pip install scipy python-igraph networkx rustworkx networkit edsger matplotlib psutil
PYTHONPATH=build/dev python -m bench.peers -n chicago sydney --readme
PYTHONPATH=build/dev python -m bench.peers -n grid --no-networkx-on-grid --merge --readme
```

![times relative to nodeweave](peers.png)

"""


def write_readme(results: Dict[str, Any], path: str = README_MD) -> None:
    body = BEGIN_MARK + "\n" + markdown(results) + END_MARK
    if os.path.exists(path):
        text = open(path, encoding="utf-8").read()
    else:
        text = "# Benchmarks\n\n"
    if BEGIN_MARK in text and END_MARK in text:
        head, rest = text.split(BEGIN_MARK, 1)
        _, tail = rest.split(END_MARK, 1)
        heading = README_INTRO.splitlines()[0]
        if heading not in head:
            # markers placed by hand: put the heading and intro right above them
            head = head.rstrip("\n") + "\n\n" + README_INTRO
        text = head + body + tail
    else:
        if not text.endswith("\n"):
            text += "\n"
        text += "\n" + README_INTRO + body + "\n"
    with open(path, "w", encoding="utf-8") as fh:
        fh.write(text)
    log(f"wrote {os.path.relpath(path)}")


def write_chart(results: Dict[str, Any], path: str = CHART_PNG) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    nets = [n for n in results["networks"]
            if any("nodeweave" in s.get("rows", {}) and "median_s" in s["rows"]["nodeweave"]
                   for s in n["sections"].values())]
    if not nets:
        log("chart: nothing to draw (nodeweave has no timings yet)")
        return
    fig, axes = plt.subplots(len(nets), 1, figsize=(12, 3.9 * len(nets)), squeeze=False)
    all_libs = row_order({r for n in nets for s in n["sections"].values() for r in s.get("rows", {})})
    all_libs = [l for l in all_libs if l != "nodeweave"]
    # nodeweave's other rows in shades of grey, each peer in a colour of its own
    own = [l for l in all_libs if l.startswith("nodeweave")]
    peers = [l for l in all_libs if not l.startswith("nodeweave")]
    color_of = {l: plt.get_cmap("Greys")(0.3 + 0.6 * k / max(1, len(own) - 1)) for k, l in enumerate(own)}
    color_of.update({l: plt.get_cmap("tab10")(k % 10) for k, l in enumerate(peers)})
    for ax, netres in zip(axes[:, 0], nets):
        secs = [s for s in SECTIONS if s in netres["sections"]
                and "median_s" in netres["sections"][s].get("rows", {}).get("nodeweave", {})]
        width = 0.8 / max(1, len(all_libs))
        for j, lib in enumerate(all_libs):
            xs, ys = [], []
            for i, s in enumerate(secs):
                rows = netres["sections"][s]["rows"]
                r = rows.get(lib)
                if r and "median_s" in r:
                    xs.append(i - 0.4 + (j + 0.5) * width)
                    ys.append(r["median_s"] / rows["nodeweave"]["median_s"])
            if xs:
                ax.bar(xs, ys, width=width, label=lib, color=color_of[lib])
                for x, y in zip(xs, ys):
                    ax.text(x, y, f"{y:.2g}", ha="center", va="bottom", fontsize=6, rotation=90)
        ax.axhline(1.0, color="black", lw=1)
        ax.set_yscale("log")
        ax.set_xticks(range(len(secs)))
        ax.set_xticklabels([netres["sections"][s]["title"].replace(" (", "\n(")
                            + "\nnodeweave: " + fmt_s(netres["sections"][s]["rows"]["nodeweave"]["median_s"])
                            for s in secs], fontsize=8)
        ax.set_ylabel("time / nodeweave (log)")
        ax.set_title(f"{netres['name']} ({netres['nodes']} nodes, {netres['links']} links): "
                     "above 1 = slower than nodeweave", fontsize=10)
        ax.grid(axis="y", which="both", alpha=0.3)
    handles, labels = axes[0, 0].get_legend_handles_labels()
    seen = dict(zip(labels, handles))
    for ax in axes[1:, 0]:
        h, l = ax.get_legend_handles_labels()
        for a, b in zip(l, h):
            seen.setdefault(a, b)
    fig.legend(list(seen.values()), list(seen.keys()), loc="center right", fontsize=8,
               title="time / nodeweave", title_fontsize=8)
    fig.tight_layout(rect=(0, 0, 0.84, 1))
    fig.savefig(path, dpi=110)
    plt.close(fig)
    log(f"wrote {os.path.relpath(path)}")


def machine_info() -> Dict[str, Any]:
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as fh:
            for line in fh:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return {"cores": os.cpu_count(), "cpu": cpu, "python": platform.python_version(),
            "numpy": np.__version__, "platform": platform.platform()}

