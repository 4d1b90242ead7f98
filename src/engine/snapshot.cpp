#include "engine/snapshot.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "engine/error_text.hpp"
#include "engine/link_table.hpp"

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

// The first few names, in ascending order, that live links carry, into `w`: only built for a
// name that no link carries, so the extra pass over the links costs nothing otherwise.
void note_carried_names(const CGraph& graph, Weights& w) {
    constexpr std::size_t shown = 5;
    std::vector<std::uint8_t> used(graph.schema_count(), 0);
    for (const LinkRecord& l : graph.links())
        if (l.place) used[l.schema] = 1;
    std::vector<NameId> ids;
    for (SchemaId s = 0; s < used.size(); ++s)
        if (used[s]) ids.insert(ids.end(), graph.schema(s).begin(), graph.schema(s).end());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<std::string> names;
    names.reserve(ids.size());
    for (const NameId id : ids) names.push_back(graph.name(id));
    std::sort(names.begin(), names.end());
    w.more_names = names.size() > shown;
    if (w.more_names) names.resize(shown);
    w.carried_names = std::move(names);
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
    const AttributePositions positions(graph, {weight_name});
    const LinkRecord* bad = nullptr;
    double bad_value = 0.0;
    bool carried = false;
    const auto& links = graph.links();
    auto weight_of = [&](Slot slot) {
        const LinkRecord& l = links[slot];
        double w = 1.0;  // a link without the attribute
        positions.for_each_value(graph, l, [&w, &carried](std::uint32_t, double value) {
            w = value;
            carried = true;
        });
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
    const NameId name = graph.find_name(weight_name);
    w->value_version = name == no_slot ? 0 : graph.value_version(name);
    w->arc.resize(topology.arc_link.size());
    for (std::size_t a = 0; a < w->arc.size(); ++a) w->arc[a] = weight_of(topology.arc_link[a]);
    w->centroid_out.resize(topology.centroid_out_link.size());
    for (std::size_t a = 0; a < w->centroid_out.size(); ++a)
        w->centroid_out[a] = weight_of(topology.centroid_out_link[a]);
    w->centroid_in.resize(topology.centroid_in_link.size());
    for (std::size_t a = 0; a < w->centroid_in.size(); ++a)
        w->centroid_in[a] = weight_of(topology.centroid_in_link[a]);

    if (bad)
        throw std::invalid_argument(link_text(bad->start, bad->end) + " has the weight " + number_text(bad_value) +
                                    " in attribute '" + weight_name + "'; link weights must be non-negative numbers");
    if (!carried && graph.link_count() > 0) {
        w->absent = true;
        note_carried_names(graph, *w);
    }
    return w;
}

std::shared_ptr<const Weights> weights_from_link_costs(const Topology& g, const LinkTable& table,
                                                       const double* cost) {
    for (std::size_t row = 0; row < table.size(); ++row) {
        if (cost[row] >= 0.0) continue;
        throw std::invalid_argument(link_text(g, table, row) + " has the cost " + number_text(cost[row]) +
                                    "; link costs must be non-negative numbers");
    }
    auto w = std::make_shared<Weights>();
    w->arc.resize(table.arc_row.size());
    for (std::size_t a = 0; a < w->arc.size(); ++a) w->arc[a] = cost[table.arc_row[a]];
    w->centroid_out.resize(table.centroid_out_row.size());
    for (std::size_t a = 0; a < w->centroid_out.size(); ++a) w->centroid_out[a] = cost[table.centroid_out_row[a]];
    w->centroid_in.resize(table.centroid_in_row.size());
    for (std::size_t a = 0; a < w->centroid_in.size(); ++a) w->centroid_in[a] = cost[table.centroid_in_row[a]];
    return w;
}

}  // namespace nodeweave
