// The SNMP community strings kept in the element "snmpCommunityStrings" of the application document: one
// child per string, named after its type ("get", "set", "trap"), with the string as its text.
#pragma once

#include <optional>
#include <string_view>

#include "com/variant.h"
#include "document/application_document.h"

namespace casperon {

// -1 for a name that is no type.
LONG CommunityTypeFromName(std::u16string_view name);
// Nothing for a number that is no type.
std::optional<std::u16string_view> CommunityNameFromType(LONG type);

class CommunityStrings {
public:
    explicit CommunityStrings(ApplicationDocument& document) : document_(document) {}

    // S_FALSE when the same string of that type is there already; E_INVALIDARG for an empty value or a type
    // that is none of the three.
    HRESULT Add(BSTR value, const VARIANT& type);
    // Every string of the type (value VT_EMPTY) or those equal to the value; E_INVALIDARG when none matches.
    HRESULT Remove(const VARIANT& value, const VARIANT& type);
    // The texts and the type numbers in document order, lower bound 0; S_FALSE and two empty VARIANTs when
    // the document has no community strings.
    HRESULT Get(VARIANT* strings, VARIANT* types) const;

private:
    ApplicationDocument& document_;
};

} // namespace casperon
