/*
 * Reads property elements of the profile XML, either as typed variants or as plain text.
 * ParsePropertyTemplate takes the attributes first and then sends the value and default children
 * through ConvertText, where the property type selects the conversion. GetPropertyValue and
 * ReadNamedProperty find a property by name with SelectProperty and return its text unconverted. A
 * failed XPath selection leaves as an exception, while a property that is not found gives null or
 * an empty text.
 */
#include "driver/property_template.h"

#include "com/combstr.h"
#include "com/comerror.h"
#include "framework/attributes.h"
#include "messaging/xml_property_helpers.h"
#include "property_element/child_element.h"
#include "property_element/keyword_tables.h"
#include "property_element/linked_value.h"
#include "property_element/object_value.h"
#include "property_element/property_text.h"
#include "property_element/typed_text.h"
#include "xml/xpath_literal.h"

namespace QVR {
namespace {

using tessaly::com::throwIfFailed;

CComPtr<IXMLDOMNode> SelectProperty(IXMLDOMNode* parent, std::string_view name) {
    CComPtr<IXMLDOMNode> property;
    throwIfFailed(parent->selectSingleNode(
        CComBSTR("property[@name=" + tessaly::xml::quoteXPathLiteral(name) + "]"), &property));
    return property;
}

// A value or default element as its type reads it.
CComVariant ConvertText(QvrPropType type, IXMLDOMNode* property, std::u16string_view child,
                        ulvenic::TextKind kind, const LinkedObjectOwner& owner) {
    const CComBSTR text = ulvenic::FirstChildText(property, child);
    switch (type) {
    case qvrPropType_String:
        // Only value text is unescaped; a default is taken as it stands.
        return CComVariant(kind == ulvenic::TextKind::Value ? ulvenic::UnescapePropertyText(text) : text);
    case qvrPropType_Decimal:
    case qvrPropType_Integer:
    case qvrPropType_Boolean:
        return ulvenic::ValueOfText(type, text, kind);
    case qvrPropType_Char:
        return ReadCharValue(kind == ulvenic::TextKind::Value ? ulvenic::UnescapePropertyText(text).view()
                                                              : text.view());
    case qvrPropType_Object: {
        // An object property without text yields a null IDispatch, not an empty variant, so the
        // caller can still see that it is an object.
        CComVariant object(static_cast<IDispatch*>(nullptr));
        if (text.Length() != 0)
            object = CComVariant(CreateLinkedObject(owner, ulvenic::FirstChildElement(property, child)).p);
        return object;
    }
    default:
        return CComVariant();
    }
}

} // namespace

LONG ParseOptionKeyword(std::string_view text) {
    return ulvenic::PropertyOptionKeywords.Number(text);
}

QvrPropStatus ParseStatusKeyword(std::string_view text) {
    return static_cast<QvrPropStatus>(ulvenic::PropertyStatusKeywords.Number(text));
}

// Each output pointer may be null and is then skipped. The return value is the property's value,
// or an empty variant when the element has no type.
CComVariant ParsePropertyTemplate(IXMLDOMNode* property, LONG* options, QvrPropStatus* status,
                                  VARIANT* defaultValue, QvrPropType* type, const LinkedObjectOwner& owner) {
    // Cleared before anything can return, so a property without a type leaves no old default
    // behind. The caller must pass an initialised variant.
    if (defaultValue)
        throwIfFailed(VariantClear(defaultValue));
    if (options)
        *options = ulvenic::PropertyOptionsWord(property);
    if (status)
        *status = ParseStatusKeyword(GetAttributeValue(property, "status"));
    const std::string typeText = GetAttributeValue(property, "type");
    // Options and status are already set at this point, but *type keeps what the caller had in it.
    if (typeText.empty())
        return CComVariant();
    const QvrPropType found = ParsePropertyType(typeText);
    if (type)
        *type = found;
    // Detach moves the converted variant into the one emptied above, without a copy.
    if (defaultValue)
        ConvertText(found, property, u"default", ulvenic::TextKind::Default, owner).Detach(defaultValue);
    return ConvertText(found, property, u"value", ulvenic::TextKind::Value, owner);
}

// Keeps the first character only: "AB" gives "A", and an empty text stays empty.
CComVariant ReadCharValue(std::u16string_view text) {
    std::size_t length = text.empty() ? 0 : 1;
    // A character beyond U+FFFF takes two UTF-16 units: D83D DE00 is kept whole with length 2,
    // while a high surrogate without its partner is kept as one unit.
    if (text.size() > 1 && text[0] >= 0xD800 && text[0] <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF)
        length = 2;
    return CComVariant(CComBSTR(text.substr(0, length)));
}

CComPtr<IDispatch> CreateLinkedObject(const LinkedObjectOwner& owner, IXMLDOMNode* valueElement) {
    return ulvenic::ResolveObjectValue({owner.parent, owner.context}, valueElement);
}

std::string GetPropertyValue(IXMLDOMNode* profile, std::string_view name) {
    CComPtr<IXMLDOMNode> properties;
    throwIfFailed(profile->selectSingleNode(CComBSTR(u"properties"), &properties));
    const CComPtr<IXMLDOMNode> property = properties ? SelectProperty(properties, name) : nullptr;
    // The value is read from the element that LinkedValueHolder returns for the property, which
    // need not be the property itself. A missing link in this chain gives an empty text.
    const CComPtr<IXMLDOMNode> holder = property ? ulvenic::LinkedValueHolder(property, profile) : nullptr;
    return holder ? ulvenic::FirstChildText(holder, u"value").utf8() : std::string();
}

std::string ReadNamedProperty(IXMLDOMNode* parent, std::string_view name, LONG* access) {
    const CComPtr<IXMLDOMNode> property = SelectProperty(parent, name);
    if (!property)
        return {};
    // Only all-upper or all-lower spellings are recognised. For others, and for a property that is
    // not found, *access is left alone, so the caller should preset it.
    if (access) {
        const std::string text = GetAttributeValue(property, "access");
        if (text == "READONLY" || text == "readonly")
            *access = 0;
        else if (text == "READWRITE" || text == "readwrite")
            *access = 1;
        else if (text == "WRITEONLY" || text == "writeonly")
            *access = 2;
    }
    return ulvenic::FirstChildText(property, u"value").utf8();
}

} // namespace QVR
