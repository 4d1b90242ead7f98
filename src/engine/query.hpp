#pragma once
// A query as the callers state it (node ids), and its translation to a search spec.
#include <optional>
#include <vector>

#include "engine/dijkstra.hpp"
#include "engine/ids.hpp"
#include "engine/snapshot.hpp"
#include "engine/workspace.hpp"
#include "graph/cgraph.hpp"

namespace nodeweave {

// One search from a list of start ids.
struct Query {
    std::vector<NodeId> starts;
    std::optional<NodeId> target;  // stop node; none: the search runs to the end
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

// Prepares and runs a query on `ws`; the results stay in `ws`.
QueryStarts run_query(const Snapshot& snapshot, const Query& query, Workspace& ws);

// Path searches return {target: [target]} at once when a start is the target.
bool path_shortcut(const Query& query);

}  // namespace nodeweave
