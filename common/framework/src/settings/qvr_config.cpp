#include "framework/qvr_config.h"

#include <array>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "framework/folders.h"
#include "os/unique_fd.h"
#include "xml/document.h"
#include "xml/error.h"

namespace QVR {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 21> defaults{{
    {"Prefix", ""},
    {"Initial", ""},
    {"Suffix", "1"},
    {"UserID", ""},
    {"CloseOnNoErrors", "false"},
    {"backwardCompatible", "true"},
    {"keepOriginal", "false"},
    {"casperonData", "XbTool.dat"},
    {"RunWizard", "TRUE"},
    {"EnableMeasures", "TRUE"},
    {"SimpleSetup", "TRUE"},
    {"ProfileSaved", "FALSE"},
    {"AutoProfileRegistration", "FALSE"},
    {"AutoProfileAddDelete", "FALSE"},
    {"QuimbrelScanPath", "Varno/QVRRoot"},
    {"periodicProfileUpdate", "1800000"},
    {"QuimbrelProfile", "QUIMBREL"},
    {"TaltroveProfile", "TALTROVE"},
    {"QuimbrelProfileCreated", "FALSE"},
    {"DiscardedScannerTimeout", "5"},
    {"useipfiltering", "FALSE"},
}};

// The whole file; nothing when it cannot be opened or read (a folder, a file that vanished).
std::optional<std::string> readWhole(const std::string& path) {
    const tessaly::os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return std::nullopt;
    std::string bytes;
    char block[8192];
    while (true) {
        const ssize_t got = ::read(fd.get(), block, sizeof block);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return bytes;
        bytes.append(block, static_cast<std::size_t>(got));
    }
}

} // namespace

std::string GetQvrConfigDefault(std::string_view name) {
    for (const auto& [setting, text] : defaults)
        if (setting == name)
            return std::string(text);
    return {};
}

void ReadQvrConfigValue(std::string_view key, std::string& value) {
    value = GetQvrConfigDefault(key);
    const std::string folder = GetDataFolder();
    if (folder.empty())
        return;
    const std::string path = folder + "/" + std::string(qvrConfigName);
    if (::access(path.c_str(), F_OK) != 0)
        return;
    GrantDataFolderAccess(path);
    const auto text = readWhole(path);
    if (!text)
        return;
    try {
        tessaly::xml::Document document;
        if (!document.load(*text))
            return;
        document.setSelectionLanguage(tessaly::xml::SelectionLanguage::XPath);
        if (const tessaly::xml::Node found = document.documentElement().selectSingleNode(key))
            value = found.text();
    } catch (const tessaly::xml::Error&) {
        // an expression that does not select keeps the default
    }
}

} // namespace QVR
