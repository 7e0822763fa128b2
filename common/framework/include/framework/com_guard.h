// Runs component code that throws and answers its result as an HRESULT, at a COM boundary.
#pragma once

#include <exception>
#include <new>

#include "com/comerror.h"

namespace QVR {

// work() answers an HRESULT; a ComError answers its code, a failed allocation E_OUTOFMEMORY, anything else
// E_UNEXPECTED.
template <class Work>
HRESULT CatchHResult(Work work) noexcept {
    try {
        return work();
    } catch (const tessaly::com::ComError& e) {
        return e.hr();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

} // namespace QVR
