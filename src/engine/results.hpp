#pragma once
// Search results as standard containers, extracted from a workspace after a search.
#include <unordered_map>
#include <vector>

#include "engine/graph_algorithms.hpp"

namespace nodeweave {

using CostTable = std::unordered_map<NodeId, double>;
using PathTable = std::unordered_map<NodeId, std::vector<NodeId>>;

// Reached nodes (and unregistered starts) with their costs, as parallel arrays.
struct CostList {
    std::vector<NodeId> ids;
    std::vector<double> costs;
};

CostList cost_list(const Topology& topology, const Workspace& ws, const QueryStarts& starts);
CostTable cost_table(const Topology& topology, const Workspace& ws, const QueryStarts& starts);
PathTable path_table(const Topology& topology, const Workspace& ws, const QueryStarts& starts);

}  // namespace nodeweave
