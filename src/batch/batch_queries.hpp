#pragma once
// One search per query on worker threads sharing one read-only snapshot; results in item
// order, each equal to the single query's answer (search_costs / search_paths / search_all).
#include <vector>

#include "engine/query.hpp"
#include "engine/results.hpp"
#include "engine/snapshot.hpp"

namespace nodeweave {

std::vector<CostList> batch_costs(const Snapshot& snapshot, const std::vector<Query>& items, unsigned workers);
std::vector<PathTable> batch_paths(const Snapshot& snapshot, const std::vector<Query>& items, unsigned workers);
std::vector<CostsAndPaths> batch_all(const Snapshot& snapshot, const std::vector<Query>& items, unsigned workers);

}  // namespace nodeweave
