/*
 * Guards the path with an execution number, so that a worker overtaken by a newer Begin can
 * neither change the path nor wake the waiters.
 */
#include "execution/flow_output.h"

namespace draventh {

std::uint64_t CFlowOutput::Begin(const std::string& file) {
    std::lock_guard lock(mutex_);
    path_ = file;
    passed_ = false;
    return ++latest_;
}

void CFlowOutput::Set(std::uint64_t execution, const std::string& path) {
    std::lock_guard lock(mutex_);
    if (execution == latest_)
        path_ = path;
}

void CFlowOutput::Pass(std::uint64_t execution) {
    {
        std::lock_guard lock(mutex_);
        if (execution != latest_)
            return;
        passed_ = true;
    }
    changed_.notify_all();
}

std::string CFlowOutput::Latest(std::chrono::milliseconds bound, bool& passed) const {
    std::unique_lock lock(mutex_);
    // The wait gives up the mutex, so Set and Pass can run meanwhile.
    passed = changed_.wait_for(lock, bound, [this] { return passed_; });
    return path_;
}

} // namespace draventh
