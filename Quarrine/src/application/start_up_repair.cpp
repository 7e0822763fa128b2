// The profile repair of the start-up: the AvailableScanners copiers, then DeletedCopiers.
#include <memory>

#include "application/quarrine_app.h"
#include "settings/qvr_config_document.h"
#include "upkeep/profile_update.h"

namespace quarrine {

// The result is that of the first repair alone. The DeletedCopiers repair runs only if
// m_strProfileUpdateEnable is not empty; its upkeep object stays the current one on success and is
// discarded when Initialize or RepairProfiles fails.
bool CQuarrineApp::RepairProfilesAtStart(CComPtr<IVarnoCasperon> casperon) {
    CLoggedProfileUpdate upkeep(*this, casperon, &logger_);
    const bool repaired = upkeep.Initialize(GetCopiersCollectionName()) && upkeep.RepairProfiles(false);
    if (!m_strProfileUpdateEnable.empty()) {
        CProfileUpdate* const deleted =
            MakeCurrentUpkeep(std::make_unique<CLoggedProfileUpdate>(*this, casperon, &logger_));
        if (!deleted->Initialize("DeletedCopiers") || !deleted->RepairProfiles(false))
            DiscardCurrentUpkeep();
    }
    return repaired;
}

} // namespace quarrine
