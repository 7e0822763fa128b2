// CVarnoXBError: an error as a value (description, HRESULT, IID, source, help file), for events that carry
// errors. It cannot be created by CLSID; CreateVarnoXBError makes it.
#pragma once

#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "com/combstr.h"
#include "com/dispatch_impl.h"
#include "com/objectroot.h"

namespace QVR {

class CVarnoXBError : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<IVarnoXBError> {
public:
    BEGIN_COM_MAP(CVarnoXBError)
    COM_INTERFACE_ENTRY(IVarnoXBError)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT get_Description(BSTR* description) override { return description_.CopyTo(description); }
    HRESULT get_ErrorCode(LONG* error) override;
    HRESULT get_IID(BSTR* iid) override { return iid_.CopyTo(iid); }
    HRESULT get_Source(BSTR* source) override { return source_.CopyTo(source); }
    HRESULT RecordErr(BSTR description, LONG errCode, BSTR iid, BSTR source, BSTR helpFile) override;
    HRESULT get_HelpFile(BSTR* helpFile) override { return helpFile_.CopyTo(helpFile); }

private:
    CComBSTR description_;
    HRESULT errorCode_ = E_FAIL;
    CComBSTR iid_;
    CComBSTR source_;
    CComBSTR helpFile_;
};

// A new error object with one reference for the caller: the description, the HRESULT, the IID and the CLSID
// (as the source) in registry form. Null for GUID_NULL as CLSID, a null description, or no memory.
IVarnoXBError* CreateVarnoXBError(const CLSID* clsid, const char* description, const IID* iid, HRESULT hr);

} // namespace QVR
