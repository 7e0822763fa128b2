// UpdateJobFile: the new name of a renamed scan written into its session's job file, an XML document whose
// /metadata/files children each name one scanned file in their fileName element.
#pragma once

#include <string>

namespace draventh {

// The first fileName whose text is exactly oldName becomes the new path's file name and the document is saved
// (atomically) to the job file. A child of files without a fileName ends the search. Failures are logged.
void UpdateJobFile(const std::string& jobFile, const std::string& oldName, const std::string& newPath);

} // namespace draventh
