/*
 * Reads ids out of the service's replies. Each reader parses the text into a document of its own
 * and then selects elements by local name, whatever prefix they carry. Text that does not parse
 * ends as an empty id, while a failing DOM call throws.
 */
#include "soap_driver/profile_replies.h"

#include <algorithm>

#include "com/comerror.h"
#include "com/runtime.h"

namespace mirelto {

using tessaly::com::throwIfFailed;

CComPtr<IXMLDOMDocument> ParsedDocument(const CComBSTR& text) {
    CComPtr<IXMLDOMDocument> document;
    // A parser that cannot be created throws; only bad text gives null.
    throwIfFailed(tessaly::xml::createDomDocument(CLSID_DOMDocumentVersionIndependent, IID_IXMLDOMDocument,
                                                  reinterpret_cast<void**>(&document)));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (document->loadXML(text, &loaded) != S_OK || loaded != VARIANT_TRUE)
        return nullptr;
    return document;
}

std::u16string ChildText(IXMLDOMNode* element, const char16_t* localName) {
    CComPtr<IXMLDOMNode> child;
    CComBSTR text;
    // The name is put between apostrophes in the XPath, so it must not contain one itself.
    if (element->selectSingleNode(CComBSTR(std::u16string(u"*[local-name()='") + localName + u"']"),
                                  &child) == S_OK &&
        child)
        throwIfFailed(child->get_text(&text));
    return std::u16string(text.view());
}

std::string NewProfileId(const CComBSTR& reply) {
    // An empty reply is settled without creating a parser.
    if (reply.Length() == 0)
        return {};
    const CComPtr<IXMLDOMDocument> document = ParsedDocument(reply);
    if (!document)
        return {};
    CComPtr<IXMLDOMNode> id;
    throwIfFailed(document->selectSingleNode(
        CComBSTR(u"//*[local-name()='add_profileResponse']/*[local-name()='id']"), &id));
    CComBSTR text;
    if (id)
        throwIfFailed(id->get_text(&text));
    return text.utf8();
}

std::string ListedProfileId(const CComBSTR& reply, std::u16string_view name,
                            const std::vector<std::u16string>& held) {
    const CComPtr<IXMLDOMDocument> document = ParsedDocument(reply);
    if (!document)
        return {};
    CComPtr<IXMLDOMNodeList> listed;
    throwIfFailed(document->selectNodes(
        CComBSTR(u"//*[local-name()='get_profileResponse']/*[local-name()='profile']"), &listed));
    for (CComPtr<IXMLDOMNode> item; listed->nextNode(&item) == S_OK && item; item.Release()) {
        const std::u16string id = ChildText(item, u"id");
        // The name must match exactly. With 7 held, entries of that name with ids 7 and 12 give
        // 12.
        if (!id.empty() && ChildText(item, u"displayName") == name &&
            std::find(held.begin(), held.end(), id) == held.end())
            return tessaly::com::toUtf8(id);
    }
    return {};
}

} // namespace mirelto
