#include "graph_algorithms.hpp"

#include <algorithm>
#include <utility>

#include "engine/paths.hpp"

namespace nodeweave {

// Every build runs cancel points: it either completes and is kept, or throws and leaves
// nothing half-built in the cache. A cancel point's poll may run code (a signal handler)
// that queries the same graph, so it may fill this cache meanwhile, though never edit the
// store (builds hold it still): no reference into the cache is held across a build, and a
// build that another one overtook is returned but not kept twice.

void SnapshotCache::refresh_topology(const CGraph& graph) {
    if (topology_ && topology_->version == graph.topology_version()) return;
    weights_.clear();
    hierarchies_.clear();
    link_table_.reset();
    topology_.reset();
    std::shared_ptr<const Topology> built = Topology::build(graph);
    if (topology_ && topology_->version == built->version) return;
    weights_.clear();
    hierarchies_.clear();
    link_table_.reset();
    topology_ = std::move(built);
}

std::shared_ptr<const Topology> SnapshotCache::topology(const CGraph& graph) {
    refresh_topology(graph);
    return topology_;
}

std::shared_ptr<const LinkTable> SnapshotCache::link_table(const CGraph& graph) {
    refresh_topology(graph);
    if (link_table_) return link_table_;
    const std::shared_ptr<const Topology> topology = topology_;
    std::shared_ptr<const LinkTable> built;
    {
        const CGraph::EditBlock hold(graph);  // the table is kept for the store as it is
        built = LinkTable::build(*topology);
    }
    if (topology_ != topology) return built;
    if (!link_table_) link_table_ = std::move(built);
    return link_table_;
}

Snapshot SnapshotCache::fresh(const CGraph& graph, const std::string& weight_name) {
    refresh_topology(graph);
    const std::shared_ptr<const Topology> topology = topology_;
    return Snapshot{topology, Weights::build(graph, *topology, weight_name)};
}

Snapshot SnapshotCache::get(const CGraph& graph, const std::string& weight_name) {
    refresh_topology(graph);
    const std::shared_ptr<const Topology> topology = topology_;
    const NameId name = graph.find_name(weight_name);
    const std::uint64_t version = name == no_slot ? 0 : graph.value_version(name);
    for (auto it = weights_.begin(); it != weights_.end(); ++it) {
        if (it->first != weight_name) continue;
        if (it->second->value_version == version) return Snapshot{topology, it->second};
        weights_.erase(it);  // values of this name changed: rebuilt below
        break;
    }
    auto w = Weights::build(graph, *topology, weight_name);
    if (topology_ != topology) return Snapshot{topology, std::move(w)};
    for (const auto& [kept_name, kept] : weights_)
        if (kept_name == weight_name && kept->value_version == version) return Snapshot{topology, kept};
    if (weights_.size() >= max_cached_weights) weights_.erase(weights_.begin());
    weights_.emplace_back(weight_name, w);
    return Snapshot{topology, std::move(w)};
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
    const CGraph::EditBlock hold(graph);  // both are built for the store as it is
    std::shared_ptr<const Topology> topology = Topology::build(graph);
    return {topology, LinkTable::build(*topology)};
}

}  // namespace nodeweave
