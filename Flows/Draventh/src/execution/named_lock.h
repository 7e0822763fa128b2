// A machine-wide named mutex held for one stretch of a step: waited for without time-out (a mutex its owner
// left behind counts as taken) and released when the stretch ends. A release that fails is written to the
// flow log.
#pragma once

#include <optional>
#include <string>

#include "os/named_mutex.h"

namespace draventh {

class CNamedLock {
public:
    explicit CNamedLock(std::string name);
    // Releases it when Release was not called.
    ~CNamedLock();
    CNamedLock(const CNamedLock&) = delete;
    CNamedLock& operator=(const CNamedLock&) = delete;

    // False when the mutex could not be opened or waited for.
    bool held() const noexcept { return held_; }
    // False when the release failed.
    bool Release();

private:
    std::string name_;
    std::optional<tessaly::os::NamedMutex> mutex_;
    bool held_ = false;
};

} // namespace draventh
