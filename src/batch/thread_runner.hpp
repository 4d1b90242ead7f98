#pragma once
// Many independent jobs in one call, spread over worker threads that each own a workspace.
#include <cstddef>
#include <functional>

#include "engine/workspace.hpp"

namespace nodeweave {

// Worker count for `num_thread`: the value read as unsigned, capped at the hardware thread
// count minus one, at least 1 and at most the number of items.
unsigned effective_threads(int num_thread, std::size_t items);
// The same for a given hardware thread count; 0 (the count is not known) counts as 1.
unsigned effective_threads(int num_thread, std::size_t items, unsigned hardware);

// Calls work(workspace, i) once for every i in [0, count) on `workers` threads (the calling
// thread is one of them). The first exception thrown by any worker, or by starting a thread,
// is rethrown on the calling thread after every worker has stopped.
void run_batch(std::size_t count, unsigned workers,
               const std::function<void(Workspace&, std::size_t)>& work);

}  // namespace nodeweave
