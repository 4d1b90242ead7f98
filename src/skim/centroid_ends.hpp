#pragma once
// How a skim cell reads a centroid end after a search from one start: over the end's stored
// in-links, the least sum of predecessor cost and link weight, or over a direct link kept only
// at the start, which the search itself followed. Among equal sums the predecessor that leaves
// the frontier first wins: the start, then the least (cost, index). A sum of +inf does not
// count. The cost matrix, the path list, pair costs, field skims and demand loading all read
// centroid ends here.
#include "engine/ids.hpp"
#include "engine/snapshot.hpp"
#include "engine/workspace.hpp"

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

}  // namespace nodeweave
