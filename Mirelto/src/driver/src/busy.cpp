/*
 * Reports busy as 1 while the message lock's named event exists, else 0, also when the check
 * throws.
 */
#include "driver/busy_impl.h"

#include "os/named_event.h"

namespace QVR {

HRESULT CXBBusyImpl::IsBusy(LONG* busy) {
    if (!busy)
        return E_POINTER;
    try {
        *busy = tessaly::os::NamedEvent::exists(kMessageLockName) ? 1 : 0;
    } catch (...) {
        *busy = 0;
    }
    return S_OK;
}

} // namespace QVR
