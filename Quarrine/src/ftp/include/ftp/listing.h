// Lines of a directory listing, always in the C locale.
#pragma once

#include <ctime>
#include <string>

#include "ftp/confined_fs.h"

namespace tessaly::ftp {

// The date and time column: " Mar 07 14:05 " up to 356 days back (and for future times), else " Mar 07 2015
// ".
std::string GetFileTimeText(std::time_t modified, std::time_t now);

// One line: kind and rights, " 1 user group ", size in 14 columns, time column, name, CR LF.
std::string ListingLine(const FsEntry& entry, std::time_t now);

} // namespace tessaly::ftp
