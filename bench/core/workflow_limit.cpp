// Core-only field skim and demand loading on a TNTP network, against the cost matrix alone,
// in interleaved rounds (best of N each): the practical limit for the Python calls. Times are
// processor time of the process (all workers), which a loaded machine disturbs less than
// wall time.
// Zones 1..<NUMBER OF ZONES> below <FIRST THRU NODE> are centroids. Fields: the weight itself
// and a second value per link; demand: 1.0 in every cell.
// Usage: workflow_limit NETWORK.tntp [weight_column=free_flow_time] [workers=1] [rounds=3]
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/link_table.hpp"
#include "graph_algorithms.hpp"
#include "io/tntp_reader.hpp"
#include "loading/dijkstra_loader.hpp"
#include "skim/cost_matrix.hpp"
#include "skim/field_skim.hpp"

using namespace nodeweave;

namespace {
template <class F>
double seconds(F f) {
    timespec a, b;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    f();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    return double(b.tv_sec - a.tv_sec) + 1e-9 * double(b.tv_nsec - a.tv_nsec);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s NETWORK.tntp [weight_column] [workers] [rounds]\n", argv[0]);
        return 2;
    }
    const std::string column = argc > 2 ? argv[2] : "free_flow_time";
    const unsigned workers = argc > 3 ? unsigned(std::atoi(argv[3])) : 1;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;

    GraphAlgorithms g;
    const TntpInfo info = load_tntp(argv[1], column, g);
    if (!info.ok) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    const std::vector<NodeId> zones = mark_zones(info, g);
    const Snapshot snap = g.snapshot(column);
    const auto table = g.link_table();
    std::vector<std::vector<double>> fields{link_attribute(g, *table, column, 0.0),
                                            std::vector<double>(table->size())};
    for (std::size_t r = 0; r < table->size(); ++r) fields[1][r] = double(r % 7);
    const std::size_t cells = zones.size() * zones.size();
    std::vector<double> matrix(cells), cost(cells), a(cells), b(cells), demand(cells, 1.0);
    const DemandLoader loader(snap.topology, table, zones, zones, demand.data());

    double best_matrix = 1e300, best_fields = 1e300, best_load = 1e300, total = 0.0;
    for (int r = 0; r < rounds; ++r) {
        best_matrix = std::min(best_matrix, seconds([&] {
            cost_matrix(snap, zones, zones, unreachable, workers, matrix.data());
        }));
        best_fields = std::min(best_fields, seconds([&] {
            field_skim(snap, *table, fields, zones, zones, unreachable, workers, cost.data(), {a.data(), b.data()});
        }));
        best_load = std::min(best_load, seconds([&] { total = loader.load(snap, workers).total_cost; }));
    }
    std::printf("%d links, %zu zones, %u workers, processor time, best of %d\n", g.link_count(), zones.size(), workers, rounds);
    std::printf("cost matrix          %.4f s\n", best_matrix);
    std::printf("field skim, 2 fields %.4f s (x%.2f)%s\n", best_fields, best_fields / best_matrix,
                cost == matrix && a == matrix ? "" : "  COSTS DIFFER");
    std::printf("demand loading       %.4f s (x%.2f), total cost %.6g\n", best_load, best_load / best_matrix, total);
}
