// Where things live: the data root of this installation, the known folders, private temporary folders.
#pragma once

#include <filesystem>

namespace tessaly::os {

// $TESSALY_ROOT, else $XDG_DATA_HOME/tessaly, else ~/.local/share/tessaly; created owner-only when missing.
std::filesystem::path dataRoot();

// The folder of the named kernel objects: <data root>/run, owner-only.
std::filesystem::path runFolder();

// The folder of the running executable: the installation folder of the programs and libraries.
std::filesystem::path installationFolder();

enum class KnownFolder {
    CommonAppData, // <data root>/ProgramData
    LocalAppData,  // $XDG_DATA_HOME
    Desktop,
    Documents,
    Pictures,
    Programs, // where the application entries live: $XDG_DATA_HOME/applications
};

// The path of a known folder; CommonAppData and Programs are created when missing.
std::filesystem::path knownFolder(KnownFolder folder);

// Creates `path` (and missing parents) owner-only, or checks that the existing folder is a real folder (not a
// symbolic link) owned by this user and closed to others. Throws OsError otherwise.
void ensurePrivateFolder(const std::filesystem::path& path);

// The user's private temporary folder: $TMPDIR (else /tmp) + "/tessaly-<uid>", created 0700 when missing and
// checked as ensurePrivateFolder checks. Throws OsError when it cannot be had.
std::filesystem::path privateTempRoot();

// A fresh folder below privateTempRoot(), removed with everything in it when the object goes away.
class PrivateTempFolder {
public:
    PrivateTempFolder();
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace tessaly::os
