// The thread runner alone: the worker count for every kind of num_thread and hardware count
// (0 when the count is not known), and run_batch visiting each item once, passing on a
// worker's exception and stopping the other workers; cancellation of run_batch and of one
// long search by a poll on the calling thread. Built with the sanitizers in CI.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "batch/thread_runner.hpp"
#include "check.hpp"
#include "engine/cancel.hpp"
#include "engine/dijkstra.hpp"
#include "graph_algorithms.hpp"

using namespace nodeweave;
using namespace nodeweave::testing;

namespace {

struct ThreadCase {
    const char* name;
    int num_thread;
    std::size_t items;
    unsigned hardware;
    unsigned expected;
};

const ThreadCase thread_cases[] = {
    {"all-but-one", -1, 100, 8, 7},
    {"more-than-the-machine", 64, 100, 8, 7},
    {"the-whole-machine", 8, 100, 8, 7},
    {"below-the-cap", 3, 100, 8, 3},
    {"zero-means-one", 0, 100, 8, 1},
    {"one", 1, 100, 8, 1},
    {"capped-by-items", 6, 2, 8, 2},
    {"no-items", 6, 0, 8, 1},
    {"two-cores-leave-one", -1, 100, 2, 1},
    {"one-core", -1, 100, 1, 1},
    // hardware_concurrency() returns 0 when it cannot tell; that once gave one thread per item.
    {"unknown-hardware-all-but-one", -1, 100, 0, 1},
    {"unknown-hardware-many", 16, 100, 0, 1},
    {"unknown-hardware-zero", 0, 100, 0, 1},
};

void test_effective_threads() {
    for (const ThreadCase& c : thread_cases) {
        const unsigned got = effective_threads(c.num_thread, c.items, c.hardware);
        if (got != c.expected) {
            std::fprintf(stderr, "effective_threads case %s: %u workers, expected %u\n", c.name, got, c.expected);
            ++failures;
        }
    }
    for (const int n : {-1, 0, 1, 2, 64})
        check(effective_threads(n, 1000) == effective_threads(n, 1000, std::thread::hardware_concurrency()),
              "the default worker count reads the machine's hardware count");
}

void test_each_item_once() {
    for (const unsigned workers : {1u, 2u, 3u, 8u}) {
        for (const std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(5), std::size_t(1000)}) {
            std::vector<std::atomic<int>> visits(count);
            for (auto& v : visits) v.store(0);
            run_batch(count, workers, [&](Workspace&, std::size_t i) { visits[i].fetch_add(1); });
            bool once = true;
            for (const auto& v : visits) once = once && v.load() == 1;
            check(once, "run_batch visits every item exactly once");
        }
    }
}

void test_first_error_is_rethrown() {
    for (const unsigned workers : {1u, 4u}) {
        std::atomic<int> after{0};
        bool thrown = false;
        try {
            run_batch(100000, workers, [&](Workspace&, std::size_t i) {
                if (i == 7) throw std::runtime_error("item 7");
                if (i > 7) after.fetch_add(1);
            });
        } catch (const std::runtime_error& e) {
            thrown = std::string(e.what()) == "item 7";
        }
        check(thrown, "a worker's exception reaches the caller");
        // Workers stop at their next item; on one worker nothing after the failing item runs.
        check(after.load() < 100000 - 8, "workers stop after a failure");
        if (workers == 1) check(after.load() == 0, "one worker stops at the failing item");
    }
}

// A poll that answers true from its `stop_at`-th call on, counting its calls and the threads
// it ran on.
struct CountingPoll {
    int stop_at;
    std::atomic<int> calls{0};
    std::atomic<bool> off_caller{false};
    std::thread::id caller = std::this_thread::get_id();
    bool operator()() {
        if (std::this_thread::get_id() != caller) off_caller.store(true);
        return calls.fetch_add(1) + 1 >= stop_at;
    }
};

void test_cancelled_batch_stops_every_worker() {
    for (const unsigned workers : {1u, 2u, 4u}) {
        CountingPoll poll{3};
        std::atomic<int> done{0};
        bool cancelled = false;
        try {
            CancelScope scope([&] { return poll(); }, std::chrono::milliseconds(0));
            run_batch(1000000, workers, [&](Workspace&, std::size_t) {
                done.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(10));
            });
        } catch (const Cancelled&) {
            cancelled = true;
        }
        check(cancelled, "a poll answering true cancels run_batch");
        check(done.load() < 1000, "workers stop soon after the poll answered true");
        check(!poll.off_caller.load(), "the poll runs on the calling thread only");
        check(current_cancel() == nullptr, "the scope is closed after the call");
    }
}

void test_caller_polls_while_waiting_for_a_long_item() {
    // The calling thread's items are done at once; another worker's item runs until cancelled,
    // so only the caller's polling while it waits can stop it.
    CountingPoll poll{5};
    std::atomic<bool> worker_in{false}, stopped_inside{false};
    bool cancelled = false;
    try {
        CancelScope scope([&] { return poll(); }, std::chrono::milliseconds(1));
        run_batch(2, 2, [&](Workspace&, std::size_t) {
            if (current_cancel() == nullptr) return;
            if (current_cancel()->on_calling_thread()) {
                // Leaves the other item to the worker thread.
                for (int i = 0; i < 50000 && !worker_in.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                return;
            }
            worker_in.store(true);
            try {
                for (;;) {
                    cancel_point();
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            } catch (const Cancelled&) {
                stopped_inside.store(true);
                throw;
            }
        });
    } catch (const Cancelled&) {
        cancelled = true;
    }
    check(cancelled && stopped_inside.load(), "the waiting caller's poll stops a worker inside its item");
}

void test_cancelled_search() {
    // A grid of 200 x 200 nodes: one search takes far more than 1024 frontier steps.
    GraphAlgorithms g;
    const NodeId side = 200;
    for (NodeId r = 0; r < side; ++r)
        for (NodeId c = 0; c < side; ++c) {
            const NodeId v = r * side + c;
            if (c + 1 < side) g.add_link(v, v + 1), g.add_link(v + 1, v);
            if (r + 1 < side) g.add_link(v, v + side), g.add_link(v + side, v);
        }
    const Snapshot snap = g.snapshot("");
    SearchSpec spec;
    spec.sources = {0};
    Workspace ws;
    dijkstra(snap, spec, ws);
    check(ws.reached().size() == std::size_t(side) * side, "an uncancelled search reaches every node");

    CountingPoll poll{2};  // the search's first cancel point passes, a later one stops it
    bool cancelled = false;
    try {
        CancelScope scope([&] { return poll(); }, std::chrono::milliseconds(0));
        dijkstra(snap, spec, ws);
    } catch (const Cancelled&) {
        cancelled = true;
    }
    check(cancelled && poll.calls.load() == 2, "a poll stops one long search at its next cancel point");
    dijkstra(snap, spec, ws);
    check(ws.reached().size() == std::size_t(side) * side, "a workspace searches again after a cancelled search");
}

}  // namespace

int main() {
    test_effective_threads();
    test_each_item_once();
    test_first_error_is_rethrown();
    test_cancelled_batch_stops_every_worker();
    test_caller_polls_while_waiting_for_a_long_item();
    test_cancelled_search();
    return report("thread runner");
}
