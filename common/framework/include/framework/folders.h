// Where the product is installed and where its shared data and FTP root live.
#pragma once

#include <string>
#include <string_view>

namespace QVR {

// The version folder below the data folder's base: the product version the build carries.
inline constexpr std::string_view productVersionFolder = TESSALY_PRODUCT_VERSION;
inline constexpr std::string_view installSettingsKey = "SOFTWARE\\VarnoLabs\\Ferravel\\Common";

// InstalledLocation (the installation folder, ending with "/"), empty when not set.
std::string GetInstalledLocation();
// GetInstalledLocation() + "qvrlitedata.config", with no separator added.
std::string GetLiteDataConfigPath();
// The text of the child `name` of the root QVRLiteData of qvrlitedata.config; empty when anything is missing.
std::string ReadLiteDataValue(std::string_view name);
// AppDataFolder of qvrlitedata.config + "/3.2.10" (neither created nor changed), else the common data folder
// + "/Varno/QVR/3.2.10", created with every missing level and closed to other users. Empty on failure.
std::string GetDataFolder();
// The common data folder + "/Varno/ftproot" (not created); empty when the common folder cannot be had.
std::string GetFtpRootFolder();
// Gives the owner read and write access to a file or folder (and search access to a folder) and takes every
// access of other users away; false when the path is missing, is a symbolic link or belongs to another user.
bool GrantDataFolderAccess(const std::string& path);

} // namespace QVR
