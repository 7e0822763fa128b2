// The module object of a library or executable: its lock count, which says whether it may go away.
#pragma once

#include <atomic>

#include "com/types.h"

class CAtlModule {
public:
    CAtlModule() noexcept;
    virtual ~CAtlModule();
    CAtlModule(const CAtlModule&) = delete;
    CAtlModule& operator=(const CAtlModule&) = delete;

    virtual LONG Lock() noexcept { return ++m_nLockCnt; }
    virtual LONG Unlock() noexcept { return --m_nLockCnt; }
    virtual LONG GetLockCount() const noexcept { return m_nLockCnt; }

protected:
    std::atomic<LONG> m_nLockCnt{0};
};

// The module of the library or executable this code is linked into (each has its own).
[[gnu::visibility("hidden")]] inline CAtlModule* _pAtlModule = nullptr;

inline CAtlModule::CAtlModule() noexcept {
    _pAtlModule = this;
}

inline CAtlModule::~CAtlModule() {
    if (_pAtlModule == this)
        _pAtlModule = nullptr;
}

namespace tessaly::com {

// Lock and unlock the current module; no-ops where no module object exists (a unit test of one class).
inline void lockModule() noexcept {
    if (_pAtlModule)
        _pAtlModule->Lock();
}
inline void unlockModule() noexcept {
    if (_pAtlModule)
        _pAtlModule->Unlock();
}

} // namespace tessaly::com
