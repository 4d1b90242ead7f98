#include "graph_algorithms.hpp"

#include <algorithm>
#include <utility>

#include "engine/paths.hpp"

namespace nodeweave {

void SnapshotCache::refresh_topology(const CGraph& graph) {
    if (topology_ && topology_->version == graph.topology_version()) return;
    weights_.clear();
    hierarchies_.clear();
    link_table_.reset();
    topology_.reset();
    topology_ = Topology::build(graph);
}

std::shared_ptr<const Topology> SnapshotCache::topology(const CGraph& graph) {
    refresh_topology(graph);
    return topology_;
}

std::shared_ptr<const LinkTable> SnapshotCache::link_table(const CGraph& graph) {
    refresh_topology(graph);
    if (!link_table_) link_table_ = LinkTable::build(*topology_);
    return link_table_;
}

Snapshot SnapshotCache::fresh(const CGraph& graph, const std::string& weight_name) {
    refresh_topology(graph);
    return Snapshot{topology_, Weights::build(graph, *topology_, weight_name)};
}

Snapshot SnapshotCache::get(const CGraph& graph, const std::string& weight_name) {
    refresh_topology(graph);
    const NameId name = graph.find_name(weight_name);
    const std::uint64_t version = name == no_slot ? 0 : graph.value_version(name);
    for (auto it = weights_.begin(); it != weights_.end(); ++it) {
        if (it->first != weight_name) continue;
        if (it->second->value_version == version) return Snapshot{topology_, it->second};
        weights_.erase(it);  // values of this name changed: rebuilt below
        break;
    }
    auto w = Weights::build(graph, *topology_, weight_name);
    if (weights_.size() >= max_cached_weights) weights_.erase(weights_.begin());
    weights_.emplace_back(weight_name, w);
    return Snapshot{topology_, std::move(w)};
}

HierarchySnapshot SnapshotCache::hierarchy(const CGraph& graph, const std::string& weight_name) {
    HierarchySnapshot out{get(graph, weight_name), nullptr};
    out.hierarchy = hierarchies_.get(out.snapshot, weight_name,
                                     [&] { return topology_ == out.snapshot.topology; });
    return out;
}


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

std::vector<NodeId> GraphAlgorithms::shortest_path(const Snapshot& snap, NodeId start, NodeId end) {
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

LinkView link_view(CGraph& graph) {
    if (auto* algorithms = dynamic_cast<GraphAlgorithms*>(&graph))
        return {algorithms->topology(), algorithms->link_table()};
    std::shared_ptr<const Topology> topology = Topology::build(graph);
    return {topology, LinkTable::build(*topology)};
}

}  // namespace nodeweave
