// Cost matrices from a contraction hierarchy against the Dijkstra matrix: every -1.0 cell
// identical, every other cell equal within 1e-9 relative (+inf only where Dijkstra has +inf).
// Covers random small graphs (centroids marked before and after their links, zero and +inf
// weights, self links, repeated links and ids, unregistered ids) and real networks with the
// zones below the first thru node as centroids, each also after a change of link values only.
// Usage: ch_matrix random [graphs=300] [threads=2]
//        ch_matrix cache NETWORK.tntp   (the hierarchy cached beside the snapshot)
//        ch_matrix NETWORK.tntp [threads=2] [zone_step=1]   (every zone_step-th zone starts a row)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "check.hpp"
#include "graph_algorithms.hpp"
#include "hierarchy/customize.hpp"
#include "io/tntp_reader.hpp"
#include "skim/cost_matrix.hpp"

using namespace nodeweave;
using namespace nodeweave::testing;

namespace {

bool same_cell(double dijkstra, double ch) {
    if (dijkstra == -1.0 || ch == -1.0 || std::isinf(dijkstra) || std::isinf(ch)) return dijkstra == ch;
    return std::fabs(dijkstra - ch) <= 1e-9 * std::max(std::fabs(dijkstra), std::fabs(ch));
}

// The snapshot's topology with every link value scaled by its own factor in [0.5, 2).
Snapshot with_new_values(const Snapshot& snap, std::uint32_t seed) {
    auto w = std::make_shared<Weights>(snap.w());
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> factor(0.5, 2.0);
    for (double& x : w->arc) x *= factor(rng);
    for (double& x : w->centroid_out) x *= factor(rng);
    for (double& x : w->centroid_in) x *= factor(rng);
    return Snapshot{snap.topology, std::move(w)};
}

// The Dijkstra matrix (one thread): what every hierarchy must reproduce.
std::vector<double> dijkstra_matrix(const Snapshot& snap, const std::vector<NodeId>& starts,
                                    const std::vector<NodeId>& ends) {
    std::vector<double> m(starts.size() * ends.size());
    cost_matrix(snap, starts, ends, unreachable, 1, m.data());
    return m;
}

// Compares the hierarchy's matrix with `expected` cell by cell; reports the first few
// differences under `what`.
void compare(const std::vector<double>& expected, const Snapshot& snap, const ContractionHierarchy& ch,
             const std::vector<NodeId>& starts, const std::vector<NodeId>& ends, unsigned threads,
             const std::string& what) {
    std::vector<double> got(expected.size());
    hierarchy_cost_matrix(snap, ch, starts, ends, threads, got.data());
    int shown = 0;
    for (std::size_t k = 0; k < starts.size(); ++k)
        for (std::size_t j = 0; j < ends.size(); ++j) {
            const double a = expected[k * ends.size() + j], b = got[k * ends.size() + j];
            if (same_cell(a, b)) continue;
            if (shown++ < 5)
                std::fprintf(stderr, "FAILED: %s: cell (%d, %d): Dijkstra %.17g, hierarchy %.17g\n",
                             what.c_str(), starts[k], ends[j], a, b);
            ++failures;
        }
}

// Builds a hierarchy for `snap` by each core rule and checks it, then checks it again after a
// change of link values only (values scaled by with_new_values(snap, seed)).
void check_hierarchies(const Snapshot& snap, const std::vector<NodeId>& starts, const std::vector<NodeId>& ends,
                       const std::vector<CoreRule>& rules, unsigned threads, std::uint32_t seed,
                       const std::string& what, bool verbose = false) {
    const std::vector<double> expected = dijkstra_matrix(snap, starts, ends);
    const Snapshot changed = with_new_values(snap, seed);
    const std::vector<double> expected_changed = dijkstra_matrix(changed, starts, ends);
    for (const CoreRule& rule : rules) {
        const auto ch = ContractionHierarchy::build(snap.topo(), snap.w().arc, rule);
        const std::string name = what + (ch->core_first < ch->node_count()
                                             ? " (core of " + std::to_string(ch->node_count() - ch->core_first) + ")"
                                             : std::string());
        if (verbose)
            std::printf("  %zu hierarchy arcs for %zu links, core of %zu nodes\n", ch->arc_count(),
                        snap.topo().head.size(), std::size_t(ch->node_count() - ch->core_first));
        compare(expected, snap, *ch, starts, ends, threads, name);
        const auto updated = customize(*ch, changed.topo(), changed.w().arc);
        compare(expected_changed, changed, *updated, starts, ends, threads, name + " new values");
    }
}

// A random graph with node ids 0..n-1 (some never used); returns the ids to skim.
std::vector<NodeId> random_graph(GraphAlgorithms& g, std::mt19937& rng) {
    const NameId name = g.intern_name("w");
    const int n = std::uniform_int_distribution<int>(2, 40)(rng);
    const int links = std::uniform_int_distribution<int>(0, 4 * n)(rng);
    std::uniform_int_distribution<int> node(0, n - 1), pick(0, 99);
    auto weight = [&]() {
        const int p = pick(rng);
        if (p < 10) return 0.0;
        if (p < 14) return unreachable;
        if (p < 16) return 1e308;  // sums overflow to +inf
        if (p < 40) return double(pick(rng) % 4);  // ties
        return std::uniform_real_distribution<double>(0.0, 10.0)(rng);
    };
    std::vector<NodeId> centroids;
    for (int z = 0; z < n; ++z)
        if (pick(rng) < 30) centroids.push_back(z);
    const int marked_early = links == 0 ? 0 : std::uniform_int_distribution<int>(0, links)(rng);
    for (int i = 0; i < links; ++i) {
        if (i == marked_early)
            for (std::size_t c = 0; c < centroids.size() / 2; ++c) g.mark_centroid(centroids[c]);
        const NodeId a = node(rng);
        const NodeId b = pick(rng) < 5 ? a : node(rng);  // a few self links
        const double value = weight();
        g.add_link(a, b, &name, &value, 1);
        if (pick(rng) < 5) g.add_link(a, b, &name, &value, 1);  // a repeat changes nothing
    }
    for (const NodeId c : centroids) g.mark_centroid(c);
    std::vector<NodeId> ids;
    for (int v = -1; v <= n; ++v) ids.push_back(v);  // -1 and n are never registered
    ids.push_back(node(rng));                         // a repeated id
    std::shuffle(ids.begin(), ids.end(), rng);
    return ids;
}

int run_random(int graphs, unsigned threads) {
    std::mt19937 rng(14);
    for (int i = 0; i < graphs; ++i) {
        GraphAlgorithms g;
        const std::vector<NodeId> ids = random_graph(g, rng);
        const Snapshot snap = g.snapshot("w");
        // Full contraction, and cores of several sizes.
        const double arcs_per_node = std::uniform_real_distribution<double>(0.3, 2.5)(rng);
        check_hierarchies(snap, ids, ids, {CoreRule(), CoreRule{arcs_per_node, 2}}, threads, std::uint32_t(i),
                          "random graph " + std::to_string(i));
        if (failures > 20) break;
    }
    std::printf("%d random graphs, %u threads: %s\n", graphs, threads, failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}

int run_network(const char* path, unsigned threads, int zone_step) {
    GraphAlgorithms g;
    const TntpInfo info = load_tntp(path, "free_flow_time", g);
    if (!info.ok) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 2;
    }
    for (int z = 1; z < info.first_thru_node; ++z) g.mark_centroid(z);
    std::vector<NodeId> starts, ends;
    for (int z = 1; z <= info.zones; ++z) {
        ends.push_back(z);
        if ((z - 1) % zone_step == 0) starts.push_back(z);
    }
    // Beyond the zones: a few thru nodes as starts and ends, an unregistered id, a repeat.
    const NodeId first_thru = std::max(info.first_thru_node, info.zones + 1);
    for (NodeId v = first_thru; v < first_thru + 40; v += 7) {
        starts.push_back(v);
        ends.push_back(v + 3);
    }
    starts.push_back(-5);
    ends.push_back(-5);
    starts.push_back(1);

    const Snapshot snap = g.snapshot("free_flow_time");
    // Full contraction, and contraction that stops with a core (as on a grid).
    check_hierarchies(snap, starts, ends, {CoreRule(), CoreRule{4.0, 64}}, threads, 7, path, true);
    std::printf("%s: %zu x %zu cells, %u threads: %s\n", path, starts.size(), ends.size(), threads,
                failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}

// The hierarchy cached beside the snapshot: kept while nothing changes, contracted again in
// the same node order after a change of its weight's values only, left alone by a change of
// another name's values, built afresh after a topology edit; each time equal to Dijkstra's.
int run_cache(const char* path) {
    GraphAlgorithms g;
    const TntpInfo info = load_tntp(path, "free_flow_time", g);
    if (!info.ok) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 2;
    }
    const std::vector<NodeId> zones = mark_zones(info, g);
    auto check_matrix = [&](const HierarchySnapshot& h, const std::string& what) {
        compare(dijkstra_matrix(h.snapshot, zones, zones), h.snapshot, *h.hierarchy, zones, zones, 2, what);
    };

    const HierarchySnapshot first = g.hierarchy("free_flow_time");
    check_matrix(first, "first build");
    check(g.hierarchy("free_flow_time").hierarchy == first.hierarchy, "kept while nothing changes");

    // New values on every link kept in the main arcs, under the weight's name and another.
    const std::vector<Slot>& slots = first.snapshot.topo().arc_link;
    std::vector<double> values(slots.size());
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> value(0.0, 5.0);
    for (double& x : values) x = value(rng);
    g.set_link_values(std::string_view("other"), slots.data(), values.data(), slots.size());
    check(g.hierarchy("free_flow_time").hierarchy == first.hierarchy, "kept after another name's values change");
    g.set_link_values(std::string_view("free_flow_time"), slots.data(), values.data(), slots.size());
    const HierarchySnapshot updated = g.hierarchy("free_flow_time");
    check(updated.hierarchy != first.hierarchy, "redone after a change of values");
    check(updated.hierarchy->rank == first.hierarchy->rank, "node order kept after a change of values");
    check_matrix(updated, "after a change of values");

    // A new node -7 between two thru nodes, over links of weight 1.0.
    const NodeId thru = std::max(info.first_thru_node, info.zones + 1);
    check(g.add_link(thru, -7) && g.add_link(-7, thru + 1), "links added");
    const HierarchySnapshot rebuilt = g.hierarchy("free_flow_time");
    check(rebuilt.snapshot.topology_version() != updated.snapshot.topology_version() &&
               rebuilt.hierarchy != updated.hierarchy,
           "built afresh after a topology edit");
    check_matrix(rebuilt, "after a topology edit");
    std::printf("%s: cached hierarchy: %s\n", path, failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s random [graphs] [threads] | NETWORK.tntp [threads] [zone_step]\n", argv[0]);
        return 2;
    }
    if (std::strcmp(argv[1], "cache") == 0 && argc > 2) return run_cache(argv[2]);
    if (std::strcmp(argv[1], "random") == 0)
        return run_random(argc > 2 ? std::atoi(argv[2]) : 300, argc > 3 ? unsigned(std::atoi(argv[3])) : 2);
    return run_network(argv[1], argc > 2 ? unsigned(std::atoi(argv[2])) : 2,
                       argc > 3 ? std::max(1, std::atoi(argv[3])) : 1);
}
