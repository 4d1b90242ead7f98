// Pair costs on worker threads: every pair's cost equals the cost-matrix cell of its start and
// end, for one worker on the caller's workspace and for several workers sharing the flag pool.
// Built with the sanitizers in CI (TSan sees the workers).
#include <cstdio>
#include <random>
#include <vector>

#include "skim/pair_costs.hpp"
#include "skim/cost_matrix.hpp"
#include "graph_algorithms.hpp"

using namespace nodeweave;

// Zones 1, 3 and 5 with the links 3 -> 1 and 3 -> 5, marked in either order: the zone marked
// first keeps a link, so the pairs of start 3 read one link at each side, and the search from
// 3 has no node to settle but 3 itself. It must still leave 3 by 3's own out-links.
int zone_links_kept_at_either_side() {
    int failures = 0;
    for (const std::vector<NodeId>& order : {std::vector<NodeId>{1, 3, 5}, std::vector<NodeId>{5, 3, 1}}) {
        GraphAlgorithms g;
        const NameId w = g.intern_name("w");
        const double to_1 = 2.0, to_5 = 4.0;
        g.add_link(3, 1, &w, &to_1, 1);
        g.add_link(3, 5, &w, &to_5, 1);
        for (const NodeId z : order) g.mark_centroid(z);
        const Snapshot snap = g.snapshot("w");
        const std::vector<NodeId> starts{3, 3, 3}, ends{1, 3, 5};
        const std::vector<double> expected{2.0, 0.0, 4.0};
        for (const double cut_off : {unreachable, 0.0}) {
            for (const unsigned workers : {1u, 2u}) {
                std::vector<double> got(starts.size(), 99.0);
                Workspace own;
                pair_costs(snap, starts.data(), ends.data(), starts.size(), cut_off, workers, got.data(), &own);
                if (got != expected) {
                    std::fprintf(stderr, "FAILED: zones marked %d %d %d, cut-off %g, %u workers: start 3\n", order[0],
                                 order[1], order[2], cut_off, workers);
                    ++failures;
                }
            }
        }
    }
    return failures;
}

int main() {
    int failures = zone_links_kept_at_either_side();
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> node(0, 59), weight(0, 32);
        GraphAlgorithms g;
        const NameId w = g.intern_name("w");
        for (int i = 0; i < 240; ++i) {
            const double value = weight(rng) / 8.0;
            g.add_link(node(rng), node(rng), &w, &value, 1);
        }
        for (int c = 0; c < 6; ++c) g.mark_centroid(node(rng));
        const Snapshot snap = g.snapshot("w");

        std::vector<NodeId> pool;
        for (NodeId v = -1; v <= 61; ++v) pool.push_back(v);  // unknown ids at both ends
        std::vector<double> matrix(pool.size() * pool.size());
        cost_matrix(snap, pool, pool, unreachable, 1, matrix.data());

        std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
        std::vector<NodeId> starts, ends;
        std::vector<double> expected;
        for (int i = 0; i < 400; ++i) {
            const std::size_t a = pick(rng), b = pick(rng);
            starts.push_back(pool[a]);
            ends.push_back(pool[b]);
            expected.push_back(matrix[a * pool.size() + b]);
        }
        for (const unsigned workers : {1u, 3u}) {
            std::vector<double> got(starts.size(), 99.0);
            Workspace own;
            pair_costs(snap, starts.data(), ends.data(), starts.size(), unreachable, workers, got.data(), &own);
            if (got != expected) {
                std::fprintf(stderr, "FAILED: seed %u, %u workers: pair costs differ from the matrix\n", seed, workers);
                ++failures;
            }
        }
    }
    if (failures) return 1;
    std::puts("pair_costs: all checks passed");
    return 0;
}
