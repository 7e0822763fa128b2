/*
 * Maps sessions to job-file paths under one mutex, with a queue of first insertions that bounds
 * the map.
 */
#include "execution/job_files.h"

namespace draventh {

void CJobFiles::Set(const std::string& session, const std::string& path) {
    std::lock_guard lock(mutex_);
    // Only a new key joins the queue, so each session stands there once; a later Set changes its
    // path but not its age.
    if (current_.insert_or_assign(session, path).second) {
        order_.push_back(session);
        if (order_.size() > kSessions) {
            current_.erase(order_.front());
            order_.pop_front();
        }
    }
}

std::optional<std::string> CJobFiles::Get(const std::string& session) const {
    std::lock_guard lock(mutex_);
    const auto found = current_.find(session);
    if (found == current_.end())
        return std::nullopt;
    return found->second;
}

CJobFiles& JobFiles() {
    static CJobFiles files;
    return files;
}

} // namespace draventh
