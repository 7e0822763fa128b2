/*
 * Decides per incoming call whether the apartment takes it, by asking the called object for IBusy;
 * objects without that interface accept every call. Register and Revoke bracket its installation,
 * and the destructor revokes, so the runtime keeps no pointer to a dead filter.
 */
#include "server/message_filter.h"

#include "XBSDKInternal.h"
#include "com/comptr.h"
#include "com/runtime.h"

namespace casperon {

bool CXbMessageFilter::Register() {
    registered_ = CoRegisterMessageFilter(this, nullptr) == S_OK;
    return registered_;
}

void CXbMessageFilter::Revoke() {
    if (!registered_)
        return;
    // Cleared first, so a second Revoke does nothing and cannot remove a filter installed since.
    registered_ = false;
    CoRegisterMessageFilter(nullptr, nullptr);
}

HRESULT CXbMessageFilter::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = riid == IID_IUnknown || riid == IID_IMessageFilter ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
}

DWORD CXbMessageFilter::HandleInComingCall(DWORD callType, HTASK, DWORD, INTERFACEINFO* info) {
    if ((callType != CALLTYPE_TOPLEVEL && callType != CALLTYPE_TOPLEVEL_CALLPENDING) || !info || !info->pUnk)
        return SERVERCALL_ISHANDLED;
    CComPtr<IBusy> busy;
    if (FAILED(info->pUnk->QueryInterface(IID_IBusy, reinterpret_cast<void**>(&busy))) || !busy)
        return SERVERCALL_ISHANDLED;
    LONG isBusy = 0;
    busy->IsBusy(&isBusy);
    return isBusy ? SERVERCALL_RETRYLATER : SERVERCALL_ISHANDLED;
}

// COM takes 0 to 99 as "retry at once"; from 100 on the value would be a delay in milliseconds.
DWORD CXbMessageFilter::RetryRejectedCall(HTASK, DWORD, DWORD) {
    return 99;
}

DWORD CXbMessageFilter::MessagePending(HTASK, DWORD, DWORD) {
    return PENDINGMSG_WAITNOPROCESS;
}

} // namespace casperon
