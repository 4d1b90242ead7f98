/*
 * Hands out item indices from one atomic counter to the calling thread and its helper threads,
 * each with its own workspace. The first exception from an item, a thread start or the poll is
 * kept under a mutex and rethrown only once the helpers are joined. Helpers share the caller's
 * cancel state, which the caller goes on polling while they finish.
 */
#include "batch/thread_runner.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <new>
#include <mutex>
#include <thread>
#include <vector>

namespace nodeweave {

unsigned effective_threads(int num_thread, std::size_t items) {
    return effective_threads(num_thread, items, std::thread::hardware_concurrency());
}

unsigned effective_threads(int num_thread, std::size_t items, unsigned hardware) {
    if (hardware == 0) hardware = 1;
    // A negative count becomes a huge unsigned value and takes the cap: with 8 hardware threads,
    // -1 and 8 both give 7, while 3 stays 3, before the item limit.
    const unsigned requested = static_cast<unsigned>(num_thread);
    unsigned workers = requested >= hardware ? hardware - 1 : requested;
    if (workers == 0) workers = 1;
    if (items < workers) workers = items == 0 ? 1 : unsigned(items);
    return workers;
}

namespace {
[[gnu::noinline]] void throw_bad_alloc() { throw std::bad_alloc(); }
}  // namespace

void ready_thread_exceptions() {
    try {
        throw_bad_alloc();
    } catch (const std::bad_alloc&) {
    }
}

void run_batch(std::size_t count, unsigned workers,
               const std::function<void(Workspace&, std::size_t)>& work) {
    if (count == 0) return;
    CancelState* const cancel = current_cancel();
    std::atomic<std::size_t> cursor{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex mutex;  // guards error and finished
    std::condition_variable finished_one;
    unsigned finished = 0;  // worker threads (not the caller) that have returned

    auto record = [&](std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!error) error = e;
        failed.store(true);
    };
    auto run_items = [&]() {
        try {
            Workspace ws;
            for (;;) {
                if (failed.load(std::memory_order_relaxed)) return;
                if (cancel) cancel->check();
                const std::size_t i = cursor.fetch_add(1);
                if (i >= count) return;
                work(ws, i);
            }
        } catch (...) {
            record(std::current_exception());
            if (cancel) cancel->stop();  // the other workers stop at their next cancel point
        }
    };
    auto worker_thread = [&]() {
        ready_thread_exceptions();
        {
            SharedCancel shared(cancel);
            run_items();
        }
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        finished_one.notify_one();
    };

    std::vector<std::thread> threads;
    try {
        threads.reserve(workers > 0 ? workers - 1 : 0);
        for (unsigned t = 1; t < workers; ++t) threads.emplace_back(worker_thread);
    } catch (...) {
        // Must not leave the function here: destroying a std::thread that is still joinable
        // terminates the process. The recorded error is rethrown after the joins below.
        record(std::current_exception());
    }
    run_items();
    if (cancel) {
        // Keep polling while the others run their last items.
        std::unique_lock<std::mutex> lock(mutex);
        // Compares with the threads really started, since a failed start leaves fewer than workers
        // - 1 and that count would never be reached.
        while (finished < threads.size()) {
            finished_one.wait_for(lock, cancel->interval());
            if (finished == threads.size()) break;
            // Released for the poll because record() takes the same mutex, and helpers need it to
            // report that they finished.
            lock.unlock();
            try {
                cancel->poll_now();
            } catch (...) {
                record(std::current_exception());
            }
            lock.lock();
        }
    }
    for (std::thread& t : threads) t.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace nodeweave
