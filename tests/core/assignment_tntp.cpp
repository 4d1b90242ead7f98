// Equilibrium assignment on real networks against the published best-known solutions: the
// bi-conjugate Frank-Wolfe reaches a relative gap of 1e-5, where its objective and volumes
// match the published ones; Frank-Wolfe lowers the objective at every iteration; the returned
// volumes conserve flow and have the gap reported for them. The all-or-nothing loads come from
// a plain Dijkstra written here.
// Usage: assignment_tntp NETWORKS_FOLDER NAME [--report]
//   --report also runs every algorithm to the gaps 1e-4 and 1e-5 and prints iterations and times.
// Usage: assignment_tntp --run NET.tntp TRIPS.tntp TOLL_FACTOR LENGTH_FACTOR ALGORITHM GAP ITERATIONS VOLUMES
//   runs one assignment (ALGORITHM: msa, fw, cfw or bfw) for the benchmark: prints one line per
//   iteration (`iteration k gap g objective f seconds s`, seconds since the assignment began) and
//   writes the final volumes as `start end volume` lines, in link-table order, to VOLUMES.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "assign/assignment.hpp"
#include "check.hpp"
#include "io/tntp_reader.hpp"

using namespace nodeweave;
using namespace nodeweave::testing;

namespace {


// NaN compares unequal to everything, itself included, so a case without a published optimum has
// to be recognised with std::isnan. A plain == test against this constant would never match.
constexpr double not_published = std::numeric_limits<double>::quiet_NaN();

// Generalized-cost weights and the optimal objective as the collection publishes them.
// Equilibrium volumes are unique where every link's time rises with its volume; Winnipeg has
// 1176 links of constant time (b = 0), so only its objective is compared.
struct Case {
    const char* name;
    // Both factors turn a link's toll and length into cost units. read_network folds them into one
    // fixed cost per link, so nothing after it sees toll or length separately.
    double toll_factor;
    double length_factor;
    double published_objective;
    bool unique_volumes;
};
const Case cases[] = {
    {"SiouxFalls", 0.0, 0.0, 42.31335287107440e5, true},
    {"Anaheim", 0.0, 0.0, not_published, true},
    {"ChicagoSketch", 0.02, 0.04, 17313018.7387477, true},
    {"Barcelona", 0.0, 0.0, 1265654.92203176, true},
    {"Winnipeg", 0.0, 0.0, 827911.494629963, false},
};

// Parallel arrays share one link index l: start, end, the fields of links, published_volume and
// the volumes that come back from an assignment. The ascending order is relied on by the binary
// search in read_published_flows and by the adjacency ranges of ReferenceLoader, so links can't be
// reordered or appended out of place.
struct Network {
    std::vector<NodeId> start, end;  // ascending (start, end)
    BprLinks links;
    std::vector<double> published_volume;
    // Stored row by row with zones numbered from 1: demand from o to d sits at (o - 1) * zones +
    // (d - 1). With 24 zones, the trip from 2 to 3 is entry 26.
    std::vector<double> demand;  // zones x zones
    int zones = 0;
    int first_thru_node = 1;
    double total_flow = 0.0;
};

// Links in ascending (start, end) order with their BPR parameters and fixed cost, and the demand.
bool read_network(const std::string& network_path, const std::string& trips_path, double toll_factor,
                  double length_factor, Network& net) {
    const TntpLinks file = read_tntp_links(network_path);
    const TntpTrips trips = read_tntp_trips(trips_path);
    if (!file.info.ok || !trips.info.ok) return false;
    net.zones = file.info.zones;
    net.first_thru_node = file.info.first_thru_node;
    net.demand = trips.demand;
    net.total_flow = trips.total_flow;
    check(trips.info.zones == net.zones, "trips and network agree on the zone count");

    // Sorts row indices instead of the rows, then every array is filled through the same
    // permutation, which is what keeps them aligned. Links with equal (start, end) may end up in
    // either order, since std::sort isn't stable.
    std::vector<std::size_t> order(file.rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::make_pair(file.rows[a][0], file.rows[a][1]) < std::make_pair(file.rows[b][0], file.rows[b][1]);
    });
    const int cap = file.column("capacity", 2), length = file.column("length", 3),
              fft = file.column("free_flow_time", 4), b = file.column("b", 5), power = file.column("power", 6),
              toll = file.column("toll", 8);
    for (std::size_t i : order) {
        const auto& r = file.rows[i];
        net.start.push_back(NodeId(r[0]));
        net.end.push_back(NodeId(r[1]));
        net.links.capacity.push_back(r[cap]);
        net.links.free_flow_time.push_back(r[fft]);
        net.links.b.push_back(r[b]);
        net.links.power.push_back(r[power]);
        // With factors 0.02 and 0.04, a toll of 50 and a length of 10 give 1.0 + 0.4 = 1.4,
        // whatever the volume. With both factors 0, the cost of a link is its travel time alone.
        net.links.fixed_cost.push_back(toll_factor * r[toll] + length_factor * r[length]);
    }
    return true;
}

// Published flows, by (start, end), into net.published_volume.
bool read_published_flows(const std::string& path, const std::string& name, Network& net) {
    const TntpFlows flows = read_tntp_flows(path);
    if (!flows.ok) return false;
    // -1 marks a link that has not been given a flow. The final loop relies on it, because a
    // published flow of 0 is valid and must stay distinguishable from a missing one.
    net.published_volume.assign(net.start.size(), -1.0);
    for (std::size_t f = 0; f < flows.start.size(); ++f) {
        const auto key = std::make_pair(flows.start[f], flows.end[f]);
        // Finds the first link not less than the key. For links (1,2), (1,3), (2,1) and key (1,3):
        // mid 1 is not less, so hi becomes 1; mid 0 is less, so lo becomes 1 and the search ends
        // there.
        std::size_t lo = 0, hi = net.start.size();
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (std::make_pair(net.start[mid], net.end[mid]) < key) lo = mid + 1;
            else hi = mid;
        }
        // lo equals the link count when the key lies beyond the last link, so the bound is tested
        // before indexing. A flow row that matches no link is skipped.
        if (lo < net.start.size() && net.start[lo] == key.first && net.end[lo] == key.second)
            net.published_volume[lo] = flows.volume[f];
    }
    for (double v : net.published_volume) check(v >= 0.0, name + ": every link has a published flow");
    return true;
}

// All-or-nothing load by a plain Dijkstra (binary heap) per origin over the link list. Zones
// below the first thru node are centroids: a route leaves its origin and reaches its
// destination through them but never passes through one.
class ReferenceLoader {
public:
    // Keeps a reference to net, so the network must outlive the loader and its links must stay as
    // they are. At least one link is needed, because the largest element of an empty range can't
    // be dereferenced.
    explicit ReferenceLoader(const Network& net) : net_(net) {
        const NodeId max_id = std::max(*std::max_element(net.start.begin(), net.start.end()),
                                       *std::max_element(net.end.begin(), net.end.end()));
        // Zones count towards the size even if no link touches them, since the search indexes the
        // arrays by every zone number with demand. The extra slot lets node ids serve as indices
        // directly; slot 0 goes unused.
        nodes_ = std::size_t(std::max<NodeId>(max_id, net.zones)) + 1;
        // Counts go one slot to the right, then running sums turn them into ranges: links of u are
        // first_out_[u] up to first_out_[u + 1]. Starts 1, 1, 2 with highest node 3 give 0, 0, 2,
        // 3, 3, so node 1 owns links 0 and 1, node 2 owns link 2 and node 3 owns none.
        first_out_.assign(nodes_ + 1, 0);
        for (NodeId s : net.start) ++first_out_[s + 1];
        for (std::size_t u = 0; u < nodes_; ++u) first_out_[u + 1] += first_out_[u];
        dist_.resize(nodes_);
        flow_.resize(nodes_);
        pred_.resize(nodes_);
        done_.resize(nodes_);
        // Links are sorted by start, so link l sits at position l of the adjacency.
    }

    // Overwrites volume with the load of all demand on cheapest routes at these costs, and returns
    // the sum of demand times route cost, which gap_of needs. Costs must be non-negative for
    // Dijkstra to hold. The work arrays are members reused between calls, so one loader can't
    // serve two threads at once.
    double operator()(const std::vector<double>& cost, std::vector<double>& volume) {
        const int zones = net_.zones;
        volume.assign(cost.size(), 0.0);
        double total = 0.0;
        for (int o = 1; o <= zones; ++o) {
            const double* row = &net_.demand[std::size_t(o - 1) * zones];
            // An origin that sends nothing would add neither volume nor cost, so its whole search
            // is saved.
            if (std::all_of(row, row + zones, [](double d) { return d == 0.0; })) continue;
            std::fill(dist_.begin(), dist_.end(), std::numeric_limits<double>::infinity());
            std::fill(done_.begin(), done_.end(), 0);
            settled_.clear();
            dist_[o] = 0.0;
            heap_.push({0.0, o});
            while (!heap_.empty()) {
                const auto [d, u] = heap_.top();
                heap_.pop();
                // The heap has no decrease-key: a node is pushed again whenever its distance
                // improves. The first pop carries the smallest distance, and later entries for the
                // same node are stale.
                if (done_[u]) continue;
                done_[u] = 1;
                settled_.push_back(u);
                // The node is already marked done and settled here, so it can still receive
                // demand; only its outgoing links are left unexplored. The origin is exempt, or no
                // route could start. With first_thru_node at 1 the rule has no effect.
                if (u != o && u < net_.first_thru_node) continue;  // a centroid ends routes
                for (std::size_t l = first_out_[u]; l < first_out_[u + 1]; ++l) {
                    const NodeId v = net_.end[l];
                    // The strict comparison keeps the first route found on a tie and never reopens
                    // a settled node, even across links of zero cost. That keeps pred_ a tree in
                    // which a parent settles before its children.
                    if (d + cost[l] < dist_[v]) {
                        dist_[v] = d + cost[l];
                        // Stores the link, not the node, so that the load can be added to it
                        // directly. pred_ isn't cleared between origins, which is fine because it
                        // is read only for nodes settled in the current search, other than the
                        // origin.
                        pred_[v] = l;
                        heap_.push({dist_[v], v});
                    }
                }
            }
            std::fill(flow_.begin(), flow_.end(), 0.0);
            for (int z = 1; z <= zones; ++z) {
                // Trips inside a zone use no link. They stay out of the volumes and out of the
                // returned total alike, which keeps the two consistent in the gap.
                if (z == o || row[z - 1] == 0.0) continue;
                // An unreached destination still has infinite distance and no valid predecessor,
                // so its demand is counted here and left out of both volume and total.
                if (!done_[z]) {
                    ++unreachable_pairs;
                    continue;
                }
                flow_[z] = row[z - 1];
                total += row[z - 1] * dist_[z];
            }
            // Children settle after their parents: pass each node's flow up the tree.
            for (auto it = settled_.rbegin(); it != settled_.rend(); ++it) {
                const NodeId v = *it;
                if (v == o || flow_[v] == 0.0) continue;
                const std::size_t l = pred_[v];
                volume[l] += flow_[v];
                // With links 1->2 and 2->3 and demand from zone 1 of 5 to node 2 and 3 to node 3,
                // node 3 comes first: it puts 3 on 2->3 and raises node 2 to 8. Node 2 then puts 8
                // on 1->2. Visiting node 2 first would lose the 3.
                flow_[net_.start[l]] += flow_[v];
            }
        }
        return total;
    }

    // Accumulates over every call and is never reset, so one unconnected pair is counted once per
    // load. Only zero or non-zero is meaningful to the callers.
    long unreachable_pairs = 0;

private:
    const Network& net_;
    std::size_t nodes_ = 0;
    std::vector<std::size_t> first_out_;
    using Entry = std::pair<double, NodeId>;
    // std::greater turns the default max-heap into a min-heap. Pairs compare by distance and then
    // by node id, so equal distances pop in a fixed order. The search drains the heap completely,
    // leaving it empty for the next origin.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap_;
    std::vector<double> dist_, flow_;
    std::vector<std::size_t> pred_;
    std::vector<char> done_;
    std::vector<NodeId> settled_;
};

// Not symmetric: b is the reference value and must not be zero.
double relative(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

// Largest imbalance at a node (in - out - (attracted - produced)) relative to the total demand.
double conservation_error(const Network& net, const std::vector<double>& volume) {
    NodeId max_id = net.zones;
    for (std::size_t l = 0; l < volume.size(); ++l) max_id = std::max({max_id, net.start[l], net.end[l]});
    std::vector<double> balance(std::size_t(max_id) + 1, 0.0);
    for (std::size_t l = 0; l < volume.size(); ++l) {
        balance[net.end[l]] += volume[l];
        balance[net.start[l]] -= volume[l];
    }
    for (int o = 1; o <= net.zones; ++o)
        for (int d = 1; d <= net.zones; ++d) {
            // Demand of 10 from 1 to 2 carried by one link leaves both balances at 0; if the link
            // carried only 9, each would be off by 1, an error of 0.1 for a total of 10. Trips
            // within a zone are subtracted and added at the same node, so they cancel, matching
            // the loader that skips them.
            const double q = net.demand[std::size_t(o - 1) * net.zones + (d - 1)];
            balance[d] -= q;
            balance[o] += q;
        }
    double worst = 0.0;
    for (double b : balance) worst = std::max(worst, std::fabs(b));
    return worst / net.total_flow;
}

const char* algorithm_name(AssignmentAlgorithm a) {
    switch (a) {
        case AssignmentAlgorithm::msa: return "MSA";
        case AssignmentAlgorithm::frank_wolfe: return "Frank-Wolfe";
        case AssignmentAlgorithm::conjugate_frank_wolfe: return "conjugate FW";
        case AssignmentAlgorithm::biconjugate_frank_wolfe: return "bi-conjugate FW";
    }
    return "?";
}

struct Timed {
    AssignmentResult result;
    double seconds = 0.0;
    double load_seconds = 0.0;  // inside the all-or-nothing loader
    // Entry m belongs to marks[m] in run and to the label 1e-(4 + m) in print_run, so the three
    // must change together. Zero can mean "never" only because iterations count from 1.
    int iterations_to[2] = {0, 0};  // first iteration at gap <= 1e-4, 1e-5 (0: never)
    double seconds_to[2] = {0.0, 0.0};
};

// Wraps one assignment with timing: the loader callback adds up the time spent in shortest paths,
// and the iteration callback notes when each gap mark is first met. The recorded seconds include
// everything since the call began, loading as well as line search.
Timed run(const BprCost& cost, ReferenceLoader& loader, AssignmentAlgorithm algorithm, double target, int limit) {
    Timed t;
    const auto begin = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
    const double marks[2] = {1e-4, 1e-5};
    AssignmentOptions options;
    options.algorithm = algorithm;
    options.target_gap = target;
    options.max_iterations = limit;
    t.result = assign_equilibrium(
        cost,
        [&](const std::vector<double>& c, std::vector<double>& v) {
            const double start = elapsed();
            const double total = loader(c, v);
            t.load_seconds += elapsed() - start;
            return total;
        },
        options,
        [&](int k, double gap, double) {
            // Both marks are tested each time because one iteration can pass both: a gap going
            // from 2e-4 to 5e-6 records the same k twice. The zero test keeps the first crossing
            // if the gap later rises again.
            for (int m = 0; m < 2; ++m)
                if (t.iterations_to[m] == 0 && gap <= marks[m]) {
                    t.iterations_to[m] = k;
                    t.seconds_to[m] = elapsed();
                }
            return true;
        });
    t.seconds = elapsed();
    return t;
}

// Needs a run with at least one recorded iteration, since it reads the last gap.
void print_run(const char* network, AssignmentAlgorithm algorithm, const Timed& t) {
    std::printf("%-14s %-16s %5zu iterations %8.3f s (%.0f%% loading)  final gap %.3e", network,
                algorithm_name(algorithm), t.result.gap.size(), t.seconds, 100.0 * t.load_seconds / t.seconds,
                t.result.gap.back());
    for (int m = 0; m < 2; ++m) {
        if (t.iterations_to[m]) std::printf("  1e-%d: %d it %.3f s", 4 + m, t.iterations_to[m], t.seconds_to[m]);
        else std::printf("  1e-%d: not reached", 4 + m);
    }
    std::printf("\n");
}

// The line-search methods never raise the objective; Frank-Wolfe lowers it at every step.
bool objective_never_rises(const AssignmentResult& r, bool strictly) {
    // Compares neighbouring iterations, so a history of fewer than two entries passes. The strict
    // form is written as a negated less-than, which also rejects NaN.
    for (std::size_t k = 1; k < r.objective.size(); ++k)
        if (strictly ? !(r.objective[k] < r.objective[k - 1]) : r.objective[k] > r.objective[k - 1]) return false;
    return true;
}

// Relative gap of the given volumes, computed here from the reference loader.
double gap_of(const BprCost& cost, ReferenceLoader& loader, const std::vector<double>& volume) {
    // Costs are frozen at the given volumes. total is what travellers pay now, load_total what
    // they would pay if all took the cheapest routes at those same costs: 1000 against 990 gives a
    // gap of 0.01. At equilibrium the two are equal.
    std::vector<double> c, aon;
    cost.costs(volume, c);
    const double load_total = loader(c, aon);
    double total = 0.0;
    for (std::size_t l = 0; l < c.size(); ++l) total += c[l] * volume[l];
    return (total - load_total) / total;
}

}  // namespace

// The benchmark's single run (see the usage at the top).
int run_one(int argc, char** argv) {
    // Ten counts the program name, --run and the eight values, which sit in argv[2] to argv[9].
    if (argc != 10) {
        std::fprintf(stderr, "usage: %s --run NET TRIPS TOLL_FACTOR LENGTH_FACTOR ALGORITHM GAP ITERATIONS VOLUMES\n",
                     argv[0]);
        return 2;
    }
    const auto begin = std::chrono::steady_clock::now();
    const auto since = [](auto t0) { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    const std::string algorithm = argv[6];
    AssignmentOptions options;
    if (algorithm == "msa") options.algorithm = AssignmentAlgorithm::msa;
    else if (algorithm == "fw") options.algorithm = AssignmentAlgorithm::frank_wolfe;
    else if (algorithm == "cfw") options.algorithm = AssignmentAlgorithm::conjugate_frank_wolfe;
    else if (algorithm == "bfw") options.algorithm = AssignmentAlgorithm::biconjugate_frank_wolfe;
    else {
        std::fprintf(stderr, "unknown algorithm %s (msa, fw, cfw, bfw)\n", argv[6]);
        return 2;
    }
    options.target_gap = std::atof(argv[7]);
    options.max_iterations = std::atoi(argv[8]);
    Network net;
    if (!read_network(argv[2], argv[3], std::atof(argv[4]), std::atof(argv[5]), net)) {
        std::fprintf(stderr, "cannot read %s or %s\n", argv[2], argv[3]);
        return 2;
    }
    const BprCost cost(net.links);
    ReferenceLoader loader(net);
    std::printf("setup %.6f\n", since(begin));
    // A second clock start, so the seconds printed per iteration leave out reading the files and
    // building the loader; those are reported on the setup line.
    const auto start = std::chrono::steady_clock::now();
    const AssignmentResult r = assign_equilibrium(
        cost, [&](const std::vector<double>& c, std::vector<double>& v) { return loader(c, v); }, options,
        [&](int k, double gap, double objective) {
            // Seventeen significant digits are enough to read a double back unchanged, so the
            // benchmark can compare runs without rounding from the text.
            std::printf("iteration %d gap %.17g objective %.17g seconds %.6f\n", k, gap, objective, since(start));
            return true;
        });
    std::FILE* out = std::fopen(argv[9], "w");
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[9]);
        return 2;
    }
    // Volumes follow the sorted link order of net, so the lines come out ascending by start and
    // end.
    for (std::size_t l = 0; l < r.volume.size(); ++l)
        std::fprintf(out, "%d %d %.17g\n", int(net.start[l]), int(net.end[l]), r.volume[l]);
    std::fclose(out);
    if (loader.unreachable_pairs) std::fprintf(stderr, "%ld demand pairs not connected\n", loader.unreachable_pairs);
    // The volumes are written even when this returns 1, so the exit status has to be looked at
    // along with the file. Usage, input and output errors return 2 instead.
    return failures || loader.unreachable_pairs ? 1 : 0;
}

int main(int argc, char** argv) {
    // Handled before the argument count is tested, because the two modes take different arguments
    // and run_one checks its own.
    if (argc > 1 && std::strcmp(argv[1], "--run") == 0) return run_one(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s NETWORKS_FOLDER NAME [--report]\n", argv[0]);
        return 2;
    }
    const bool report = argc > 3 && std::strcmp(argv[3], "--report") == 0;
    const Case* c = nullptr;
    for (const Case& candidate : cases)
        if (std::strcmp(candidate.name, argv[2]) == 0) c = &candidate;
    if (!c) {
        std::fprintf(stderr, "no case for network %s\n", argv[2]);
        return 2;
    }
    Network net;
    const std::string stem = std::string(argv[1]) + "/" + c->name;
    // The order matters: the flows are matched against the sorted links that read_network has just
    // filled in. If that fails, || skips the second read.
    if (!read_network(stem + "_net.tntp", stem + "_trips.tntp", c->toll_factor, c->length_factor, net) ||
        !read_published_flows(stem + "_flow.tntp", c->name, net)) {
        std::fprintf(stderr, "cannot read %s/%s_{net,trips,flow}.tntp\n", argv[1], c->name);
        return 2;
    }
    const std::string name = c->name;
    // conservation_error divides by the stated total, so it is first compared with the sum of the
    // demand table.
    double demand_sum = 0.0;
    for (double q : net.demand) demand_sum += q;
    check(relative(demand_sum, net.total_flow) < 1e-9, name + ": trips add up to the stated total");

    const BprCost cost(net.links);
    ReferenceLoader loader(net);

    // The published volumes under our objective give the published optimum.
    const double published = cost.objective(net.published_volume);
    // Ties our cost function to the published one before any assignment runs: if parameters, units
    // or factors were misread, this fails rather than the convergence checks. The tolerance leaves
    // room only for rounding.
    if (!std::isnan(c->published_objective))
        check(relative(published, c->published_objective) < 1e-12,
              name + ": objective of the published volumes is the published optimum");
    std::printf("%s: %zu links, %d zones; objective of the published volumes %.10f (gap %.2e)\n", c->name,
                net.start.size(), net.zones, published, gap_of(cost, loader, net.published_volume));

    // Bi-conjugate Frank-Wolfe to 1e-5.
    const Timed bfw = run(cost, loader, AssignmentAlgorithm::biconjugate_frank_wolfe, 1e-5, 1000);
    print_run(c->name, AssignmentAlgorithm::biconjugate_frank_wolfe, bfw);
    const AssignmentResult& r = bfw.result;
    check(r.converged && r.stop == AssignmentStop::converged && r.gap.back() <= 1e-5, name + ": BFW reaches 1e-5");
    // The counter covers every load so far, including the one that gap_of made for the published
    // volumes.
    check(loader.unreachable_pairs == 0, name + ": every demand pair is connected");
    // At a gap near 1e-5, a relative tolerance of 1e-6 means agreement to about 1e-11. Volumes
    // from one iteration paired with the gap of another would show up here.
    check(relative(gap_of(cost, loader, r.volume), r.gap.back()) < 1e-6, name + ": the reported gap is that of the volumes");
    check(conservation_error(net, r.volume) < 1e-10, name + ": volumes conserve flow");
    // Equal neighbours are allowed, unlike in the Frank-Wolfe check below.
    check(objective_never_rises(r, false), name + ": BFW never raises the objective");
    const double objective = r.objective.back();
    check(relative(objective, cost.objective(r.volume)) < 1e-14, name + ": the last objective is that of the volumes");
    // Works for every case, also where the collection gives no optimum, because the reference is
    // computed from the published volumes.
    check(relative(objective, published) < 1e-5, name + ": objective within 1e-5 of the published volumes' objective");
    if (!std::isnan(c->published_objective))
        check(relative(objective, c->published_objective) < 1e-5, name + ": objective within 1e-5 of the published optimum");
    // Deviations are measured against the busiest link rather than each link's own volume, so a
    // nearly empty link can't fail on a tiny difference. A largest volume of 20000 allows 400 on
    // any link.
    const double largest = *std::max_element(net.published_volume.begin(), net.published_volume.end());
    double worst = 0.0;
    for (std::size_t l = 0; l < r.volume.size(); ++l)
        worst = std::max(worst, std::fabs(r.volume[l] - net.published_volume[l]));
    if (c->unique_volumes) check(worst <= 0.02 * largest, name + ": every volume within 2% of the largest published volume");
    bool same_volumes = true;  // times and costs belong to the returned volumes, not earlier ones
    for (std::size_t l = 0; l < r.volume.size(); ++l) {
        // Exact comparison of doubles is intended: evaluating the same function at the same volume
        // repeats the same value, while times left over from an earlier iterate would differ.
        const double t = cost.time(l, r.volume[l]);
        same_volumes = same_volumes && r.time[l] == t && r.cost[l] == t + net.links.fixed_cost[l];
    }
    check(same_volumes, name + ": times and costs are those of the volumes");
    std::printf("%s: objective %.10f, relative to the published volumes' %.2e", c->name, objective,
                (objective - published) / published);
    if (!std::isnan(c->published_objective))
        std::printf(", to the published optimum %.2e", (objective - c->published_objective) / c->published_objective);
    std::printf("; largest volume deviation %.4f%% of the largest published volume\n", 100.0 * worst / largest);

    // Frank-Wolfe with its exact line search lowers the objective at every iteration.
    const int fw_iterations = net.start.size() > 1000 ? 30 : 200;
    const Timed fw = run(cost, loader, AssignmentAlgorithm::frank_wolfe, 0.0, fw_iterations);
    check(int(fw.result.gap.size()) == fw_iterations, name + ": FW runs to the iteration limit");
    check(objective_never_rises(fw.result, true), name + ": FW lowers the objective at every iteration");
    check(conservation_error(net, fw.result.volume) < 1e-10, name + ": FW volumes conserve flow");
    std::printf("%s: Frank-Wolfe after %d iterations: gap %.3e, objective %.10f\n", c->name, fw_iterations,
                fw.result.gap.back(), fw.result.objective.back());

    // Sioux Falls runs this part every time; other networks only with --report.
    if (name == "SiouxFalls" || report) {
        const Timed msa = run(cost, loader, AssignmentAlgorithm::msa, 0.0, 1000);
        // gap[9] is the tenth iteration, as the history is indexed from 0. Only these two points
        // are compared: MSA takes predetermined steps without a line search, so its gap may rise
        // from one iteration to the next.
        check(msa.result.gap.back() < msa.result.gap[9], name + ": MSA lowers the gap from iteration 10 to 1000");
        check(relative(gap_of(cost, loader, msa.result.volume), msa.result.gap.back()) < 1e-6,
              name + ": the reported MSA gap is that of the volumes");
        check(conservation_error(net, msa.result.volume) < 1e-10, name + ": MSA volumes conserve flow");
        std::printf("%s: MSA after 1000 iterations: gap %.3e, objective relative to published %.2e\n", c->name,
                    msa.result.gap.back(), (msa.result.objective.back() - published) / published);
    }
    if (report) {
        // These runs are only printed, not checked, so missing 1e-5 within 5000 iterations shows
        // as "not reached" and does not affect the exit status.
        for (AssignmentAlgorithm a : {AssignmentAlgorithm::frank_wolfe, AssignmentAlgorithm::conjugate_frank_wolfe,
                                      AssignmentAlgorithm::biconjugate_frank_wolfe})
            print_run(c->name, a, run(cost, loader, a, 1e-5, 5000));
    }
    std::printf("%s: %s\n", c->name, failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
