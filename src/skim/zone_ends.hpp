#pragma once
// The zone-end rule of every skim and load: how a row's search from one start reaches its end
// columns. A centroid start leaves through its own stored out-links. A centroid end is read
// over its stored in-links, the least sum of predecessor cost and link weight, or over a
// direct link kept only at the start, which the search itself followed; among equal sums the
// predecessor that leaves the frontier first wins: the start, then the least (cost, index). A
// sum of +inf does not count. No route passes through another centroid. The cost matrix, the
// path list, pair costs, field skims and demand loading all read their ends here.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/ids.hpp"
#include "engine/snapshot.hpp"
#include "engine/workspace.hpp"
#include "graph/cgraph.hpp"

namespace nodeweave {

// A route never passes through a centroid, so an in-link of a centroid end counts only from
// the search's own start or from a node that is not a centroid.
inline bool enters_centroid_end(const Topology& g, NodeIndex tail, NodeIndex source) {
    return tail == source || !g.centroid[tail];
}

// The last step of the route to a centroid end: from settled node `pred` (the route follows
// the search tree to it) over the in-link `in_arc`, or, with in_arc invalid_index, the end
// itself reached in the search over a direct link of the start (pred is the start).
struct CentroidEntry {
    double cost = unreachable;  // unreachable: no route
    NodeIndex pred = invalid_index;
    ArcIndex in_arc = invalid_index;
};

// Calls f(pred, in_arc, cost) for every way into centroid `end` from `source` with a cost below
// +inf: first the end itself reached over a direct link of the start (pred the start, in_arc
// invalid_index) when `direct` (its cost) is below +inf, then each stored in-link whose tail may
// enter it; cost_of(p) is the least cost of node p (unreachable where not reached).
template <class CostOf, class F>
void for_each_centroid_entry(const Topology& g, const Weights& w, NodeIndex end, NodeIndex source, double direct,
                             CostOf cost_of, F f) {
    if (direct != unreachable) f(source, invalid_index, direct);
    for (ArcIndex a = g.centroid_first_in[end]; a < g.centroid_first_in[end + 1]; ++a) {
        const NodeIndex p = g.centroid_tail[a];
        if (!enters_centroid_end(g, p, source)) continue;
        const double pc = cost_of(p);
        if (pc == unreachable) continue;
        const double sum = pc + w.centroid_in[a];
        if (sum != unreachable) f(p, a, sum);
    }
}

// The entry into centroid `end` that the route takes: the least sum; among equal sums the
// direct link, then the predecessor that leaves the frontier first (the start, then the least
// (cost, index)). Costs as for for_each_centroid_entry.
template <class CostOf>
CentroidEntry centroid_entry(const Topology& g, const Weights& w, NodeIndex end, NodeIndex source, double direct,
                             CostOf cost_of) {
    CentroidEntry best;
    for_each_centroid_entry(g, w, end, source, direct, cost_of, [&](NodeIndex p, ArcIndex a, double sum) {
        if (a != invalid_index && best.cost != unreachable) {
            const bool lower = sum < best.cost;
            // Whether p leaves the frontier before the best so far (the start leaves first).
            const bool first = best.pred != source &&
                               (p == source || cost_of(p) < cost_of(best.pred) ||
                                (cost_of(p) == cost_of(best.pred) && p < best.pred));
            if (!(lower || (sum == best.cost && p != best.pred && first))) return;
        }
        best.cost = sum;
        best.pred = p;
        best.in_arc = a;
    });
    return best;
}

// The same after a search from `source` on `ws`: the direct link is the end reached in the
// search itself (only a centroid start's own links lead into a centroid).
CentroidEntry centroid_entry(const Snapshot& snapshot, const Workspace& ws, NodeIndex end, NodeIndex source);

// Calls f(pred, in_arc, cost) for every way into `end` after a search on `ws`, as above. Needs
// only the costs of the search, not its predecessors.
template <class F>
void for_each_centroid_entry(const Snapshot& snapshot, const Workspace& ws, NodeIndex end, NodeIndex source,
                             F f) {
    const auto cost_of = [&ws](NodeIndex v) { return ws.is_reached(v) ? ws.cost(v) : unreachable; };
    for_each_centroid_entry(snapshot.topo(), snapshot.w(), end, source, cost_of(end), cost_of, f);
}

// Least cost of centroid `end` after a search from `source` on `ws`, or unreachable. Works
// after a cost-only search too.
inline double centroid_end_cost(const Snapshot& snapshot, const Workspace& ws, NodeIndex end,
                                NodeIndex source) {
    double best = unreachable;
    for_each_centroid_entry(snapshot, ws, end, source, [&](NodeIndex, ArcIndex, double cost) {
        if (cost < best) best = cost;
    });
    return best;
}

// The end columns of a skim and the nodes a row's search must settle before its cells are
// known.
struct SkimEnds {
    std::vector<NodeId> ids;
    std::vector<NodeIndex> node;           // registered end, or invalid_index
    std::vector<std::uint8_t> centroid;    // 1: reached over its in-links
    std::vector<std::uint8_t> needed;      // per dense node
    std::size_t needed_count = 0;

    SkimEnds(const Topology& topology, const std::vector<NodeId>& ends);
    std::size_t size() const { return ids.size(); }
};

// The search of one skim row from `start` on `ws`. Returns the start's dense index, or
// invalid_index for an unregistered start (it reaches only itself and nothing is searched).
NodeIndex search_skim_row(const Snapshot& snapshot, const SkimEnds& ends, NodeId start,
                          double cut_off, Workspace& ws);

// How the route of a row reaches end column j after search_skim_row.
struct RouteEnd {
    bool found = false;  // false: the matrix cell is -1.0
    // The matrix cell when found: 0.0 where the start id equals the end id, else the route's
    // cost (+inf for a route over a link of infinite weight to an end that is not a centroid).
    double cost = unreachable;
    // The route follows the search tree from the start to `last`, then the centroid in-link
    // `in_arc` to the end; in_arc is invalid_index when `last` is the end itself. Both are
    // invalid_index for a route of no link (start == end) and for no route.
    NodeIndex last = invalid_index;
    ArcIndex in_arc = invalid_index;

    bool has_links() const { return last != invalid_index; }
};
RouteEnd route_end(const Snapshot& snapshot, const Workspace& ws, const SkimEnds& ends,
                   std::size_t j, NodeId start, NodeIndex source);

// The arc by which the search tree entered reached node `v` (not the start): a position in
// the main arc arrays, or in the centroid out-link arrays when it leaves the centroid start.
struct TreeArc {
    ArcIndex arc;
    bool centroid_out;
};
TreeArc tree_arc(const Topology& topology, const Workspace& ws, NodeIndex v, NodeIndex source);

}  // namespace nodeweave
