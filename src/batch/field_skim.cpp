/*
 * Computes a start-by-end cost matrix together with the sums of link fields along the same routes.
 * link_attribute turns a named attribute into one value per table row, the form field_skim takes
 * its fields in. Each row runs one search, then route_sums walks the search tree back from each
 * end and keeps the sums it finds, so ends whose routes share a beginning share that work.
 */
#include "batch/field_skim.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "batch/skim.hpp"

namespace nodeweave {

std::vector<double> link_attribute(const CGraph& graph, const LinkTable& table, const std::string& name,
                                   double missing) {
    std::vector<double> out(table.size(), missing);
    const NameId id = graph.find_name(name);
    if (id == no_slot) return out;
    // The attribute's position is looked up once per schema, not per link; -1 means the schema
    // lacks it. With a schema of length and toll, toll has position 1, and each link of that
    // schema reads its value 1.
    std::vector<int> position(graph.schema_count(), -1);
    for (SchemaId s = 0; s < graph.schema_count(); ++s) {
        const auto& names = graph.schema(s);
        auto it = std::find(names.begin(), names.end(), id);
        if (it != names.end()) position[s] = int(it - names.begin());
    }
    const auto& links = graph.links();
    for (std::size_t row = 0; row < table.size(); ++row) {
        const LinkRecord& l = links[table.link[row]];
        const int p = position[l.schema];
        if (p >= 0) out[row] = graph.link_values(l)[p];
    }
    return out;
}

namespace {

// Per-worker state: the field sums of the route to every node whose sums this row knows.
struct FieldScratch {
    std::vector<std::uint32_t> mark;  // == round: sums known in the current row
    std::uint32_t round = 0;
    std::vector<double> sum;          // node * field count + field
    std::vector<NodeIndex> stack;

    void next_row() {
        // Raising round forgets all marks at once without clearing them. When the counter wraps to
        // 0, old marks could match again, so they are reset and counting restarts at 1, as 0
        // stands for unknown.
        if (++round == 0) {
            std::fill(mark.begin(), mark.end(), 0);
            round = 1;
        }
    }
};

// The field sums of the route to reached node `v`. Nodes on the way whose sums this row does
// not know yet get them on the way back down, so a row touches each tree node at most once.
const double* route_sums(FieldScratch& s, const Topology& g, const LinkTable& table, const Workspace& ws,
                         const double* value, std::size_t fields, NodeIndex v, NodeIndex source) {
    // Climbs to the nearest node with known sums. This ends because the caller has marked the
    // source for this round and v was reached from it.
    for (NodeIndex x = v; s.mark[x] != s.round; x = ws.pred(x)) s.stack.push_back(x);
    // Nodes come off the stack nearest the source first, so the predecessor's sums are ready. For
    // links of 2 and then 3 from the source, the first node gets 2 and the second 5.
    while (!s.stack.empty()) {
        const NodeIndex x = s.stack.back();
        s.stack.pop_back();
        const TreeArc a = tree_arc(g, ws, x, source);
        // Out-links of centroids are numbered apart from ordinary arcs, so the arc index is looked
        // up in the matching row table.
        const LinkRow row = a.centroid_out ? table.centroid_out_row[a.arc] : table.arc_row[a.arc];
        const double* from = &s.sum[std::size_t(ws.pred(x)) * fields];
        const double* add = value + std::size_t(row) * fields;
        double* to = &s.sum[std::size_t(x) * fields];
        for (std::size_t f = 0; f < fields; ++f) to[f] = add[f] + from[f];
        s.mark[x] = s.round;
    }
    return &s.sum[std::size_t(v) * fields];
}

}  // namespace

bool field_skim(const Snapshot& snapshot, const LinkTable& table, const std::vector<std::vector<double>>& fields,
                const std::vector<NodeId>& starts, const std::vector<NodeId>& ends, double cut_off,
                unsigned workers, double* cost_out, const std::vector<double*>& field_out,
                const StopRequest& stop) {
    const Topology& g = snapshot.topo();
    assert(table.arc_row.size() == g.head.size() && table.centroid_out_row.size() == g.centroid_head.size() &&
           table.centroid_in_row.size() == g.centroid_tail.size());
    assert(field_out.size() == fields.size());
    const std::size_t count = fields.size();
    const std::size_t n = g.node_count();
    const std::size_t cols = ends.size();

    // Values of all fields side by side per row, so one tree link reads one run of values.
    std::vector<double> value(table.size() * count);
    // With 2 fields, field 1 of row 3 lies at 3 * 2 + 1 = 7.
    for (std::size_t f = 0; f < count; ++f) {
        assert(fields[f].size() == table.size());
        for (std::size_t row = 0; row < table.size(); ++row) value[row * count + f] = fields[f][row];
    }
    const SkimEnds columns(g, ends);

    auto make_scratch = [&](std::size_t) {
        FieldScratch s;
        if (count > 0) {
            s.mark.assign(n, 0);
            s.sum.resize(n * count);
        }
        return s;
    };
    auto run_row = [&](FieldScratch& s, Workspace& ws, std::size_t k) {
        const NodeIndex source = search_skim_row(snapshot, columns, starts[k], cut_off, ws);
        if (count > 0 && source != invalid_index) {
            s.next_row();
            // The source is the base of every walk in route_sums: known, with all sums 0.0.
            // Without this mark the climb would have no place to stop.
            s.mark[source] = s.round;
            std::fill_n(&s.sum[std::size_t(source) * count], count, 0.0);
        }
        for (std::size_t j = 0; j < cols; ++j) {
            const std::size_t cell = k * cols + j;
            const RouteEnd r = route_end(snapshot, ws, columns, j, starts[k], source);
            // No route: the cost and every field get -1.0, so the matrices agree on which cells
            // are empty.
            if (!r.found) {
                cost_out[cell] = -1.0;
                for (std::size_t f = 0; f < count; ++f) field_out[f][cell] = -1.0;
                continue;
            }
            cost_out[cell] = r.cost;
            // A route without links sums to 0.0. With no fields the scratch arrays are empty, so
            // route_sums must not be called.
            if (!r.has_links() || count == 0) {
                for (std::size_t f = 0; f < count; ++f) field_out[f][cell] = 0.0;
                continue;
            }
            const double* sums = route_sums(s, g, table, ws, value.data(), count, r.last, source);
            if (r.in_arc == invalid_index) {
                for (std::size_t f = 0; f < count; ++f) field_out[f][cell] = sums[f];
            } else {
                // The last link into a centroid end is not part of the search tree, so its values
                // are added here: tree sums of 5 and an in-link of 1.5 give 6.5.
                const double* add = &value[std::size_t(table.centroid_in_row[r.in_arc]) * count];
                for (std::size_t f = 0; f < count; ++f) field_out[f][cell] = add[f] + sums[f];
            }
        }
    };
    return run_worker_rows(starts.size(), workers, stop, make_scratch, run_row);
}

}  // namespace nodeweave
