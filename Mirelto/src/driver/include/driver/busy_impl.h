// CXBBusyImpl: IBusy of the copier drivers, the presence of the named event XBSDK_MSGLOCK. Nothing in the
// system holds that event, so a driver is busy only while some other party does.
#pragma once

#include "XBSDKInternal.h"

namespace QVR {

inline constexpr char kMessageLockName[] = "XBSDK_MSGLOCK";

class CXBBusyImpl : public IBusy {
public:
    // 1 while a process of the data root holds the event, else 0; never creates it. S_OK always; a null
    // pointer is E_POINTER.
    HRESULT IsBusy(LONG* busy) override;

protected:
    ~CXBBusyImpl() = default;
};

} // namespace QVR
