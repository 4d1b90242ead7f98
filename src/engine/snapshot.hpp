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

    // Runs cancel points (engine/cancel.hpp) every few thousand nodes and links, with the
    // store held still (CGraph::EditBlock).
    static std::shared_ptr<const Topology> build(const CGraph& graph);
};

// Weights of one attribute, aligned with the arc arrays of a topology.
struct Weights {
    std::uint64_t topology_version = 0;  // of the topology they are aligned with
    std::uint64_t value_version = 0;     // the store's value_version() of the name when built
    std::vector<double> arc;
    std::vector<double> centroid_out;
    std::vector<double> centroid_in;
    // True when the graph has links and none of them carries the attribute, so that every
    // weight is 1.0 (a misspelt name, most likely). Then `carried_names` holds the first few
    // attribute names, in ascending order, that links do carry, and `more_names` tells
    // whether there are others. Built with the weights, so a cached snapshot answers at once.
    bool absent = false;
    std::vector<std::string> carried_names;
    bool more_names = false;

    // Throws std::invalid_argument naming a link whose weight is negative or NaN. Cancel
    // points as for Topology::build.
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

// Weights for a topology from one cost per link in link-table order (costs computed outside
// the store, such as congested travel times). Throws std::invalid_argument naming the link
// of the first negative or NaN cost.
std::shared_ptr<const Weights> weights_from_link_costs(const Topology& topology, const LinkTable& table,
                                                       const double* cost);

}  // namespace nodeweave
