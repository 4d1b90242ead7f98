#include "batch/thread_runner.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace nodeweave {

unsigned effective_threads(int num_thread, std::size_t items) {
    return effective_threads(num_thread, items, std::thread::hardware_concurrency());
}

unsigned effective_threads(int num_thread, std::size_t items, unsigned hardware) {
    if (hardware == 0) hardware = 1;
    const unsigned requested = static_cast<unsigned>(num_thread);
    unsigned workers = requested >= hardware ? hardware - 1 : requested;
    if (workers == 0) workers = 1;
    if (items < workers) workers = items == 0 ? 1 : unsigned(items);
    return workers;
}

void run_batch(std::size_t count, unsigned workers,
               const std::function<void(Workspace&, std::size_t)>& work) {
    if (count == 0) return;
    std::atomic<std::size_t> cursor{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex error_mutex;

    auto record = [&](std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (!error) error = e;
        failed.store(true);
    };
    auto worker = [&]() {
        try {
            Workspace ws;
            for (;;) {
                if (failed.load(std::memory_order_relaxed)) return;
                const std::size_t i = cursor.fetch_add(1);
                if (i >= count) return;
                work(ws, i);
            }
        } catch (...) {
            record(std::current_exception());
        }
    };

    std::vector<std::thread> threads;
    try {
        threads.reserve(workers > 0 ? workers - 1 : 0);
        for (unsigned t = 1; t < workers; ++t) threads.emplace_back(worker);
    } catch (...) {
        record(std::current_exception());
    }
    worker();
    for (std::thread& t : threads) t.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace nodeweave
