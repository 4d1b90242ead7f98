#pragma once
// The all-or-nothing loader of an equilibrium assignment, chosen by method: one Dijkstra
// search per zone, or a contraction hierarchy of the link costs, built at the first load and
// contracted again in the same node order at every later one (new costs on one topology keep
// the order's quality, and contracting in a given order is much cheaper than choosing one).
#include <memory>
#include <optional>

#include "batch/worker_rows.hpp"
#include "hierarchy/contraction_hierarchy.hpp"
#include "loading/demand.hpp"
#include "loading/dijkstra_loader.hpp"
#include "loading/hierarchy_loader.hpp"

namespace nodeweave {

enum class LoadMethod { dijkstra, hierarchy };

class AllOrNothingLoader {
public:
    AllOrNothingLoader(LoadCells cells, LoadMethod method, unsigned workers);

    // One load at `link_cost` (one cost per link-table row). Throws std::invalid_argument
    // naming the link of the first negative or NaN cost. A link of cost +inf is closed: a
    // cell whose every route takes one has no route (unreachable), with either method.
    // With `selection` (Dijkstra only), also the selected demand and volumes (DemandLoad).
    DemandLoad load(const double* link_cost, const StopRequest& stop = {}, const LinkSelection* selection = nullptr);

    // Contracts in the node order of `other`'s hierarchy once it has one, instead of choosing
    // an order of its own (loaders of several classes on one network).
    void share_order(const AllOrNothingLoader& other) { order_source_ = &other; }

private:
    std::shared_ptr<const Topology> topology_;
    std::shared_ptr<const LinkTable> table_;
    unsigned workers_;
    std::optional<DemandLoader> dijkstra_;
    std::optional<HierarchyLoader> hierarchy_;
    std::shared_ptr<const ContractionHierarchy> ordered_;  // the first hierarchy, whose node order is kept
    const AllOrNothingLoader* order_source_ = nullptr;
};

// One load of `cells` at the weights of `snapshot`, whose topology must be theirs, on
// `hierarchy` (built from those weights with its middles recorded) by the hierarchy loader;
// where a cost may come out +inf (hierarchy/query.hpp), by the Dijkstra loader, whose routes
// reach such costs. Stop requests as DemandLoader::load.
DemandLoad hierarchy_load(LoadCells cells, const Snapshot& snapshot, const ContractionHierarchy& hierarchy,
                          unsigned workers, const StopRequest& stop = {});

}  // namespace nodeweave
