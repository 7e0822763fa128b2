// The ".bak" copy beside a data file.
#pragma once

#include <filesystem>

namespace casperon {

// Makes backup a second name of file as it is now: a link under a temporary name beside backup, renamed
// over it, so that a crash leaves the older backup or the new one and no byte is copied. The data file is
// only ever replaced by a rename, never written in place, so the backup keeps what it names. Where the file
// system has no links, the file is copied and the copy saved whole. Failures throw OsError.
void RefreshBackup(const std::filesystem::path& file, const std::filesystem::path& backup);

} // namespace casperon
