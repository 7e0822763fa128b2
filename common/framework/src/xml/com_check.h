// DOM calls through the COM interfaces: a failure HRESULT or an empty pointer becomes a ComError.
#pragma once

#include "com/comerror.h"

namespace QVR::detail {

inline void check(HRESULT hr) {
    if (FAILED(hr))
        throw tessaly::com::ComError(hr, "DOM call failed");
}

template <class T>
T* require(T* pointer) {
    if (!pointer)
        throw tessaly::com::ComError(E_POINTER, "empty DOM pointer");
    return pointer;
}

} // namespace QVR::detail
