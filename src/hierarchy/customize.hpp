#pragma once
// The hierarchy for new link values on the same topology. The node order depends on the
// values only through its quality, so it is kept; contracting again in that order redoes the
// value-dependent part (which shortcuts are needed, and their weights).
#include <memory>
#include <vector>

#include "hierarchy/contraction_hierarchy.hpp"

namespace nodeweave {

// `ordered` must come from the same topology; `arc_weight` is aligned with its arcs;
// `record_middles` as for ContractionHierarchy::build.
std::shared_ptr<const ContractionHierarchy> customize(const ContractionHierarchy& ordered,
                                                      const Topology& topology,
                                                      const std::vector<double>& arc_weight,
                                                      bool record_middles = false);

}  // namespace nodeweave
