#include "property/property.h"
#include "property_element/object_value.h"

namespace ulvenic {
namespace {

constexpr LCID comparisonLocale = 0x400;

// The id text of an object; empty for a null object, a value that is no object or an id that is no text.
std::u16string ObjectText(const VARIANT& value) {
    if (value.vt != VT_DISPATCH || !value.pdispVal)
        return {};
    const auto text = ObjectIdText(value.pdispVal);
    return text ? std::u16string(text->view()) : std::u16string();
}

} // namespace

bool PropertyValuesEqual(const VARIANT& a, const VARIANT& b) {
    if (a.vt == VT_NULL && b.vt == VT_NULL)
        return true;
    if (VarCmp(&a, &b, comparisonLocale, 0) == VARCMP_EQ)
        return true;
    if (a.vt == VT_DISPATCH || b.vt == VT_DISPATCH)
        return ObjectText(a) == ObjectText(b);
    return false;
}

} // namespace ulvenic
