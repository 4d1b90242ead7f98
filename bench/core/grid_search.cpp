// Core-only timing of one search on a generated road grid (no Python involved).
// Usage: grid_search [side] [repeats]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "graph_algorithms.hpp"

using namespace nodeweave;

int main(int argc, char** argv) {
    const int side = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    GraphAlgorithms g;
    const NameId w = g.intern_name("w");
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> dist(1, 63);
    // Draws a value on each call, from 0.125 to 7.875, so the two directions between a pair of
    // nodes get separate costs.
    auto add = [&](NodeId a, NodeId b) {
        const double value = dist(rng) / 8.0;
        g.add_link(a, b, &w, &value, 1);
    };
    auto t0 = std::chrono::steady_clock::now();
    // Ids run row by row, so u + 1 is the right neighbour and u + side the one below; side 1000
    // gives 3996000 links.
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            const NodeId u = r * side + c;
            if (c + 1 < side) { add(u, u + 1); add(u + 1, u); }
            if (r + 1 < side) { add(u, u + side); add(u + side, u); }
        }
    auto t1 = std::chrono::steady_clock::now();
    // Timed apart from the loading, and made once: the repeated searches share it.
    const Snapshot snap = g.snapshot("w");
    auto t2 = std::chrono::steady_clock::now();
    std::printf("load %.3f s, snapshot %.3f s, %d links\n",
                std::chrono::duration<double>(t1 - t0).count(),
                std::chrono::duration<double>(t2 - t1).count(), g.link_count());
    for (int i = 0; i < repeats; ++i) {
        Query q;
        // Node 0 is a corner, and the links both ways let a search from it get to the whole grid.
        q.starts = {0};
        // Borrowed before the clock starts and held until the reached count is printed, as that is
        // read from it.
        const auto ws = g.lend_workspace();
        auto a = std::chrono::steady_clock::now();
        run_query(snap, q, *ws);
        auto b = std::chrono::steady_clock::now();
        std::printf("search %.4f s, reached %zu\n", std::chrono::duration<double>(b - a).count(),
                    ws->reached().size());
    }
}
