// Interface pointers handed from one apartment to another within the process.
#pragma once

#include <memory>

#include "apartment.h"
#include "com/unknown.h"

namespace tessaly::com::detail {

// riid of object, which lives in owner, for use in the calling thread's apartment: the object itself when
// the caller is in owner, owner is the multi-threaded apartment and so is the caller, or the object
// aggregates the free-threaded marshaler; otherwise a proxy that runs every call in owner. IDispatch and
// IEnumVARIANT have proxies here (objects passed through them cross as proxies too); other interfaces
// answer E_NOINTERFACE.
HRESULT marshalToCaller(const std::shared_ptr<Apartment>& owner, IUnknown* object, REFIID riid, void** ppv);

} // namespace tessaly::com::detail
