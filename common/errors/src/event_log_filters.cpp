/*
 * Decides whether an event-log entry is held back, from the filter elements in casperon.config.
 * The file is read once and kept as text; a check parses that text into a document of its own and
 * queries it for the code and the source name. Settings that give no document hold nothing back.
 */
#include <mutex>
#include <optional>
#include <string>

#include "error_chain.h"
#include "errors/event_log.h"
#include "framework/casperon_config.h"
#include "os/error.h"
#include "os/folders.h"
#include "xml/document.h"
#include "xml/error.h"
#include "xml/xpath_literal.h"

namespace QVR {
namespace {

// The XML text of casperon.config beside the program, read once per module; empty when it does not load.
const std::string& settingsText() {
    static std::once_flag read;
    static std::string text;
    std::call_once(read, [] {
        // OsError is caught inside the lambda so that call_once counts the read as done; an
        // escaping exception would make the next call read again.
        try {
            tessaly::xml::Document document;
            if (document.loadFile(tessaly::os::installationFolder() / casperonConfigName))
                text = document.xml();
        } catch (const tessaly::os::OsError&) {
            // no program folder, no filters
        }
    });
    return text;
}

std::string upperHex(HRESULT hr) {
    std::string text = detail::hexCode(hr, detail::EntryForm::Report);
    for (std::size_t i = 2; i < text.size(); ++i)
        if (text[i] >= 'a' && text[i] <= 'f')
            text[i] = static_cast<char>(text[i] - 'a' + 'A');
    return text;
}

} // namespace

bool IsEventLogSuppressed(HRESULT hr, std::string_view source) {
    const std::string& text = settingsText();
    if (text.empty())
        return false;
    try {
        tessaly::xml::Document document;
        if (!document.loadXml(text) || !document.documentElement())
            return false;
        document.setSelectionLanguage(tessaly::xml::SelectionLanguage::XPath);
        const tessaly::xml::Node root = document.node();
        // enable='false' switches the filters off, not the log: the entry is written.
        if (root.selectSingleNode("//eventLog[@enable='false']"))
            return false;
        const std::string code =
            tessaly::xml::quoteXPathLiteral(detail::hexCode(hr, detail::EntryForm::Report));
        const std::string codeUpper = tessaly::xml::quoteXPathLiteral(upperHex(hr));
        const std::string name = tessaly::xml::quoteXPathLiteral(source);
        // An enable list holds back what it does not name. Each such element is tested alone, so
        // with two of them the entry must be named in both, and an empty one holds back everything
        // that reaches this query.
        if (root.selectSingleNode("//eventLog/filters[@opcode='enable'][not(node()[.=" + code +
                                  "]) and not(node()[.=" + name + "])]"))
            return true;
        // The disable lists also apply to entries the enable lists let through. Comparison is
        // case-sensitive, so 0x8215040b listed as 0x8215040B matches through codeUpper.
        return static_cast<bool>(root.selectSingleNode("//eventLog/filters[@opcode='disable']/node()[.=" +
                                                       code + " or .=" + codeUpper + " or .=" + name + "]"));
    } catch (const tessaly::xml::Error&) {
        return false;
    }
}

} // namespace QVR
