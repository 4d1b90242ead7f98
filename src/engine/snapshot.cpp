#include "engine/snapshot.hpp"

#include "engine/ch_customize.hpp"
#include "engine/contraction_hierarchy.hpp"
#include "engine/link_table.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace nodeweave {

NodeIndex Topology::index_of(NodeId id) const {
    auto it = std::lower_bound(ids.begin(), ids.end(), id);
    if (it == ids.end() || *it != id) return invalid_index;
    return NodeIndex(it - ids.begin());
}

NodeIndex Topology::rank_of(NodeId id) const {
    return NodeIndex(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
}

namespace {

// Counting sort of the links of one place into CSR arrays keyed by `key_node`.
template <class KeyOf, class OtherOf>
void fill_csr(const std::vector<LinkRecord>& links, const std::vector<NodeIndex>& dense_of_slot,
              const CGraph& graph, std::uint32_t place, std::size_t n, KeyOf key_of,
              OtherOf other_of, std::vector<ArcIndex>& first, std::vector<NodeIndex>& other,
              std::vector<Slot>& link_of) {
    first.assign(n + 1, 0);
    for (const LinkRecord& l : links)
        if (l.place & place) ++first[dense_of_slot[graph.find_node(key_of(l))] + 1];
    for (std::size_t i = 0; i < n; ++i) first[i + 1] += first[i];
    other.resize(first[n]);
    link_of.resize(first[n]);
    std::vector<ArcIndex> next(first.begin(), first.end() - 1);
    for (Slot s = 0; s < links.size(); ++s) {
        const LinkRecord& l = links[s];
        if (!(l.place & place)) continue;
        const ArcIndex a = next[dense_of_slot[graph.find_node(key_of(l))]]++;
        other[a] = dense_of_slot[graph.find_node(other_of(l))];
        link_of[a] = s;
    }
}

}  // namespace

std::shared_ptr<const Topology> Topology::build(const CGraph& graph) {
    auto t = std::make_shared<Topology>();
    t->version = graph.topology_version();
    const auto& nodes = graph.nodes();
    const std::size_t n = nodes.size();
    if (graph.links().size() >= std::size_t(invalid_index))
        throw std::length_error("graph too large for 32-bit arc indices");

    std::vector<std::pair<NodeId, Slot>> order(n);
    for (Slot s = 0; s < n; ++s) order[s] = {nodes[s].id, s};
    std::sort(order.begin(), order.end());
    std::vector<NodeIndex> dense_of_slot(n);
    t->ids.resize(n);
    t->centroid.resize(n);
    for (NodeIndex i = 0; i < n; ++i) {
        t->ids[i] = order[i].first;
        dense_of_slot[order[i].second] = i;
        t->centroid[i] = nodes[order[i].second].centroid ? 1 : 0;
    }

    const auto& links = graph.links();
    auto start_of = [](const LinkRecord& l) { return l.start; };
    auto end_of = [](const LinkRecord& l) { return l.end; };
    fill_csr(links, dense_of_slot, graph, place_link_map, n, start_of, end_of, t->first_out, t->head,
             t->arc_link);
    fill_csr(links, dense_of_slot, graph, place_centroid_out, n, start_of, end_of,
             t->centroid_first_out, t->centroid_head, t->centroid_out_link);
    fill_csr(links, dense_of_slot, graph, place_centroid_in, n, end_of, start_of,
             t->centroid_first_in, t->centroid_tail, t->centroid_in_link);
    return t;
}

std::shared_ptr<const Weights> Weights::build(const CGraph& graph, const Topology& topology,
                                              const std::string& weight_name) {
    // Position of the attribute in every schema (-1: absent, the link weighs 1.0).
    const NameId name = graph.find_name(weight_name);
    std::vector<int> position(graph.schema_count(), -1);
    if (name != no_slot) {
        for (SchemaId s = 0; s < graph.schema_count(); ++s) {
            const auto& names = graph.schema(s);
            auto it = std::find(names.begin(), names.end(), name);
            if (it != names.end()) position[s] = int(it - names.begin());
        }
    }

    const LinkRecord* bad = nullptr;
    double bad_value = 0.0;
    const auto& links = graph.links();
    auto weight_of = [&](Slot slot) {
        const LinkRecord& l = links[slot];
        const int p = position[l.schema];
        const double w = p < 0 ? 1.0 : graph.link_values(l)[p];
        if (!(w >= 0.0)) {  // negative or NaN
            if (!bad || std::make_pair(l.start, l.end) < std::make_pair(bad->start, bad->end)) {
                bad = &l;
                bad_value = w;
            }
        }
        return w;
    };

    auto w = std::make_shared<Weights>();
    w->topology_version = topology.version;
    w->value_version = name == no_slot ? 0 : graph.value_version(name);
    w->arc.resize(topology.arc_link.size());
    for (std::size_t a = 0; a < w->arc.size(); ++a) w->arc[a] = weight_of(topology.arc_link[a]);
    w->centroid_out.resize(topology.centroid_out_link.size());
    for (std::size_t a = 0; a < w->centroid_out.size(); ++a)
        w->centroid_out[a] = weight_of(topology.centroid_out_link[a]);
    w->centroid_in.resize(topology.centroid_in_link.size());
    for (std::size_t a = 0; a < w->centroid_in.size(); ++a)
        w->centroid_in[a] = weight_of(topology.centroid_in_link[a]);

    if (bad) {
        char value[64];
        std::snprintf(value, sizeof value, "%g", bad_value);
        throw std::invalid_argument("link (" + std::to_string(bad->start) + ", " +
                                    std::to_string(bad->end) + ") has the weight " + value +
                                    " in attribute '" + weight_name +
                                    "'; link weights must be non-negative numbers");
    }
    return w;
}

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
    const std::uint64_t version = out.snapshot.weight_version();
    std::shared_ptr<const ContractionHierarchy> kept;
    for (const CachedHierarchy& c : hierarchies_) {
        if (c.weight_name != weight_name) continue;
        if (c.value_version == version) {
            out.hierarchy = c.hierarchy;
            return out;
        }
        kept = c.hierarchy;  // the node order to contract again in
    }
    // Contraction has cancel points, and a cancel poll may run code that uses this cache
    // again: no reference into the cache is held across it, and the result is kept only if
    // the topology it was built for is still the current one.
    out.hierarchy = kept ? customize(*kept, out.snapshot.topo(), out.snapshot.w().arc)
                         : ContractionHierarchy::build(out.snapshot.topo(), out.snapshot.w().arc);
    if (topology_ != out.snapshot.topology) return out;
    hierarchies_.erase(std::remove_if(hierarchies_.begin(), hierarchies_.end(),
                                      [&](const CachedHierarchy& c) { return c.weight_name == weight_name; }),
                       hierarchies_.end());
    if (hierarchies_.size() >= max_cached_weights) hierarchies_.erase(hierarchies_.begin());
    hierarchies_.push_back(CachedHierarchy{weight_name, version, out.hierarchy});
    return out;
}

}  // namespace nodeweave
