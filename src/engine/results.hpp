#pragma once
// A query's results as standard containers: extracted from a workspace after a search, or
// searched and extracted in one call.
#include <unordered_map>
#include <vector>

#include "engine/query.hpp"
#include "engine/snapshot.hpp"
#include "engine/workspace.hpp"
#include "graph/cgraph.hpp"

namespace nodeweave {

using CostTable = std::unordered_map<NodeId, double>;
using PathTable = std::unordered_map<NodeId, std::vector<NodeId>>;

// Reached nodes (and unregistered starts) with their costs, as parallel arrays.
struct CostList {
    std::vector<NodeId> ids;
    std::vector<double> costs;
};

struct CostsAndPaths {
    CostTable costs;
    PathTable paths;
};

CostList cost_list(const Topology& topology, const Workspace& ws, const QueryStarts& starts);
CostTable cost_table(const Topology& topology, const Workspace& ws, const QueryStarts& starts);
PathTable path_table(const Topology& topology, const Workspace& ws, const QueryStarts& starts);

// One query searched on `ws`. The path forms answer {target: [target]} (and the cost 0.0)
// without a search when a start is the target.
CostList search_costs(const Snapshot& snapshot, const Query& query, Workspace& ws);
PathTable search_paths(const Snapshot& snapshot, const Query& query, Workspace& ws);
CostsAndPaths search_all(const Snapshot& snapshot, const Query& query, Workspace& ws);

}  // namespace nodeweave
