/*
 * Stores a value in a property element in two phases. First the attribute words, the type and the
 * value's text are worked out and a missing value child is created detached; then the attributes,
 * the child and its text are written. Conversions that can refuse the value belong to the first
 * phase, so a refusal returns before the first write. Objects take a path of their own, which also
 * yields their reference and class name.
 */
#include <string>

#include "XBSDKLib.h"
#include "com/persist.h"
#include "com/runtime.h"
#include "com/taskmem.h"
#include "framework/attributes.h"
#include "property_element/child_element.h"
#include "property_element/keyword_tables.h"
#include "property_element/property_element.h"
#include "property_element/typed_text.h"

namespace ulvenic {
namespace {

using tessaly::com::throwIfFailed;

// The texts an OBJECT value is stored as; a null object has the empty text and keeps its reference.
struct ObjectText {
    // The two optional texts are written only when they are set, so for other types and for a null
    // object those attributes of the value element stay untouched.
    CComBSTR text;
    std::optional<CComBSTR> objectref;
    std::optional<CComBSTR> progid;
};

// Used only when the element has no type yet. Types not listed, such as VT_R8 and VT_DATE, become
// STRING and are stored as converted text.
QvrPropType InferredType(VARTYPE vt) {
    switch (vt) {
    case VT_I2:
    case VT_I4:
    case VT_I1:
    case VT_UI2:
    case VT_UI4:
        return qvrPropType_Integer;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return qvrPropType_Object;
    case VT_BOOL:
        return qvrPropType_Boolean;
    default:
        return qvrPropType_String;
    }
}

std::optional<CLSID> ClassOf(IDispatch* object, const CLSID* expected) {
    CComPtr<IPersist> persist;
    // An object without IPersist cannot name its class, so the expected class is taken for it;
    // with none expected there is no answer. An object that does name its class must match the
    // expected one.
    if (FAILED(object->QueryInterface(&persist)))
        return expected ? std::optional<CLSID>(*expected) : std::nullopt;
    CLSID clsid{};
    if (FAILED(persist->GetClassID(&clsid)) || (expected && clsid != *expected))
        return std::nullopt;
    return clsid;
}

std::optional<ObjectText> ObjectTextOf(const VARIANT& value, const CLSID* expected) {
    CComVariant object;
    // The conversion also asks a VT_UNKNOWN value for its IDispatch, so the code below has one
    // interface to deal with.
    if (FAILED(VariantChangeType(&object, &value, 0, VT_DISPATCH)))
        return std::nullopt;
    if (!object.pdispVal)
        return ObjectText{CComBSTR(u""), std::nullopt, std::nullopt};
    CComPtr<_IVarnoXBPropertyObjectMarker> marker;
    CComBSTR objectref;
    // Only objects with the marker interface can be stored, because the path template comes from
    // it.
    if (FAILED(object.pdispVal->QueryInterface(&marker)) || FAILED(marker->GetObjectRef(&objectref)))
        return std::nullopt;
    const auto text = ObjectIdText(object.pdispVal);
    const auto clsid = ClassOf(object.pdispVal, expected);
    LPOLESTR progid = nullptr;
    // ProgIDFromCLSID runs last, so the earlier refusals have no progid buffer to free.
    if (!text || !clsid || FAILED(ProgIDFromCLSID(*clsid, &progid)))
        return std::nullopt;
    // The progid must be copied before its buffer is freed on the next line.
    const CComBSTR progidText(progid);
    CoTaskMemFree(progid);
    return ObjectText{*text, CComBSTR(objectref.view()), progidText};
}

void SetAttribute(IXMLDOMNode* node, std::string_view name, const CComBSTR& value) {
    QVR::SetNodeAttribute(node, name, value.utf8());
}

} // namespace

bool WritePropertyElement(IXMLDOMNode* element, const VARIANT& value, std::optional<LONG> options,
                          std::optional<LONG> status, bool persist, const CLSID* expected) {
    try {
        std::optional<std::string_view> optionText;
        // Zero counts as no options given, so the option attribute keeps its text.
        if (options && *options != 0)
            optionText = PropertyOptionKeywords.Text(*options);
        std::optional<std::string_view> statusText;
        if (status)
            statusText = PropertyStatusKeywords.Text(*status);
        const std::string typeAttribute = QVR::GetAttributeValue(element, "type");
        std::optional<std::string_view> typeText;
        auto type = static_cast<QvrPropType>(PropertyTypeKeywords.Number(typeAttribute));
        // An existing type attribute is kept and decides the conversion, whatever the VARIANT
        // holds: an INTEGER element given the string "12" stores 12. Only a missing type is
        // inferred and written.
        if (typeAttribute.empty()) {
            type = InferredType(value.vt);
            typeText = PropertyTypeKeywords.Text(type);
        }
        ObjectText stored;
        if (type == qvrPropType_Object) {
            auto object = ObjectTextOf(value, expected);
            if (!object)
                return false;
            stored = std::move(*object);
        } else {
            auto text = TextOfValue(type, value);
            if (!text)
                return false;
            stored.text = std::move(*text);
        }
        CComPtr<IXMLDOMElement> valueElement = FirstChildElement(element, u"value");
        CComPtr<IXMLDOMElement> created;
        if (!valueElement) {
            CComPtr<IXMLDOMDocument> document;
            throwIfFailed(element->get_ownerDocument(&document));
            if (!document)
                return false;
            // The new element belongs to the document but not yet to its tree, so the property
            // element is still unchanged.
            throwIfFailed(document->createElement(CComBSTR(u"value"), &created));
        }

        // The element changes only from here on.
        if (optionText)
            QVR::SetNodeAttribute(element, "option", *optionText);
        if (statusText)
            QVR::SetNodeAttribute(element, "status", *statusText);
        QVR::SetNodeAttribute(element, "persist", persist ? "true" : "false");
        if (typeText)
            QVR::SetNodeAttribute(element, "type", *typeText);
        if (created) {
            CComPtr<IXMLDOMNode> appended;
            // The child joins the tree before its text is set. From here on valueElement is the
            // child to fill, whether found or new.
            throwIfFailed(element->appendChild(created, &appended));
            valueElement = created;
        }
        // Setting the text replaces whatever content the value element had, while its attributes
        // remain.
        throwIfFailed(valueElement->put_text(stored.text));
        if (stored.objectref)
            SetAttribute(valueElement, "objectref", *stored.objectref);
        if (stored.progid)
            SetAttribute(valueElement, "progid", *stored.progid);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace ulvenic
