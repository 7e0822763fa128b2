// DOM calls through the COM interfaces or on the engine's nodes: a failure HRESULT, an empty pointer or an
// engine failure becomes a ComError.
#pragma once

#include "com/comerror.h"
#include "xml/com_node.h"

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

// What work answers; an engine failure is thrown as a ComError with the DOM's code for it.
template <class Work>
auto onEngine(Work work) {
    try {
        return work();
    } catch (const tessaly::xml::Error& e) {
        throw tessaly::com::ComError(tessaly::xml::com::hresultOf(e.code()), e.what());
    }
}

} // namespace QVR::detail
