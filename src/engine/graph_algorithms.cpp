/*
 * Answers a point-to-point query by searching a weight snapshot on a leased workspace, then
 * walking predecessors back from the end; a flag on the graph decides whether a lease gets the
 * shared workspace or one of its own.
 */
#include "engine/graph_algorithms.hpp"

#include "engine/paths.hpp"

namespace nodeweave {

GraphAlgorithms::WorkspaceLease::WorkspaceLease(GraphAlgorithms& graph) : owner_(nullptr), ws_(nullptr) {
    if (graph.workspace_lent_) {
        own_ = std::make_unique<Workspace>();
        ws_ = own_.get();
    } else {
        graph.workspace_lent_ = true;
        owner_ = &graph;
        ws_ = &graph.workspace_;
    }
}

GraphAlgorithms::WorkspaceLease::~WorkspaceLease() {
    if (owner_) owner_->workspace_lent_ = false;
}

std::vector<NodeId> GraphAlgorithms::shortest_path(NodeId start, NodeId end, const std::string& weight_name) {
    const Snapshot snap = snapshot(weight_name);
    // Checked after the snapshot, so a bad weight throws even here, and the id need not be a node.
    if (start == end) return {start};
    Query query;
    query.starts = {start};
    query.target = end;
    const WorkspaceLease ws(*this);
    run_query(snap, query, *ws);
    std::vector<NodeId> path;
    const NodeIndex e = snap.topo().index_of(end);
    if (e != invalid_index && ws->is_reached(e)) collect_path(snap.topo(), *ws, e, path);
    return path;
}

}  // namespace nodeweave
