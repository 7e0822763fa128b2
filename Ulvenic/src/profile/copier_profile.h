// CVarnoXBCopierProfile: a profile registered on a copier, in the copier's profiles element. Its opcode tells
// the copier's driver what it must still do with the profile, and its directory property holds the scan
// directory instruction that the copier delivers scans to. A linked profile shows its local profile's values
// and cannot change them; emptying its link turns it into an embedded copy of that local profile.
#pragma once

#include <string_view>

#include "profile/profile.h"

namespace ulvenic {

class CVarnoXBCopierProfile : public CVarnoXBProfileT<CVarnoXBCopierProfile, &CLSID_VarnoXBCopierProfile> {
public:
    DECLARE_REGISTRY_TABLE(.progId = u"XBSDK.VarnoXBCopierProfile.1",
                           .versionIndependentProgId = u"XBSDK.VarnoXBCopierProfile",
                           .description = u"VarnoXBCopierProfile Class")

    static constexpr bool isLocalProfile = false;

    HRESULT OnBeforePropertyChange(BSTR name, const VARIANT& value);
    HRESULT OnAfterPropertyChange(BSTR name, const VARIANT& value);

    // FixDirectoryToken on the profile's own element; false when the element cannot be found.
    bool FixOwnDirectoryToken(std::u16string_view name);
    // NOOP becomes UPDATE.
    void OnProfileChanged();
    // Keeps the local profile that the link names, and the collection's embedded copy of it, for the unlink.
    bool CacheLinkedProfile();
    // Puts the embedded copy in place of this profile; false without a parent collection.
    bool CompleteUnlink();

private:
    // What an unlink prepared before the link changed.
    struct Unlink {
        CComPtr<IVarnoXBProfile> local;
        CComPtr<IDispatch> element;
        CComPtr<IDispatch> flow;
        CComPtr<IXMLDOMNode> linkValue;
    };
    CComPtr<IVarnoXBCopierProfilesInternal> Collection();
    HRESULT BeforeUnlink(const VARIANT& value);

    Unlink unlink_;
};

} // namespace ulvenic
