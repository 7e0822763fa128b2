// CVarnoXBCopierProfile: a profile registered on a copier, in the copier's profiles element. Its opcode tells
// the copier's driver what it must still do with the profile, and its directory property holds the scan
// directory instruction that the copier delivers scans to.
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

    // FixDirectoryToken on the profile's own element; false when the element cannot be found.
    bool FixOwnDirectoryToken(std::u16string_view name);
};

} // namespace ulvenic
