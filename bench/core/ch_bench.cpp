// Core-only timing of the zone cost matrix with a contraction hierarchy against the Dijkstra
// matrix, on one worker: Dijkstra matrix, hierarchy build, matrix with the hierarchy built
// (warm), and a values-only update (every link value scaled by its own factor in [1, 2))
// followed by the matrix. Cells are checked against Dijkstra's (1e-9 relative, -1.0 exact).
// Times and ratios are wall clock and, in brackets, process CPU time (steadier on a shared
// machine).
// Networks: a TNTP file (zones below the first thru node are centroids), or a generated
// side x side road grid with links both ways ("time" k/8, k in 1..64) and `zones` centroids on
// a lattice over it, each joined both ways to two neighbouring grid nodes ("time" 0.5).
// Usage: ch_bench NETWORK.tntp [repeats=3]
//        ch_bench grid [side=1000] [zones=1000] [repeats=1]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "graph_algorithms.hpp"
#include "hierarchy/customize.hpp"
#include "io/tntp_reader.hpp"
#include "skim/cost_matrix.hpp"

using namespace nodeweave;

namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Timing {
    // Both start far above a real timing, so the first run replaces them; with no runs they stay
    // at 1e300.
    double wall = 1e300, cpu = 1e300;
};

// Best of `repeats` timings of f().
template <class F>
Timing best_of(int repeats, F f) {
    Timing best;
    for (int r = 0; r < repeats; ++r) {
        const auto t = Clock::now();
        const std::clock_t c = std::clock();
        f();
        // The two minima are kept apart, so the best CPU time and the best wall time may come from
        // different runs.
        best.cpu = std::min(best.cpu, double(std::clock() - c) / CLOCKS_PER_SEC);
        best.wall = std::min(best.wall, seconds_since(t));
    }
    return best;
}

// Adds two stages timed separately, so the sum is of each stage's best run and not the best run of
// both together.
Timing operator+(Timing a, Timing b) { return Timing{a.wall + b.wall, a.cpu + b.cpu}; }

// Adds the grid links first, then the zones with their connectors, and returns the zone ids in
// lattice order; the caller uses them as both the rows and the columns of the matrix.
std::vector<NodeId> make_grid(GraphAlgorithms& g, int side, int zones, const std::string& weight) {
    const NameId name = g.intern_name(weight);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> k(1, 64);
    auto add = [&](NodeId a, NodeId b, double value) { g.add_link(a, b, &name, &value, 1); };
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            const NodeId u = r * side + c;
            if (c + 1 < side) {
                // Each direction draws its own value, so the cost from u to u + 1 usually differs
                // from the cost back.
                add(u, u + 1, k(rng) / 8.0);
                add(u + 1, u, k(rng) / 8.0);
            }
            if (r + 1 < side) {
                add(u, u + side, k(rng) / 8.0);
                add(u + side, u, k(rng) / 8.0);
            }
        }
    // The lattice is as near to square as whole numbers allow, with rows rounded up so that every
    // zone has a place: 1000 zones give 32 columns and 32 rows, the last row holding only 8.
    const int cols = int(std::ceil(std::sqrt(double(zones))));
    const int rows = (zones + cols - 1) / cols;
    std::vector<NodeId> ids;
    for (int z = 0; z < zones; ++z) {
        // Multiplying before dividing spreads the rounding over the grid, and the second term
        // moves each zone to about the middle of its lattice cell. With side 1000 and 1000 zones,
        // zone 33 has lattice row 1 and column 1, so r and c are both 31 + 15 = 46 and node is
        // 46046.
        const int r = (z / cols) * side / rows + side / (2 * rows);
        const int c = (z % cols) * side / cols + side / (2 * cols);
        // The column stops at side - 2 so that node + 1 is still in the same grid row.
        const NodeId node = r * side + std::min(c, side - 2);
        // Zone ids must not meet grid ids; the default grid ends at 999999, well below the first
        // zone.
        const NodeId zone = 10000000 + z;
        ids.push_back(zone);
        for (const NodeId grid_node : {node, node + 1}) {
            add(zone, grid_node, 0.5);
            add(grid_node, zone, 0.5);
        }
    }
    for (const NodeId z : ids) g.mark_centroid(z);
    return ids;
}

// Copies the weights but shares the topology, so the given snapshot and whatever was computed from
// it stay valid while the new one describes the same arcs with other values.
Snapshot with_new_values(const Snapshot& snap) {
    auto w = std::make_shared<Weights>(snap.w());
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> factor(1.0, 2.0);
    // A factor per value, rather than one for all, can change which route is cheapest. As no
    // factor is below 1, no nonnegative cost falls and none turns negative. The fixed seed repeats
    // the same update in each run.
    for (double& x : w->arc) x *= factor(rng);
    for (double& x : w->centroid_out) x *= factor(rng);
    for (double& x : w->centroid_in) x *= factor(rng);
    return Snapshot{snap.topology, std::move(w)};
}

// Counts by position, so b must be at least as long as a and both must use the same row and column
// order.
std::size_t differing_cells(const std::vector<double>& a, const std::vector<double>& b) {
    std::size_t bad = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double x = a[i], y = b[i];
        // Infinite values need the exact test: the difference of two infinities is not a number
        // and would count as a mismatch, while infinity against a finite cost would pass, as both
        // sides of the tolerance would be infinite. Two finite costs near 100 may differ by about
        // 1e-7.
        const bool same = (x == -1.0 || y == -1.0 || std::isinf(x) || std::isinf(y))
                              ? x == y
                              : std::fabs(x - y) <= 1e-9 * std::max(std::fabs(x), std::fabs(y));
        bad += !same;
    }
    return bad;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s NETWORK.tntp [repeats] | grid [side] [zones] [repeats]\n", argv[0]);
        return 2;
    }
    const bool grid = std::strcmp(argv[1], "grid") == 0;
    const std::string weight = grid ? "time" : "free_flow_time";
    GraphAlgorithms g;
    std::vector<NodeId> zones;
    int repeats = 3;
    const auto t_load = Clock::now();
    if (grid) {
        const int side = argc > 2 ? std::atoi(argv[2]) : 1000;
        const int zone_count = argc > 3 ? std::atoi(argv[3]) : 1000;
        repeats = argc > 4 ? std::atoi(argv[4]) : 1;
        zones = make_grid(g, side, zone_count, weight);
        std::printf("grid %d x %d, %d zones (centroids)", side, side, zone_count);
    } else {
        repeats = argc > 2 ? std::atoi(argv[2]) : 3;
        const TntpInfo info = load_tntp(argv[1], weight, g);
        if (!info.ok) {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 2;
        }
        // Centroids and matrix zones are separate ranges: with a first thru node of 1 nothing is
        // marked, yet zones 1 to info.zones still form the rows and columns.
        for (int z = 1; z < info.first_thru_node; ++z) g.mark_centroid(z);
        for (int z = 1; z <= info.zones; ++z) zones.push_back(z);
        std::printf("%s, %d zones, first thru node %d", argv[1], info.zones, info.first_thru_node);
    }
    // Taken after the centroids are marked, because the timings below read this snapshot and not
    // g.
    const Snapshot snap = g.snapshot(weight);
    // The number of arcs in the snapshot, which is also the divisor of the per-link figures of the
    // hierarchy below.
    const std::size_t links = snap.topo().head.size();
    std::printf(": %zu nodes, %d links (%zu passable), loaded in %.1f s; one worker, best of %d\n",
                snap.topo().node_count(), g.link_count(), links, seconds_since(t_load), repeats);

    const std::size_t cells = zones.size() * zones.size();
    std::vector<double> dijkstra(cells), ch_cells(cells);
    const Timing t_dijkstra = best_of(repeats, [&] { cost_matrix(snap, zones, zones, unreachable, 1, dijkstra.data()); });

    std::shared_ptr<const ContractionHierarchy> ch;
    // Only the arc values go into the build; centroid link values are not passed, so the matrix
    // call below needs the snapshot beside the hierarchy. Each repeat replaces the hierarchy of
    // the one before, and the last is kept.
    const Timing t_build = best_of(repeats, [&] { ch = ContractionHierarchy::build(snap.topo(), snap.w().arc); });
    const Timing t_warm = best_of(repeats, [&] { hierarchy_cost_matrix(snap, *ch, zones, zones, 1, ch_cells.data()); });
    // Compared now, because the matrix after the update writes over ch_cells.
    const std::size_t bad_warm = differing_cells(dijkstra, ch_cells);

    const Snapshot changed = with_new_values(snap);
    std::vector<double> dijkstra_changed(cells);
    // The reference for the changed values is computed once and left out of the timings.
    cost_matrix(changed, zones, zones, unreachable, 1, dijkstra_changed.data());
    std::shared_ptr<const ContractionHierarchy> updated;
    // The update starts from the existing hierarchy and returns another one, so each repeat does
    // the same work from ch, and ch can still be reported below.
    const Timing t_customize = best_of(repeats, [&] { updated = customize(*ch, changed.topo(), changed.w().arc); });
    // The changed snapshot must go with the updated hierarchy: mixing either with its older
    // partner would combine two sets of values.
    const Timing t_updated_matrix =
        best_of(repeats, [&] { hierarchy_cost_matrix(changed, *updated, zones, zones, 1, ch_cells.data()); });
    const std::size_t bad_updated = differing_cells(dijkstra_changed, ch_cells);

    const Timing cold = t_build + t_warm, update = t_customize + t_updated_matrix;
    auto line = [&](const char* what, Timing t, bool ratio) {
        std::printf("  %-26s %9.3f s [%8.3f s]", what, t.wall, t.cpu);
        // Dijkstra's time divided by this one, so above 1 is faster: 12 s against 3 s prints 4.0x.
        if (ratio) std::printf("  %6.1fx Dijkstra [%5.1fx]", t_dijkstra.wall / t.wall, t_dijkstra.cpu / t.cpu);
    };
    line("Dijkstra matrix", t_dijkstra, false);
    std::printf("\n");
    line("hierarchy build", t_build, false);
    // Nodes numbered from core_first up to the node count form the core, so the difference is its
    // size.
    std::printf("  (%zu arcs, %.2f per link, %.1f bytes per link, core of %zu nodes)\n", ch->arc_count(),
                double(ch->arc_count()) / double(links), double(ch->memory_bytes()) / double(links),
                std::size_t(ch->node_count() - ch->core_first));
    line("matrix, hierarchy built", t_warm, true);
    std::printf("  (cells differing: %zu)\n", bad_warm);
    line("cold: build + matrix", cold, true);
    std::printf("\n");
    line("values-only update", t_customize, false);
    std::printf("  (%zu arcs)\n", updated->arc_count());
    line("update + matrix", update, true);
    std::printf("  (cells differing: %zu)\n", bad_updated);
    // The status is 1 when either matrix differs from its reference, apart from the 2 used for bad
    // usage or an unreadable network.
    return bad_warm || bad_updated ? 1 : 0;
}
