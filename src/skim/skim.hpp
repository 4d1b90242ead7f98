#pragma once
// Zone skims: start-by-end tables of costs or routes, one search per start on worker threads.
//
// Every skim follows one route rule. A centroid start leaves through its own stored out-links;
// a centroid end is entered as centroid_entry() says (skim/centroid_ends.hpp); no route
// passes through another centroid.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/ids.hpp"
#include "engine/snapshot.hpp"
#include "engine/workspace.hpp"
#include "graph/cgraph.hpp"

namespace nodeweave {

// The end columns of a skim and the nodes a row's search must settle before its cells are
// known.
struct SkimEnds {
    std::vector<NodeId> ids;
    std::vector<NodeIndex> node;           // registered end, or invalid_index
    std::vector<std::uint8_t> centroid;    // 1: reached over its in-links
    std::vector<std::uint8_t> needed;      // per dense node
    std::size_t needed_count = 0;

    SkimEnds(const Topology& topology, const std::vector<NodeId>& ends);
    std::size_t size() const { return ids.size(); }
};

// The search of one skim row from `start` on `ws`. Returns the start's dense index, or
// invalid_index for an unregistered start (it reaches only itself and nothing is searched).
NodeIndex search_skim_row(const Snapshot& snapshot, const SkimEnds& ends, NodeId start,
                          double cut_off, Workspace& ws);

// How the route of a row reaches end column j after search_skim_row.
struct RouteEnd {
    bool found = false;  // false: the matrix cell is -1.0
    // The matrix cell when found: 0.0 where the start id equals the end id, else the route's
    // cost (+inf for a route over a link of infinite weight to an end that is not a centroid).
    double cost = unreachable;
    // The route follows the search tree from the start to `last`, then the centroid in-link
    // `in_arc` to the end; in_arc is invalid_index when `last` is the end itself. Both are
    // invalid_index for a route of no link (start == end) and for no route.
    NodeIndex last = invalid_index;
    ArcIndex in_arc = invalid_index;

    bool has_links() const { return last != invalid_index; }
};
RouteEnd route_end(const Snapshot& snapshot, const Workspace& ws, const SkimEnds& ends,
                   std::size_t j, NodeId start, NodeIndex source);

// The arc by which the search tree entered reached node `v` (not the start): a position in
// the main arc arrays, or in the centroid out-link arrays when it leaves the centroid start.
struct TreeArc {
    ArcIndex arc;
    bool centroid_out;
};
TreeArc tree_arc(const Topology& topology, const Workspace& ws, NodeIndex v, NodeIndex source);

// Start-by-end cost matrix written row-major into `out` (starts.size() * ends.size() cells):
// 0.0 where a start equals an end, -1.0 where no cost is known, the least cost otherwise.
void cost_matrix(const Snapshot& snapshot, const std::vector<NodeId>& starts,
                 const std::vector<NodeId>& ends, double cut_off, unsigned workers, double* out);

// The matrix when no search runs: 0.0 where a start equals an end, -1.0 elsewhere.
void empty_cost_matrix(const std::vector<NodeId>& starts, const std::vector<NodeId>& ends, double* out);

// Start-by-end routes, row-major (starts.size() * ends.size()): the route of the cost matrix
// cell as node ids, start first; {start} where the start equals the end, empty where the cell
// is -1.0.
std::vector<std::vector<NodeId>> path_list(const Snapshot& snapshot, const std::vector<NodeId>& starts,
                                           const std::vector<NodeId>& ends, double cut_off, unsigned workers);

}  // namespace nodeweave
