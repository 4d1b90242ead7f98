// Field skims and demand loading on a real network with several worker counts. The field skim
// must not depend on the worker count and its sums must equal sums over the path list's
// routes; a load must repeat bit for bit with the same worker count, agree within 1e-12
// relative across worker counts, equal the route-by-route load of the path list, and load the
// same with weights rebuilt from link costs in link-table order; the hierarchy load must cost
// the same and repeat likewise. Built with the sanitizers in CI. Usage: workflow_threads NETWORK.tntp [threads=3]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "check.hpp"
#include "engine/link_table.hpp"
#include "graph_algorithms.hpp"
#include "hierarchy/customize.hpp"
#include "io/tntp_reader.hpp"
#include "loading/dijkstra_loader.hpp"
#include "loading/hierarchy_loader.hpp"
#include "loading/loader.hpp"
#include "skim/cost_matrix.hpp"
#include "skim/field_skim.hpp"
#include "skim/path_list.hpp"

using namespace nodeweave;
using namespace nodeweave::testing;

namespace {

// A fixed pseudo-random sequence in [0, 1).
struct Sequence {
    unsigned long long state;
    double next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return double(state >> 11) / 9007199254740992.0;
    }
};
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s NETWORK.tntp [threads]\n", argv[0]);
        return 2;
    }
    const unsigned threads = argc > 2 ? unsigned(std::atoi(argv[2])) : 3;
    GraphAlgorithms g;
    const TntpInfo info = load_tntp(argv[1], "free_flow_time", g);
    if (!info.ok) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    const std::vector<NodeId> zones = mark_zones(info, g);
    const Snapshot snap = g.snapshot("free_flow_time");
    const auto table = g.link_table();
    const std::size_t cells = zones.size() * zones.size();

    // Two fields: the weight itself, and a value per link-table row.
    Sequence random{7};
    std::vector<std::vector<double>> fields{link_attribute(g, *table, "free_flow_time", 0.0),
                                            std::vector<double>(table->size())};
    for (double& v : fields[1]) v = std::floor(random.next() * 100.0) / 8.0;

    std::vector<double> cost_1(cells), cost_n(cells), matrix(cells);
    std::vector<std::vector<double>> skim_1(2, std::vector<double>(cells)), skim_n = skim_1;
    field_skim(snap, *table, fields, zones, zones, unreachable, 1, cost_1.data(),
               {skim_1[0].data(), skim_1[1].data()});
    field_skim(snap, *table, fields, zones, zones, unreachable, threads, cost_n.data(),
               {skim_n[0].data(), skim_n[1].data()});
    cost_matrix(snap, zones, zones, unreachable, 1, matrix.data());
    check(cost_1 == matrix && cost_n == matrix, "field skim costs differ from the cost matrix");
    check(skim_1 == skim_n, "field skim differs between 1 and N threads");

    // Sums over the path list's routes, link by link from the start.
    std::map<std::pair<NodeId, NodeId>, LinkRow> row_of;
    for (LinkRow r = 0; r < table->size(); ++r)
        row_of[{snap.topo().ids[table->start[r]], snap.topo().ids[table->end[r]]}] = r;
    const auto routes = path_list(snap, zones, zones, unreachable, threads);
    bool sums_ok = true;
    for (std::size_t c = 0; c < cells; ++c) {
        if (routes[c].empty()) {
            sums_ok = sums_ok && matrix[c] == -1.0 && skim_1[0][c] == -1.0 && skim_1[1][c] == -1.0;
            continue;
        }
        double a = 0.0, b = 0.0;
        for (std::size_t i = 1; i < routes[c].size(); ++i) {
            const LinkRow r = row_of.at({routes[c][i - 1], routes[c][i]});
            a = fields[0][r] + a;
            b = fields[1][r] + b;
        }
        sums_ok = sums_ok && a == skim_1[0][c] && b == skim_1[1][c] && a == matrix[c];
    }
    check(sums_ok, "field sums differ from sums over the path list's routes");

    // A demand with zeros, small and large values.
    std::vector<double> demand(cells);
    for (double& d : demand) {
        const double u = random.next();
        d = u < 0.3 ? 0.0 : u < 0.9 ? u * 10.0 : u * 1e4;
    }
    const DemandLoader loader(snap.topology, table, zones, zones, demand.data());
    const DemandLoad one = loader.load(snap, 1);
    const DemandLoad again = loader.load(snap, threads);
    const DemandLoad repeat = loader.load(snap, threads);
    check(again.volume == repeat.volume && again.total_cost == repeat.total_cost &&
              again.unreachable_demand == repeat.unreachable_demand,
          "a load differs between two runs with the same worker count");
    bool across = one.unreachable_pairs == again.unreachable_pairs &&
                  nearly_equal(one.total_cost, again.total_cost, 1e-12);
    for (std::size_t r = 0; r < table->size(); ++r) across = across && nearly_equal(one.volume[r], again.volume[r], 1e-12);
    check(across, "loads differ by more than 1e-12 relative between 1 and N workers");

    // Route by route, in row-major order.
    std::vector<double> by_route(table->size(), 0.0);
    double total = 0.0, lost = 0.0;
    std::size_t lost_pairs = 0;
    for (std::size_t c = 0; c < cells; ++c) {
        if (!(demand[c] > 0.0)) continue;
        if (routes[c].empty()) {
            ++lost_pairs;
            lost += demand[c];
            continue;
        }
        total += demand[c] * matrix[c];
        for (std::size_t i = 1; i < routes[c].size(); ++i)
            by_route[row_of.at({routes[c][i - 1], routes[c][i]})] += demand[c];
    }
    bool routes_ok = one.unreachable_pairs == lost_pairs && nearly_equal(one.unreachable_demand, lost, 1e-12) &&
                     nearly_equal(one.total_cost, total, 1e-12);
    for (std::size_t r = 0; r < table->size(); ++r) routes_ok = routes_ok && nearly_equal(one.volume[r], by_route[r], 1e-12);
    check(routes_ok, "the load differs from the route-by-route load of the path list");

    // Weights rebuilt from link costs in link-table order load the same.
    const auto rebuilt = weights_from_link_costs(snap.topo(), *table, fields[0].data());
    const DemandLoad from_costs = loader.load(Snapshot{snap.topology, rebuilt}, threads);
    check(from_costs.volume == again.volume && from_costs.total_cost == again.total_cost,
          "weights from link costs load differently");

    // A stop request on the calling thread ends the load early.
    int asked = 0;
    const DemandLoad stopped = loader.load(snap, 1, [&] { return ++asked >= 2; });
    check(!stopped.complete && asked >= 2, "a stop request does not stop the load");

    // The hierarchy load: the same costs, so the same total and unreachable pairs (routes may
    // differ among equal costs); its volumes cost exactly the total it reports; it repeats bit
    // for bit with the same worker count and agrees across worker counts. Then the same after
    // contracting again in the kept order for other link costs (many of them equal).
    const auto hierarchy = ContractionHierarchy::build(snap.topo(), snap.w().arc, CoreRule(), true);
    const HierarchyLoader hierarchy_loader(snap.topology, table, zones, zones, demand.data());
    auto check_hierarchy_load = [&](const Snapshot& weights, const ContractionHierarchy& h,
                                    const std::vector<double>& link_cost, const DemandLoad& dijkstra,
                                    const char* what) {
        const DemandLoad h1 = hierarchy_loader.load(weights, h, 1);
        const DemandLoad hn = hierarchy_loader.load(weights, h, threads);
        const DemandLoad hn_again = hierarchy_loader.load(weights, h, threads);
        check(hn.volume == hn_again.volume && hn.total_cost == hn_again.total_cost,
              std::string(what) + ": a hierarchy load differs between two runs with the same worker count");
        bool same = h1.unreachable_pairs == hn.unreachable_pairs && nearly_equal(h1.total_cost, hn.total_cost, 1e-12);
        for (std::size_t r = 0; r < table->size(); ++r) same = same && nearly_equal(h1.volume[r], hn.volume[r], 1e-12);
        check(same, std::string(what) + ": hierarchy loads differ by more than 1e-12 between 1 and N workers");
        check(h1.unreachable_pairs == dijkstra.unreachable_pairs &&
                  nearly_equal(h1.unreachable_demand, dijkstra.unreachable_demand, 1e-12) &&
                  nearly_equal(h1.total_cost, dijkstra.total_cost, 1e-12),
              std::string(what) + ": the hierarchy load's total cost or unreachable pairs differ from Dijkstra's");
        double spent = 0.0;
        for (std::size_t r = 0; r < table->size(); ++r) spent += h1.volume[r] * link_cost[r];
        check(nearly_equal(spent, h1.total_cost, 1e-10),
              std::string(what) + ": the hierarchy load's volumes do not cost its total");
    };
    check_hierarchy_load(snap, *hierarchy, fields[0], one, "free-flow times");
    const Snapshot other{snap.topology, weights_from_link_costs(snap.topo(), *table, fields[1].data())};
    const auto recontracted = customize(*hierarchy, snap.topo(), other.w().arc, true);
    check_hierarchy_load(other, *recontracted, fields[1], loader.load(other, 1), "other costs");
    // The assignment's loader choice: Dijkstra loads as the Dijkstra loader does; the hierarchy
    // is built at the first load and contracted again in that node order at the next.
    AllOrNothingLoader by_dijkstra(LoadCells(snap.topology, table, zones, zones, demand.data()), LoadMethod::dijkstra,
                                   threads);
    check(by_dijkstra.load(fields[0].data()).volume == again.volume,
          "the chosen Dijkstra loader loads differently from the Dijkstra loader");
    AllOrNothingLoader by_hierarchy(LoadCells(snap.topology, table, zones, zones, demand.data()),
                                    LoadMethod::hierarchy, threads);
    const DemandLoad chosen_first = by_hierarchy.load(fields[0].data());
    const DemandLoad chosen_next = by_hierarchy.load(fields[1].data());
    check(chosen_first.volume == hierarchy_loader.load(snap, *hierarchy, threads).volume &&
              chosen_next.volume == hierarchy_loader.load(other, *recontracted, threads).volume,
          "the chosen hierarchy loader does not build, then contract again in the kept order");
    int hierarchy_asked = 0;
    check(!hierarchy_loader.load(snap, *hierarchy, 1, [&] { return ++hierarchy_asked >= 2; }).complete,
          "a stop request does not stop the hierarchy load");

    std::printf("%zu zones, %zu links, %u threads: %s\n", zones.size(), table->size(), threads,
                failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
