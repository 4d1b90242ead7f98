/*
 * Builds the read-only arrays that searches run on. Topology::build sorts the node ids into dense
 * indices and lays the links out as three sets of arcs: main, centroid out and centroid in.
 * Weights::build then reads one attribute into arrays aligned with those arcs, and
 * weights_from_link_costs does the same from an array in link-table row order. Weights therefore
 * fit only the topology whose arc order they were built from, and both weight builders reject
 * negative and NaN values before returning.
 */
#include "engine/snapshot.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "engine/cancel.hpp"
#include "engine/error_text.hpp"
#include "engine/link_table.hpp"

namespace nodeweave {

// Binary search, which relies on `ids` being ascending; an unknown id gives invalid_index.
NodeIndex Topology::index_of(NodeId id) const {
    auto it = std::lower_bound(ids.begin(), ids.end(), id);
    if (it == ids.end() || *it != id) return invalid_index;
    return NodeIndex(it - ids.begin());
}

// Counts the ids below `id`, whether or not it is a node. With ids 10, 20, 30, rank_of(25) is 2
// while index_of(25) is invalid_index, and rank_of(40) is 3, one past the last index.
NodeIndex Topology::rank_of(NodeId id) const {
    return NodeIndex(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
}

namespace {

constexpr std::size_t items_per_cancel_point = 1u << 14;

// Sorts (id, slot) pairs of distinct ids by id: a radix sort (three passes over the ids, sign
// bit flipped, a pass skipped where every id has the same digit) with cancel points, where a
// comparison sort would run long without one.
void sort_by_id(std::vector<std::pair<NodeId, Slot>>& order) {
    if (order.size() < items_per_cancel_point) {
        std::sort(order.begin(), order.end());
        return;
    }
    std::vector<std::pair<NodeId, Slot>> sorted;
    for (const unsigned shift : {0u, 11u, 22u}) {
        // Flipping the sign bit makes unsigned order match signed order: -1 becomes 0x7fffffff and
        // 0 becomes 0x80000000. The three digits cover 11, 11 and the top 10 bits.
        auto digit = [shift](NodeId id) { return ((std::uint32_t(id) ^ 0x80000000u) >> shift) & 0x7ffu; };
        std::array<std::size_t, 2049> first{};
        cancellable_for(0, order.size(), items_per_cancel_point,
                        [&](std::size_t i) { ++first[digit(order[i].first) + 1]; });
        // All ids share this digit, so the pass would only copy the array unchanged.
        if (first[digit(order[0].first) + 1] == order.size()) continue;
        for (std::size_t d = 0; d < 2048; ++d) first[d + 1] += first[d];
        sorted.resize(order.size());
        // Going through the items in order keeps equal digits in their earlier order, which is
        // what preserves the work of the lower-digit passes.
        cancellable_for(0, order.size(), items_per_cancel_point,
                        [&](std::size_t i) { sorted[first[digit(order[i].first)]++] = order[i]; });
        order.swap(sorted);
    }
}

// Counting sort of the links of one place into CSR arrays keyed by `key_node`.
template <class KeyOf, class OtherOf>
void fill_csr(const std::vector<LinkRecord>& links, const std::vector<NodeIndex>& dense_of_slot,
              const CGraph& graph, std::uint32_t place, std::size_t n, KeyOf key_of,
              OtherOf other_of, std::vector<ArcIndex>& first, std::vector<NodeIndex>& other,
              std::vector<Slot>& link_of) {
    const Slot count = Slot(links.size());
    first.assign(n + 1, 0);
    for (Slot chunk = 0; chunk < count; chunk += items_per_cancel_point) {
        cancel_point();
        const Slot stop = Slot(std::min<std::size_t>(count, chunk + items_per_cancel_point));
        for (Slot s = chunk; s < stop; ++s) {
            const LinkRecord& l = links[s];
            // `place` is a bit mask, so a link kept in two places is counted in the call for each.
            // Counts go one slot up so that the sum below yields start offsets.
            if (l.place & place) ++first[dense_of_slot[graph.find_node(key_of(l))] + 1];
        }
    }
    for (std::size_t i = 0; i < n; ++i) first[i + 1] += first[i];
    other.resize(first[n]);
    link_of.resize(first[n]);
    // Write cursors, advanced as arcs are placed while `first` keeps the bounds.
    std::vector<ArcIndex> next(first.begin(), first.end() - 1);
    for (Slot chunk = 0; chunk < count; chunk += items_per_cancel_point) {
        cancel_point();
        const Slot stop = Slot(std::min<std::size_t>(count, chunk + items_per_cancel_point));
        for (Slot s = chunk; s < stop; ++s) {
            const LinkRecord& l = links[s];
            // Must accept exactly the links counted in the first pass, or arcs would spill into
            // the next node's range.
            if (!(l.place & place)) continue;
            const ArcIndex a = next[dense_of_slot[graph.find_node(key_of(l))]]++;
            other[a] = dense_of_slot[graph.find_node(other_of(l))];
            // Slots are visited in ascending order, so the arcs of one key node are in ascending
            // slot order.
            link_of[a] = s;
        }
    }
}

// The first few names, in ascending order, that live links carry, into `w`: only built for a
// name that no link carries, so the extra pass over the links costs nothing otherwise.
void note_carried_names(const CGraph& graph, Weights& w) {
    constexpr std::size_t shown = 5;
    std::vector<std::uint8_t> used(graph.schema_count(), 0);
    // Marks the schemas in use, so names are gathered once per schema rather than once per link;
    // records with no place are skipped.
    for (const LinkRecord& l : graph.links())
        if (l.place) used[l.schema] = 1;
    std::vector<NameId> ids;
    for (SchemaId s = 0; s < used.size(); ++s)
        if (used[s]) ids.insert(ids.end(), graph.schema(s).begin(), graph.schema(s).end());
    // This sort only serves to drop ids shared by several schemas. The order by text needs the
    // second sort below.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<std::string> names;
    names.reserve(ids.size());
    for (const NameId id : ids) names.push_back(graph.name(id));
    std::sort(names.begin(), names.end());
    // Taken before the cut: seven names leave the first five and set the flag, while exactly five
    // leave it clear.
    w.more_names = names.size() > shown;
    if (w.more_names) names.resize(shown);
    w.carried_names = std::move(names);
}

}  // namespace

std::shared_ptr<const Topology> Topology::build(const CGraph& graph) {
    // Keeps the store still across the cancel points, so the version, nodes and links all describe
    // one state.
    const CGraph::EditBlock hold(graph);
    auto t = std::make_shared<Topology>();
    t->version = graph.topology_version();
    const auto& nodes = graph.nodes();
    const std::size_t n = nodes.size();
    // Each arc array holds at most one arc per link, so this bound keeps every offset within
    // ArcIndex.
    if (graph.links().size() >= std::size_t(invalid_index))
        throw std::length_error("graph too large for 32-bit arc indices");

    std::vector<std::pair<NodeId, Slot>> order(n);
    for (Slot s = 0; s < n; ++s) order[s] = {nodes[s].id, s};
    sort_by_id(order);
    // Links lead to nodes by store slot; this maps a slot to its dense index and must be full
    // before fill_csr runs.
    std::vector<NodeIndex> dense_of_slot(n);
    t->ids.resize(n);
    t->centroid.resize(n);
    cancellable_for(0, n, items_per_cancel_point, [&](std::size_t i) {
        t->ids[i] = order[i].first;
        dense_of_slot[order[i].second] = NodeIndex(i);
        t->centroid[i] = nodes[order[i].second].centroid ? 1 : 0;
    });

    const auto& links = graph.links();
    auto start_of = [](const LinkRecord& l) { return l.start; };
    auto end_of = [](const LinkRecord& l) { return l.end; };
    fill_csr(links, dense_of_slot, graph, place_link_map, n, start_of, end_of, t->first_out, t->head,
             t->arc_link);
    fill_csr(links, dense_of_slot, graph, place_centroid_out, n, start_of, end_of,
             t->centroid_first_out, t->centroid_head, t->centroid_out_link);
    // The key and the other end are swapped here: in-arcs are grouped by end node, and
    // centroid_tail holds the start.
    fill_csr(links, dense_of_slot, graph, place_centroid_in, n, end_of, start_of,
             t->centroid_first_in, t->centroid_tail, t->centroid_in_link);
    return t;
}

std::shared_ptr<const Weights> Weights::build(const CGraph& graph, const Topology& topology,
                                              const std::string& weight_name) {
    const CGraph::EditBlock hold(graph);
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
        // Written as a negated comparison because NaN fails every ordered comparison. Positive
        // infinity passes.
        if (!(w >= 0.0)) {  // negative or NaN
            // Keeps the smallest (start, end) pair, so the error names the same link whatever
            // order the arcs are visited in.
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
    // A name the store does not know has no version of its own and is recorded as 0.
    w->value_version = name == no_slot ? 0 : graph.value_version(name);
    auto fill = [&](std::vector<double>& out, const std::vector<Slot>& arc_link) {
        out.resize(arc_link.size());
        cancellable_for(0, out.size(), items_per_cancel_point, [&](std::size_t a) { out[a] = weight_of(arc_link[a]); });
    };
    fill(w->arc, topology.arc_link);
    fill(w->centroid_out, topology.centroid_out_link);
    fill(w->centroid_in, topology.centroid_in_link);

    // Thrown only after all three fills, since a later array may hold a bad link with a smaller
    // pair.
    if (bad)
        throw std::invalid_argument(link_text(bad->start, bad->end) + " has the weight " + number_text(bad_value) +
                                    " in attribute '" + weight_name + "'; link weights must be non-negative numbers");
    // One link with the attribute is enough to clear this case, and a graph without links is not
    // reported as absent. The weights are still usable, each being 1.0.
    if (!carried && graph.link_count() > 0) {
        w->absent = true;
        note_carried_names(graph, *w);
    }
    return w;
}

std::shared_ptr<const Weights> weights_from_link_costs(const Topology& g, const LinkTable& table,
                                                       const double* cost) {
    std::size_t bad = table.size();
    cancellable_for(0, table.size(), items_per_cancel_point, [&](std::size_t row) {
        // Records the first bad row; rows ascend by (start, end), so it is also the smallest pair.
        if (!(cost[row] >= 0.0) && bad == table.size()) bad = row;
    });
    if (bad < table.size())
        throw std::invalid_argument(link_text(g, table, bad) + " has the cost " + number_text(cost[bad]) +
                                    "; link costs must be non-negative numbers");
    auto w = std::make_shared<Weights>();
    auto fill = [&](std::vector<double>& out, const std::vector<LinkRow>& arc_row) {
        out.resize(arc_row.size());
        // A link with both an out-arc and an in-arc has one row, so both arcs get the same cost.
        cancellable_for(0, out.size(), items_per_cancel_point, [&](std::size_t a) { out[a] = cost[arc_row[a]]; });
    };
    fill(w->arc, table.arc_row);
    fill(w->centroid_out, table.centroid_out_row);
    fill(w->centroid_in, table.centroid_in_row);
    return w;
}

}  // namespace nodeweave
