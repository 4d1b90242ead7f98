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

// Least cost of centroid `end` after a search from `source` on `ws`, or unreachable.
inline double centroid_end_cost(const Snapshot& snapshot, const Workspace& ws, NodeIndex end,
                                NodeIndex source) {
    return centroid_entry(snapshot, ws, end, source).cost;
}

}  // namespace nodeweave
