// The thread runner alone: the worker count for every kind of num_thread and hardware count
// (0 when the count is not known), and run_batch visiting each item once, passing on a
// worker's exception and stopping the other workers. Built with the sanitizers in CI.
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "check.hpp"
#include "batch/thread_runner.hpp"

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

}  // namespace

int main() {
    test_effective_threads();
    test_each_item_once();
    test_first_error_is_rethrown();
    return report("thread runner");
}
