// Core-only timing of loading a generated road grid: add_links from arrays against add_link
// link by link, then one attribute of every link set and the weights rebuilt, against the
// whole snapshot rebuilt. Usage: bulk_load [side] [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/link_table.hpp"
#include "graph_algorithms.hpp"

using namespace nodeweave;

namespace {
// The clock is steady, so the difference cannot turn negative when the system time is adjusted
// during a run.
double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
}  // namespace

int main(int argc, char** argv) {
    const int side = argc > 1 ? std::atoi(argv[1]) : 510;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<NodeId> start, end;
    // Two neighbouring nodes are joined by two directed links, which gives 4 * side * (side - 1)
    // links in all: 1038360 for the default side of 510.
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            const NodeId u = r * side + c;
            if (c + 1 < side) { start.push_back(u); end.push_back(u + 1); start.push_back(u + 1); end.push_back(u); }
            if (r + 1 < side) { start.push_back(u); end.push_back(u + side); start.push_back(u + side); end.push_back(u); }
        }
    const std::size_t n = start.size();
    // The fixed seed makes repeated runs load the same values, so their timings can be compared.
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> dist(1, 64);
    std::vector<double> w(n);
    // Eighths from 0.125 to 8.0 are exact in binary, so the values carry no rounding of their own.
    for (double& x : w) x = dist(rng) / 8.0;
    std::printf("grid %dx%d: %zu links\n", side, side, n);

    double best_bulk = 1e9, best_single = 1e9, best_set = 1e9, best_weights = 1e9, best_rebuild = 1e9;
    for (int i = 0; i < repeats; ++i) {
        {
            // Both blocks start from an empty graph in each round and intern the name before the
            // clock starts, so only the loading itself is compared.
            GraphAlgorithms g;
            const NameId name = g.intern_name("w");
            const double* columns[] = {w.data()};
            auto t = std::chrono::steady_clock::now();
            g.add_links(start.data(), end.data(), n, &name, columns, 1);
            best_bulk = std::min(best_bulk, seconds_since(t));

            // This call stays outside the timing: the snapshot timed further down then follows one
            // already made, with only the link values changed in between.
            g.snapshot("w");
            std::vector<Slot> slots = g.link_table()->link;
            // The loaded values in reverse order, so that setting them really changes the column;
            // slots and v are both filled before the clock starts.
            std::vector<double> v(w.rbegin(), w.rend());
            t = std::chrono::steady_clock::now();
            g.set_link_values(name, slots.data(), v.data(), n);
            best_set = std::min(best_set, seconds_since(t));
            t = std::chrono::steady_clock::now();
            g.snapshot("w");
            best_weights = std::min(best_weights, seconds_since(t));
        }
        {
            GraphAlgorithms g;
            const NameId name = g.intern_name("w");
            auto t = std::chrono::steady_clock::now();
            for (std::size_t k = 0; k < n; ++k) g.add_link(start[k], end[k], &name, &w[k], 1);
            best_single = std::min(best_single, seconds_since(t));
            t = std::chrono::steady_clock::now();
            g.snapshot("w");
            best_rebuild = std::min(best_rebuild, seconds_since(t));
        }
    }
    // Link count over seconds over a million: 1038360 links in 0.5 s print as 2.1 M links/s.
    std::printf("add_links (arrays):   %.3f s  %.1f M links/s\n", best_bulk, n / best_bulk / 1e6);
    std::printf("add_link one by one:  %.3f s  %.1f M links/s\n", best_single, n / best_single / 1e6);
    std::printf("set_link_values:      %.3f s\n", best_set);
    std::printf("weights rebuilt:      %.3f s\n", best_weights);
    std::printf("snapshot from scratch: %.3f s (topology + weights)\n", best_rebuild);
    return 0;
}
