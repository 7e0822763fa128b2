// The permissions of an FTP account's directory: the bits of QvrFtpDirPermissions and the attributes of a
// directory element that hold them.
#pragma once

#include "XmlDom.h"
#include "com/types.h"

namespace casperon {

// A bit is set when its attribute's text is exactly "true".
LONG ReadDirPermissions(IXMLDOMNode* directory);
// All five attributes, "true" or "false", in the order allowdownload, allowupload, allowcreatedir,
// allowrename, allowdelete; other bits are ignored. DOM failures throw ComError.
void WriteDirPermissions(IXMLDOMNode* directory, LONG perms);

} // namespace casperon
