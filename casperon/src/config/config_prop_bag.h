// CConfigPropBag: a read-only property bag over the server thread's locale and the protocol time-outs of
// casperon.config, read anew on every Read.
#pragma once

#include "com/objectroot.h"
#include "com/persist.h"

namespace casperon {

class CConfigPropBag : public CComObjectRootEx<CComSingleThreadModel>, public IPropertyBag {
public:
    BEGIN_COM_MAP(CConfigPropBag)
    COM_INTERFACE_ENTRY(IPropertyBag)
    END_COM_MAP()

    // The value converted to the type the caller set in value; E_INVALIDARG for VT_EMPTY or an unknown name.
    HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* errorLog) override;
    HRESULT Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
};

} // namespace casperon
