#pragma once
// The store plus its searches. Searches read a cached snapshot of the store, never its maps.
#include <memory>
#include <string>
#include <vector>

#include "engine/query.hpp"
#include "engine/snapshot.hpp"
#include "engine/workspace.hpp"
#include "graph/cgraph.hpp"

namespace nodeweave {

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
    std::vector<NodeId> shortest_path(NodeId start, NodeId end, const std::string& weight_name);

private:
    SnapshotCache cache_;
    Workspace workspace_;
    bool workspace_lent_ = false;
};

}  // namespace nodeweave
