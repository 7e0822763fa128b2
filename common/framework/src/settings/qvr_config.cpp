/*
 * Reads and changes settings in an XML file in the data folder, with a table of built-in defaults
 * behind it. Reads and writes both start with LoadQvrConfig, which parses the file afresh, so
 * nothing is cached between calls. ChangeQvrConfigNode loads, selects, edits and saves in one
 * pass, and WriteQvrConfigValue is that pass with a text change. A setting has to exist in the
 * file already to be changed.
 */
#include "framework/qvr_config.h"

#include <array>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "framework/folders.h"
#include "os/atomic_file.h"
#include "os/error.h"
#include "os/unique_fd.h"
#include "xml/error.h"

namespace QVR {
namespace {

// The size is written out and must follow the rows; names are compared with case.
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
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    const tessaly::os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return std::nullopt;
    std::string bytes;
    char block[8192];
    while (true) {
        const ssize_t got = ::read(fd.get(), block, sizeof block);
        // A folder can be opened read-only, but reading it fails, so it ends here.
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return bytes;
        // A read may return less than a full block; only a count of 0 ends the loop.
        bytes.append(block, static_cast<std::size_t>(got));
    }
}

bool SaveQvrConfig(const std::string& path, const tessaly::xml::Document& document) {
    if (path.empty())
        return false;
    try {
        tessaly::os::AtomicFile file(path);
        file.write(document.xml());
        file.commit();
        return true;
    } catch (const tessaly::os::OsError&) {
        return false;
    }
}

} // namespace

std::string QvrConfigPath() {
    const std::string folder = GetDataFolder();
    return folder.empty() ? std::string() : folder + "/" + std::string(qvrConfigName);
}

std::optional<tessaly::xml::Document> LoadQvrConfig() {
    const std::string path = QvrConfigPath();
    if (path.empty() || ::access(path.c_str(), F_OK) != 0)
        return std::nullopt;
    // Must come before the read: it gives the owner read and write permission, so a file of this
    // user with a stricter mode can still be opened. Its result is not needed, as readWhole
    // reports failure itself.
    GrantDataFolderAccess(path);
    const auto text = readWhole(path);
    if (!text)
        return std::nullopt;
    tessaly::xml::Document document;
    if (!document.load(*text))
        return std::nullopt;
    document.setSelectionLanguage(tessaly::xml::SelectionLanguage::XPath);
    return document;
}

std::string GetQvrConfigDefault(std::string_view name) {
    for (const auto& [setting, text] : defaults)
        if (setting == name)
            return std::string(text);
    // An unknown name gives the same empty text as a setting whose default is empty.
    return {};
}

// The default stays when the file, the node or a valid expression is lacking. A node that exists
// but is empty gives empty text, not the default.
void ReadQvrConfigValue(std::string_view key, std::string& value) {
    value = GetQvrConfigDefault(key);
    const auto document = LoadQvrConfig();
    if (!document)
        return;
    try {
        if (const tessaly::xml::Node found = document->documentElement().selectSingleNode(key))
            value = found.text();
    } catch (const tessaly::xml::Error&) {
        // an expression that does not select keeps the default
    }
}

// Passes the first matching node to change, which edits the loaded tree; the whole document is
// then written back. An XML error thrown inside change returns false before anything is saved.
bool ChangeQvrConfigNode(std::string_view key, const std::function<void(const tessaly::xml::Node&)>& change) {
    const auto document = LoadQvrConfig();
    if (!document)
        return false;
    try {
        const tessaly::xml::Node found = document->documentElement().selectSingleNode(key);
        if (!found)
            return false;
        change(found);
    } catch (const tessaly::xml::Error&) {
        return false;
    }
    return SaveQvrConfig(QvrConfigPath(), *document);
}

bool WriteQvrConfigValue(std::string_view key, std::string_view value) {
    return ChangeQvrConfigNode(key, [&](const tessaly::xml::Node& node) { node.setText(value); });
}

} // namespace QVR
