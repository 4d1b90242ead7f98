#include "assign/bush_assignment.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <queue>
#include <stdexcept>

#include "engine/cancel.hpp"
#include "engine/link_table.hpp"
#include "engine/snapshot.hpp"

namespace nodeweave {

BushNetwork::BushNetwork(const Topology& topology, const LinkTable& table, const std::vector<NodeId>& zone_ids,
                         std::vector<double> demand_in)
    : node_count(topology.node_count()),
      start(table.start),
      end(table.end),
      first_row(topology.node_count() + 1, 0),
      centroid(topology.centroid),
      demand(std::move(demand_in)) {
    // The link table lists links by ascending (start, end), and dense indices ascend with the
    // ids, so the rows of a start are consecutive.
    for (std::size_t row = 0; row < start.size(); ++row) {
        assert(row == 0 || start[row - 1] <= start[row]);
        ++first_row[start[row] + 1];
    }
    std::partial_sum(first_row.begin(), first_row.end(), first_row.begin());
    zones.reserve(zone_ids.size());
    for (const NodeId z : zone_ids) zones.push_back(topology.index_of(z));
}

namespace {

constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
// A flow that a shift leaves below this fraction of what it was is rounding.
constexpr double rounding_rest = 1e-12;
// Passes of shifts per origin after its bush is rebuilt, and sweeps of one pass over all
// origins after every bush was.
constexpr int improve_passes = 2;
constexpr int sweeps = 20;
using Bush = BushFlows::Bush;
using Quantity = AssignmentOverflow::Quantity;

// Stamps that mark members of a set without clearing it between uses.
class Stamps {
public:
    void resize(std::size_t n) { mark_.assign(n, 0); }
    void next() {
        if (++round_ == 0) {
            std::fill(mark_.begin(), mark_.end(), 0);
            round_ = 1;
        }
    }
    void set(std::size_t i) { mark_[i] = round_; }
    bool has(std::size_t i) const { return mark_[i] == round_; }

private:
    std::vector<std::uint32_t> mark_;
    std::uint32_t round_ = 0;
};

class Solver {
public:
    Solver(const BushNetwork& net, const LinkCostFunction& fn) : net_(net), fn_(fn) {
        const std::size_t n = net.node_count, m = net.start.size();
        dist_.resize(n);
        dist_row_.resize(n);
        low_.resize(n);
        high_.resize(n);
        low_pred_.resize(n);
        high_pred_.resize(n);
        position_.resize(n);
        node_flow_.resize(n);
        labelled_.resize(n);
        in_bush_.resize(m);
        bushes_.resize(net.zones.size());
    }

    // The all-or-nothing load at the current costs as the first bushes; the volumes follow.
    void first_load(std::size_t& unreachable_pairs, double& unreachable_demand);
    // Volumes, then costs and derivatives, from the bush flows.
    void sum_volumes();
    // Demand times least route cost over all zone pairs at the current costs.
    double least_total();
    // Rebuilds the bush of origin zone k, then shifts flow in it.
    void improve(std::size_t k, double threshold, int passes);
    // Only the shifts; returns whether flow moved.
    bool equilibrate(std::size_t k, double threshold, int passes);

    std::vector<double> volume, cost, derivative;  // per link row
    std::vector<Bush> take_bushes() { return std::move(bushes_); }

private:
    bool has_demand(std::size_t k) const {
        const std::size_t nz = net_.zones.size();
        for (std::size_t j = 0; j < nz; ++j)
            if (j != k && net_.demand[k * nz + j] > 0.0) return true;
        return false;
    }
    void search(NodeIndex origin);
    void labels(const Bush& b, NodeIndex origin, bool used_only);
    bool shift(Bush& b, NodeIndex node);
    void set_volume(std::uint32_t row, double v) {
        volume[row] = v > 0.0 ? v : 0.0;
        cost[row] = fn_.cost(row, volume[row]);
        derivative[row] = fn_.derivative(row, volume[row]);
    }

    const BushNetwork& net_;
    const LinkCostFunction& fn_;
    std::vector<Bush> bushes_;
    std::vector<std::uint8_t> active_;  // per zone: has demand to another zone with a route

    // The least-cost search: costs, the row into each node, nodes in settling order.
    std::vector<double> dist_;
    std::vector<std::uint32_t> dist_row_;
    std::vector<NodeIndex> settled_;

    // Labels of a bush: least and greatest route costs from the origin, the bush positions
    // they come over, the nodes in bush order and each node's place in it.
    std::vector<double> low_, high_;
    std::vector<std::uint32_t> low_pred_, high_pred_;
    std::vector<NodeIndex> order_;
    std::vector<std::uint32_t> position_;
    Stamps labelled_, in_bush_;
    std::vector<double> node_flow_;
    std::vector<std::uint32_t> longer_, shorter_;  // segment positions of a shift
};

void Solver::search(NodeIndex origin) {
    using Entry = std::pair<double, NodeIndex>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
    std::fill(dist_.begin(), dist_.end(), unreachable);
    settled_.clear();
    dist_[origin] = 0.0;
    dist_row_[origin] = none;
    heap.push({0.0, origin});
    CancelPoint point(4096);
    while (!heap.empty()) {
        const auto [du, u] = heap.top();
        heap.pop();
        if (du > dist_[u]) continue;
        point.step();
        settled_.push_back(u);
        if (u != origin && net_.centroid[u]) continue;  // a route passes through no other centroid
        for (std::uint32_t row = net_.first_row[u]; row < net_.first_row[u + 1]; ++row) {
            const NodeIndex v = net_.end[row];
            if (v == origin || v == u) continue;
            const double dv = du + cost[row];
            if (dv < dist_[v]) {
                dist_[v] = dv;
                dist_row_[v] = row;
                heap.push({dv, v});
            }
        }
    }
}

void Solver::first_load(std::size_t& unreachable_pairs, double& unreachable_demand) {
    const std::size_t nz = net_.zones.size();
    active_.assign(nz, 0);
    for (std::size_t k = 0; k < nz; ++k) {
        cancel_point();
        if (!has_demand(k)) continue;
        const NodeIndex o = net_.zones[k];
        search(o);
        for (const NodeIndex v : settled_) node_flow_[v] = 0.0;
        for (std::size_t j = 0; j < nz; ++j) {
            const double d = net_.demand[k * nz + j];
            if (j == k || !(d > 0.0)) continue;
            const NodeIndex e = net_.zones[j];
            if (dist_[e] == unreachable) {
                ++unreachable_pairs;
                unreachable_demand += d;
                continue;
            }
            node_flow_[e] += d;
            active_[k] = 1;
        }
        if (!active_[k]) continue;
        // The search tree in settling order: every link's start comes before its end.
        Bush& b = bushes_[k];
        b.row.reserve(settled_.size());
        for (std::size_t i = 1; i < settled_.size(); ++i) b.row.push_back(dist_row_[settled_[i]]);
        b.flow.assign(b.row.size(), 0.0);
        for (std::size_t i = settled_.size(); i-- > 1;) {
            const NodeIndex v = settled_[i];
            b.flow[i - 1] = node_flow_[v];
            node_flow_[net_.start[dist_row_[v]]] += node_flow_[v];
        }
    }
}

void Solver::sum_volumes() {
    std::fill(volume.begin(), volume.end(), 0.0);
    for (const Bush& b : bushes_)
        for (std::size_t p = 0; p < b.row.size(); ++p) volume[b.row[p]] += b.flow[p];
    fn_.costs(volume, cost);
    fn_.derivatives(volume, derivative);
}

double Solver::least_total() {
    const std::size_t nz = net_.zones.size();
    double total = 0.0;
    for (std::size_t k = 0; k < nz; ++k) {
        cancel_point();
        if (!active_[k]) continue;
        search(net_.zones[k]);
        for (std::size_t j = 0; j < nz; ++j) {
            const double d = net_.demand[k * nz + j];
            const double c = dist_[net_.zones[j]];
            if (j != k && d > 0.0 && c != unreachable) total += d * c;
        }
    }
    return total;
}

void Solver::labels(const Bush& b, NodeIndex origin, bool used_only) {
    labelled_.next();
    order_.clear();
    labelled_.set(origin);
    low_[origin] = high_[origin] = 0.0;
    low_pred_[origin] = high_pred_[origin] = none;
    position_[origin] = 0;
    order_.push_back(origin);
    // The links of a node come together, after those of every node they start from: a node's
    // labels are final when its last link is seen. One without a used link in takes its
    // least-cost link as its greatest.
    const auto close = [this](NodeIndex v) {
        if (high_pred_[v] == none) {
            high_[v] = low_[v];
            high_pred_[v] = low_pred_[v];
        }
    };
    NodeIndex h = invalid_index;
    for (std::uint32_t p = 0; p < b.row.size(); ++p) {
        const std::uint32_t row = b.row[p];
        const NodeIndex t = net_.start[row];
        if (net_.end[row] != h) {
            if (h != invalid_index) close(h);
            h = net_.end[row];
            labelled_.set(h);
            low_[h] = unreachable;
            high_[h] = -unreachable;
            low_pred_[h] = high_pred_[h] = none;
            position_[h] = std::uint32_t(order_.size());
            order_.push_back(h);
        }
        assert(labelled_.has(t) && position_[t] < position_[h]);
        const double c = cost[row];
        if (low_[t] + c < low_[h]) {
            low_[h] = low_[t] + c;
            low_pred_[h] = p;
        }
        if ((!used_only || b.flow[p] > 0.0) && high_[t] + c > high_[h]) {
            high_[h] = high_[t] + c;
            high_pred_[h] = p;
        }
    }
    if (h != invalid_index) close(h);
}

// Moves flow from the greatest-cost used route to `node` onto the least-cost one, from the node
// where they part: a Newton step on the objective, at most the least flow of the costlier
// segment. Returns whether flow moved.
bool Solver::shift(Bush& b, NodeIndex node) {
    // Back along both routes from the node, always from the one further on in the bush
    // order (positions fall along a route), until they meet where they part.
    longer_.clear();
    shorter_.clear();
    NodeIndex up = node, low = node;
    do {
        if (position_[up] >= position_[low]) {
            const std::uint32_t p = high_pred_[up];
            longer_.push_back(p);
            up = net_.start[b.row[p]];
        }
        if (position_[low] > position_[up]) {
            const std::uint32_t p = low_pred_[low];
            shorter_.push_back(p);
            low = net_.start[b.row[p]];
        }
    } while (up != low);
    double c_long = 0.0, d_long = 0.0, c_short = 0.0, d_short = 0.0, movable = unreachable;
    std::uint32_t bottleneck = none;
    for (const std::uint32_t p : longer_) {
        c_long += cost[b.row[p]];
        d_long += derivative[b.row[p]];
        if (b.flow[p] < movable) {
            movable = b.flow[p];
            bottleneck = p;
        }
    }
    for (const std::uint32_t p : shorter_) {
        c_short += cost[b.row[p]];
        d_short += derivative[b.row[p]];
    }
    const double excess = c_long - c_short;
    if (!(excess > 0.0) || !(movable > 0.0)) return false;
    const double curvature = d_long + d_short;
    double step = curvature > 0.0 ? excess / curvature : movable;
    if (!(step > 0.0)) return false;  // an infinite derivative: no step
    const bool all = step >= movable;
    if (all) step = movable;
    for (const std::uint32_t p : longer_) {
        // What rounding leaves of a flow moved off (its flow was the step but for the last
        // bits) would keep a costlier route in use: none is left.
        const double f = b.flow[p] - step;
        b.flow[p] = (all && p == bottleneck) || f <= rounding_rest * b.flow[p] ? 0.0 : f;
        set_volume(b.row[p], volume[b.row[p]] - step);
    }
    for (const std::uint32_t p : shorter_) {
        b.flow[p] += step;
        set_volume(b.row[p], volume[b.row[p]] + step);
    }
    return true;
}

bool Solver::equilibrate(std::size_t k, double threshold, int passes) {
    if (!active_[k]) return false;
    Bush& b = bushes_[k];
    const NodeIndex o = net_.zones[k];
    bool any = false;
    for (int pass = 0; pass < passes; ++pass) {
        labels(b, o, true);
        bool moved = false;
        for (std::size_t i = order_.size(); i-- > 1;) {
            const NodeIndex v = order_[i];
            if (high_[v] - low_[v] > threshold * low_[v] && shift(b, v)) moved = true;
        }
        if (!moved) break;
        any = true;
    }
    return any;
}

void Solver::improve(std::size_t k, double threshold, int passes) {
    cancel_point();
    if (!active_[k]) return;
    Bush& b = bushes_[k];
    const NodeIndex o = net_.zones[k];
    // A flow out of a node that no flow enters is what rounding left of flow moved off
    // elsewhere: it goes (the links are in bush order, so a node's flow in is known before
    // its links out are seen). The volumes follow at the next iteration's sum.
    for (const std::uint32_t row : b.row) node_flow_[net_.end[row]] = 0.0;
    for (std::size_t p = 0; p < b.row.size(); ++p) {
        const NodeIndex t = net_.start[b.row[p]];
        if (t != o && !(node_flow_[t] > 0.0)) b.flow[p] = 0.0;
        node_flow_[net_.end[b.row[p]]] += b.flow[p];
    }
    // Drop the links without flow, except those of the least-cost tree: every node stays
    // reachable, and the order of the links stays one where starts precede ends.
    labels(b, o, true);
    std::size_t kept = 0;
    for (std::size_t p = 0; p < b.row.size(); ++p) {
        if (!(b.flow[p] > 0.0) && low_pred_[net_.end[b.row[p]]] != p) continue;
        b.row[kept] = b.row[p];
        b.flow[kept] = b.flow[p];
        ++kept;
    }
    b.row.resize(kept);
    b.flow.resize(kept);
    // The greatest route costs over all links left: along every link the start's is at most
    // the end's, so the order by (greatest cost, place in the bush order) keeps the bush
    // acyclic when a link joins that goes up in it.
    labels(b, o, false);
    in_bush_.next();
    for (const std::uint32_t row : b.row) in_bush_.set(row);
    const std::size_t old_size = b.row.size();
    for (const NodeIndex u : order_) {
        if (u != o && net_.centroid[u]) continue;
        for (std::uint32_t row = net_.first_row[u]; row < net_.first_row[u + 1]; ++row) {
            const NodeIndex v = net_.end[row];
            if (in_bush_.has(row) || !net_.usable(row, o) || !labelled_.has(v)) continue;
            const bool up = high_[u] < high_[v] || (high_[u] == high_[v] && position_[u] < position_[v]);
            if (up && low_[u] + cost[row] < low_[v]) {
                b.row.push_back(row);
                b.flow.push_back(0.0);
            }
        }
    }
    if (b.row.size() > old_size) {
        // The new order of the nodes, then the links grouped by end node in it.
        std::vector<NodeIndex> nodes(order_.begin() + 1, order_.end());
        std::sort(nodes.begin(), nodes.end(), [&](NodeIndex a, NodeIndex c) {
            return high_[a] < high_[c] || (high_[a] == high_[c] && position_[a] < position_[c]);
        });
        for (std::uint32_t i = 0; i < nodes.size(); ++i) position_[nodes[i]] = i + 1;
        std::vector<std::uint32_t> perm(b.row.size());
        std::iota(perm.begin(), perm.end(), 0u);
        std::stable_sort(perm.begin(), perm.end(), [&](std::uint32_t a, std::uint32_t c) {
            return position_[net_.end[b.row[a]]] < position_[net_.end[b.row[c]]];
        });
        Bush sorted;
        sorted.row.reserve(perm.size());
        sorted.flow.reserve(perm.size());
        for (const std::uint32_t p : perm) {
            sorted.row.push_back(b.row[p]);
            sorted.flow.push_back(b.flow[p]);
        }
        b = std::move(sorted);
    }
    equilibrate(k, threshold, passes);
}

// The first link whose term(i) is not finite or takes the running sum past the largest double.
template <class Term>
std::size_t first_overflow(std::size_t n, Term term) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += term(i);
        if (!std::isfinite(sum)) return i;
    }
    return n ? n - 1 : 0;
}

}  // namespace

std::vector<BushFlows::Route> BushFlows::route_flows(std::size_t origin, std::size_t destination) const {
    const BushNetwork& net = *network_;
    const std::size_t nz = net.zones.size();
    const double demand = net.demand[origin * nz + destination];
    std::vector<Route> routes;
    if (!(demand > 0.0)) return routes;
    const NodeIndex o = net.zones[origin], d = net.zones[destination];
    if (origin == destination) {
        routes.push_back({{o}, demand});
        return routes;
    }
    const Bush& b = bushes_[origin];
    // Each node's links in, consecutive in the bush, and the flow they bring.
    std::vector<std::uint32_t> first(net.node_count, none), last(net.node_count, none);
    std::vector<double> inflow(net.node_count, 0.0);
    for (std::uint32_t p = 0; p < b.row.size(); ++p) {
        const NodeIndex h = net.end[b.row[p]];
        if (first[h] == none) first[h] = p;
        last[h] = p + 1;
        if (b.flow[p] > 0.0) inflow[h] += b.flow[p];
    }
    if (!(inflow[d] > 0.0)) return routes;
    std::vector<NodeIndex> path{d};
    CancelPoint point(1024);
    const std::function<void(NodeIndex, double)> walk = [&](NodeIndex v, double share) {
        point.step();
        if (v == o) {
            routes.push_back({std::vector<NodeIndex>(path.rbegin(), path.rend()), demand * share});
            return;
        }
        for (std::uint32_t p = first[v]; p < last[v]; ++p) {
            if (!(b.flow[p] > 0.0)) continue;
            const NodeIndex t = net.start[b.row[p]];
            path.push_back(t);
            walk(t, share * (b.flow[p] / inflow[v]));
            path.pop_back();
        }
    };
    walk(d, 1.0);
    return routes;
}

std::size_t BushFlows::link_count() const {
    std::size_t n = 0;
    for (const Bush& b : bushes_) n += b.row.size();
    return n;
}

std::size_t BushFlows::bytes() const {
    std::size_t n = bushes_.capacity() * sizeof(Bush);
    for (const Bush& b : bushes_)
        n += b.row.capacity() * sizeof(std::uint32_t) + b.flow.capacity() * sizeof(double);
    return n;
}

BushAssignment assign_bushes(std::shared_ptr<const BushNetwork> network, const LinkCostFunction& fn,
                             const AssignmentOptions& options, const IterationObserver& observer) {
    if (!(options.target_gap >= 0.0)) throw std::invalid_argument("the target gap must be a number >= 0");
    if (options.max_iterations < 1) throw std::invalid_argument("the iteration limit must be at least 1");
    const BushNetwork& net = *network;
    const std::size_t m = fn.size();
    assert(net.start.size() == m);
    BushAssignment out;
    AssignmentResult& result = out.assignment;
    Solver solver(net, fn);
    solver.volume.assign(m, 0.0);
    fn.costs(solver.volume, solver.cost);
    for (std::size_t i = 0; i < m; ++i)
        if (!std::isfinite(solver.cost[i])) throw AssignmentOverflow(Quantity::cost, 0, i, 0.0, solver.cost[i]);
    solver.first_load(out.unreachable_pairs, out.unreachable_demand);

    std::vector<double>& x = solver.volume;
    const std::vector<double>& c = solver.cost;
    const std::size_t zones = net.zones.size();
    for (int k = 1;; ++k) {
        solver.sum_volumes();
        for (std::size_t i = 0; i < m; ++i)
            if (!std::isfinite(c[i])) throw AssignmentOverflow(Quantity::cost, k, i, x[i], c[i]);
        double total = 0.0;
        for (std::size_t i = 0; i < m; ++i) total += c[i] * x[i];
        if (!std::isfinite(total)) {
            const std::size_t i = first_overflow(m, [&](std::size_t j) { return c[j] * x[j]; });
            throw AssignmentOverflow(Quantity::total_cost, k, i, x[i], c[i] * x[i]);
        }
        const double least = solver.least_total();
        if (!std::isfinite(least) && m > 0) {
            const std::size_t i = std::size_t(std::max_element(c.begin(), c.end()) - c.begin());
            throw AssignmentOverflow(Quantity::all_or_nothing_total, k, i, x[i], c[i]);
        }
        const double gap = total > 0.0 ? (total - least) / total : 0.0;
        const double objective = fn.objective(x);
        if (!std::isfinite(objective)) {
            const std::size_t i = first_overflow(m, [&](std::size_t j) { return fn.integral(j, x[j]); });
            throw AssignmentOverflow(Quantity::objective, k, i, x[i], fn.integral(i, x[i]));
        }
        if (!record_iteration(result, k, gap, objective, options, observer)) break;
        // Each origin's bush is rebuilt and balanced in turn, then all of them again: the
        // origins share the links, so a sweep over all of them settles what one origin's
        // shifts disturbed for the others (the runs on the TNTP networks converge several
        // times faster with the sweeps than with more passes per origin). A route to a node
        // may cost more than the least by a fraction of it: a thousandth of the gap, or its
        // square once that is smaller, so that the last iterations cut the gap many times.
        const double threshold = std::min(std::max(gap, 0.0) / 1000.0, gap * gap);
        for (std::size_t z = 0; z < zones; ++z) solver.improve(z, threshold, improve_passes);
        for (int sweep = 0; sweep < sweeps; ++sweep) {
            bool moved = false;
            for (std::size_t z = 0; z < zones; ++z) {
                cancel_point();
                if (solver.equilibrate(z, threshold, 1)) moved = true;
            }
            if (!moved) break;
        }
    }
    fn.times(x, result.time);
    result.cost = solver.cost;
    result.volume = std::move(x);
    out.bushes = std::make_shared<const BushFlows>(std::move(network), solver.take_bushes());
    return out;
}

}  // namespace nodeweave
