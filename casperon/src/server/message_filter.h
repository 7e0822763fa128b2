// The server's message filter: a top-level call to an object that reports itself busy is turned away, and
// the caller retries it at once; nested calls always pass, so a busy object can still be called back.
#pragma once

#include "com/messagefilter.h"

namespace casperon {

class CXbMessageFilter final : public IMessageFilter {
public:
    CXbMessageFilter() = default;
    virtual ~CXbMessageFilter() { Revoke(); }
    CXbMessageFilter(const CXbMessageFilter&) = delete;
    CXbMessageFilter& operator=(const CXbMessageFilter&) = delete;

    // The filter of the calling thread's apartment; false when the runtime refuses it.
    bool Register();
    void Revoke();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return 0; }
    ULONG Release() override { return 0; }

    DWORD HandleInComingCall(DWORD callType, HTASK caller, DWORD tickCount, INTERFACEINFO* info) override;
    DWORD RetryRejectedCall(HTASK callee, DWORD tickCount, DWORD rejectType) override;
    DWORD MessagePending(HTASK callee, DWORD tickCount, DWORD pendingType) override;

private:
    bool registered_ = false;
};

} // namespace casperon
