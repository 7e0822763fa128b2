// CCopierImpl<T>: the copier driver template, CCopierCore bound to the driver class T, which is a document
// object (QVR::CXBObjectBase<T>), a coclass with its CLSID, and keeps the copier's description document
// (T::DescriptionDocument()).
#pragma once

#include "driver/copier_core.h"

namespace QVR {

// The code page the description document's XML declaration names; ComError(E_POINTER) without a document
// or without a first child.
UINT DescriptionCodePage(IXMLDOMDocument* description);

template <class T>
class CCopierImpl : public CCopierCore {
public:
    // IPersist: the driver's class.
    HRESULT GetClassID(CLSID* clsid) override {
        if (!clsid)
            return E_INVALIDARG;
        *clsid = T::GetObjectCLSID();
        return S_OK;
    }
    UINT GetCopierCodePage() override {
        return DescriptionCodePage(static_cast<T*>(this)->DescriptionDocument());
    }

protected:
    ~CCopierImpl() override = default;

    HRESULT GetApplication(IVarnoCasperon** application) override {
        return static_cast<T*>(this)->GetParent(application);
    }
};

} // namespace QVR
