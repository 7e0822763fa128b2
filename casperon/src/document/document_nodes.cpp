/*
 * Wraps the DOM calls that create and append elements, turning failing codes into ComError.
 * AppendElement and AppendTextElement build on CreateElement and attach at once; AppendProperty
 * fills a detached element and attaches it last. SetObjectReference then works on a property that
 * AppendProperty has completed, with both its value and its default.
 */
#include "document/document_nodes.h"

#include <array>
#include <utility>

#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "framework/attributes.h"

namespace casperon {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

CComPtr<IXMLDOMDocument> OwnerDocument(IXMLDOMNode* node) {
    CComPtr<IXMLDOMDocument> document;
    throwIfFailed(node->get_ownerDocument(&document));
    // A document node has no owner, and the DOM answers that with a null pointer and no failing
    // code.
    if (!document)
        throw ComError(E_FAIL);
    return document;
}

// The new element belongs to the document but has no parent yet; it becomes visible to selections
// only once a caller appends it.
CComPtr<IXMLDOMNode> CreateElement(IXMLDOMDocument* document, std::string_view name) {
    CComPtr<IXMLDOMNode> node;
    throwIfFailed(document->createNode(CComVariant(static_cast<int>(NODE_ELEMENT)), CComBSTR(name),
                                       CComBSTR(u""), &node));
    return node;
}

CComPtr<IXMLDOMNode> AppendElement(IXMLDOMDocument* document, IXMLDOMNode* parent, std::string_view name) {
    CComPtr<IXMLDOMNode> appended;
    throwIfFailed(parent->appendChild(CreateElement(document, name), &appended));
    return appended;
}

CComPtr<IXMLDOMNode> AppendTextElement(IXMLDOMDocument* document, IXMLDOMNode* parent, std::string_view name,
                                       std::string_view text) {
    auto element = AppendElement(document, parent, name);
    throwIfFailed(element->put_text(CComBSTR(text)));
    return element;
}

CComPtr<IXMLDOMNode> AppendProperty(IXMLDOMDocument* document, IXMLDOMNode* properties,
                                    const PropertyElement& fields) {
    const auto property = CreateElement(document, "property");
    // The attributes are set in the order of this array, so moving a row changes the order in the
    // XML.
    const std::array<std::pair<std::string_view, std::string_view>, 9> attributes{{
        {"name", fields.name},
        {"type", fields.type},
        {"option", "REQUIRED"},
        {"status", "OK"},
        {"access", fields.access},
        {"notifyonload", fields.notifyOnLoad},
        {"notifybeforechange", fields.notifyBeforeChange},
        {"notifyafterchange", fields.notifyAfterChange},
        {"persist", fields.persist},
    }};
    for (const auto& [attribute, value] : attributes)
        QVR::SetNodeAttribute(property, attribute, value);
    // The value element is written even when its text is empty, unlike the default element.
    AppendTextElement(document, property, "value", fields.value);
    if (!fields.defaultValue.empty())
        AppendTextElement(document, property, "default", fields.defaultValue);
    CComPtr<IXMLDOMNode> appended;
    // Appended last, so a failure in any step above leaves properties unchanged.
    throwIfFailed(properties->appendChild(property, &appended));
    return appended;
}

void SetObjectReference(IXMLDOMNode* property, std::string_view progId, std::string_view objectRef) {
    for (const auto* child : {u"value", u"default"}) {
        CComPtr<IXMLDOMNode> element;
        throwIfFailed(property->selectSingleNode(CComBSTR(child), &element));
        // A property made with an empty defaultValue has no default element and ends here with
        // E_FAIL.
        if (!element)
            throw ComError(E_FAIL);
        QVR::SetNodeAttribute(element, "progid", progId);
        QVR::SetNodeAttribute(element, "objectref", objectRef);
        QVR::SetNodeAttribute(element, "fileref", "");
    }
}

} // namespace casperon
