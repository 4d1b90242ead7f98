// Core-only zones-by-zones skim on a TNTP network: the practical limit for the Python call.
// Times, side by side in each round (best of the rounds, wall clock and process CPU time):
//  - cost_matrix(), the function cost_matrix_to_numpy calls;
//  - the same cells from the search every skim runs (dijkstra() with predecessors and the
//    reached list, cells read by route_end()), as the cost matrix computed them before it
//    had a search of its own;
//  - the bare kernel: a plain cost-only Dijkstra per start written here (the same frontier
//    queue, one 16-byte state per node, stop once every node a cell needs is settled) and
//    the cells read from it, with none of the library's bookkeeping.
// All three must give the same matrix.
// Usage: matrix_limit NETWORK.tntp [weight_column=free_flow_time] [workers=1] [repeats=3]
//                     [centroids=0] [zones=all]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "batch/thread_runner.hpp"
#include "engine/frontier_queue.hpp"
#include "graph_algorithms.hpp"
#include "io/tntp_reader.hpp"
#include "skim/cost_matrix.hpp"
#include "skim/zone_ends.hpp"

using namespace nodeweave;

namespace {

// The matrix from the search every skim runs, cell by cell through route_end().
void skim_search_matrix(const Snapshot& snap, const std::vector<NodeId>& zones, double* out) {
    const SkimEnds columns(snap.topo(), zones);
    const std::size_t cols = zones.size();
    run_batch(zones.size(), 1, [&](Workspace& ws, std::size_t k) {
        const NodeIndex source = search_skim_row(snap, columns, zones[k], unreachable, ws);
        for (std::size_t j = 0; j < cols; ++j) {
            const RouteEnd r = route_end(snap, ws, columns, j, zones[k], source);
            out[k * cols + j] = r.found ? r.cost : -1.0;
        }
    });
}

// The bare kernel (one thread, no cut-off): zones must be registered ids.
class BareKernel {
public:
    BareKernel(const Snapshot& snap, const std::vector<NodeId>& zones) : snap_(snap) {
        const Topology& g = snap.topo();
        state_.assign(g.node_count(), State{unreachable, 0});
        needed_.assign(g.node_count(), 0);
        for (const NodeId z : zones) {
            const NodeIndex e = g.index_of(z);
            node_.push_back(e);
            if (!g.centroid[e]) {
                need(e);
                continue;
            }
            for (ArcIndex a = g.centroid_first_in[e]; a < g.centroid_first_in[e + 1]; ++a)
                if (!g.centroid[g.centroid_tail[a]]) need(g.centroid_tail[a]);
        }
    }

    void matrix(double* out) {
        const Topology& g = snap_.topo();
        const Weights& w = snap_.w();
        const std::size_t cols = node_.size();
        for (std::size_t k = 0; k < node_.size(); ++k) {
            const NodeIndex s = node_[k];
            ++round_;
            queue_.clear();
            state_[s] = State{0.0, round_};
            queue_.push(cost_bits(0.0), s);
            std::size_t still_needed = needed_count_;
            while (!queue_.empty()) {
                const FrontierKey key = queue_.pop();
                const NodeIndex u = key_node(key);
                const double c = key_cost(key);
                if (c > state_[u].cost) continue;
                if (needed_[u] && --still_needed == 0) break;
                const bool open = u == s && g.centroid[s];
                const ArcIndex first = open ? g.centroid_first_out[u] : g.first_out[u];
                const ArcIndex last = open ? g.centroid_first_out[u + 1] : g.first_out[u + 1];
                const NodeIndex* const head = open ? g.centroid_head.data() : g.head.data();
                const double* const weight = open ? w.centroid_out.data() : w.arc.data();
                for (ArcIndex a = first; a < last; ++a) {
                    const double n = c + weight[a];
                    State& v = state_[head[a]];
                    if (v.stamp == round_ && !(v.cost > n)) continue;
                    v = State{n, round_};
                    queue_.push(cost_bits(n), head[a]);
                }
            }
            for (std::size_t j = 0; j < cols; ++j) {
                const NodeIndex e = node_[j];
                double cost = unreachable;
                if (e == s) {
                    cost = 0.0;
                } else if (!g.centroid[e]) {
                    if (state_[e].stamp == round_) cost = state_[e].cost;
                } else {
                    if (state_[e].stamp == round_) cost = state_[e].cost;  // a direct link kept at the start
                    for (ArcIndex a = g.centroid_first_in[e]; a < g.centroid_first_in[e + 1]; ++a) {
                        const NodeIndex p = g.centroid_tail[a];
                        if ((p == s || !g.centroid[p]) && state_[p].stamp == round_)
                            cost = std::min(cost, state_[p].cost + w.centroid_in[a]);
                    }
                }
                out[k * cols + j] = cost != unreachable ? cost : -1.0;
            }
        }
    }

private:
    struct State {
        double cost;
        std::uint32_t stamp;
    };
    void need(NodeIndex v) {
        if (!needed_[v]) {
            needed_[v] = 1;
            ++needed_count_;
        }
    }
    const Snapshot& snap_;
    std::vector<NodeIndex> node_;
    std::vector<State> state_;
    std::vector<std::uint8_t> needed_;
    std::size_t needed_count_ = 0;
    std::uint32_t round_ = 0;
    FrontierQueue queue_;
};

using Clock = std::chrono::steady_clock;

struct Timing {
    double wall = 1e300, cpu = 1e300;
};

template <class F>
void time_into(Timing& best, F f) {
    const auto t = Clock::now();
    const std::clock_t c = std::clock();
    f();
    best.cpu = std::min(best.cpu, double(std::clock() - c) / CLOCKS_PER_SEC);
    best.wall = std::min(best.wall, std::chrono::duration<double>(Clock::now() - t).count());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s NETWORK.tntp [weight_column] [workers] [repeats] [centroids] [zones]\n",
                     argv[0]);
        return 2;
    }
    const std::string column = argc > 2 ? argv[2] : "free_flow_time";
    const unsigned workers = argc > 3 ? unsigned(std::atoi(argv[3])) : 1;
    const int repeats = argc > 4 ? std::atoi(argv[4]) : 3;
    const bool centroids = argc > 5 && std::atoi(argv[5]) != 0;

    GraphAlgorithms g;
    const TntpInfo info = load_tntp(argv[1], column, g);
    if (!info.ok) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    const int zones = argc > 6 ? std::min(std::atoi(argv[6]), info.zones) : info.zones;
    const int first_thru = info.first_thru_node;
    std::vector<NodeId> zone_ids;
    for (int z = 1; z <= zones; ++z) zone_ids.push_back(z);
    if (centroids)
        for (int z = 1; z < first_thru; ++z) g.mark_centroid(z);
    const Snapshot snap = g.snapshot(column);
    std::printf("%d links, %zu zones (first thru node %d), centroids %s, %u workers, best of %d\n", g.link_count(),
                zone_ids.size(), first_thru, centroids ? "marked" : "not marked", workers, repeats);
    const std::size_t cells = zone_ids.size() * zone_ids.size();
    std::vector<double> matrix(cells), skim(cells), bare(cells);
    BareKernel kernel(snap, zone_ids);
    Timing t_matrix, t_skim, t_bare;
    for (int r = 0; r < repeats; ++r) {
        time_into(t_matrix, [&] { cost_matrix(snap, zone_ids, zone_ids, unreachable, workers, matrix.data()); });
        time_into(t_skim, [&] { skim_search_matrix(snap, zone_ids, skim.data()); });
        time_into(t_bare, [&] { kernel.matrix(bare.data()); });
    }
    double sum = 0.0;
    for (double c : matrix) sum += c > 0 ? c : 0.0;
    std::printf("matrix %.4f s [CPU %.4f s], checksum %.6f\n", t_matrix.wall, t_matrix.cpu, sum);
    std::printf("skim search (predecessors, reached list) %.4f s [CPU %.4f s]\n", t_skim.wall, t_skim.cpu);
    std::printf("bare kernel %.4f s [CPU %.4f s]\n", t_bare.wall, t_bare.cpu);
    std::printf("matrix / bare kernel: %.3f [CPU %.3f]; skim search / bare kernel: %.3f [CPU %.3f]\n",
                t_matrix.wall / t_bare.wall, t_matrix.cpu / t_bare.cpu, t_skim.wall / t_bare.wall,
                t_skim.cpu / t_bare.cpu);
    const bool same = std::memcmp(matrix.data(), skim.data(), cells * sizeof(double)) == 0 &&
                      std::memcmp(matrix.data(), bare.data(), cells * sizeof(double)) == 0;
    std::printf("cells %s\n", same ? "identical" : "DIFFER");
    return same ? 0 : 1;
}
