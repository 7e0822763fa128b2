// CComCoClass: what makes an object class a creatable class with a CLSID.
#pragma once

#include "com/comclassfactory.h"
#include "com/comobject.h"
#include "com/errorinfo.h"
#include "com/guid.h"
#include "com/registration.h"

#include <string>
#include <string_view>

namespace tessaly::com {

// Leaves an error object with the description on this thread and answers hr.
inline HRESULT reportError(std::u16string_view description, REFIID iid, HRESULT hr) {
    // Error information is an extra: if creating it fails, the caller still gets hr.
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
        // A view need not end in a null character, which SetDescription relies on, so the text is
        // copied into a string first.
        const std::u16string text(description);
        create->SetGUID(iid);
        create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
        IErrorInfo* info = nullptr;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
            // SetErrorInfo keeps its own reference, so both local ones are released.
            SetErrorInfo(0, info);
            info->Release();
        }
        create->Release();
    }
    return hr;
}

} // namespace tessaly::com

template <class T, const CLSID* pclsid = &CLSID_NULL>
class CComCoClass {
public:
    // These are defaults; T can repeat a macro to replace one, since CreateInstance looks up
    // _CreatorClass in T.
    DECLARE_CLASSFACTORY()
    DECLARE_AGGREGATABLE(T)

    static const CLSID& GetObjectCLSID() { return *pclsid; }
    static const OLECHAR* GetObjectDescription() { return nullptr; }
    DECLARE_NO_REGISTRY()

    static HRESULT Error(const OLECHAR* description, REFIID iid = GUID_NULL, HRESULT hr = 0) {
        // An hr of 0 becomes 0x80040200: the failure bit, FACILITY_ITF (4) and code 0x200.
        return tessaly::com::reportError(description ? description : u"", iid,
                                         hr ? hr : MAKE_HRESULT(1, FACILITY_ITF, 0x200));
    }
    static HRESULT Error(const OLECHAR* description, HRESULT hr) { return Error(description, GUID_NULL, hr); }

    // A new instance, not aggregated, answering Q.
    template <class Q>
    static HRESULT CreateInstance(Q** pp) {
        return T::_CreatorClass::CreateInstance(nullptr, __uuidof(Q), reinterpret_cast<void**>(pp));
    }
    template <class Q>
    static HRESULT CreateInstance(IUnknown* outer, Q** pp) {
        // With the default creator and a non-null outer, Q must be IUnknown; any other interface
        // gives CLASS_E_NOAGGREGATION.
        return T::_CreatorClass::CreateInstance(outer, __uuidof(Q), reinterpret_cast<void**>(pp));
    }
};
