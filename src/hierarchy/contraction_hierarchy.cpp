#include "hierarchy/contraction_hierarchy.hpp"

#include <algorithm>

#include "engine/cancel.hpp"
#include "hierarchy/node_contraction.hpp"

namespace nodeweave {

std::size_t ContractionHierarchy::memory_bytes() const {
    return rank.capacity() * sizeof(NodeIndex) + first_up.capacity() * sizeof(ArcIndex) +
           up_head.capacity() * sizeof(NodeIndex) + up_weight.capacity() * sizeof(double) +
           first_down.capacity() * sizeof(ArcIndex) + down_tail.capacity() * sizeof(NodeIndex) +
           down_weight.capacity() * sizeof(double) +
           (up_middle.capacity() + down_middle.capacity()) * sizeof(NodeIndex);
}

// How this works: contraction goes in rounds. Each round contracts every remaining node whose
// priority is below that of all its neighbours (no two of them are adjacent), then estimates
// the neighbours they had again. The priority of a node is its level (one more than the
// highest level among its contracted neighbours, which spreads contraction evenly) plus what
// contracting it would leave per arc it removes: shortcuts per arc, and input arcs they stand
// for per input arc removed.
std::shared_ptr<const ContractionHierarchy> ContractionHierarchy::build(const Topology& topology,
                                                                      const std::vector<double>& arc_weight,
                                                                      const CoreRule& core_rule,
                                                                      bool record_middles) {
    const std::size_t n = topology.node_count();
    NodeContraction contraction(topology, arc_weight, record_middles);
    std::vector<std::uint32_t> level(n, 0);
    std::vector<double> priority(n);
    auto estimate = [&](NodeIndex v) {
        const NodeContraction::Estimate e = contraction.estimate(v);
        double p = level[v];
        if (e.arcs > 0)
            p += 2.0 * double(e.shortcuts) / double(e.arcs) + double(e.shortcut_hops) / double(e.arc_hops);
        priority[v] = p;
    };

    CancelPoint cancel(64);  // a node's estimate or contraction runs a few small searches
    std::vector<NodeIndex> remaining(n), chosen, touched;
    for (NodeIndex v = 0; v < n; ++v) {
        cancel.step();
        remaining[v] = v;
        estimate(v);
    }
    std::vector<std::uint8_t> is_touched(n, 0);
    while (!remaining.empty()) {
        if (contraction.remaining_nodes() >= core_rule.min_nodes &&
            double(contraction.remaining_arcs()) >= core_rule.arcs_per_node * double(contraction.remaining_nodes()))
            break;
        chosen.clear();
        for (const NodeIndex v : remaining) {
            bool least = true;
            contraction.for_each_neighbor(v, [&](NodeIndex w) {
                if (priority[w] < priority[v] || (priority[w] == priority[v] && w < v)) least = false;
            });
            if (least) chosen.push_back(v);
        }
        touched.clear();
        for (const NodeIndex v : chosen) {
            cancel.step();
            contraction.for_each_neighbor(v, [&](NodeIndex w) {
                level[w] = std::max(level[w], level[v] + 1);
                if (!is_touched[w]) {
                    is_touched[w] = 1;
                    touched.push_back(w);
                }
            });
            contraction.contract(v);
        }
        for (const NodeIndex w : touched) {
            cancel.step();
            is_touched[w] = 0;
            if (!contraction.contracted(w)) estimate(w);
        }
        remaining.erase(std::remove_if(remaining.begin(), remaining.end(),
                                       [&](NodeIndex v) { return contraction.contracted(v); }),
                        remaining.end());
    }
    return contraction.finish();
}

}  // namespace nodeweave
