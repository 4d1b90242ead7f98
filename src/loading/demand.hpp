#pragma once
// What every all-or-nothing load shares: the zones and the demand going in, the volumes and
// sums coming out, and each worker's part of them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/link_table.hpp"
#include "engine/snapshot.hpp"
#include "graph/cgraph.hpp"
#include "skim/zone_ends.hpp"

namespace nodeweave {

// Named sets of links for a select-link analysis: per set one flag per link-table row.
struct LinkSelection {
    std::vector<std::vector<std::uint8_t>> sets;
};

struct DemandLoad {
    std::vector<double> volume;          // per link, link-table order
    // With a LinkSelection, per set: the demand of the cells whose route uses a link of the set
    // (sets x starts x ends, row-major) and the volume that demand puts on each link
    // (sets x links).
    std::vector<double> selected_demand;
    std::vector<double> selected_volume;
    double total_cost = 0.0;             // sum of demand x cell cost over the routed cells
    std::size_t unreachable_pairs = 0;   // cells with demand > 0 and no route
    double unreachable_demand = 0.0;     // their demand, not loaded
    bool complete = true;                // false: a stop request ended the load early
};

// Throws std::invalid_argument naming the first cell (row-major) whose demand is negative,
// NaN or infinite.
void check_demand(const double* demand, const std::vector<NodeId>& starts, const std::vector<NodeId>& ends);

// Throws std::invalid_argument naming the first id listed twice in `ids` (in list order) and
// `what` (the list's name): each demand row and column belongs to one zone.
void check_distinct(const std::vector<NodeId>& ids, const char* what);

// The zones and the demand of a load, shared by the loaders. `demand` holds starts.size() x
// ends.size() cells, row-major, must outlive the loader and is checked here: the starts, then
// the ends, listed once each (check_distinct), then the cells (check_demand).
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
    std::vector<double> selected_volume;  // sets x links, or empty
    double total_cost = 0.0;
    std::size_t unreachable_pairs = 0;
    double unreachable_demand = 0.0;

    // Adds this part to `out` (whose volume has one entry per link) if the worker ran.
    void add_to(DemandLoad& out) const;
};

}  // namespace nodeweave
