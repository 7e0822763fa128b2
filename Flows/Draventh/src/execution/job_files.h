// The current job file of each scan session: where the session's job file is after its own execution moved
// or renamed it, keyed by the job-file path the executions of that session are given. So a scan updates only
// its own session's job file, whatever other sessions run meanwhile. Shared by every flow of the process.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace draventh {

class CJobFiles {
public:
    // The sessions remembered at most; the oldest is forgotten first.
    static constexpr std::size_t kSessions = 1024;

    void Set(const std::string& session, const std::string& path);
    std::optional<std::string> Get(const std::string& session) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> current_;
    std::deque<std::string> order_;
};

// The sessions of this process.
CJobFiles& JobFiles();

} // namespace draventh
