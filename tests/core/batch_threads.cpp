// Batch runner on several threads over a real network: every batch result and every matrix
// row must equal the one computed on one thread. Built with the sanitizers in CI.
// Usage: batch_threads NETWORK.tntp [threads=4]
#include <cstdio>
#include <cstdlib>

#include "batch/batch.hpp"
#include "tntp_load.hpp"

using namespace nodeweave;

namespace {
int failures = 0;
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s NETWORK.tntp [threads]\n", argv[0]);
        return 2;
    }
    const unsigned threads = argc > 2 ? unsigned(std::atoi(argv[2])) : 4;
    GraphAlgorithms g;
    const TntpInfo info = load_tntp(argv[1], "free_flow_time", g);
    if (!info.ok) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<NodeId> zones;
    for (int z = 1; z <= info.zones; ++z) zones.push_back(z);
    for (int z = 1; z < info.first_thru_node; ++z) g.mark_centroid(z);

    const Snapshot snap = g.snapshot("free_flow_time");
    std::vector<Query> items;
    for (std::size_t i = 0; i < zones.size(); ++i) {
        Query q;
        q.starts = {zones[i], zones[(i * 7) % zones.size()]};
        q.cut_off = i % 3 == 0 ? 30.0 : unreachable;
        q.target = i % 5 == 0 ? zones[(i * 3) % zones.size()] : -1;
        items.push_back(q);
    }

    const auto costs_1 = batch_costs(snap, items, 1);
    const auto costs_n = batch_costs(snap, items, threads);
    bool same = costs_1.size() == costs_n.size();
    for (std::size_t i = 0; same && i < costs_1.size(); ++i)
        same = costs_1[i].ids == costs_n[i].ids && costs_1[i].costs == costs_n[i].costs;
    check(same, "cost batch differs between 1 and N threads");

    const auto paths_1 = batch_paths(snap, items, 1);
    const auto paths_n = batch_paths(snap, items, threads);
    check(paths_1 == paths_n, "path batch differs between 1 and N threads");

    std::vector<double> m1(zones.size() * zones.size()), mn(m1.size());
    cost_matrix(snap, zones, zones, unreachable, 1, m1.data());
    cost_matrix(snap, zones, zones, unreachable, threads, mn.data());
    check(m1 == mn, "cost matrix differs between 1 and N threads");

    // Each matrix row equals the row computed for that start alone.
    for (std::size_t k = 0; k < zones.size(); k += 17) {
        std::vector<double> row(zones.size());
        cost_matrix(snap, {zones[k]}, zones, unreachable, 1, row.data());
        check(std::equal(row.begin(), row.end(), m1.begin() + k * zones.size()), "row differs from a lone start");
    }
    std::printf("%zu items, %zu zones, %u threads: %s\n", items.size(), zones.size(), threads,
                failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
