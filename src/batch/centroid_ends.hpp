#pragma once
// How a skim cell reads a centroid end after a search from one start: over the end's stored
// in-links, the least sum of predecessor cost and link weight.
#include "engine/snapshot.hpp"
#include "engine/workspace.hpp"

namespace nodeweave {

// A route never passes through a centroid, so an in-link of a centroid end counts only from
// the search's own start or from a node that is not a centroid.
inline bool enters_centroid_end(const Topology& g, NodeIndex tail, NodeIndex source) {
    return tail == source || !g.centroid[tail];
}

// Least cost of centroid `end` after a search from `source` on `ws`, or unreachable.
double centroid_end_cost(const Snapshot& snapshot, const Workspace& ws, NodeIndex end, NodeIndex source);

}  // namespace nodeweave
