#include "engine/graph_algorithms.hpp"

#include "engine/paths.hpp"

namespace nodeweave {

QueryStarts GraphAlgorithms::run(const Snapshot& snapshot, const Query& query) {
    return run_query(snapshot, query, workspace_);
}

std::vector<NodeId> GraphAlgorithms::shortest_path(NodeId start, NodeId end, const std::string& weight_name) {
    const Snapshot snap = snapshot(weight_name);
    if (start == end) return {start};
    Query query;
    query.starts = {start};
    query.target = end;
    run(snap, query);
    std::vector<NodeId> path;
    const NodeIndex e = snap.topo().index_of(end);
    if (e != invalid_index && workspace_.is_reached(e)) collect_path(snap.topo(), workspace_, e, path);
    return path;
}

}  // namespace nodeweave
