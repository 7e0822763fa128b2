/*
 * Keeps one root element of the settings in a static slot and answers from it. GetProgramConfig
 * fills the slot on demand: LoadRoot supplies a document, and AddDefaultItem extends it when
 * OpensDesktopProgram finds no fitting item. GetCertificatePath goes through the same slot, and
 * ReleaseProgramConfig empties it. The helpers let XML errors pass; the two public readers catch
 * them.
 */
#include "settings/program_config.h"

#include "application/folders.h"
#include "application/module_info.h"
#include "framework/locale.h"
#include "settings/desktop_program.h"
#include "xml/document.h"
#include "xml/error.h"
#include "xml/node_list.h"
#include "xml/xpath_literal.h"

namespace quarrine {
namespace {

constexpr UINT kOpenCaption = 504;
constexpr std::size_t kCaptionLimit = 99;

tessaly::xml::Node& KeptRoot() {
    static tessaly::xml::Node root;
    return root;
}

tessaly::xml::Node LoadRoot() {
    tessaly::xml::Document document(tessaly::xml::Threading::Apartment);
    if (!document.loadFile(GetProgramConfigPath())) {
        document.loadXml("<quarrine><menu/></quarrine>");
    }
    document.setSelectionLanguage(tessaly::xml::SelectionLanguage::XPath);
    return document.documentElement();
}

bool OpensDesktopProgram(const tessaly::xml::Node& root) {
    // The match is a case-sensitive substring test, so a full path ending in the program's name
    // counts as well as the bare name.
    for (const auto& exec : root.selectNodes("menu/menuitem/exec[@verb='open']"))
        if (exec.getAttribute("file").value_or("").find(kDesktopProgramName) != std::string::npos)
            return true;
    return false;
}

void AddDefaultItem(const tessaly::xml::Node& root) {
    const tessaly::xml::Document document = tessaly::xml::Document::fromNode(root.ownerDocument());
    tessaly::xml::Node menu = root.selectSingleNode("menu");
    if (!menu)
        menu = root.appendChild(document.createElement("menu"));
    const tessaly::xml::Node item = menu.appendChild(document.createElement("menuitem"));
    item.setAttribute("id", "100");
    item.setAttribute("default", "true");
    const tessaly::xml::Node caption = item.appendChild(document.createElement("text"));
    caption.setAttribute("lang", GetUILanguageAbbreviation());
    const auto text = QVR::ModuleLocale().Resources().string(kOpenCaption);
    // A missing or longer caption leaves the text element empty; the item is added all the same.
    if (text && text->size() <= kCaptionLimit)
        caption.setText(*text);
    const tessaly::xml::Node exec = item.appendChild(document.createElement("exec"));
    exec.setAttribute("verb", "open");
    exec.setAttribute("file", GetTolvanePath().value_or(GetModuleFolder() + kDesktopProgramName));
}

} // namespace

tessaly::xml::Node GetProgramConfig() {
    tessaly::xml::Node& kept = KeptRoot();
    if (kept)
        return kept;
    try {
        // Assigned before the item is checked, so an error in AddDefaultItem still leaves the
        // loaded root in the slot and later calls return it as it is. An error in LoadRoot leaves
        // the slot empty.
        kept = LoadRoot();
        if (!OpensDesktopProgram(kept))
            AddDefaultItem(kept);
    } catch (const tessaly::xml::Error&) {
        // what was kept by then is the answer
    }
    return kept;
}

void ReleaseProgramConfig() {
    KeptRoot() = tessaly::xml::Node();
}

std::optional<std::string> GetCertificatePath(std::string_view name) {
    const tessaly::xml::Node root = GetProgramConfig();
    if (!root)
        return std::nullopt;
    try {
        const tessaly::xml::Node file =
            root.selectSingleNode("certificates/*[name()=" + tessaly::xml::quoteXPathLiteral(name) + "]");
        if (!file)
            return std::nullopt;
        const auto folder = GetTolvaneFolder();
        if (!folder)
            return std::nullopt;
        // Joined without a separator: the folder's text has to end with its own.
        return *folder + file.text();
    } catch (const tessaly::xml::Error&) {
        return std::nullopt;
    }
}

} // namespace quarrine
