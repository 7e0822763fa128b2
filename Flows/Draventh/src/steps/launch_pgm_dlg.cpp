/*
 * Supplies defaults for unset launch options when they are read; the argument type's default is
 * written back, while an empty command text stays empty in the object.
 */
#include "steps/launch_pgm_dlg.h"

namespace draventh {

int CQVRLaunchPgmDlg::ArgumentType() {
    if (argumentType == kArgumentsUnset)
        argumentType = kArgumentsImage;
    return argumentType;
}

std::u16string CQVRLaunchPgmDlg::CommandText() const {
    if (!commandLine.commandText.empty())
        return commandLine.commandText;
    switch (argumentType) {
    case kArgumentsUnset:
    case kArgumentsImage:
        return u"<image>";
    case kArgumentsText:
        return u"<text>";
    default:
        return {};
    }
}

} // namespace draventh
