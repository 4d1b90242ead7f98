/*
 * Answers a list of queries in parallel by passing a single-query function to run_batch. The three
 * public functions differ only in the function they choose, so a batch and a single query share
 * the same search code.
 */
#include "batch/batch_queries.hpp"

#include "batch/thread_runner.hpp"

namespace nodeweave {

namespace {

// Result is deduced from the answer function. Each call writes only the slot of its own index,
// which keeps item order without locking.
template <class Result>
std::vector<Result> batch(const Snapshot& snapshot, const std::vector<Query>& items, unsigned workers,
                          Result (*answer)(const Snapshot&, const Query&, Workspace&)) {
    std::vector<Result> results(items.size());
    run_batch(items.size(), workers,
              [&](Workspace& ws, std::size_t i) { results[i] = answer(snapshot, items[i], ws); });
    return results;
}

}  // namespace

std::vector<CostList> batch_costs(const Snapshot& snapshot, const std::vector<Query>& items, unsigned workers) {
    return batch(snapshot, items, workers, &search_costs);
}

std::vector<PathTable> batch_paths(const Snapshot& snapshot, const std::vector<Query>& items, unsigned workers) {
    return batch(snapshot, items, workers, &search_paths);
}

std::vector<CostsAndPaths> batch_all(const Snapshot& snapshot, const std::vector<Query>& items, unsigned workers) {
    return batch(snapshot, items, workers, &search_all);
}

}  // namespace nodeweave
