// CVarnoXBLocalProfile: a profile of this PC, under the document's profiledata element. It has no opcode.
#pragma once

#include "profile/profile.h"

namespace ulvenic {

class CVarnoXBLocalProfile : public CVarnoXBProfileT<CVarnoXBLocalProfile, &CLSID_VarnoXBLocalProfile> {
public:
    DECLARE_REGISTRY_TABLE(.progId = u"XBSDK.VarnoXBLocalProfile.1",
                           .versionIndependentProgId = u"XBSDK.VarnoXBLocalProfile",
                           .description = u"VarnoXBLocalProfile Class")

    static constexpr bool isLocalProfile = true;
};

} // namespace ulvenic
