// The folders Quarrine makes and removes: the FTP root and the folders along a path; and its own folder.
#pragma once

#include <string>

namespace quarrine {

// Makes the FTP root with every missing parent (its name as it stands: names differ by case here) and closes
// it to other users; false when it has no name or cannot be made.
bool EnsureFtpRootFolder();
// Removes the FTP root when it is empty.
void RemoveFtpRootFolder();
// Makes every folder along the path, from the first "/" after the first character, then the path itself
// (owner-only); the answer is that of the last: false also when the path was there already.
bool CreateDirectoryPath(const std::string& path);
// The folder of the running program, ending with "/".
std::string GetModuleFolder();

} // namespace quarrine
