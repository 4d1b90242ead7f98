/*
 * Guards the input of a load and merges its output. Constructing a LoadCells rejects repeated
 * zones and bad cells up front, so the loaders can index demand by row and column unchecked;
 * afterwards add_to folds one worker's sums into a result whose arrays are already sized.
 */
#include "loading/demand.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "engine/error_text.hpp"

namespace nodeweave {

void check_demand(const double* demand, const std::vector<NodeId>& starts, const std::vector<NodeId>& ends) {
    const std::size_t cols = ends.size();
    for (std::size_t k = 0; k < starts.size(); ++k) {
        for (std::size_t j = 0; j < cols; ++j) {
            // With 3 ends, cell [1, 2] is demand[1 * 3 + 2], entry 5.
            const double d = demand[k * cols + j];
            // NaN fails the first comparison, so isfinite is left to reject positive infinity;
            // zero passes.
            if (d >= 0.0 && std::isfinite(d)) continue;
            throw std::invalid_argument("demand[" + std::to_string(k) + ", " + std::to_string(j) + "] (from " +
                                        std::to_string(starts[k]) + " to " + std::to_string(ends[j]) +
                                        ") is " + number_text(d) +
                                        "; demand must be finite and non-negative");
        }
    }
}

void check_distinct(const std::vector<NodeId>& ids, const char* what) {
    std::unordered_set<NodeId> listed;
    listed.reserve(ids.size());
    for (const NodeId id : ids)
        if (!listed.insert(id).second)
            throw std::invalid_argument("zone " + std::to_string(id) + " is listed twice in " + what +
                                        "; each demand row and column belongs to one zone");
}

// Members initialize in declaration order: topology must precede ends, which dereferences the
// member because topology_in has been moved from.
LoadCells::LoadCells(std::shared_ptr<const Topology> topology_in, std::shared_ptr<const LinkTable> table_in,
                     std::vector<NodeId> starts_in, std::vector<NodeId> ends_in, const double* demand_in)
    : topology(std::move(topology_in)),
      table(std::move(table_in)),
      starts(std::move(starts_in)),
      ends(*topology, ends_in),
      demand(demand_in) {
    check_distinct(starts, "starts");
    check_distinct(ends.ids, "ends");
    check_demand(demand, starts, ends.ids);
}

void LoadSums::add_to(DemandLoad& out) const {
    // A worker that never ran still has an empty volume, which the next loop would read out of
    // bounds.
    if (!used) return;
    for (std::size_t row = 0; row < out.volume.size(); ++row) out.volume[row] += volume[row];
    // Bounded by this part's own size, so a load without a selection adds nothing here.
    for (std::size_t k = 0; k < selected_volume.size(); ++k) out.selected_volume[k] += selected_volume[k];
    out.total_cost += total_cost;
    out.unreachable_pairs += unreachable_pairs;
    out.unreachable_demand += unreachable_demand;
}

}  // namespace nodeweave
