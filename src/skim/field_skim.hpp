#pragma once
// Skims of link attributes along the routes of the cost matrix: for each field, the sum of its
// values over the links of every cell's route, walked back along the search tree of the row.
#include <string>
#include <vector>

#include "batch/worker_rows.hpp"
#include "engine/link_table.hpp"
#include "engine/snapshot.hpp"
#include "graph/cgraph.hpp"
#include "hierarchy/contraction_hierarchy.hpp"

namespace nodeweave {

// The values of each field on every link, in link-table order, 0.0 where a link lacks it.
// Throws std::invalid_argument naming the first field that no link has (a graph without
// links has none to check): its skim would be zeros, most likely for a misspelt name.
std::vector<std::vector<double>> field_values(const CGraph& graph, const LinkTable& table,
                                              const std::vector<std::string>& fields);

// The cost matrix of cost_matrix() into `cost_out` and, for each field f, the sum of
// fields[f] (one value per link-table row) along the route of every cell into field_out[f]:
// all row-major starts x ends; -1.0 where the cell is -1.0, 0.0 where a start equals an end.
// Sums run from the start, link by link, like the costs. Returns false when `stop` ended the
// run early (the outputs are then incomplete).
bool field_skim(const Snapshot& snapshot, const LinkTable& table, const std::vector<std::vector<double>>& fields,
                const std::vector<NodeId>& starts, const std::vector<NodeId>& ends, double cut_off,
                unsigned workers, double* cost_out, const std::vector<double*>& field_out,
                const StopRequest& stop = {});

// The same skims on `ch`, built from the snapshot's topology and weights with its middles
// recorded: costs equal up to the order of the additions, cut_off included (skim/cut_off.hpp);
// among routes of equal cost the field sums may follow another one. Rows in groups of
// sweep_lanes: an upward search per row, one sweep over every rank per group keeping the arc
// that gave each cost, then each cell's route over hierarchy arcs whose field sums are those
// of the links they stand for. Where a cost may come out +inf (hierarchy/query.hpp), which the
// sweep cannot tell from no route, it runs field_skim() instead. Returns as field_skim().
bool hierarchy_field_skim(const Snapshot& snapshot, const ContractionHierarchy& ch, const LinkTable& table,
                          const std::vector<std::vector<double>>& fields, const std::vector<NodeId>& starts,
                          const std::vector<NodeId>& ends, double cut_off, unsigned workers, double* cost_out,
                          const std::vector<double*>& field_out, const StopRequest& stop = {});

}  // namespace nodeweave
