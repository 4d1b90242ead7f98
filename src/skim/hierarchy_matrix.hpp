#pragma once
// The start-by-end cost matrix of cost_matrix() without a cut-off, computed with a
// contraction hierarchy of the snapshot's main arcs and weights.
#include <vector>

#include "hierarchy/contraction_hierarchy.hpp"
#include "engine/ids.hpp"
#include "engine/snapshot.hpp"

namespace nodeweave {

// Same cells as cost_matrix(snapshot, starts, ends, unreachable, workers, out): 0.0 where a
// start equals an end, -1.0 where no cost is known, the least cost otherwise (equal up to the
// order of the additions). `ch` must be built from the snapshot's topology and weights.
void ch_cost_matrix(const Snapshot& snapshot, const ContractionHierarchy& ch,
                    const std::vector<NodeId>& starts, const std::vector<NodeId>& ends,
                    unsigned workers, double* out);

}  // namespace nodeweave
