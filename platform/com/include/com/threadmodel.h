// Threading models of objects: how a reference count changes and what a lock does.
#pragma once

#include <atomic>
#include <mutex>

#include "com/hresult.h"
#include "com/types.h"

// A recursive lock, like a critical section.
class CComCriticalSection {
public:
    HRESULT Lock() {
        mutex_.lock();
        return S_OK;
    }
    HRESULT Unlock() {
        mutex_.unlock();
        return S_OK;
    }
    HRESULT Init() { return S_OK; }
    HRESULT Term() { return S_OK; }

private:
    // A thread that already holds the lock can take it again, but each Lock needs its own Unlock
    // before another thread gets in.
    std::recursive_mutex mutex_;
};
using CComAutoCriticalSection = CComCriticalSection;

// Has the methods of the real lock but no effect, so code written against a threading model
// compiles unchanged where no locking is wanted.
class CComFakeCriticalSection {
public:
    HRESULT Lock() { return S_OK; }
    HRESULT Unlock() { return S_OK; }
    HRESULT Init() { return S_OK; }
    HRESULT Term() { return S_OK; }
};

class CComMultiThreadModelNoCS {
public:
    // fetch_add returns the value before the change, hence the + 1. Use the result instead of
    // reading *p again, since another thread may have changed it meanwhile.
    static ULONG Increment(LONG* p) { return static_cast<ULONG>(std::atomic_ref<LONG>(*p).fetch_add(1) + 1); }
    // From a count of 1, fetch_sub returns 1 and the result is 0, so just one of several competing
    // threads sees the last release.
    static ULONG Decrement(LONG* p) { return static_cast<ULONG>(std::atomic_ref<LONG>(*p).fetch_sub(1) - 1); }
    using AutoCriticalSection = CComFakeCriticalSection;
    using AutoDeleteCriticalSection = CComFakeCriticalSection;
    using CriticalSection = CComFakeCriticalSection;
    using ThreadModelNoCS = CComMultiThreadModelNoCS;
};

// Counts like the NoCS model but names real lock types, for objects whose data needs guarding too.
class CComMultiThreadModel {
public:
    static ULONG Increment(LONG* p) { return CComMultiThreadModelNoCS::Increment(p); }
    static ULONG Decrement(LONG* p) { return CComMultiThreadModelNoCS::Decrement(p); }
    using AutoCriticalSection = CComAutoCriticalSection;
    using AutoDeleteCriticalSection = CComAutoCriticalSection;
    using CriticalSection = CComCriticalSection;
    using ThreadModelNoCS = CComMultiThreadModelNoCS;
};

class CComSingleThreadModel {
public:
    // A plain increment: two threads changing the same count at once could lose a change.
    static ULONG Increment(LONG* p) { return static_cast<ULONG>(++*p); }
    static ULONG Decrement(LONG* p) { return static_cast<ULONG>(--*p); }
    using AutoCriticalSection = CComFakeCriticalSection;
    using AutoDeleteCriticalSection = CComFakeCriticalSection;
    using CriticalSection = CComFakeCriticalSection;
    using ThreadModelNoCS = CComSingleThreadModel;
};

using CComObjectThreadModel = CComSingleThreadModel;
using CComGlobalsThreadModel = CComMultiThreadModel;

// Holds a lock for a scope.
template <class Lockable>
class CComCritSecLock {
public:
    // The lock is held by reference, so it must outlive this guard.
    explicit CComCritSecLock(Lockable& cs) : cs_(cs) { cs_.Lock(); }
    ~CComCritSecLock() { cs_.Unlock(); }
    // A copy would unlock the same lock a second time.
    CComCritSecLock(const CComCritSecLock&) = delete;
    CComCritSecLock& operator=(const CComCritSecLock&) = delete;

private:
    Lockable& cs_;
};
