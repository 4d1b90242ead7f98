#pragma once
// Least costs from one start to every node on a contraction hierarchy (the Dijkstra method is
// engine/dijkstra.hpp's single_source_costs).
#include "engine/ids.hpp"
#include "engine/snapshot.hpp"
#include "engine/workspace.hpp"
#include "graph/cgraph.hpp"
#include "hierarchy/contraction_hierarchy.hpp"

namespace nodeweave {

// The costs of single_source_costs(snapshot, start, cut_off, ws, out) (equal up to the order
// of the additions), into `out` (node_count() entries, dense index order), `unreachable`
// where not reached: a centroid start reaches only itself, a start that is not a node
// reaches nothing. One upward search from the start, then one pass over every rank from the
// highest down (PHAST); with a finite cut-off, one more pass over the links (skim/cut_off.hpp).
// `ch` must be built from the snapshot's topology and weights.
void hierarchy_single_source_costs(const Snapshot& snapshot, const ContractionHierarchy& ch, NodeId start,
                                   double cut_off, Workspace& ws, double* out);

}  // namespace nodeweave
