/*
 * Gives links a stable row order and moves attribute values between the store and arrays in that
 * order. LinkTable::build derives the rows from a topology and records which row each arc belongs
 * to, so per-row data can later be spread over arcs. Attribute reads first resolve names to
 * positions in each schema through AttributePositions, then make one pass over the rows. A table
 * holds store slots and dense indices, so it must be used with the topology it was built from and
 * a store whose links have not changed since.
 */
#include "engine/link_table.hpp"

#include "engine/cancel.hpp"
#include "engine/error_text.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace nodeweave {

namespace {

constexpr std::size_t items_per_cancel_point = 1u << 14;

}  // namespace

// Dense indices ascend with ids, so rows in ascending (start index, end index) order are rows
// by (start id, end id). The rows of start u come from its main arcs, its centroid out-arcs
// and the centroid in-arcs whose tail is u: gathered per start and sorted by end, where a
// link kept at both a centroid start and a centroid end has an arc of each kind and one row.
std::shared_ptr<const LinkTable> LinkTable::build(const Topology& g) {
    enum : std::uint8_t { main_arc, centroid_out_arc, centroid_in_arc };
    struct Entry {
        NodeIndex end;
        std::uint8_t kind;
        ArcIndex arc;
    };
    constexpr std::size_t nodes_per_cancel_point = items_per_cancel_point / 4;  // a few arcs each
    const std::size_t n = g.node_count();
    // The centroid in-arcs grouped by tail.
    std::vector<ArcIndex> in_first(n + 1, 0);
    std::vector<Entry> in_by_tail(g.centroid_tail.size());
    // Counts are stored one place up so that the running sum turns in_first[u] into the start of
    // u's group. With three nodes and tails 2, 0, 2 the counts 0, 1, 0, 2 become 0, 1, 1, 3: node
    // 2 owns entries 1 and 2, and node 1 owns none.
    for (const NodeIndex tail : g.centroid_tail) ++in_first[tail + 1];
    for (std::size_t u = 0; u < n; ++u) in_first[u + 1] += in_first[u];
    {
        // A separate write cursor per tail, because in_first itself must keep the group bounds for
        // the gathering loop below.
        std::vector<ArcIndex> next(in_first.begin(), in_first.end() - 1);
        cancellable_for(0, n, nodes_per_cancel_point, [&](std::size_t v) {
            for (ArcIndex a = g.centroid_first_in[v]; a < g.centroid_first_in[v + 1]; ++a)
                in_by_tail[next[g.centroid_tail[a]]++] = Entry{NodeIndex(v), centroid_in_arc, a};
        });
    }

    auto t = std::make_shared<LinkTable>();
    // An upper bound for the rows: a link with both an out-arc and an in-arc is counted twice here
    // but gets one row.
    const std::size_t arcs = g.head.size() + g.centroid_head.size() + g.centroid_tail.size();
    t->start.reserve(arcs);
    t->end.reserve(arcs);
    t->link.reserve(arcs);
    t->arc_row.resize(g.head.size());
    t->centroid_out_row.resize(g.centroid_head.size());
    t->centroid_in_row.resize(g.centroid_tail.size());
    std::vector<Entry> entries;
    cancellable_for(0, n, nodes_per_cancel_point, [&](std::size_t u) {
        entries.clear();
        for (ArcIndex a = g.first_out[u]; a < g.first_out[u + 1]; ++a) entries.push_back({g.head[a], main_arc, a});
        for (ArcIndex a = g.centroid_first_out[u]; a < g.centroid_first_out[u + 1]; ++a)
            entries.push_back({g.centroid_head[a], centroid_out_arc, a});
        entries.insert(entries.end(), in_by_tail.begin() + in_first[u], in_by_tail.begin() + in_first[u + 1]);
        // Comparing ends alone is enough. Entries of one start with the same end are arcs of the
        // same link, so whichever comes first supplies the same slot.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.end < b.end; });
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            // A new row opens only where the end changes. Sorted ends 4, 4, 7 append two rows, and
            // both arcs to 4 are given the first of them.
            if (i == 0 || e.end != entries[i - 1].end) {
                t->start.push_back(NodeIndex(u));
                t->end.push_back(e.end);
                switch (e.kind) {
                    case main_arc: t->link.push_back(g.arc_link[e.arc]); break;
                    case centroid_out_arc: t->link.push_back(g.centroid_out_link[e.arc]); break;
                    default: t->link.push_back(g.centroid_in_link[e.arc]); break;
                }
            }
            // The row opened last, which is also the right one for an entry that repeats the
            // previous end.
            const LinkRow row = LinkRow(t->link.size() - 1);
            switch (e.kind) {
                case main_arc: t->arc_row[e.arc] = row; break;
                case centroid_out_arc: t->centroid_out_row[e.arc] = row; break;
                default: t->centroid_in_row[e.arc] = row; break;
            }
        }
    });
    return t;
}

// Numbers the distinct names in the order first asked, then scans every schema once for them.
// Asking for "a", "b", "a" gives column = 0, 1, 0 and columns = 2.
AttributePositions::AttributePositions(const CGraph& graph, const std::vector<std::string>& names)
    : column(names.size()), in_schema(graph.schema_count()) {
    std::unordered_map<std::string, std::uint32_t> column_of;
    std::unordered_map<NameId, std::uint32_t> column_of_id;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const auto [it, added] = column_of.emplace(names[k], std::uint32_t(columns));
        column[k] = it->second;
        if (!added) continue;
        ++columns;
        const NameId id = graph.find_name(names[k]);
        // A name the store does not know keeps its column but never enters the lookup, so no link
        // will report a value for it.
        if (id != no_slot) column_of_id.emplace(id, it->second);
    }
    // in_schema already has an empty list per schema, so for_each_value still works and simply
    // calls nothing.
    if (column_of_id.empty()) return;
    for (SchemaId s = 0; s < graph.schema_count(); ++s) {
        const auto& list = graph.schema(s);
        for (std::size_t p = 0; p < list.size(); ++p) {
            const auto it = column_of_id.find(list[p]);
            if (it != column_of_id.end()) in_schema[s].emplace_back(it->second, std::uint32_t(p));
        }
    }
}

std::vector<AttributePresence> read_link_attributes(const CGraph& graph, const LinkTable& table,
                                                    const std::vector<std::string>& names,
                                                    const std::vector<double*>& columns,
                                                    const std::vector<std::uint8_t*>* missing) {
    assert(!missing || missing->size() == names.size());
    const AttributePositions positions(graph, names);
    // The output of each column's first name; the repeats get a copy at the end.
    std::vector<double*> first(positions.columns, nullptr);
    std::vector<std::uint8_t*> first_missing(positions.columns, nullptr);
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::uint32_t c = positions.column[k];
        // Only the first output of a repeated name is written during the pass over the links.
        if (first[c]) continue;
        first[c] = columns[k];
        if (missing) first_missing[c] = (*missing)[k];
    }
    std::vector<AttributePresence> column_presence(positions.columns);
    // The table's size stands for "no such row", so it has to be set before the scan can record a
    // real one.
    for (AttributePresence& p : column_presence) p.first_nan = table.size();
    // Held to the end of the function, since the cancel points run while `links` and the slots in
    // the table are in use.
    const CGraph::EditBlock hold(graph);
    const auto& links = graph.links();
    CancelPoint cancel(items_per_cancel_point);
    for (std::size_t row = 0; row < table.size(); ++row) {
        cancel.step();
        // Calls back only for names this link has; entries of absent names keep whatever the
        // caller put there.
        positions.for_each_value(graph, links[table.link[row]], [&](std::uint32_t c, double value) {
            first[c][row] = value;
            if (missing) first_missing[c][row] = 0;
            AttributePresence& p = column_presence[c];
            ++p.present;
            if (std::isnan(value) && p.first_nan == table.size()) p.first_nan = row;
        });
    }
    // The first row without a name: looked for only where some link lacks it.
    for (std::size_t c = 0; c < positions.columns; ++c) {
        AttributePresence& p = column_presence[c];
        p.first_missing = table.size();
        // Every link has the name, so first_missing stays at the table's size and the second scan
        // is skipped.
        if (p.present == table.size()) continue;
        for (std::size_t row = 0; row < table.size() && p.first_missing == table.size(); ++row) {
            cancel.step();
            const auto& held = positions.in_schema[links[table.link[row]].schema];
            // Whether a link has a name depends on its schema alone, so no values are read here.
            // The loop condition ends the scan at the first hit.
            if (std::none_of(held.begin(), held.end(), [c](const auto& e) { return e.first == c; }))
                p.first_missing = row;
        }
    }
    std::vector<AttributePresence> presence(names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::uint32_t c = positions.column[k];
        presence[k] = column_presence[c];
        // Copies for repeats only. The pointer test also covers a caller that passes the same
        // array twice, where memcpy would overlap itself, and the size test avoids passing it null
        // pointers from empty vectors.
        if (columns[k] != first[c] && table.size() > 0)
            std::memcpy(columns[k], first[c], table.size() * sizeof(double));
        if (missing && (*missing)[k] != first_missing[c] && table.size() > 0)
            std::memcpy((*missing)[k], first_missing[c], table.size());
    }
    return presence;
}

std::vector<double> link_attribute(const CGraph& graph, const LinkTable& table, const std::string& name,
                                   double missing) {
    // Filled beforehand because the reader writes only the links that have the attribute.
    std::vector<double> column(table.size(), missing);
    read_link_attributes(graph, table, {name}, {column.data()});
    return column;
}

std::vector<std::vector<double>> link_attributes(const CGraph& graph, const LinkTable& table,
                                                 const std::vector<std::string>& names, double missing) {
    // The inner vectors reach their final size here, so the data pointers gathered below stay
    // valid during the read.
    std::vector<std::vector<double>> out(names.size(), std::vector<double>(table.size(), missing));
    std::vector<double*> columns(names.size());
    for (std::size_t k = 0; k < names.size(); ++k) columns[k] = out[k].data();
    read_link_attributes(graph, table, names, columns);
    return out;
}

void link_ends(const Topology& topology, const LinkTable& table, NodeId* start, NodeId* end) {
    // Both output arrays need room for table.size() entries; ids come from the dense indices,
    // without touching the store.
    cancellable_for(0, table.size(), items_per_cancel_point, [&](std::size_t row) {
        start[row] = topology.ids[table.start[row]];
        end[row] = topology.ids[table.end[row]];
    });
}

std::size_t find_links(const CGraph& graph, const NodeId* start, const NodeId* end, std::size_t count, Slot* out) {
    const CGraph::EditBlock hold(graph);
    for (std::size_t first = 0; first < count; first += items_per_cancel_point) {
        cancel_point();
        const std::size_t stop = std::min(count, first + items_per_cancel_point);
        for (std::size_t i = first; i < stop; ++i) {
            out[i] = graph.find_link(start[i], end[i]);
            // Stops at the first unknown pair: out[i] then holds no_slot and later entries are
            // left unwritten, so `out` is complete only when the result equals `count`.
            if (out[i] == no_slot) return i;
        }
    }
    return count;
}

std::string link_text(const Topology& topology, const LinkTable& table, std::size_t row) {
    return link_text(topology.ids[table.start[row]], topology.ids[table.end[row]]);
}

}  // namespace nodeweave
