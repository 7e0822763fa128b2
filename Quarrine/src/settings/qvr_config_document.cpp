/*
 * Chooses between the user's settings file and the built-in template, then looks up collection
 * names by XPath. The two free functions each open a document of their own through
 * CollectionNameOr and put a fixed name in place of an empty answer.
 */
#include "settings/qvr_config_document.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "framework/qvr_config.h"
#include "os/unique_fd.h"
#include "settings/qvr_config_template.h"
#include "xml/error.h"
#include "xml/xpath_literal.h"

namespace quarrine {
namespace {

std::string CollectionNameOr(std::string_view id, std::string_view fallback) {
    CQvrConfigDocument settings;
    // Opened with false, so asking for a name also creates a missing file.
    std::string name = settings.Open(false) ? settings.GetCollectionName(id) : std::string();
    return name.empty() ? std::string(fallback) : name;
}

} // namespace

bool CQvrConfigDocument::Open(bool readOnly) {
    const std::string path = QVR::QvrConfigPath();
    if (path.empty())
        return false;
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as existing and no file is made. The
    // answer is taken before the creation below, which keeps the new empty file from being loaded.
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    auto loaded = exists ? QVR::LoadQvrConfig() : std::nullopt;
    if (!exists && !readOnly)
        tessaly::os::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (loaded) {
        document_ = std::move(*loaded);
        return true;
    }
    if (!document_.loadXml(QvrConfigTemplate()))
        return false;
    document_.setSelectionLanguage(tessaly::xml::SelectionLanguage::XPath);
    return true;
}

std::string CQvrConfigDocument::GetCollectionName(std::string_view id) const {
    try {
        const tessaly::xml::Node collection = Root().selectSingleNode(
            "collections/collection[@id=" + tessaly::xml::quoteXPathLiteral(id) + "]");
        return collection ? collection.getAttribute("name").value_or("") : std::string();
    } catch (const tessaly::xml::Error&) {
        return {};
    }
}

std::string GetCopiersCollectionName() {
    return CollectionNameOr("AvailableScanners", "xbtools_Copiers");
}

std::string GetMyCopiersCollectionName() {
    return CollectionNameOr("MyScanners", "xbtools_myCopiers");
}

} // namespace quarrine
