#pragma once
// Many independent jobs in one call, spread over worker threads that each own a workspace.
#include <cstddef>
#include <functional>

#include "engine/cancel.hpp"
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
//
// Cancellation (engine/cancel.hpp): when the calling thread has a CancelScope open, every
// worker shares it, each item starts with a cancel point, and the calling thread keeps
// polling (once per interval) while it waits for the others to finish. Once the poll answers
// true, the workers stop at their next item or cancel point and run_batch throws Cancelled
// after joining them. Each worker thread readies the C++ exception machinery when it starts
// (see ready_thread_exceptions).
void run_batch(std::size_t count, unsigned workers,
               const std::function<void(Workspace&, std::size_t)>& work);

// Throws and catches one exception. The first exception a thread throws makes the C++ runtime
// allocate per-thread state, and glibc ends the process when that allocation fails; done
// when a thread starts, the first exception raised by memory running out finds it ready.
void ready_thread_exceptions();

}  // namespace nodeweave
