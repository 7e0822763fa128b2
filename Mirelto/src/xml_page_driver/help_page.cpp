// The copier's help page for the system's locale: from the page's HTTPHELP entries for a layout version
// above 0, else by the language alone.
#include <array>
#include <utility>

#include "com/comerror.h"
#include "framework/attributes.h"
#include "os/locale_environment.h"
#include "xml/xpath_literal.h"
#include "xml_page_driver/mirelto.h"

namespace mirelto {

// The codes are compared exactly and with case: "de" gives help_german.html, while "DE" or "de-AT"
// matches no entry and falls through to the English page. The result is therefore never empty.
std::string CMirelto::HelpFileForLanguage(std::string_view language) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 14> files{{
        {"en", "help_english.html"},
        {"ja", "help_japanese.html"},
        {"fr", "help_french.html"},
        {"de", "help_german.html"},
        {"es", "help_spanish.html"},
        {"it", "help_italian.html"},
        {"nl", "help_dutch.html"},
        {"sv", "help_swedish.html"},
        {"pl", "help_polish.html"},
        {"hu", "help_hungarian.html"},
        {"cs", "help_czech.html"},
        {"fi", "help_finnish.html"},
        {"da", "help_danish.html"},
        {"no", "help_norwegian.html"},
    }};
    for (const auto& [code, file] : files)
        if (code == language)
            return std::string(file);
    return "help_english.html";
}

BOOL CMirelto::GetHelpUrl() {
    try {
        const CComPtr<IXMLDOMElement> root = DescriptionRoot();
        const CComPtr<IXMLDOMNode> copier = CopierElement();
        // Both the page's root and the copier element are needed, so this runs after
        // LoadDescriptionDocument. A FALSE here makes InitFromDescription, and with it
        // OnConstruct, fail.
        if (!root || !copier)
            return FALSE;
        const tessaly::os::LocaleCodes codes = tessaly::os::systemLocaleCodes();
        std::string file;
        if (GetHalvernVersion() > 0) {
            CComPtr<IXMLDOMNode> name;
            // Country and language must match within the same LOCATION entry. A page without such
            // an entry leaves name null, which is handled below as a normal case.
            tessaly::com::throwIfFailed(root->selectSingleNode(
                CComBSTR("HTTPHELP/LOCATION[COUNTRYCODE=" + tessaly::xml::quoteXPathLiteral(codes.country) +
                         " and LANGCODE=" + tessaly::xml::quoteXPathLiteral(codes.language) + " ]/HELPNAME"),
                &name));
            CComBSTR text;
            if (name)
                tessaly::com::throwIfFailed(name->get_text(&text));
            // The English page stands in only for a missing entry; a HELPNAME that exists is taken
            // as it reads.
            file = name ? text.utf8() : "help_english.html";
        } else {
            file = HelpFileForLanguage(codes.language);
        }
        QVR::SetNodeAttribute(copier, "helppage", file);
        return TRUE;
    } catch (const std::exception&) {
        // A failed XML call ends here as FALSE, so the caller sees a result and not an exception.
        return FALSE;
    }
}

} // namespace mirelto
