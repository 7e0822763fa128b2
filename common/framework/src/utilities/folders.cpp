/*
 * Finds the folders used for installation, data and FTP, and restricts the data folder to its
 * owner. GetDataFolder prefers the base named in the lite data file, which lies at the install
 * location from the registry; otherwise it creates its own path under the common application data
 * folder. An empty string means that no folder was found.
 */
#include "framework/folders.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/registry_string.h"
#include "os/error.h"
#include "os/folders.h"
#include "xml/document.h"
#include "xml/error.h"
#include "xml/xpath_literal.h"

namespace QVR {
namespace fs = std::filesystem;

std::string GetInstalledLocation() {
    return ReadRegistryString(HKEY_LOCAL_MACHINE, installSettingsKey, "InstalledLocation").value_or("");
}

std::string GetLiteDataConfigPath() {
    // The file name is appended directly, so the stored location has to end with a separator.
    return GetInstalledLocation() + "qvrlitedata.config";
}

std::string ReadLiteDataValue(std::string_view name) {
    try {
        tessaly::xml::Document document;
        if (!document.loadFile(GetLiteDataConfigPath()))
            return {};
        document.setSelectionLanguage(tessaly::xml::SelectionLanguage::XPath);
        // Quoting the name keeps it a plain string inside the expression, whatever characters it
        // holds.
        const tessaly::xml::Node value = document.node().selectSingleNode(
            "QVRLiteData/*[name()=" + tessaly::xml::quoteXPathLiteral(name) + "]");
        return value ? value.text() : std::string();
    } catch (const tessaly::xml::Error&) {
        return {};
    }
}

std::string GetDataFolder() {
    // A configured base is returned without being created or checked here.
    if (const std::string base = ReadLiteDataValue("AppDataFolder"); !base.empty())
        return base + "/" + std::string(productVersionFolder);
    try {
        const fs::path common = tessaly::os::knownFolder(tessaly::os::KnownFolder::CommonAppData);
        if (common.empty())
            return {};
        fs::path path = common;
        bool created = false;
        // mkdir makes no parents, so each level gets its own call; EEXIST is fine because later
        // runs meet the same folders.
        for (const char* level : {"Varno", "QVR", productVersionFolder.data()}) {
            path /= level;
            if (::mkdir(path.c_str(), 0700) == 0)
                created = true;
            else if (errno != EEXIST)
                return {};
        }
        // EEXIST is also reported for a file or a link. symlink_status does not follow links, so
        // even a link to a folder is refused.
        if (!fs::is_directory(fs::symlink_status(path)))
            return {};
        if (created)
            GrantDataFolderAccess(path.string());
        return path.string();
    } catch (const tessaly::os::OsError&) {
        return {};
    }
}

std::string GetFtpRootFolder() {
    try {
        const fs::path common = tessaly::os::knownFolder(tessaly::os::KnownFolder::CommonAppData);
        return common.empty() ? std::string() : (common / "Varno" / "ftproot").string();
    } catch (const tessaly::os::OsError&) {
        return {};
    }
}

bool GrantDataFolderAccess(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid())
        return false;
    mode_t mode = 0;
    if (S_ISDIR(st.st_mode))
        mode = 0700;
    else if (S_ISREG(st.st_mode))
        mode = 0600 | (st.st_mode & S_IXUSR);
    else
        return false;
    return ::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace QVR
