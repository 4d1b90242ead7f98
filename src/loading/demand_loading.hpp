#pragma once
// All-or-nothing demand loading: each start-end cell's demand goes onto every link of the
// route of its cost matrix cell. Per row one search, then one pass up the search tree from
// the ends, children before parents (O(nodes on the routes), never per cell x route length).
//
// The loader is built once for a topology, its link table, the zones and the demand, and can
// then load with any weights of that topology (an equilibrium assignment loads once per
// iteration with new link costs, rebuilding nothing).
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "skim/skim.hpp"
#include "batch/worker_rows.hpp"
#include "engine/link_table.hpp"
#include "engine/snapshot.hpp"
#include "graph/cgraph.hpp"

namespace nodeweave {

struct DemandLoad {
    std::vector<double> volume;          // per link, link-table order
    double total_cost = 0.0;             // sum of demand x cell cost over the routed cells
    std::size_t unreachable_pairs = 0;   // cells with demand > 0 and no route
    double unreachable_demand = 0.0;     // their demand, not loaded
    bool complete = true;                // false: a stop request ended the load early
};

// Throws std::invalid_argument naming the first cell (row-major) whose demand is negative,
// NaN or infinite.
void check_demand(const double* demand, const std::vector<NodeId>& starts, const std::vector<NodeId>& ends);

// The zones and the demand of a load, shared by the loaders. `demand` holds starts.size() x
// ends.size() cells, row-major, must outlive the loader and is checked here (check_demand).
struct LoadCells {
    LoadCells(std::shared_ptr<const Topology> topology, std::shared_ptr<const LinkTable> table,
              std::vector<NodeId> starts, std::vector<NodeId> ends, const double* demand);

    std::shared_ptr<const Topology> topology;
    std::shared_ptr<const LinkTable> table;
    std::vector<NodeId> starts;
    SkimEnds ends;
    const double* demand;
};

// One worker's part of a load; the parts are added in worker order.
struct LoadSums {
    bool used = false;  // the worker ran
    std::vector<double> volume;
    double total_cost = 0.0;
    std::size_t unreachable_pairs = 0;
    double unreachable_demand = 0.0;

    // Adds this part to `out` (whose volume has one entry per link) if the worker ran.
    void add_to(DemandLoad& out) const;
};

class DemandLoader {
public:
    DemandLoader(std::shared_ptr<const Topology> topology, std::shared_ptr<const LinkTable> table,
                 std::vector<NodeId> starts, std::vector<NodeId> ends, const double* demand)
        : cells_(std::move(topology), std::move(table), std::move(starts), std::move(ends), demand) {}

    // One load with the weights of `snapshot`, whose topology must be the loader's. Worker w
    // of W loads rows w, w + W, ... into its own volume array; the arrays, totals and
    // unreachable sums are then added in worker order, so a load repeats exactly with the
    // same worker count (and agrees to rounding across worker counts).
    DemandLoad load(const Snapshot& snapshot, unsigned workers, const StopRequest& stop = {}) const;

    const Topology& topology() const { return *cells_.topology; }
    const LinkTable& table() const { return *cells_.table; }

private:
    LoadCells cells_;
};

}  // namespace nodeweave
