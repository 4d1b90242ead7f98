/*
 * Keeps a per-thread pointer to the running call's cancel state. Scopes swap it and put the
 * enclosing one back, so they must close in reverse order of opening.
 */
#include "engine/cancel.hpp"

#include <utility>

namespace nodeweave {

namespace {
thread_local CancelState* current = nullptr;
}  // namespace

CancelState::CancelState(Poll poll, Clock::duration interval)
    : poll_(std::move(poll)), interval_(interval), next_(Clock::now() + interval), caller_(std::this_thread::get_id()) {}

void CancelState::run_poll() {
    next_ = Clock::now() + interval_;
    bool stop_now = false;
    try {
        stop_now = poll_ && poll_();
    } catch (...) {
        // A throwing poll also stops the workers, before its exception leaves on this thread.
        stop();
        throw;
    }
    if (stop_now) stop();
}

void CancelState::check() {
    // The thread test comes before next_ is read: next_ is not atomic, so only the calling thread
    // may touch it.
    if (!stopping() && on_calling_thread() && Clock::now() >= next_) run_poll();
    if (stopping()) throw Cancelled();
}

void CancelState::poll_now() {
    if (!stopping() && on_calling_thread()) run_poll();
    if (stopping()) throw Cancelled();
}

CancelState* current_cancel() noexcept { return current; }

CancelScope::CancelScope(CancelState::Poll poll, CancelState::Clock::duration interval)
    : state_(std::move(poll), interval), enclosing_(current) {
    current = &state_;
}

CancelScope::~CancelScope() { current = enclosing_; }

SharedCancel::SharedCancel(CancelState* state) noexcept : enclosing_(current) { current = state; }

SharedCancel::~SharedCancel() { current = enclosing_; }

}  // namespace nodeweave
