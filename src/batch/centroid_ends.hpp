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

CentroidEntry centroid_entry(const Snapshot& snapshot, const Workspace& ws, NodeIndex end, NodeIndex source);

// Calls f(pred, in_arc, cost) for every way into centroid `end` after a search from `source`
// with a cost below +inf: first the end itself reached over a direct link of the start (pred
// the start, in_arc invalid_index), then each stored in-link whose tail may enter it and was
// reached. Needs only the costs of the search, not its predecessors.
template <class F>
void for_each_centroid_entry(const Snapshot& snapshot, const Workspace& ws, NodeIndex end, NodeIndex source,
                             F f) {
    const Topology& g = snapshot.topo();
    const Weights& w = snapshot.w();
    if (ws.is_reached(end) && ws.cost(end) != unreachable) f(source, invalid_index, ws.cost(end));
    for (ArcIndex a = g.centroid_first_in[end]; a < g.centroid_first_in[end + 1]; ++a) {
        const NodeIndex p = g.centroid_tail[a];
        if (!enters_centroid_end(g, p, source) || !ws.is_reached(p)) continue;
        const double sum = ws.cost(p) + w.centroid_in[a];
        if (sum != unreachable) f(p, a, sum);
    }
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
