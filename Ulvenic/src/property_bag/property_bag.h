// CVarnoXBPropertyBag: named values in memory, each with its filter type, in the byte order of their names'
// UTF-8 text; a creatable object, alone or inside an aggregate, that nothing stores.
#pragma once

#include <map>
#include <string>

#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "com/comcoclass.h"
#include "com/comvariant.h"
#include "com/dispatch_impl.h"
#include "com/objectroot.h"
#include "com/supporterrorinfoimpl.h"
#include "errors/error_reporter.h"

namespace ulvenic {

// Orders names as their UTF-8 bytes would be ordered (code point order), without converting them, so that
// names that differ in any code unit stay apart.
struct CodePointLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
};

struct PropertyBagEntry {
    CComVariant value;
    LONG filterType = qvrPropFilterType_EXACT;
};

class CVarnoXBPropertyBag : public CComObjectRootEx<CComSingleThreadModel>,
                            public CComCoClass<CVarnoXBPropertyBag, &CLSID_VarnoXBPropertyBag>,
                            public IDispatchImpl<IVarnoXBPropertyBag>,
                            public ISupportErrorInfoImpl<&IID_IVarnoXBPropertyBag>,
                            public QVR::CVarnoXBErrReporter<CVarnoXBPropertyBag, &CLSID_VarnoXBPropertyBag,
                                                            &IID_IVarnoXBPropertyBag> {
public:
    DECLARE_REGISTRY_TABLE(.progId = u"XBSDK.VarnoXBPropertyBag.1",
                           .versionIndependentProgId = u"XBSDK.VarnoXBPropertyBag",
                           .description = u"VarnoXBPropertyBag Class")
    BEGIN_COM_MAP(CVarnoXBPropertyBag)
    COM_INTERFACE_ENTRY(IVarnoXBPropertyBag)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()

    // IVarnoXBPropertyBag
    HRESULT ReadProperty(BSTR name, QvrPropFilterType* filterType, VARIANT* value) override;
    // A null or empty string (or VT_NULL) removes the name; any other value is stored in the name's entry,
    // which keeps its old value when the new one cannot be stored.
    HRESULT WriteProperty(BSTR name, VARIANT value, QvrPropFilterType filterType) override;
    HRESULT Contents(VARIANT* names, VARIANT* values, VARIANT* filterTypes, LONG* size) override;

private:
    std::map<std::u16string, PropertyBagEntry, CodePointLess> entries_;
};

} // namespace ulvenic
