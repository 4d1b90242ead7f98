// Batch runner on several threads over a real network: every batch result, every matrix row
// and the path list must equal the one computed on one thread. Built with the sanitizers in CI.
// Usage: batch_threads NETWORK.tntp [threads=4]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "batch/batch_queries.hpp"
#include "check.hpp"
#include "graph_algorithms.hpp"
#include "io/tntp_reader.hpp"
#include "skim/cost_matrix.hpp"
#include "skim/path_list.hpp"

using namespace nodeweave;
using namespace nodeweave::testing;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s NETWORK.tntp [threads]\n", argv[0]);
        return 2;
    }
    const unsigned threads = argc > 2 ? unsigned(std::atoi(argv[2])) : 4;
    GraphAlgorithms g;
    const TntpInfo info = load_tntp(argv[1], "free_flow_time", g);
    if (!info.ok) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    const std::vector<NodeId> zones = mark_zones(info, g);

    // Taken after mark_zones, because the centroid marks must already be in the store when the
    // snapshot is built. All later calls share this one snapshot, so thread count and call form
    // are what varies between results.
    const Snapshot snap = g.snapshot("free_flow_time");
    std::vector<Query> items;
    for (std::size_t i = 0; i < zones.size(); ++i) {
        Query q;
        // The strides mix the cases. Item 0 names zones[0] as both starts and as target, so a
        // repeated start and a target equal to a start are covered. Item 15 has both the cut-off
        // of 30.0 and a target, while item 1 has neither.
        q.starts = {zones[i], zones[(i * 7) % zones.size()]};
        q.cut_off = i % 3 == 0 ? 30.0 : unreachable;
        if (i % 5 == 0) q.target = zones[(i * 3) % zones.size()];
        items.push_back(q);
    }

    const auto costs_1 = batch_costs(snap, items, 1);
    const auto costs_n = batch_costs(snap, items, threads);
    // Sizes are compared first because the loop indexes both results by the same i; `same` in its
    // condition then ends it at the first difference. Costs are compared exactly, without a
    // tolerance.
    bool same = costs_1.size() == costs_n.size();
    for (std::size_t i = 0; same && i < costs_1.size(); ++i)
        same = costs_1[i].ids == costs_n[i].ids && costs_1[i].costs == costs_n[i].costs;
    check(same, "cost batch differs between 1 and N threads");

    const auto paths_1 = batch_paths(snap, items, 1);
    const auto paths_n = batch_paths(snap, items, threads);
    check(paths_1 == paths_n, "path batch differs between 1 and N threads");

    const auto all_1 = batch_all(snap, items, 1);
    const auto all_n = batch_all(snap, items, threads);
    // Both sizes must match the items before any indexing. The paths are also held against
    // paths_1, which ties the combined batch to the separate path batch and not just to itself.
    same = all_1.size() == items.size() && all_n.size() == items.size();
    for (std::size_t i = 0; same && i < items.size(); ++i)
        same = all_1[i].costs == all_n[i].costs && all_1[i].paths == all_n[i].paths &&
               all_n[i].paths == paths_1[i];
    check(same, "cost-and-path batch differs between 1 and N threads or from the path batch");

    // The path list on N threads: for an end that is not a zone, the path of one path batch
    // per start with no stop node; for a zone end, a route whose summed weight is the matrix
    // cell, entering the zone last.
    std::vector<NodeId> list_starts, list_ends;
    // Using the node count as the highest id presumes that ids run from 1 without gaps.
    const NodeId last_id = NodeId(g.node_count());
    // Starts are at or above first_thru_node, at most 40 of them. Ends begin at 1 and take every
    // third id, so they can fall on both sides of first_thru_node and reach both branches below.
    for (NodeId v = info.first_thru_node; v <= last_id && list_starts.size() < 40; v += 11) list_starts.push_back(v);
    for (NodeId v = 1; v <= last_id; v += 3) list_ends.push_back(v);
    std::vector<Query> lone;
    for (const NodeId s : list_starts) {
        Query q;
        q.starts = {s};
        lone.push_back(q);
    }
    const auto lone_paths = batch_paths(snap, lone, 1);
    const auto listed = path_list(snap, list_starts, list_ends, unreachable, threads);
    std::vector<double> list_costs(listed.size());
    // Row k, column j of this matrix is cell k * list_ends.size() + j, the same layout as
    // `listed`, so one index serves both.
    cost_matrix(snap, list_starts, list_ends, unreachable, 1, list_costs.data());
    const Weights& w = snap.w();
    const Topology& topo = snap.topo();
    // Looks among the main arcs leaving u first, then among the links kept apart for a centroid v.
    // The result -1.0 means no such link, which the step >= 0.0 test below turns into a failure.
    auto link_weight = [&](NodeId u, NodeId v) {
        const NodeIndex a = topo.index_of(u), b = topo.index_of(v);
        for (ArcIndex x = topo.first_out[a]; x < topo.first_out[a + 1]; ++x)
            if (topo.head[x] == b) return w.arc[x];
        for (ArcIndex x = topo.centroid_first_in[b]; x < topo.centroid_first_in[b + 1]; ++x)
            if (topo.centroid_tail[x] == a) return w.centroid_in[x];
        return -1.0;
    };
    same = listed.size() == list_starts.size() * list_ends.size();
    bool zone_routes_ok = true;
    for (std::size_t k = 0; same && k < list_starts.size(); ++k)
        for (std::size_t j = 0; same && j < list_ends.size(); ++j) {
            const std::vector<NodeId>& route = listed[k * list_ends.size() + j];
            if (list_ends[j] >= info.first_thru_node) {
                const auto it = lone_paths[k].find(list_ends[j]);
                // An end missing from the path map must appear in the list as an empty route, not
                // be left out, or the k, j indexing would shift.
                same = route == (it == lone_paths[k].end() ? std::vector<NodeId>{} : it->second);
                continue;
            }
            const double cell = list_costs[k * list_ends.size() + j];
            if (route.empty()) {
                // An empty route is right only where the matrix also says unreachable, which is
                // -1.0.
                zone_routes_ok = zone_routes_ok && cell == -1.0;
                continue;
            }
            double total = 0.0;
            for (std::size_t i = 1; i < route.size(); ++i) {
                const double step = link_weight(route[i - 1], route[i]);
                // The last node is exempt from the thru node test because it is the zone itself.
                // With first_thru_node 25, the route 30, 41, 5 passes, but 30, 7, 5 fails at 7.
                zone_routes_ok = zone_routes_ok && step >= 0.0 &&
                                 (i + 1 == route.size() || route[i] >= info.first_thru_node);
                // Weights are added from the start onwards because the sum is compared exactly
                // with the cell, and floating-point sums can depend on the order of addition.
                total = step + total;
            }
            zone_routes_ok = zone_routes_ok && total == cell && route.back() == list_ends[j];
        }
    check(same, "path list differs from the path batch");
    check(zone_routes_ok, "a zone route of the path list does not give its matrix cell");

    std::vector<double> m1(zones.size() * zones.size()), mn(m1.size());
    cost_matrix(snap, zones, zones, unreachable, 1, m1.data());
    cost_matrix(snap, zones, zones, unreachable, threads, mn.data());
    check(m1 == mn, "cost matrix differs between 1 and N threads");

    // Each matrix row equals the row computed for that start alone.
    for (std::size_t k = 0; k < zones.size(); k += 17) {
        std::vector<double> row(zones.size());
        cost_matrix(snap, {zones[k]}, zones, unreachable, 1, row.data());
        check(std::equal(row.begin(), row.end(), m1.begin() + k * zones.size()), "row differs from a lone start");
    }
    std::printf("%zu items, %zu zones, %u threads: %s\n", items.size(), zones.size(), threads,
                failures ? "FAILED" : "ok");
    // Status 1 means a check failed; status 2 is kept for a missing argument or an unreadable
    // network.
    return failures ? 1 : 0;
}
