// IDispatch over an interface and the interfaces it derives from: each member is found in the metadata of
// the interface that declares it and called through that interface.
#pragma once

#include <initializer_list>

#include "com/dispatch_invoke.h"

namespace tessaly::xml::com {

struct DispatchLevel {
    const tessaly::dispatch::InterfaceInfo& info;
    void* self; // the object as that interface
};

HRESULT idsOfNames(std::initializer_list<DispatchLevel> levels, LPOLESTR* names, UINT count, DISPID* ids);
HRESULT invoke(std::initializer_list<DispatchLevel> levels, DISPID id, REFIID riid, LCID lcid, WORD flags,
               DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

template <class I>
DispatchLevel level(I* self) {
    return {tessaly::dispatch::Metadata<I>::info, self};
}

} // namespace tessaly::xml::com
