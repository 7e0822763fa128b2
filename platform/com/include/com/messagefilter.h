// IMessageFilter: an apartment's say over calls that reach it and over calls of its own that are refused.
#pragma once

#include "com/unknown.h"

struct INTERFACEINFO {
    IUnknown* pUnk;
    IID iid;
    WORD wMethod;
};

enum CALLTYPE : DWORD {
    CALLTYPE_TOPLEVEL = 1,
    CALLTYPE_NESTED = 2,
    CALLTYPE_ASYNC = 3,
    CALLTYPE_TOPLEVEL_CALLPENDING = 4,
    CALLTYPE_ASYNC_CALLPENDING = 5
};
enum SERVERCALL : DWORD { SERVERCALL_ISHANDLED = 0, SERVERCALL_REJECTED = 1, SERVERCALL_RETRYLATER = 2 };
enum PENDINGTYPE : DWORD { PENDINGTYPE_TOPLEVEL = 1, PENDINGTYPE_NESTED = 2 };
enum PENDINGMSG : DWORD {
    PENDINGMSG_CANCELCALL = 0,
    PENDINGMSG_WAITNOPROCESS = 1,
    PENDINGMSG_WAITDEFPROCESS = 2
};

// The task that placed a call: an opaque identity of the calling apartment.
using HTASK = void*;

struct IMessageFilter : IUnknown {
    virtual DWORD HandleInComingCall(DWORD callType, HTASK caller, DWORD tickCount, INTERFACEINFO* info) = 0;
    // Answers -1 to cancel, 0..99 to retry at once, 100 or more to retry after that many milliseconds.
    virtual DWORD RetryRejectedCall(HTASK callee, DWORD tickCount, DWORD rejectType) = 0;
    virtual DWORD MessagePending(HTASK callee, DWORD tickCount, DWORD pendingType) = 0;

protected:
    ~IMessageFilter() = default;
};
TESSALY_DECLARE_IID(IMessageFilter, 0x00000016, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x46);
