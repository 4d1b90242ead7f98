#include "skim/single_source.hpp"

#include <algorithm>
#include <cassert>
#include <vector>

#include "engine/cancel.hpp"
#include "hierarchy/query.hpp"
#include "skim/cut_off.hpp"

namespace nodeweave {

namespace {

// Upward-search labels on a plain array of costs by rank (+inf: not reached yet).
struct ArrayLabels {
    double* cost_by_rank;
    double cost(NodeIndex r) const { return cost_by_rank[r]; }
    bool lower(NodeIndex r, double c, ArcIndex, NodeIndex) {
        if (!(c < cost_by_rank[r])) return false;
        cost_by_rank[r] = c;
        return true;
    }
};

// What the cut-off leaves of the least costs `cost` (by node): a node above it keeps the least
// sum over its links from nodes within it (the start is within it when 0.0 is).
void apply_cut_off(const Snapshot& snapshot, NodeIndex source, double cut_off, double* cost) {
    const Topology& g = snapshot.topo();
    const std::vector<double>& weight = snapshot.w().arc;
    const std::size_t n = g.node_count();
    std::vector<double> left(n, unreachable);
    CancelPoint cancel(1u << 14);
    for (NodeIndex u = 0; u < n; ++u) {
        cancel.step();
        if (!(cost[u] <= cut_off)) continue;
        left[u] = cost[u];
        for (ArcIndex a = g.first_out[u]; a < g.first_out[u + 1]; ++a) {
            const NodeIndex v = g.head[a];
            if (cost[v] <= cut_off) continue;
            left[v] = std::min(left[v], cost[u] + weight[a]);
        }
    }
    left[source] = 0.0;
    std::copy(left.begin(), left.end(), cost);
}

}  // namespace

void hierarchy_single_source_costs(const Snapshot& snapshot, const ContractionHierarchy& ch, NodeId start,
                                   double cut_off, Workspace& ws, double* out) {
    const Topology& g = snapshot.topo();
    const std::size_t n = g.node_count();
    assert(ch.node_count() == n);
    cancel_point();
    std::fill(out, out + n, unreachable);
    const NodeIndex source = g.index_of(start);
    if (source == invalid_index) return;
    out[source] = 0.0;
    if (g.centroid[source]) return;  // its stored out-links are for the skims only

    std::vector<double> by_rank(n, unreachable);
    ArrayLabels labels{by_rank.data()};
    ws.prepare(n);
    ws.reset();
    RankFrontier queue(ws.heap);
    by_rank[ch.rank[source]] = 0.0;
    queue.push(0.0, ch.rank[source]);
    upward_search(ch, queue, labels);
    cancel_point();
    downward_pass(downward_arcs(ch), by_rank.data());
    cancel_point();
    for (NodeIndex v = 0; v < n; ++v) out[v] = by_rank[ch.rank[v]];
    if (limits(cut_off)) apply_cut_off(snapshot, source, cut_off, out);
}

}  // namespace nodeweave
