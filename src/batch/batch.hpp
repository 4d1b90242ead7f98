#pragma once
// Many independent searches in one call, spread over worker threads that each own a
// workspace and share one read-only snapshot.
#include <cstddef>
#include <functional>
#include <vector>

#include "engine/graph_algorithms.hpp"
#include "engine/results.hpp"

namespace nodeweave {

// Worker count for `num_thread`: the value read as unsigned, capped at the hardware thread
// count minus one, at least 1 and at most the number of items.
unsigned effective_threads(int num_thread, std::size_t items);

// Calls work(workspace, i) once for every i in [0, count) on `workers` threads (the calling
// thread is one of them). The first exception thrown by any worker, or by starting a thread,
// is rethrown on the calling thread after every worker has stopped.
void run_batch(std::size_t count, unsigned workers,
               const std::function<void(Workspace&, std::size_t)>& work);

// One search per item; results in item order.
std::vector<CostList> batch_costs(const Snapshot& snapshot, const std::vector<Query>& items, unsigned workers);
std::vector<PathTable> batch_paths(const Snapshot& snapshot, const std::vector<Query>& items, unsigned workers);
std::vector<std::pair<CostTable, PathTable>> batch_all(const Snapshot& snapshot,
                                                       const std::vector<Query>& items, unsigned workers);

// Start-by-end cost matrix written row-major into `out` (starts.size() * ends.size() cells):
// 0.0 where a start equals an end, -1.0 where no cost is known, the least cost otherwise.
// A centroid start leaves through its own stored out-links; a centroid end is reached over
// its stored in-links (least sum of predecessor cost and link weight).
void cost_matrix(const Snapshot& snapshot, const std::vector<NodeId>& starts,
                 const std::vector<NodeId>& ends, double cut_off, unsigned workers, double* out);

// The matrix when no search runs: 0.0 where a start equals an end, -1.0 elsewhere.
void empty_cost_matrix(const std::vector<NodeId>& starts, const std::vector<NodeId>& ends, double* out);

}  // namespace nodeweave
