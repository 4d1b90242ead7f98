// Core-only zones-by-zones skim on a TNTP network: the practical limit for the Python call.
// Usage: matrix_limit NETWORK.tntp [weight_column=free_flow_time] [workers=1] [repeats=3] [centroids=0]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch/skim.hpp"
#include "engine/graph_algorithms.hpp"
#include "io/tntp_reader.hpp"

using namespace nodeweave;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s NETWORK.tntp [weight_column] [workers] [repeats] [centroids]\n", argv[0]);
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
    const int zones = info.zones, first_thru = info.first_thru_node;
    std::vector<NodeId> zone_ids;
    for (int z = 1; z <= zones; ++z) zone_ids.push_back(z);
    if (centroids)
        for (NodeId z : zone_ids) g.mark_centroid(z);
    const Snapshot snap = g.snapshot(column);
    std::printf("%d links, %zu zones (first thru node %d), centroids %s, %u workers\n", g.link_count(),
                zone_ids.size(), first_thru, centroids ? "marked" : "not marked", workers);
    std::vector<double> matrix(zone_ids.size() * zone_ids.size());
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto a = std::chrono::steady_clock::now();
        cost_matrix(snap, zone_ids, zone_ids, unreachable, workers, matrix.data());
        const auto b = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(b - a).count());
    }
    double sum = 0.0;
    for (double c : matrix) sum += c > 0 ? c : 0.0;
    std::printf("matrix %.4f s (best of %d), checksum %.6f\n", best, repeats, sum);
}
