#include "engine/link_table.hpp"

#include "engine/cancel.hpp"
#include "engine/error_text.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace nodeweave {

std::shared_ptr<const LinkTable> LinkTable::build(const Topology& g) {
    // Dense indices ascend with ids, so (start index, end index) packed in 64 bits sorts rows
    // by (start id, end id). An arc is identified by its kind (2 bits) and position.
    struct Entry {
        std::uint64_t key;
        std::uint64_t arc;  // (position << 2) | kind
    };
    enum : std::uint64_t { main_arc = 0, centroid_out_arc = 1, centroid_in_arc = 2 };
    const std::size_t n = g.node_count();
    std::vector<Entry> entries;
    entries.reserve(g.head.size() + g.centroid_head.size() + g.centroid_tail.size());
    auto key = [](NodeIndex s, NodeIndex e) { return (std::uint64_t(s) << 32) | e; };
    for (NodeIndex u = 0; u < n; ++u) {
        for (ArcIndex a = g.first_out[u]; a < g.first_out[u + 1]; ++a)
            entries.push_back({key(u, g.head[a]), (std::uint64_t(a) << 2) | main_arc});
        for (ArcIndex a = g.centroid_first_out[u]; a < g.centroid_first_out[u + 1]; ++a)
            entries.push_back({key(u, g.centroid_head[a]), (std::uint64_t(a) << 2) | centroid_out_arc});
        for (ArcIndex a = g.centroid_first_in[u]; a < g.centroid_first_in[u + 1]; ++a)
            entries.push_back({key(g.centroid_tail[a], u), (std::uint64_t(a) << 2) | centroid_in_arc});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });

    auto t = std::make_shared<LinkTable>();
    t->arc_row.resize(g.head.size());
    t->centroid_out_row.resize(g.centroid_head.size());
    t->centroid_in_row.resize(g.centroid_tail.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const std::size_t pos = std::size_t(e.arc >> 2);
        if (i == 0 || e.key != entries[i - 1].key) {
            t->start.push_back(NodeIndex(e.key >> 32));
            t->end.push_back(NodeIndex(e.key & 0xffffffffu));
            switch (e.arc & 3) {
                case main_arc: t->link.push_back(g.arc_link[pos]); break;
                case centroid_out_arc: t->link.push_back(g.centroid_out_link[pos]); break;
                default: t->link.push_back(g.centroid_in_link[pos]); break;
            }
        }
        const LinkRow row = LinkRow(t->link.size() - 1);
        switch (e.arc & 3) {
            case main_arc: t->arc_row[pos] = row; break;
            case centroid_out_arc: t->centroid_out_row[pos] = row; break;
            default: t->centroid_in_row[pos] = row; break;
        }
    }
    return t;
}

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
        if (id != no_slot) column_of_id.emplace(id, it->second);
    }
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
        if (first[c]) continue;
        first[c] = columns[k];
        if (missing) first_missing[c] = (*missing)[k];
    }
    std::vector<AttributePresence> column_presence(positions.columns);
    for (AttributePresence& p : column_presence) p.first_nan = table.size();
    const auto& links = graph.links();
    CancelPoint cancel(1u << 14);
    for (std::size_t row = 0; row < table.size(); ++row) {
        cancel.step();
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
        if (p.present == table.size()) continue;
        for (std::size_t row = 0; row < table.size() && p.first_missing == table.size(); ++row) {
            const auto& held = positions.in_schema[links[table.link[row]].schema];
            if (std::none_of(held.begin(), held.end(), [c](const auto& e) { return e.first == c; }))
                p.first_missing = row;
        }
    }
    std::vector<AttributePresence> presence(names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::uint32_t c = positions.column[k];
        presence[k] = column_presence[c];
        if (columns[k] != first[c] && table.size() > 0)
            std::memcpy(columns[k], first[c], table.size() * sizeof(double));
        if (missing && (*missing)[k] != first_missing[c] && table.size() > 0)
            std::memcpy((*missing)[k], first_missing[c], table.size());
    }
    return presence;
}

std::vector<double> link_attribute(const CGraph& graph, const LinkTable& table, const std::string& name,
                                   double missing) {
    std::vector<double> column(table.size(), missing);
    read_link_attributes(graph, table, {name}, {column.data()});
    return column;
}

std::vector<std::vector<double>> link_attributes(const CGraph& graph, const LinkTable& table,
                                                 const std::vector<std::string>& names, double missing) {
    std::vector<std::vector<double>> out(names.size(), std::vector<double>(table.size(), missing));
    std::vector<double*> columns(names.size());
    for (std::size_t k = 0; k < names.size(); ++k) columns[k] = out[k].data();
    read_link_attributes(graph, table, names, columns);
    return out;
}

void link_ends(const Topology& topology, const LinkTable& table, NodeId* start, NodeId* end) {
    for (std::size_t row = 0; row < table.size(); ++row) {
        start[row] = topology.ids[table.start[row]];
        end[row] = topology.ids[table.end[row]];
    }
}

std::size_t find_links(const CGraph& graph, const NodeId* start, const NodeId* end, std::size_t count, Slot* out) {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = graph.find_link(start[i], end[i]);
        if (out[i] == no_slot) return i;
    }
    return count;
}

std::string link_text(const Topology& topology, const LinkTable& table, std::size_t row) {
    return link_text(topology.ids[table.start[row]], topology.ids[table.end[row]]);
}

}  // namespace nodeweave
