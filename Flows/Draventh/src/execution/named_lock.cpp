/*
 * Takes the mutex in the constructor and turns its OsError into a log line, so callers must ask
 * held() before they enter the guarded stretch.
 */
#include "execution/named_lock.h"

#include "log/flow_logger.h"
#include "os/error.h"

namespace draventh {

CNamedLock::CNamedLock(std::string name) : name_(std::move(name)) {
    try {
        mutex_.emplace(name_);
        mutex_->wait();
        held_ = true;
    } catch (const tessaly::os::OsError& e) {
        FlowLog().Write("The mutex %s cannot be taken: %s", name_, e.what());
    }
}

CNamedLock::~CNamedLock() {
    Release();
}

bool CNamedLock::Release() {
    if (!held_)
        return true;
    // Cleared before the attempt, so the destructor does not release a second time after a
    // failure.
    held_ = false;
    try {
        mutex_->release();
        return true;
    } catch (const tessaly::os::OsError& e) {
        FlowLog().Write("Releasing the mutex %s failed: %s", name_, e.what());
        return false;
    }
}

} // namespace draventh
