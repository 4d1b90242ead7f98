#pragma once
// All-or-nothing demand loading: each start-end cell's demand goes onto every link of the
// route of its cost matrix cell. Per row one search, then one pass up the search tree from
// the ends, children before parents (O(nodes on the routes), never per cell x route length).
//
// The loader is built once for a topology, its link table, the zones and the demand, and can
// then load with any weights of that topology (an equilibrium assignment loads once per
// iteration with new link costs, rebuilding nothing).
#include <memory>
#include <utility>
#include <vector>

#include "batch/worker_rows.hpp"
#include "loading/demand.hpp"

namespace nodeweave {

class DemandLoader {
public:
    DemandLoader(std::shared_ptr<const Topology> topology, std::shared_ptr<const LinkTable> table,
                 std::vector<NodeId> starts, std::vector<NodeId> ends, const double* demand)
        : cells_(std::move(topology), std::move(table), std::move(starts), std::move(ends), demand) {}
    explicit DemandLoader(LoadCells cells) : cells_(std::move(cells)) {}

    // One load with the weights of `snapshot`, whose topology must be the loader's. Worker w
    // of W loads rows w, w + W, ... into its own volume array; the arrays, totals and
    // unreachable sums are then added in worker order, so a load repeats exactly with the
    // same worker count (and agrees to rounding across worker counts).
    // With `selection`, also the selected demand and volumes of each set (DemandLoad). With
    // `infinite_is_no_route`, a cell whose least cost is infinite (its every route takes a link
    // of infinite weight) has no route and is counted unreachable, as with the hierarchy
    // loader; otherwise it is loaded with an infinite cost, as IEEE sums go.
    DemandLoad load(const Snapshot& snapshot, unsigned workers, const StopRequest& stop = {},
                    const LinkSelection* selection = nullptr, bool infinite_is_no_route = false) const;

    const Topology& topology() const { return *cells_.topology; }
    const LinkTable& table() const { return *cells_.table; }

private:
    LoadCells cells_;
};

}  // namespace nodeweave
