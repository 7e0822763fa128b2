// Why a move into a folder failed, written to the event log: a folder that cannot be reached or is not
// writable (event 0x8215201c with the system's text of the error).
#pragma once

#include <string>

#include "com/hresult.h"

namespace draventh {

// 1 when the folder looks usable (a writable folder, or something that is no folder), so that the failure
// lies elsewhere; 0 after reporting why it is not.
int CheckDestinationFolder(const std::string& folder);
// Creates the probe "~QVR35_<thread id>~.qvr" in the folder exclusively and removes it again: 1 when that
// worked, 0 after reporting the error.
int IsFolderWritable(const std::string& folder);
// Event 0x8215201c "Cannot move to '%1'. %2" with the folder and the system's text of the error, when there
// is one.
void ReportFolderError(const std::string& folder, HRESULT error);

} // namespace draventh
