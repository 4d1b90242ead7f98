#pragma once
// The store plus its searches. Searches read a cached snapshot of the store, never its maps.
#include <string>
#include <vector>

#include "engine/dijkstra.hpp"
#include "engine/snapshot.hpp"
#include "engine/workspace.hpp"
#include "graph/cgraph.hpp"

namespace nodeweave {

// One search from a list of start ids, as the queries see it.
struct Query {
    std::vector<NodeId> starts;
    NodeId target = -1;
    bool has_target = true;  // false: no stop node at all (the exports)
    double cut_off = unreachable;
};

// Unregistered start ids reach nothing but themselves; they are kept apart from the search.
struct QueryStarts {
    SearchSpec spec;
    std::vector<NodeId> unregistered;  // distinct, in first-seen order
};

// Translates a query to dense indices, including the stop rule for a target that is an
// unregistered start.
QueryStarts prepare_query(const Topology& topology, const Query& query);

// Path searches return {target: [target]} at once when a start is the target.
bool path_shortcut(const Query& query);

// Writes the path of reached node `v` (start first) into `out`.
void collect_path(const Topology& topology, const Workspace& ws, NodeIndex v, std::vector<NodeId>& out);

// Length of the path of reached node `v`.
std::size_t path_length(const Workspace& ws, NodeIndex v);

class GraphAlgorithms : public CGraph {
public:
    GraphAlgorithms() = default;

    // Snapshot for `weight_name`, rebuilt when the store changed. Throws std::invalid_argument
    // when a link has a negative or NaN weight for that attribute.
    Snapshot snapshot(const std::string& weight_name) { return cache_.get(*this, weight_name); }
    // The same with the weights rebuilt from the store and not cached.
    Snapshot fresh_snapshot(const std::string& weight_name) { return cache_.fresh(*this, weight_name); }

    // Runs a query on the calling thread's workspace; results stay in workspace().
    QueryStarts run(const Snapshot& snapshot, const Query& query);
    Workspace& workspace() { return workspace_; }

    // Shortest path from start to end, or an empty vector when end cannot be reached.
    std::vector<NodeId> shortest_path(NodeId start, NodeId end, const std::string& weight_name);

private:
    SnapshotCache cache_;
    Workspace workspace_;
};

}  // namespace nodeweave
