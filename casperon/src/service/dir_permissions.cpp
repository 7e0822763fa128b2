/*
 * Translates between a permission bit mask and the attributes of a directory element. Both
 * directions walk kPermissions, so a new permission needs only a row there, and the row order is
 * the order of writing.
 */
#include "service/dir_permissions.h"

#include <string_view>

#include "XBSDKLib.h"
#include "framework/attributes.h"

namespace casperon {
namespace {

struct Permission {
    std::string_view attribute;
    LONG bit;
};
// In the order of the attributes on a directory element.
constexpr Permission kPermissions[] = {
    {"allowdownload", qvrFtpDirPermissions_Download},   {"allowupload", qvrFtpDirPermissions_Upload},
    {"allowcreatedir", qvrFtpDirPermissions_CreateDir}, {"allowrename", qvrFtpDirPermissions_Rename},
    {"allowdelete", qvrFtpDirPermissions_Delete},
};

} // namespace

LONG ReadDirPermissions(IXMLDOMNode* directory) {
    LONG perms = 0;
    for (const auto& permission : kPermissions)
        if (QVR::GetAttributeValue(directory, permission.attribute) == "true")
            perms |= permission.bit;
    return perms;
}

// Cleared bits are written as "false" too, so old values do not linger: Download with Delete gives
// two "true" and three "false".
void WriteDirPermissions(IXMLDOMNode* directory, LONG perms) {
    for (const auto& permission : kPermissions)
        QVR::SetNodeAttribute(directory, permission.attribute, (perms & permission.bit) ? "true" : "false");
}

} // namespace casperon
