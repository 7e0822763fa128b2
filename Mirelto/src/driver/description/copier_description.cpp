/*
 * Stores a validated record in a copier's XML: its identity as property elements, its raw text
 * under configxml. The two functions share no state, so neither depends on the other having run.
 */
#include "driver/copier_description.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "com/comerror.h"
#include "com/comvariant.h"
#include "framework/attributes.h"
#include "messaging/xml_property_helpers.h"
#include "property_element/property_text.h"

namespace QVR {

using tessaly::com::throwIfFailed;

void WriteDescriptionProperties(IXMLDOMNode* properties, const ValidationRecord& record) {
    SetNodeAttribute(properties, "name", CComBSTR(tessaly::com::view(record.name)).utf8());
    const std::pair<const char*, BSTR> texts[] = {
        {"model", record.model}, {"location", record.location}, {"serialno", record.serialNumber}};
    for (const auto& [name, text] : texts)
        ParsePropertyElement(properties,
                             CComVariant(ulvenic::EscapePropertyText(CComBSTR(tessaly::com::view(text)))),
                             name, 0, 0, 0, true);
}

void WriteDescriptionRecord(IXMLDOMNode* copier, const ValidationRecord& record) {
    const CComPtr<IXMLDOMDocument> document = GetOwnerDocument(copier);
    // New nodes must come from the copier's own document, so nothing is changed without one.
    if (!document)
        throw tessaly::com::ComError(E_POINTER, "no owner document");
    CComPtr<IXMLDOMNode> stored;
    throwIfFailed(copier->selectSingleNode(CComBSTR(u"configxml"), &stored));
    if (!stored) {
        CComPtr<IXMLDOMNode> created;
        throwIfFailed(document->createNode(CComVariant(static_cast<int>(NODE_ELEMENT)),
                                           CComBSTR(u"configxml"), CComBSTR(u""), &created));
        SetNodeAttribute(created, "persist", "true");
        // appendChild returns the inserted node in stored, so both paths continue with the element
        // in the tree.
        throwIfFailed(copier->appendChild(created, &stored));
    }
    // Removing the first child promotes its next sibling, so the loop drains the element and old
    // text cannot pile up beside the new section.
    for (CComPtr<IXMLDOMNode> child; SUCCEEDED(stored->get_firstChild(&child)) && child; child.Release()) {
        CComPtr<IXMLDOMNode> removed;
        throwIfFailed(stored->removeChild(child, &removed));
    }
    const char* bytes = reinterpret_cast<const char*>(record.text);
    // Text ends at the first NUL or at textLength, whichever comes first: "abc" plus NUL in a
    // length of 10 gives 3 characters. Null text gives an empty section.
    const std::string_view text =
        bytes ? std::string_view(bytes, strnlen(bytes, record.textLength)) : std::string_view();
    CComPtr<IXMLDOMCDATASection> section;
    throwIfFailed(document->createCDATASection(CComBSTR(text), &section));
    CComPtr<IXMLDOMNode> appended;
    throwIfFailed(stored->appendChild(section, &appended));
}

} // namespace QVR
