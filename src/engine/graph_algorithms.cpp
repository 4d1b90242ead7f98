#include "engine/graph_algorithms.hpp"

#include <algorithm>

namespace nodeweave {

QueryStarts prepare_query(const Topology& topology, const Query& query) {
    QueryStarts out;
    out.spec.cut_off = query.cut_off;
    out.spec.sources.reserve(query.starts.size());
    bool target_is_unregistered_start = false;
    for (const NodeId s : query.starts) {
        const NodeIndex i = topology.index_of(s);
        if (i != invalid_index) {
            out.spec.sources.push_back(i);
        } else {
            if (std::find(out.unregistered.begin(), out.unregistered.end(), s) == out.unregistered.end())
                out.unregistered.push_back(s);
            if (query.has_target && s == query.target) target_is_unregistered_start = true;
        }
    }
    if (query.has_target) {
        const NodeIndex t = topology.index_of(query.target);
        if (t != invalid_index) {
            out.spec.target = t;
        } else if (target_is_unregistered_start) {
            // Its entry (0.0, target) would come off the frontier right before the first entry
            // at cost 0 with a larger id, or any entry with a positive cost.
            out.spec.stop_key = frontier_key(0.0, topology.rank_of(query.target));
        }
    }
    return out;
}

bool path_shortcut(const Query& query) {
    return query.has_target &&
           std::find(query.starts.begin(), query.starts.end(), query.target) != query.starts.end();
}

std::size_t path_length(const Workspace& ws, NodeIndex v) {
    std::size_t length = 1;
    for (NodeIndex u = ws.pred(v); u != invalid_index; u = ws.pred(u)) ++length;
    return length;
}

void collect_path(const Topology& topology, const Workspace& ws, NodeIndex v, std::vector<NodeId>& out) {
    out.resize(path_length(ws, v));
    std::size_t i = out.size();
    for (NodeIndex u = v; u != invalid_index; u = ws.pred(u)) out[--i] = topology.ids[u];
}

QueryStarts GraphAlgorithms::run(const Snapshot& snapshot, const Query& query) {
    QueryStarts starts = prepare_query(snapshot.topo(), query);
    dijkstra(snapshot, starts.spec, workspace_);
    return starts;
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
