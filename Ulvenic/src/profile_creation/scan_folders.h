// Scan folders: a profile's scan directory is a folder below the FTP root, named by a relative path. Its text
// must be a plain relative path (no empty, "." or ".." step, no "\", NUL or control character), and the
// folder is looked at and made only beneath the root, so that neither ".." nor a symbolic link leads out.
#pragma once

#include <string_view>

#include "com/types.h"

namespace ulvenic {

// True for an empty text, and for a text without blanks at either end that names a folder under the FTP root
// that exists or can be made (one level: it is made and removed again).
bool CheckScanDirectory(std::string_view directory);

// Makes the folder (its last level) under the FTP root: 0 when it is made or is there already, else the
// error (ERROR_INVALID_NAME for a text that is no plain relative path).
DWORD CreateScanDirectory(std::string_view directory);

} // namespace ulvenic
