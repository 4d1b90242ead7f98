/*
 * Replays a known contraction order on new weights: it inverts the rank array, contracts the nodes
 * below the core in rank order, and lets finish() place the rest.
 */
#include "hierarchy/customize.hpp"

#include <cassert>

#include "engine/cancel.hpp"
#include "hierarchy/node_contraction.hpp"

namespace nodeweave {

std::shared_ptr<const ContractionHierarchy> customize(const ContractionHierarchy& ordered,
                                                      const Topology& topology,
                                                      const std::vector<double>& arc_weight,
                                                      bool record_middles) {
    const std::size_t n = topology.node_count();
    assert(ordered.node_count() == n);
    std::vector<NodeIndex> node_of_rank(n);
    // With ranks {2, 0, 1} for nodes 0, 1, 2, the contraction order becomes 1, 2, 0.
    for (NodeIndex v = 0; v < n; ++v) node_of_rank[ordered.rank[v]] = v;
    NodeContraction contraction(topology, arc_weight, record_middles);
    CancelPoint cancel(64);
    // Core nodes must stay uncontracted: finish() ranks them by index, which gives them their
    // earlier ranks again.
    for (NodeIndex r = 0; r < ordered.core_first; ++r) {
        cancel.step();
        contraction.contract(node_of_rank[r]);
    }
    return contraction.finish();  // the same core, in the same order
}

}  // namespace nodeweave
