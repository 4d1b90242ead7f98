// Core-only timing of pair costs on a TNTP network: random zone pairs through pair_costs (one
// search per start, stopping at its end) and one full search per start, for comparison.
// Usage: pair_search NETWORK.tntp [pairs=20] [repeats=50] [weight_column=free_flow_time]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "graph_algorithms.hpp"
#include "io/tntp_reader.hpp"
#include "skim/pair_costs.hpp"

using namespace nodeweave;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s NETWORK.tntp [pairs] [repeats] [weight_column]\n", argv[0]);
        return 2;
    }
    const int count = argc > 2 ? std::atoi(argv[2]) : 20;
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 50;
    const std::string column = argc > 4 ? argv[4] : "free_flow_time";
    GraphAlgorithms g;
    const TntpInfo info = load_tntp(argv[1], column, g);
    if (!info.ok) return 2;
    const Snapshot snap = g.snapshot(column);
    // The fixed seed gives the same pairs in each run. Start and end are drawn in turn, so a
    // larger count keeps the earlier pairs and adds more. A pair may repeat, or start and end in
    // the same zone.
    std::mt19937 rng(7);
    // The upper bound is kept at 2 or more, since the distribution needs a range that is not
    // reversed.
    std::uniform_int_distribution<int> zone(1, std::max(info.zones, 2));
    std::vector<NodeId> starts, ends;
    for (int i = 0; i < count; ++i) {
        starts.push_back(zone(rng));
        ends.push_back(zone(rng));
    }
    std::vector<double> out(count);
    double best_pairs = 1e300, best_full = 1e300;
    for (int r = 0; r < repeats; ++r) {
        auto a = std::chrono::steady_clock::now();
        pair_costs(snap, starts.data(), ends.data(), starts.size(), unreachable, 1, out.data());
        auto b = std::chrono::steady_clock::now();
        for (const NodeId s : starts) {
            Query q;
            q.starts = {s};
            // The borrowed workspace is a temporary that lives until run_query has returned;
            // borrowing it is part of the timed work.
            run_query(snap, q, *g.lend_workspace());
        }
        auto c = std::chrono::steady_clock::now();
        // Both ways are timed in the same round, so a slow spell of the machine tends to touch
        // both.
        best_pairs = std::min(best_pairs, std::chrono::duration<double>(b - a).count());
        best_full = std::min(best_full, std::chrono::duration<double>(c - b).count());
    }
    // The best round is divided by the number of pairs: 0.01 s for 20 pairs is 0.5 ms each.
    std::printf("%d pairs: %.3f ms per pair; full search %.3f ms per start\n", count, best_pairs / count * 1e3,
                best_full / count * 1e3);
}
