#include "engine/link_table.hpp"

#include <algorithm>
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

}  // namespace nodeweave
