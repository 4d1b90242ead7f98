#pragma once
// Stopping a long call from outside it, such as on Ctrl-C. The core never learns why: the
// caller opens a CancelScope with a poll, a function that runs on the calling thread only and
// answers whether to stop. While the scope is open, the long loops of the core (searches, the
// items of run_batch, the rows of run_worker_rows, and any loop that adds a CancelPoint or
// runs through cancellable_for) reach cancel points on the calling thread and on the workers that run_batch starts for it.
// At a cancel point on the calling thread the poll runs, at most once per interval; once it
// answered true, every cancel point of the call on every thread throws Cancelled, so the
// call unwinds as for any exception: workers stop at their next item or within a few
// thousand steps of a search, run_batch joins them and rethrows on the calling thread.
// Results are discarded; nothing the call owns stays half-written where the caller can see it.
// The poll may run code that uses the store the loop reads (a signal handler, in the module):
// a loop that reads the store holds it still meanwhile (CGraph::EditBlock), so that code can
// read it but not change it under the loop.
//
// In a binding (src/module), around core work that can run long:
//
//     CancelScope scope(poll);       // poll: e.g. "is a signal pending?"
//     core_call(...);                // throws Cancelled once poll() answered true
//
// In a long loop of the core that neither searches nor runs through run_batch:
//
//     CancelPoint point(1024);       // reads the thread's scope once
//     for (...) { point.step(); ... }  // every 1024th step is a cancel point
//
// or, for a tight loop over an index range, where a count per step would cost more than the
// loop's own work (a loop of a few instructions per item):
//
//     cancellable_for(0, n, 1 << 14, [&](std::size_t i) { ... });  // a cancel point per 16384
//
// Without an open scope every cancel point costs a test of a null pointer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>

namespace nodeweave {

// Thrown at a cancel point once the running call was asked to stop.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "the call was cancelled"; }
};

// Shared by the calling thread of one call and the worker threads it starts.
class CancelState {
public:
    using Poll = std::function<bool()>;
    using Clock = std::chrono::steady_clock;

    CancelState(Poll poll, Clock::duration interval);
    CancelState(const CancelState&) = delete;
    CancelState& operator=(const CancelState&) = delete;

    // A cancel point, on any thread of the call: throws Cancelled once the call is stopping.
    // On the calling thread it first runs the poll when `interval` has passed since it last
    // ran (the poll's own exceptions pass through and stop the call too).
    void check();
    // The calling thread, while it waits for workers: the same with the poll run at once.
    void poll_now();
    bool stopping() const noexcept { return stop_.load(std::memory_order_relaxed); }
    // Any thread: makes every later cancel point throw.
    void stop() noexcept { stop_.store(true, std::memory_order_relaxed); }
    bool on_calling_thread() const noexcept { return std::this_thread::get_id() == caller_; }
    Clock::duration interval() const noexcept { return interval_; }

private:
    void run_poll();

    Poll poll_;
    Clock::duration interval_;
    Clock::time_point next_;
    std::thread::id caller_;
    std::atomic<bool> stop_{false};
};

// The state of the call running on this thread: its own scope's, or the one a worker thread
// shares with its caller; nullptr when nothing can cancel the running work.
CancelState* current_cancel() noexcept;

// Opens cancellation for the core work the calling thread runs until the scope closes.
// Scopes nest (a re-entrant call opens its own); closing restores the enclosing one.
class CancelScope {
public:
    explicit CancelScope(CancelState::Poll poll,
                         CancelState::Clock::duration interval = std::chrono::milliseconds(20));
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;
    CancelState& state() noexcept { return state_; }

private:
    CancelState state_;
    CancelState* enclosing_;
};

// Makes a worker thread's cancel points those of its caller's state (run_batch does this).
class SharedCancel {
public:
    explicit SharedCancel(CancelState* state) noexcept;
    ~SharedCancel();
    SharedCancel(const SharedCancel&) = delete;
    SharedCancel& operator=(const SharedCancel&) = delete;

private:
    CancelState* enclosing_;
};

// A cancel point now, if a scope is open on this thread.
inline void cancel_point() {
    if (CancelState* s = current_cancel()) s->check();
}

// A cancel point every `every` steps of a loop; costs a decrement per step.
class CancelPoint {
public:
    explicit CancelPoint(std::uint32_t every) noexcept
        : state_(current_cancel()), every_(every ? every : 1), left_(every_) {}
    void step() {
        if (state_ && --left_ == 0) {
            left_ = every_;
            state_->check();
        }
    }
    CancelState* state() const noexcept { return state_; }

private:
    CancelState* state_;
    std::uint32_t every_;
    std::uint32_t left_;
};

// body(i) for every i in [first, last), in order, with a cancel point before each `every`
// of them (the first included).
template <class Body>
void cancellable_for(std::size_t first, std::size_t last, std::size_t every, Body body) {
    CancelState* const state = current_cancel();
    while (first < last) {
        const std::size_t stop = state ? std::min(last, first + every) : last;
        if (state) state->check();
        for (; first < stop; ++first) body(first);
    }
}

}  // namespace nodeweave
