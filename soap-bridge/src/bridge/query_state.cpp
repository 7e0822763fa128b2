/*
 * Lets one thread at a time run a query, using a named mutex and a record of its holder. The inner
 * mutex guards that record and is taken only after the wait for the named one, so a waiting thread
 * cannot block the holder's give.
 */
#include "query_state.h"

namespace QVR::soap {

namespace {
constexpr auto lockWait = std::chrono::milliseconds(10000);
}

QueryState& QueryState::instance() {
    static QueryState state;
    return state;
}

QueryState::QueryState() : lock_("MutexForSoapQuery") {}

bool QueryState::take() {
    if (lock_.wait(lockWait) == tessaly::os::WaitResult::TimedOut)
        return false;
    std::lock_guard guard(guard_);
    if (holder_ == std::this_thread::get_id())
        lock_.release(); // taken once more by its holder: one level is enough
    holder_ = std::this_thread::get_id();
    response_.reset();
    return true;
}

void QueryState::give() {
    std::lock_guard guard(guard_);
    // Only the owning thread may release a mutex, so a call from another thread must stop here.
    if (holder_ != std::this_thread::get_id())
        return;
    response_.reset();
    holder_.reset();
    lock_.release();
}

bool QueryState::heldByThisThread() const {
    std::lock_guard guard(guard_);
    return holder_ == std::this_thread::get_id();
}

} // namespace QVR::soap
