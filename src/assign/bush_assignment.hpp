#pragma once
// Origin-based equilibrium assignment: Dial's Algorithm B (2006). Each origin keeps a bush, an
// acyclic set of links that carries all of that origin's flow. Within a bush, flow moves from
// the costliest used route to a node onto the cheapest one, a Newton step on the Beckmann
// objective for each pair of segments where they part; bushes are rebuilt from the current
// costs every iteration. Unlike the link-based methods, this converges to a relative gap near
// the rounding level of a double, and the bushes give the route flows of every zone pair.
//
// The network reaches the algorithm as link rows (the link table's order) with their start and
// end nodes, and the rule of the loads: a route from origin o never passes through a centroid
// other than o, never returns to o, and a route from a zone to itself has no link.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "assign/assignment.hpp"
#include "assign/link_cost.hpp"
#include "engine/ids.hpp"
#include "graph/cgraph.hpp"

namespace nodeweave {

struct Topology;
struct LinkTable;

// The links and zones of the problem, in dense node indices.
struct BushNetwork {
    std::size_t node_count = 0;
    std::vector<NodeIndex> start;          // per link row
    std::vector<NodeIndex> end;            // per link row
    std::vector<std::uint32_t> first_row;  // node_count + 1 offsets: rows grouped by start
    std::vector<std::uint8_t> centroid;    // per node
    std::vector<NodeIndex> zones;          // per zone
    std::vector<double> demand;            // zones x zones, row-major

    // From a store's topology and link table (rows are grouped by start there).
    BushNetwork(const Topology& topology, const LinkTable& table, const std::vector<NodeId>& zones,
                std::vector<double> demand);
    // Whether a route from `origin` may take link `row`.
    bool usable(std::size_t row, NodeIndex origin) const {
        const NodeIndex u = start[row], v = end[row];
        return (u == origin || !centroid[u]) && v != origin && u != v;
    }
};

// The bushes of a solution: per origin zone, its links (rows, grouped by end node in an order
// where every link's start comes before its end) and the origin's flow on each.
class BushFlows {
public:
    struct Bush {
        std::vector<std::uint32_t> row;
        std::vector<double> flow;
    };
    // A route as its dense node indices from origin to destination, with its flow.
    using Route = std::pair<std::vector<NodeIndex>, double>;

    BushFlows(std::shared_ptr<const BushNetwork> network, std::vector<Bush> bushes)
        : network_(std::move(network)), bushes_(std::move(bushes)) {}

    const BushNetwork& network() const { return *network_; }
    // The routes from zone `origin` to zone `destination` (positions in the zone list) that
    // carry flow, each origin flow split at every node in proportion to the bush flows that
    // enter it: their flows sum to the demand. A zone to itself: one route of one node. No
    // demand or no route: none.
    std::vector<Route> route_flows(std::size_t origin, std::size_t destination) const;
    // (origin, link) pairs held and the bytes that hold them.
    std::size_t link_count() const;
    std::size_t bytes() const;

private:
    std::shared_ptr<const BushNetwork> network_;
    std::vector<Bush> bushes_;
};

struct BushAssignment {
    AssignmentResult assignment;
    std::size_t unreachable_pairs = 0;  // zone pairs with demand and no route (not assigned)
    double unreachable_demand = 0.0;
    std::shared_ptr<const BushFlows> bushes;
};

// Runs Algorithm B. The volumes start as the all-or-nothing load at zero-volume costs.
// Iteration k (from 1) measures the relative gap and objective of the current volumes exactly
// as assign_equilibrium does (one least-cost search per origin), stops on the same rules, and
// otherwise, origin by origin, rebuilds the bush and shifts flow within it until every used
// route to a node costs at most a threshold (a fraction of the current gap) above the least.
// The step entries of the result are 0.0. Throws as assign_equilibrium does, and Cancelled at
// the cancel points (one per origin and per search).
BushAssignment assign_bushes(std::shared_ptr<const BushNetwork> network, const LinkCostFunction& cost,
                             const AssignmentOptions& options, const IterationObserver& observer = {});

}  // namespace nodeweave
