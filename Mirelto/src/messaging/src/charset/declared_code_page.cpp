/*
 * Finds the code page that a copier description declares for itself. From any node inside the
 * document it goes to the owner document and its first child, reads the encoding out of the XML
 * declaration there and looks the name up in the charset table. No declaration or no encoding
 * means UTF-8, while a name the table does not know falls back to the ANSI code page of the user's
 * interface language.
 */
#include <algorithm>

#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comptr.h"
#include "messaging/charset.h"
#include "messaging/xml_property_helpers.h"
#include "os/code_page.h"
#include "os/locale_environment.h"
#include "os/locale_info.h"

namespace QVR {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool sameWithoutCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

// For version="1.0" encoding='Big5' the first round skips the version pair and the second returns
// Big5, in the spelling found.
std::optional<std::string> DeclaredEncoding(std::string_view declaration) {
    // A sequence of name = 'value' pairs; anything else ends the reading.
    std::size_t i = 0;
    for (;;) {
        while (i < declaration.size() && isSpace(declaration[i]))
            ++i;
        const std::size_t nameStart = i;
        while (i < declaration.size() && !isSpace(declaration[i]) && declaration[i] != '=')
            ++i;
        const std::string_view name = declaration.substr(nameStart, i - nameStart);
        while (i < declaration.size() && isSpace(declaration[i]))
            ++i;
        if (name.empty() || i >= declaration.size() || declaration[i] != '=')
            return std::nullopt;
        ++i;
        while (i < declaration.size() && isSpace(declaration[i]))
            ++i;
        if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\''))
            return std::nullopt;
        // The value ends at the same kind of quote that opened it, so the other kind may stand
        // inside.
        const std::size_t end = declaration.find(declaration[i], i + 1);
        if (end == std::string_view::npos)
            return std::nullopt;
        if (name == "encoding")
            return std::string(declaration.substr(i + 1, end - i - 1));
        i = end + 1;
    }
}

UINT CodePageOfDescription(IXMLDOMNode* nodeInside) {
    const CComPtr<IXMLDOMDocument> document = GetOwnerDocument(nodeInside);
    if (!document)
        throw tessaly::com::ComError(E_POINTER, "a document node has no owner document");
    CComPtr<IXMLDOMNode> first;
    tessaly::com::throwIfFailed(document->get_firstChild(&first));
    if (!first)
        throw tessaly::com::ComError(E_POINTER, "the document has no first child");
    DOMNodeType type = NODE_INVALID;
    tessaly::com::throwIfFailed(first->get_nodeType(&type));
    CComBSTR name;
    tessaly::com::throwIfFailed(first->get_nodeName(&name));
    // The declaration can only be the first node of a document, so no later child is searched.
    if (type != NODE_PROCESSING_INSTRUCTION || name.view() != u"xml")
        return CP_UTF8;
    CComBSTR text;
    tessaly::com::throwIfFailed(first->get_text(&text));
    const auto encoding = DeclaredEncoding(text.utf8());
    if (!encoding || sameWithoutCase(*encoding, "UTF-8") || sameWithoutCase(*encoding, "UTF8"))
        return CP_UTF8;
    // An empty encoding value also gets 0 here and takes the fallback below.
    if (const UINT codePage = BuildCharsetTable(*encoding))
        return codePage;
    return tessaly::os::ansiCodePageOf(tessaly::os::userDefaultUILanguage());
}

} // namespace QVR
