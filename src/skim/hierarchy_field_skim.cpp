/*
 * Fills the cost and field matrices from a contraction hierarchy, handling sweep_lanes starts as
 * one group. For each group, run resets the costs, searches upward once per lane, completes the
 * lanes with a single downward sweep, and only then writes the rows, which need the final costs
 * and recorded arcs. The searches ignore the cut-off; label applies it afterwards to the least
 * costs. Field sums are gathered by following the recorded arcs back to the start. The search
 * state is indexed by rank, while the topology arrays and InArcs go by node index.
 */
#include "skim/field_skim.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/frontier_queue.hpp"
#include "hierarchy/query.hpp"
#include "hierarchy/unpack.hpp"
#include "skim/cut_off.hpp"
#include "skim/zone_ends.hpp"

namespace nodeweave {

namespace {

// How a node got its least cost in a lane: as the start, over an out-link of a centroid start,
// or over an upward or a downward arc of the hierarchy.
enum class Via : std::uint8_t { start, start_link, up, down };

// Field values side by side: per main arc, centroid link, and hierarchy arc.
struct SkimValues {
    std::size_t count;
    std::vector<double> main, centroid_out, centroid_in, up, down;

    SkimValues(const Topology& g, const ContractionHierarchy& ch, const LinkTable& table,
               const std::vector<std::vector<double>>& fields)
        : count(fields.size()) {
        fill(main, table.arc_row, fields);
        fill(centroid_out, table.centroid_out_row, fields);
        fill(centroid_in, table.centroid_in_row, fields);
        // Runs after main is filled, because the sums of a hierarchy arc are made from the values
        // of the main arcs it stands for.
        if (count > 0) unpacked_arc_sums(g, ch, main.data(), count, up, down);
    }
    static void fill(std::vector<double>& out, const std::vector<LinkRow>& rows,
                     const std::vector<std::vector<double>>& fields) {
        const std::size_t count = fields.size();
        out.resize(rows.size() * count);
        for (std::size_t a = 0; a < rows.size(); ++a)
            for (std::size_t f = 0; f < count; ++f) out[a * count + f] = fields[f][rows[a]];
    }
};

// One worker's state: per rank and lane the cost and the tree arc; per rank the field sums of
// the current row's routes, stamped with the row.
struct SkimScratch {
    // Rank r in a lane has slot r * sweep_lanes + lane, here and in the next three arrays; with 8
    // lanes, rank 3 in lane 2 is slot 26. Only the costs are reset between groups, so the other
    // three mean something only where the cost has been lowered in the current group.
    std::vector<double> cost;
    std::vector<Via> via;
    // The via entry of the same slot tells which arcs this index counts: centroid out-links,
    // upward arcs or downward arcs. It is invalid_index for Via::start.
    std::vector<std::uint32_t> arc;
    // A rank, not a node index, and invalid_index where the route begins, for a start as well as
    // for a start link.
    std::vector<NodeIndex> pred;
    // One run per rank serves all lanes, since the rows of a group are written one after another
    // and each has its own stamp.
    std::vector<double> sums;  // per rank: stamp, then the field sums
    double round = 0.0;        // exact: rows are counted far below 2^53
    std::vector<NodeIndex> stack;
    std::vector<double> cell;  // one cell's sums
    FrontierQueue queue;

    void record(std::size_t at, Via how, std::uint32_t a, NodeIndex parent) {
        via[at] = how;
        arc[at] = a;
        pred[at] = parent;
    }
};

// The labels of one lane for the upward search: strictly lower costs win, the first arc stays.
struct LaneLabels {
    SkimScratch& s;
    unsigned lane;
    double cost(NodeIndex r) const { return s.cost[std::size_t(r) * sweep_lanes + lane]; }
    // Improvements found by the upward search come in here, while seeds call take directly to keep
    // their own Via.
    bool lower(NodeIndex r, double c, ArcIndex a, NodeIndex parent) { return take(r, c, Via::up, a, parent); }
    bool take(NodeIndex r, double c, Via how, std::uint32_t a, NodeIndex parent) {
        const std::size_t at = std::size_t(r) * sweep_lanes + lane;
        // The negated comparison turns away a NaN cost as well as an equal or higher one.
        if (!(c < s.cost[at])) return false;
        s.cost[at] = c;
        s.record(at, how, a, parent);
        return true;
    }
};

// Records each cost the downward sweep lowers, replacing what the upward search noted in that
// slot. The tail is stored as a rank, so that a route can be followed through pred whichever way
// its arcs run.
struct DownArcRecord {
    static constexpr bool records = true;
    SkimScratch& s;
    const ContractionHierarchy& ch;
    void operator()(std::size_t r, unsigned lane, ArcIndex a) const {
        s.record(r * sweep_lanes + lane, Via::down, a, ch.down_tail[a]);
    }
};

// The cost a search with the cut-off leaves at a node, and the last step of its route: the
// node itself on the row's tree, a main arc from a node on the tree, or a link of the start.
struct Label {
    enum Kind : std::uint8_t { none, tree, main_arc, start_link } kind = none;
    double cost = unreachable;
    NodeIndex tail = invalid_index;  // main_arc: the node on the tree
    ArcIndex arc = invalid_index;    // main_arc: the arc; start_link: the out-link
};

// Holds what all workers share. Its methods are const and keep their changing state in the
// SkimScratch passed in, and a group writes only the output rows of its own starts. Most members
// are references, so the arguments of the constructor must outlive the object.
class SkimGroups {
public:
    SkimGroups(const Snapshot& snapshot, const ContractionHierarchy& ch, const SkimValues& values,
               const InArcs* in, const std::vector<NodeId>& starts, const SkimEnds& ends, double cut_off,
               double* cost_out, const std::vector<double*>& field_out)
        : g_(snapshot.topo()), w_(snapshot.w()), ch_(ch), values_(values), in_(in), starts_(starts), ends_(ends),
          cut_off_(cut_off), cost_out_(cost_out), field_out_(field_out) {}

    // Rounds up: with 8 lanes, 17 starts make 3 groups, the last with a single row.
    std::size_t count() const { return (starts_.size() + sweep_lanes - 1) / sweep_lanes; }

    // Only the sums need a starting value, 0.0 stamps that no row's round can equal. The costs are
    // filled by run, and the other arrays are written before they are read.
    void prepare(SkimScratch& s) const {
        const std::size_t n = ch_.node_count();
        s.cost.resize(n * sweep_lanes);
        s.via.resize(n * sweep_lanes);
        s.arc.resize(n * sweep_lanes);
        s.pred.resize(n * sweep_lanes);
        if (values_.count > 0) s.sums.assign(n * (values_.count + 1), 0.0);
        s.cell.resize(values_.count);
    }

    void run(SkimScratch& s, std::size_t group) const {
        const std::size_t first_row = group * sweep_lanes;
        // The last group may have fewer starts than lanes; the spare lanes get no search and no
        // row is written from them.
        const unsigned rows = unsigned(std::min<std::size_t>(sweep_lanes, starts_.size() - first_row));
        // Costs are only ever lowered during a group, so a smaller one left over from the previous
        // group would otherwise survive and be taken for a route.
        std::fill(s.cost.begin(), s.cost.end(), unreachable);
        NodeIndex sources[sweep_lanes];
        for (unsigned lane = 0; lane < rows; ++lane) {
            sources[lane] = g_.index_of(starts_[first_row + lane]);
            if (sources[lane] != invalid_index) search_lane(s, lane, sources[lane]);
        }
        // Has to follow the upward searches of all lanes, because it carries their costs on down
        // the ranks.
        downward_sweep<false>(downward_arcs(ch_), s.cost.data(), DownArcRecord{s, ch_});
        for (unsigned lane = 0; lane < rows; ++lane) write_row(s, first_row + lane, lane, sources[lane]);
    }

private:
    void search_lane(SkimScratch& s, unsigned lane, NodeIndex source) const {
        LaneLabels labels{s, lane};
        s.queue.clear();
        RankFrontier queue(s.queue);
        // A seed without an out-link is the start itself, the others are heads of a centroid
        // start's out-links. With parallel links of weight 4 and 3 to one head, the second lowers
        // the cost and is recorded; a third of weight 3 changes nothing and is not queued.
        for_each_start_seed(g_, w_, source, [&](NodeIndex v, double c, ArcIndex out_link) {
            const NodeIndex r = ch_.rank[v];
            const Via how = out_link == invalid_index ? Via::start : Via::start_link;
            if (labels.take(r, c, how, out_link, invalid_index)) queue.push(c, r);
        });
        // No cut-off is passed on, so the lane ends up with unrestricted least costs, which label
        // relies on.
        upward_search(ch_, queue, labels);
    }

    double least(const SkimScratch& s, unsigned lane, NodeIndex v) const {
        return s.cost[std::size_t(ch_.rank[v]) * sweep_lanes + lane];
    }
    // The negation lets a NaN cut-off, which limits nothing, expand the start; only a negative
    // cut-off prevents it.
    bool start_expanded() const { return !(0.0 > cut_off_); }

    // Derives what a search with the cut-off would leave at v. Take a cut-off of 10 and a v of
    // least cost 12, reached from a node at 11 over a link of 1, and also from a node at 9 over a
    // link of 5. The node at 11 is not expanded, so the label is 9 + 5 = 14 and not 12. If no
    // expanded node links to v, the kind stays none.
    Label label(const SkimScratch& s, unsigned lane, NodeIndex source, NodeIndex v) const {
        Label l;
        // The start counts as 0.0 whatever the lane stores for it and whatever the cut-off is.
        if (v == source) return Label{Label::tree, 0.0};
        const double d = least(s, lane, v);
        if (d == unreachable) return l;
        // The call to limits is needed for a NaN cut-off, for which d <= cut_off_ is false. This
        // return also protects the code below from a null in_, which is set only when the cut-off
        // limits.
        if (!limits(cut_off_) || d <= cut_off_) return Label{Label::tree, d};
        if (g_.centroid[source] && start_expanded())
            for (ArcIndex a = g_.centroid_first_out[source]; a < g_.centroid_first_out[source + 1]; ++a)
                if (g_.centroid_head[a] == v && (l.kind == Label::none || w_.centroid_out[a] < l.cost))
                    l = Label{Label::start_link, w_.centroid_out[a], invalid_index, a};
        for (ArcIndex k = in_->first[v]; k < in_->first[v + 1]; ++k) {
            const NodeIndex u = in_->tail[k];
            const double du = u == source ? 0.0 : least(s, lane, u);
            // The start is held to the same test: a negative cut-off rules out even its 0.0.
            if (!(du <= cut_off_)) continue;
            const double c = du + w_.arc[in_->arc[k]];
            // Testing the kind lets the first candidate in whatever its cost. After that only a
            // lower cost wins, so on a tie an out-link of the start stays ahead of a main arc.
            if (l.kind == Label::none || c < l.cost) l = Label{Label::main_arc, c, u, in_->arc[k]};
        }
        return l;
    }

    // The field sums of the route to tree node v (not a centroid start), known for the row once.
    const double* tree_sums(SkimScratch& s, unsigned lane, NodeIndex v) const {
        const std::size_t count = values_.count, stride = count + 1;
        double* const sums = s.sums.data();
        NodeIndex r = ch_.rank[v];
        // Climbs from v towards the start until it meets a rank whose sums this row already has.
        for (; sums[std::size_t(r) * stride] != s.round;) {
            s.stack.push_back(r);
            const std::size_t at = std::size_t(r) * sweep_lanes + lane;
            // The first rank of the route is pushed before the break, since its own sums are still
            // to be written. Going on would follow its pred, which is invalid_index.
            if (s.via[at] == Via::start || s.via[at] == Via::start_link) break;
            r = s.pred[at];
        }
        // Works outward from the start's side, so the sums at from are complete before they are
        // used. A start link of 2, an upward arc standing for links of 3 and 1, and a downward arc
        // of 5 give 2, 6 and 11.
        while (!s.stack.empty()) {
            const NodeIndex x = s.stack.back();
            s.stack.pop_back();
            const std::size_t at = std::size_t(x) * sweep_lanes + lane;
            double* to = sums + std::size_t(x) * stride;
            const double* add = nullptr;
            const double* from = nullptr;
            switch (s.via[at]) {
                // Both pointers stay null, which gives the start sums of zero.
                case Via::start: break;
                case Via::start_link: add = &values_.centroid_out[std::size_t(s.arc[at]) * count]; break;
                case Via::up:
                    add = &values_.up[std::size_t(s.arc[at]) * count];
                    from = sums + std::size_t(s.pred[at]) * stride + 1;
                    break;
                case Via::down:
                    add = &values_.down[std::size_t(s.arc[at]) * count];
                    from = sums + std::size_t(s.pred[at]) * stride + 1;
                    break;
            }
            to[0] = s.round;
            for (std::size_t f = 0; f < count; ++f) to[f + 1] = (add ? add[f] : 0.0) + (from ? from[f] : 0.0);
        }
        return sums + std::size_t(ch_.rank[v]) * stride + 1;
    }

    // The sums of a label's route into s.cell.
    void label_sums(SkimScratch& s, unsigned lane, NodeIndex source, NodeIndex v, const Label& l) const {
        const std::size_t count = values_.count;
        std::fill(s.cell.begin(), s.cell.end(), 0.0);
        if (count == 0) return;
        switch (l.kind) {
            case Label::none: return;
            case Label::tree:
                // The start keeps the zeros filled in above, as tree_sums must not be asked about
                // a centroid start.
                if (v != source) std::copy_n(tree_sums(s, lane, v), count, s.cell.begin());
                return;
            case Label::start_link:
                std::copy_n(&values_.centroid_out[std::size_t(l.arc) * count], count, s.cell.begin());
                return;
            case Label::main_arc: {
                const double* add = &values_.main[std::size_t(l.arc) * count];
                // The tail lies within the cut-off, so its route is the one recorded in the lane
                // and tree_sums applies to it unchanged.
                const double* from = l.tail == source ? nullptr : tree_sums(s, lane, l.tail);
                for (std::size_t f = 0; f < count; ++f) s.cell[f] = add[f] + (from ? from[f] : 0.0);
                return;
            }
        }
    }

    void write_row(SkimScratch& s, std::size_t k, unsigned lane, NodeIndex source) const {
        const std::size_t cols = ends_.size(), count = values_.count;
        // Makes the sums of the row before stale; that row may belong to another lane of the same
        // group, whose routes run over the same ranks.
        s.round += 1.0;
        for (std::size_t j = 0; j < cols; ++j) {
            const std::size_t cell = k * cols + j;
            // Null sums copy the cost into the fields, which is how cells without a route get -1.0
            // throughout. The one other call with null sums is made when there are no fields,
            // where the loop does nothing.
            const auto put = [&](double cost, const double* sums) {
                cost_out_[cell] = cost;
                for (std::size_t f = 0; f < count; ++f) field_out_[f][cell] = sums ? sums[f] : cost;
            };
            const NodeIndex e = ends_.node[j];
            // Comes before the check for invalid indices, so an unregistered start still gets 0.0
            // against its own id.
            if (starts_[k] == ends_.ids[j]) {
                cost_out_[cell] = 0.0;
                for (std::size_t f = 0; f < count; ++f) field_out_[f][cell] = 0.0;
                continue;
            }
            if (e == invalid_index || source == invalid_index) {
                put(-1.0, nullptr);
                continue;
            }
            if (!ends_.centroid[j]) {
                const Label l = label(s, lane, source, e);
                if (l.kind == Label::none) {
                    put(-1.0, nullptr);
                    continue;
                }
                label_sums(s, lane, source, e, l);
                put(l.cost, s.cell.data());
                continue;
            }
            write_centroid(s, lane, source, e, put);
        }
    }

    // Prices an end that is a centroid from two sides: the cheapest direct link from a centroid
    // start, found here, and the links into the end from nodes whose labels cost_of supplies. The
    // result goes out through put, called exactly once on each path.
    template <class Put>
    void write_centroid(SkimScratch& s, unsigned lane, NodeIndex source, NodeIndex end, Put put) const {
        const std::size_t count = values_.count;
        // The strict comparison keeps the first of equal links: weights 4, 3 and 3 leave direct at
        // 3 and direct_arc at the second link.
        double direct = unreachable;
        ArcIndex direct_arc = invalid_index;
        if (g_.centroid[source] && start_expanded())
            for (ArcIndex a = g_.centroid_first_out[source]; a < g_.centroid_first_out[source + 1]; ++a)
                if (g_.centroid_head[a] == end && w_.centroid_out[a] < direct) {
                    direct = w_.centroid_out[a];
                    direct_arc = a;
                }
        // Goes through label and not least, so that a route into the centroid obeys the cut-off
        // too.
        const auto cost_of = [&](NodeIndex p) {
            const Label l = label(s, lane, source, p);
            return l.kind == Label::none ? unreachable : l.cost;
        };
        const CentroidEntry entry = centroid_entry(g_, w_, end, source, direct, cost_of);
        if (entry.cost == unreachable) {
            put(-1.0, nullptr);
            return;
        }
        // Returns before the value arrays are indexed, as they are empty when there are no fields.
        if (count == 0) {
            put(entry.cost, nullptr);
            return;
        }
        // Here the route is the direct link alone, so its own values are the sums.
        if (entry.in_arc == invalid_index) {
            put(entry.cost, &values_.centroid_out[std::size_t(direct_arc) * count]);
            return;
        }
        // The label is worked out again because cost_of passed on only its cost; the lane has not
        // changed since, so it comes out the same. Sums of 7 up to entry.pred and an in-link of 2
        // make 9.
        label_sums(s, lane, source, entry.pred, label(s, lane, source, entry.pred));
        const double* add = &values_.centroid_in[std::size_t(entry.in_arc) * count];
        for (std::size_t f = 0; f < count; ++f) s.cell[f] += add[f];
        put(entry.cost, s.cell.data());
    }

    const Topology& g_;
    const Weights& w_;
    const ContractionHierarchy& ch_;
    const SkimValues& values_;
    const InArcs* in_;
    const std::vector<NodeId>& starts_;
    const SkimEnds& ends_;
    double cut_off_;
    double* cost_out_;
    const std::vector<double*>& field_out_;
};

}  // namespace

bool hierarchy_field_skim(const Snapshot& snapshot, const ContractionHierarchy& ch, const LinkTable& table,
                          const std::vector<std::vector<double>>& fields, const std::vector<NodeId>& starts,
                          const std::vector<NodeId>& ends, double cut_off, unsigned workers, double* cost_out,
                          const std::vector<double*>& field_out, const StopRequest& stop) {
    const Topology& g = snapshot.topo();
    assert(ch.node_count() == g.node_count() && field_out.size() == fields.size());
    // Decided before the hierarchy's field sums are unpacked, so the fallback does not pay for
    // them.
    if (may_cost_infinity(ch, snapshot.w()))
        return field_skim(snapshot, table, fields, starts, ends, cut_off, workers, cost_out, field_out, stop);
    const SkimValues values(g, ch, table, fields);
    const SkimEnds columns(g, ends);
    std::unique_ptr<const InArcs> in;
    if (limits(cut_off)) in = std::make_unique<const InArcs>(g);
    const SkimGroups groups(snapshot, ch, values, in.get(), starts, columns, cut_off, cost_out, field_out);
    if (workers == 0) workers = 1;
    // Sized once and not resized, so the references that make_scratch returns hold for the whole
    // run.
    std::vector<SkimScratch> scratch(workers);
    const auto make_scratch = [&](std::size_t w) -> SkimScratch& {
        groups.prepare(scratch[w]);
        return scratch[w];
    };
    // The unit of work here is a group, not a row. The Workspace goes unused, because the searches
    // keep their state in SkimScratch.
    return run_worker_rows(groups.count(), workers, stop, make_scratch,
                           [&](SkimScratch& s, Workspace&, std::size_t group) { groups.run(s, group); });
}

}  // namespace nodeweave
