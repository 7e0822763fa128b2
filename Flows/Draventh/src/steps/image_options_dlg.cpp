/*
 * Reads the install variant from the registry when the options object is made, so it stays fixed
 * for that object's life.
 */
#include "steps/image_options_dlg.h"

#include "framework/registry_string.h"

namespace draventh {
namespace {

constexpr char kInstallKey[] = "SOFTWARE\\VarnoLabs\\Ferravel\\QVR";

} // namespace

bool IsWebUpgradeInstall() {
    const auto value = QVR::ReadRegistryString(HKEY_LOCAL_MACHINE, kInstallKey, "WebUpgrade");
    constexpr std::string_view yes = "yes";
    if (!value || value->size() != yes.size())
        return false;
    // Setting bit 0x20 lowers a letter: 'Y' (0x59) becomes 'y' (0x79). The size test above keeps
    // the index in range.
    for (std::size_t i = 0; i < yes.size(); ++i)
        if (((*value)[i] | 0x20) != yes[i])
            return false;
    return true;
}

CQVRImageOptionsDlg::CQVRImageOptionsDlg() : webUpgrade(IsWebUpgradeInstall()) {}

} // namespace draventh
