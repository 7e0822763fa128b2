// XBSDK.VarnoXBCopier: the class of a copier as such. There is no object of the class itself: its class
// object makes, for the copier element it is given, the driver that the element's `GUID` names.
#pragma once

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "com/comclassfactory.h"
#include "com/objectroot.h"
#include "com/registration.h"

namespace quellin {

class CCopierClassFactory : public IVarnoXBClassFactory, public CComObjectRootEx<CComMultiThreadModel> {
public:
    BEGIN_COM_MAP(CCopierClassFactory)
    COM_INTERFACE_ENTRY(IVarnoXBClassFactory)
    END_COM_MAP()

    // No aggregation: the outer object is not used; the driver is never named.
    HRESULT CreateInstance(IUnknown* outer, IUnknown* node, BSTR path, IUnknown* parent, BOOL named,
                           REFIID riid, void** ppv) override;
    HRESULT LockServer(BOOL lock) override;
};

// What the module's class list takes of a class whose objects nothing creates directly.
struct NoDirectObjects {
    static HRESULT CreateInstance(void*, REFIID, void** ppv) {
        if (ppv)
            *ppv = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
};

struct CVarnoXBCopier {
    DECLARE_REGISTRY_TABLE(.progId = u"XBSDK.VarnoXBCopier.1",
                           .versionIndependentProgId = u"XBSDK.VarnoXBCopier",
                           .description = u"VarnoXBCopier Class")
    DECLARE_CLASSFACTORY_EX(CCopierClassFactory)
    using _CreatorClass = NoDirectObjects;
};

// The legacy copier class: its ProgIDs resolve to its class id, but the library serves no object of it.
struct CCprCgr {
    DECLARE_REGISTRY_TABLE(.progId = u"XBSDK.CprCgr.1", .versionIndependentProgId = u"XBSDK.CprCgr",
                           .description = u"CprCgr Class")
    template <bool executable>
    using _ClassFactoryCreatorClass = NoDirectObjects;
    using _CreatorClass = NoDirectObjects;
};

} // namespace quellin
