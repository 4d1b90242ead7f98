#pragma once
// Rows of a skim in a fixed partition over worker threads: worker w of W takes rows w, w + W,
// w + 2W, ... in ascending order, whatever the timing. Per-worker sums therefore repeat
// exactly from run to run with the same worker count.
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>

#include "batch/thread_runner.hpp"
#include "engine/cancel.hpp"
#include "engine/workspace.hpp"

namespace nodeweave {

// Asked on the calling thread before each row it runs; returning true stops every worker at
// its next row.
using StopRequest = std::function<bool()>;

// Calls row(scratch, ws, k) for every row k in the partition of worker w, with one `Scratch`
// made by make_scratch(w) and one workspace per worker. Returns false when `stop` ended the
// run early (some rows were not run). Exceptions as run_batch; each row starts with a cancel
// point (engine/cancel.hpp), so a CancelScope open on the calling thread stops the run with
// Cancelled.
template <class MakeScratch, class Row>
bool run_worker_rows(std::size_t rows, unsigned workers, const StopRequest& stop, MakeScratch make_scratch,
                     Row row) {
    if (workers == 0) workers = 1;
    std::atomic<bool> stopping{false};
    const std::thread::id caller = std::this_thread::get_id();
    run_batch(workers, workers, [&](Workspace& ws, std::size_t w) {
        decltype(auto) scratch = make_scratch(w);
        for (std::size_t k = w; k < rows; k += workers) {
            cancel_point();
            if (stop && std::this_thread::get_id() == caller && stop()) stopping.store(true);
            if (stopping.load(std::memory_order_relaxed)) return;
            row(scratch, ws, k);
        }
    });
    return !stopping.load();
}

}  // namespace nodeweave
