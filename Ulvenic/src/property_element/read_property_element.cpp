/*
 * Reads the parts of a property element into the outs the caller asked for and returns its value.
 * The attributes are read first, because the type decides whether the child texts are converted or
 * resolved into objects. The default follows the same path as the value.
 */
#include "property_element/property_element.h"

#include "framework/attributes.h"
#include "property_element/child_element.h"
#include "property_element/keyword_tables.h"
#include "property_element/typed_text.h"

namespace ulvenic {
namespace {

// The object a value or default element names; a null object for empty text.
CComVariant ObjectOf(const ValueOwner& owner, IXMLDOMNode* element, std::u16string_view name) {
    // The variant is VT_DISPATCH from the start, so an empty text and an object that cannot be
    // resolved both give a null object, not an empty variant.
    CComVariant object(static_cast<IDispatch*>(nullptr));
    if (FirstChildText(element, name).Length() != 0)
        object = CComVariant(ResolveObjectValue(owner, FirstChildElement(element, name)).p);
    return object;
}

} // namespace

CComVariant ReadPropertyElement(IXMLDOMNode* element, LONG* options, QvrPropStatus* status,
                                VARIANT* defaultValue, QvrPropType* type, const ValueOwner& owner) {
    // The old content is released here, so the caller must pass an initialized VARIANT.
    if (defaultValue)
        tessaly::com::throwIfFailed(VariantClear(defaultValue));
    if (options)
        *options = PropertyOptionsWord(element);
    if (status)
        *status = static_cast<QvrPropStatus>(
            PropertyStatusKeywords.Number(QVR::GetAttributeValue(element, "status")));
    const std::string typeText = QVR::GetAttributeValue(element, "type");
    // Options and status are already filled by now, and the default has been cleared, even when
    // there is no type.
    if (typeText.empty())
        return CComVariant();
    const auto found = static_cast<QvrPropType>(PropertyTypeKeywords.Number(typeText));
    if (type)
        *type = found;
    if (found == qvrPropType_Object) {
        // Resolving creates an object, so the default is resolved only when it is asked for.
        if (defaultValue)
            ObjectOf(owner, element, u"default").Detach(defaultValue);
        return ObjectOf(owner, element, u"value");
    }
    if (defaultValue)
        ValueOfText(found, FirstChildText(element, u"default"), TextKind::Default).Detach(defaultValue);
    return ValueOfText(found, FirstChildText(element, u"value"), TextKind::Value);
}

} // namespace ulvenic
