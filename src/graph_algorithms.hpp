#pragma once
// The store plus its searches and the caches they read: searches read a cached snapshot of
// the store, never its maps.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/link_table.hpp"
#include "engine/query.hpp"
#include "engine/snapshot.hpp"
#include "engine/workspace.hpp"
#include "graph/cgraph.hpp"
#include "hierarchy/cache.hpp"
#include "hierarchy/contraction_hierarchy.hpp"

namespace nodeweave {

// A snapshot and the contraction hierarchy of its main arcs and weights.
struct HierarchySnapshot {
    Snapshot snapshot;
    std::shared_ptr<const ContractionHierarchy> hierarchy;
};

// Keeps the topology while the store's topology version stands, and the weights of a few
// attribute names while, in addition, the value version of their name stands: a change of
// values rebuilds only the weights of that name.
class SnapshotCache {
public:
    Snapshot get(const CGraph& graph, const std::string& weight_name);
    // The current topology with weights built afresh and not kept.
    Snapshot fresh(const CGraph& graph, const std::string& weight_name);
    // The current topology, built on first use.
    std::shared_ptr<const Topology> topology(const CGraph& graph);
    // The link table of the current topology, built on first use.
    std::shared_ptr<const LinkTable> link_table(const CGraph& graph);
    // The snapshot for `weight_name` with its contraction hierarchy, built on first use and
    // kept as HierarchyCache says.
    HierarchySnapshot hierarchy(const CGraph& graph, const std::string& weight_name);

private:
    void refresh_topology(const CGraph& graph);
    static constexpr std::size_t max_cached_weights = 4;
    std::shared_ptr<const Topology> topology_;
    std::vector<std::pair<std::string, std::shared_ptr<const Weights>>> weights_;
    std::shared_ptr<const LinkTable> link_table_;
    HierarchyCache hierarchies_;
};

class GraphAlgorithms : public CGraph {
public:
    GraphAlgorithms() = default;

    // Snapshot for `weight_name`, rebuilt when the store changed. Throws std::invalid_argument
    // when a link has a negative or NaN weight for that attribute.
    Snapshot snapshot(const std::string& weight_name) { return cache_.get(*this, weight_name); }
    // The same with the weights rebuilt from the store and not cached.
    Snapshot fresh_snapshot(const std::string& weight_name) { return cache_.fresh(*this, weight_name); }
    // The current topology (node ids in ascending order, arcs), rebuilt when the store changed.
    std::shared_ptr<const Topology> topology() { return cache_.topology(*this); }
    // Every link in ascending (start, end) order, for the current topology.
    std::shared_ptr<const LinkTable> link_table() { return cache_.link_table(*this); }
    // Snapshot for `weight_name` with its contraction hierarchy, both cached (see SnapshotCache).
    HierarchySnapshot hierarchy(const std::string& weight_name) { return cache_.hierarchy(*this, weight_name); }

    // The graph's own workspace, lent to one call at a time for as long as the lease lives.
    // A call that finds it lent (one started by Python code run in the middle of another
    // call on this graph: a finaliser, a conversion) gets a workspace of its own instead, so
    // that it never overwrites results that the first call is still reading.
    class WorkspaceLease {
    public:
        explicit WorkspaceLease(GraphAlgorithms& graph);
        ~WorkspaceLease();
        WorkspaceLease(const WorkspaceLease&) = delete;
        WorkspaceLease& operator=(const WorkspaceLease&) = delete;
        Workspace& operator*() const { return *ws_; }
        Workspace* operator->() const { return ws_; }
        Workspace* get() const { return ws_; }

    private:
        GraphAlgorithms* owner_;  // null when the workspace is the lease's own
        std::unique_ptr<Workspace> own_;
        Workspace* ws_;
    };
    WorkspaceLease lend_workspace() { return WorkspaceLease(*this); }

    // Shortest path from start to end, or an empty vector when end cannot be reached.
    std::vector<NodeId> shortest_path(NodeId start, NodeId end, const std::string& weight_name) {
        return shortest_path(snapshot(weight_name), start, end);
    }
    // The same on a snapshot of this graph taken before.
    std::vector<NodeId> shortest_path(const Snapshot& snap, NodeId start, NodeId end);

private:
    SnapshotCache cache_;
    Workspace workspace_;
    bool workspace_lent_ = false;
};

// The topology and link table of a store: the cached ones of a GraphAlgorithms, built for the
// call for any other store.
struct LinkView {
    std::shared_ptr<const Topology> topology;
    std::shared_ptr<const LinkTable> table;
};
LinkView link_view(CGraph& graph);

}  // namespace nodeweave
