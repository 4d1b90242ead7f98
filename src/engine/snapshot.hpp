#pragma once
// Immutable search view of a store: CSR arrays over dense node indices numbered in ascending
// id order, so comparing two indices orders them like their ids. The topology is shared by
// every weight attribute; each attribute name gets its own arc-aligned weight arrays.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/ids.hpp"
#include "graph/cgraph.hpp"

namespace nodeweave {

struct Topology {
    std::uint64_t version = 0;  // the store's topology_version() it was built from
    std::vector<NodeId> ids;    // dense index -> node id, ascending

    // Links of the main link map, grouped by start node.
    std::vector<ArcIndex> first_out;  // n + 1 offsets
    std::vector<NodeIndex> head;
    std::vector<Slot> arc_link;  // store slot of each arc

    std::vector<std::uint8_t> centroid;  // 1 for a centroid

    // Links kept at a centroid start, grouped by that centroid.
    std::vector<ArcIndex> centroid_first_out;
    std::vector<NodeIndex> centroid_head;
    std::vector<Slot> centroid_out_link;

    // Links kept at a centroid end, grouped by that centroid; tails are the link starts.
    std::vector<ArcIndex> centroid_first_in;
    std::vector<NodeIndex> centroid_tail;
    std::vector<Slot> centroid_in_link;

    std::size_t node_count() const { return ids.size(); }
    // Dense index of `id`, or invalid_index when the node is not registered.
    NodeIndex index_of(NodeId id) const;
    // Number of registered ids below `id`: where an unregistered id would sit in index order.
    NodeIndex rank_of(NodeId id) const;

    static std::shared_ptr<const Topology> build(const CGraph& graph);
};

// Weights of one attribute, aligned with the arc arrays of a topology.
struct Weights {
    std::uint64_t topology_version = 0;  // of the topology they are aligned with
    std::uint64_t value_version = 0;     // the store's value_version() of the name when built
    std::vector<double> arc;
    std::vector<double> centroid_out;
    std::vector<double> centroid_in;

    // Throws std::invalid_argument naming a link whose weight is negative or NaN.
    static std::shared_ptr<const Weights> build(const CGraph& graph, const Topology& topology,
                                                const std::string& weight_name);
};

// A topology and the weights of one attribute on it. Anything derived from the topology
// alone may be keyed on topology_version(); anything derived from the weights too, on
// (topology_version(), weight name, weight_version()): a change of values only moves the
// last. (Value versions are unique across names once they move, but every name starts at 0.)
struct Snapshot {
    std::shared_ptr<const Topology> topology;
    std::shared_ptr<const Weights> weights;

    const Topology& topo() const { return *topology; }
    const Weights& w() const { return *weights; }
    std::uint64_t topology_version() const { return topology->version; }
    std::uint64_t weight_version() const { return weights->value_version; }
};

struct LinkTable;
struct ContractionHierarchy;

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
    // The snapshot for `weight_name` with its contraction hierarchy, built on first use. It
    // is kept like the weights: the node order and structure while the topology stands, the
    // weight-dependent part while the name's value version stands as well; a change of values
    // only contracts again in the order kept (much cheaper than choosing an order).
    HierarchySnapshot hierarchy(const CGraph& graph, const std::string& weight_name);

private:
    void refresh_topology(const CGraph& graph);
    static constexpr std::size_t max_cached_weights = 4;
    std::shared_ptr<const Topology> topology_;
    std::vector<std::pair<std::string, std::shared_ptr<const Weights>>> weights_;
    std::shared_ptr<const LinkTable> link_table_;
    struct CachedHierarchy {
        std::string weight_name;
        std::uint64_t value_version;
        std::shared_ptr<const ContractionHierarchy> hierarchy;
    };
    std::vector<CachedHierarchy> hierarchies_;
};

}  // namespace nodeweave
