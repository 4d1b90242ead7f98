/*
 * Produces the cost matrix together with sums of link values along each cell's route. For a row,
 * run_row searches from the start, stamps the source as known, and then asks route_sums for the
 * sums at the last tree node of each cell, adding the final link where a centroid end has one. The
 * sums are kept per node in the worker's FieldScratch, so routes that share a beginning share the
 * work. The source has to be stamped before route_sums is called, as that is where its walk back
 * ends.
 */
#include "skim/field_skim.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <stdexcept>

#include "skim/zone_ends.hpp"

namespace nodeweave {

namespace {

// Field values per arc, all fields side by side, so one tree link reads one run of values.
struct ArcValues {
    // Field f of arc a sits at a * count + f: with 3 fields, arc 2 holds entries 6 to 8.
    std::vector<double> main, centroid_out, centroid_in;

    ArcValues(const LinkTable& table, const std::vector<std::vector<double>>& fields) {
        fill(main, table.arc_row, fields);
        fill(centroid_out, table.centroid_out_row, fields);
        fill(centroid_in, table.centroid_in_row, fields);
    }
    static void fill(std::vector<double>& out, const std::vector<LinkRow>& rows,
                     const std::vector<std::vector<double>>& fields) {
        const std::size_t count = fields.size();
        out.resize(rows.size() * count);
        for (std::size_t a = 0; a < rows.size(); ++a)
            for (std::size_t f = 0; f < count; ++f) out[a * count + f] = fields[f][rows[a]];
    }
};

// Per-worker state: for every node whose route sums the current row knows, the row's stamp
// followed by the sums (one run of field count + 1 doubles per node).
struct FieldScratch {
    // A node is known only while its stamp equals round, so nothing is cleared between rows. The
    // stamps begin at 0.0 and run_row raises round before using them, so no node counts as known
    // at first.
    std::vector<double> sums;
    double round = 0.0;  // exact: rows are counted far below 2^53
    std::vector<NodeIndex> stack;
};

// The field sums of the route to reached node `v`. Nodes on the way whose sums this row does
// not know yet get them on the way back down, so a row touches each tree node at most once.
const double* route_sums(FieldScratch& s, const Topology& g, const ArcValues& values, const Workspace& ws,
                         std::size_t fields, NodeIndex v, NodeIndex source) {
    const std::size_t stride = fields + 1;
    double* const sums = s.sums.data();
    // Stops at the nearest node this row already knows, at the latest the source; without the
    // source's stamp the walk would run past the root of the tree.
    for (NodeIndex x = v; sums[std::size_t(x) * stride] != s.round; x = ws.pred(x)) s.stack.push_back(x);
    // Nodes come off the stack from the start's side, so the sums of a predecessor are ready when
    // x needs them. Links of 2, 3 and 4 give 2, 5 and 9, and a later route that branches off after
    // the second link begins from the stored 5.
    while (!s.stack.empty()) {
        const NodeIndex x = s.stack.back();
        s.stack.pop_back();
        // The index in a.arc counts either centroid out-links or main arcs, so the flag has to
        // choose the matching value array.
        const TreeArc a = tree_arc(g, ws, x, source);
        const double* add = (a.centroid_out ? values.centroid_out.data() : values.main.data()) +
                            std::size_t(a.arc) * fields;
        const double* from = sums + std::size_t(ws.pred(x)) * stride + 1;
        double* to = sums + std::size_t(x) * stride;
        to[0] = s.round;
        for (std::size_t f = 0; f < fields; ++f) to[f + 1] = add[f] + from[f];
    }
    return sums + std::size_t(v) * stride + 1;
}

}  // namespace

std::vector<std::vector<double>> field_values(const CGraph& graph, const LinkTable& table,
                                              const std::vector<std::string>& fields) {
    std::vector<std::vector<double>> values(fields.size(), std::vector<double>(table.size(), 0.0));
    std::vector<double*> columns(fields.size());
    // These pointers stay valid because the inner vectors get their full size above and are not
    // resized afterwards.
    for (std::size_t f = 0; f < fields.size(); ++f) columns[f] = values[f].data();
    const std::vector<AttributePresence> presence = read_link_attributes(graph, table, fields, columns);
    for (std::size_t f = 0; f < fields.size(); ++f)
        if (presence[f].present == 0 && table.size() > 0)
            throw std::invalid_argument("no link has the attribute '" + fields[f] + "' of fields");
    return values;
}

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

    const ArcValues values(table, fields);
    const SkimEnds columns(g, ends);

    auto make_scratch = [&](std::size_t) {
        FieldScratch s;
        // Without fields the buffer stays empty, which is why the code below checks count before
        // it touches the sums.
        if (count > 0) s.sums.assign(n * (count + 1), 0.0);
        return s;
    };
    auto run_row = [&](FieldScratch& s, Workspace& ws, std::size_t k) {
        const NodeIndex source = search_skim_row(snapshot, columns, starts[k], cut_off, ws);
        if (count > 0 && source != invalid_index) {
            // Raising the round makes all sums of the worker's previous row stale at once; the
            // source then gets zeros as the base of every route in this row.
            s.round += 1.0;
            double* at = &s.sums[std::size_t(source) * (count + 1)];
            at[0] = s.round;
            std::fill_n(at + 1, count, 0.0);
        }
        for (std::size_t j = 0; j < cols; ++j) {
            const std::size_t cell = k * cols + j;
            const RouteEnd r = route_end(snapshot, ws, columns, j, starts[k], source);
            if (!r.found) {
                cost_out[cell] = -1.0;
                for (std::size_t f = 0; f < count; ++f) field_out[f][cell] = -1.0;
                continue;
            }
            cost_out[cell] = r.cost;
            // Neither case may go on to route_sums: a route without links has no last link to sum
            // to, and without fields there is no buffer to read.
            if (!r.has_links() || count == 0) {
                for (std::size_t f = 0; f < count; ++f) field_out[f][cell] = 0.0;
                continue;
            }
            const double* sums = route_sums(s, g, values, ws, count, r.last, source);
            // Without an in-arc the route ends on the tree node itself. Otherwise the link into
            // the centroid end lies outside the tree, so its values are added per cell and not
            // stored with the node.
            if (r.in_arc == invalid_index) {
                for (std::size_t f = 0; f < count; ++f) field_out[f][cell] = sums[f];
            } else {
                const double* add = &values.centroid_in[std::size_t(r.in_arc) * count];
                for (std::size_t f = 0; f < count; ++f) field_out[f][cell] = add[f] + sums[f];
            }
        }
    };
    return run_worker_rows(starts.size(), workers, stop, make_scratch, run_row);
}

}  // namespace nodeweave
