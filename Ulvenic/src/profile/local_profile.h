// CVarnoXBLocalProfile: a profile of this PC, under the document's profiledata element. It has no opcode. The
// copier profiles linked to it follow its flow, service and initial: a change of these marks them for their
// copiers' drivers, and a change of its flow or service rewrites their scan directory instructions.
#pragma once

#include "profile/profile.h"

namespace ulvenic {

class CVarnoXBLocalProfile : public CVarnoXBProfileT<CVarnoXBLocalProfile, &CLSID_VarnoXBLocalProfile> {
public:
    DECLARE_REGISTRY_TABLE(.progId = u"XBSDK.VarnoXBLocalProfile.1",
                           .versionIndependentProgId = u"XBSDK.VarnoXBLocalProfile",
                           .description = u"VarnoXBLocalProfile Class")

    static constexpr bool isLocalProfile = true;

    // Only flow, transfer_service, initial and transfer_service_user may change, each after its check.
    HRESULT OnBeforePropertyChange(BSTR name, const VARIANT& value);
    HRESULT OnAfterPropertyChange(BSTR name, const VARIANT& value);

    // Marks every copier profile linked to this one.
    void OnProfileChanged();
    // Rewrites the flow and host tokens of every copier profile linked to this one.
    bool RefreshLinkedDirectories();

private:
    // The profile's name, empty when it cannot be read.
    CComBSTR NameOrEmpty();
};

} // namespace ulvenic
