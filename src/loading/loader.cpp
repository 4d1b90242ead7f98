/*
 * Runs all-or-nothing loads through whichever of two loaders the constructor filled, so exactly
 * one of the optionals is set. Each load wraps its costs in a temporary snapshot; on the hierarchy
 * path the first contraction is kept, and its node order serves the later ones.
 */
#include "loading/loader.hpp"

#include <stdexcept>
#include <utility>

#include "hierarchy/customize.hpp"
#include "hierarchy/query.hpp"

namespace nodeweave {

AllOrNothingLoader::AllOrNothingLoader(LoadCells cells, LoadMethod method, unsigned workers)
    : topology_(cells.topology), table_(cells.table), workers_(workers) {
    // The initialiser list has already copied both shared pointers out of cells, so either branch
    // may move it away.
    if (method == LoadMethod::hierarchy)
        hierarchy_.emplace(std::move(cells));
    else
        dijkstra_.emplace(std::move(cells));
}

DemandLoad AllOrNothingLoader::load(const double* link_cost, const StopRequest& stop, const LinkSelection* selection) {
    // The loader's own topology with weights made from the costs; the store and its cached
    // snapshots are left alone.
    const Snapshot snapshot{topology_, weights_from_link_costs(*topology_, *table_, link_cost)};
    if (dijkstra_) return dijkstra_->load(snapshot, workers_, stop, selection, true);
    if (selection && !selection->sets.empty())
        throw std::invalid_argument("a select-link analysis needs the Dijkstra loader");
    // The source is asked only while this loader has no order. If the source has none yet either,
    // this load chooses one and keeps it from then on.
    if (!ordered_ && order_source_) ordered_ = order_source_->ordered_;
    const auto hierarchy = ordered_ ? customize(*ordered_, *topology_, snapshot.w().arc, true)
                                    : ContractionHierarchy::build(*topology_, snapshot.w().arc, CoreRule(), true);
    if (!ordered_) ordered_ = hierarchy;
    return hierarchy_->load(snapshot, *hierarchy, workers_, stop);
}

DemandLoad hierarchy_load(LoadCells cells, const Snapshot& snapshot, const ContractionHierarchy& hierarchy,
                          unsigned workers, const StopRequest& stop) {
    if (may_cost_infinity(hierarchy, snapshot.w())) return DemandLoader(std::move(cells)).load(snapshot, workers, stop);
    return HierarchyLoader(std::move(cells)).load(snapshot, hierarchy, workers, stop);
}

}  // namespace nodeweave
