// Reading a property element into typed values and writing a value back into it.
#pragma once

#include <optional>

#include "XBSDKLib.h"
#include "XmlDom.h"
#include "com/comvariant.h"
#include "com/guid.h"
#include "property_element/object_value.h"

namespace ulvenic {

// The value of the element by its type, and those of the outs that are given: the options word, the status,
// the default and the type. Without a type attribute the value is empty and the type out stays as it was.
// OBJECT values and defaults are resolved for owner. Reports nothing; DOM failures throw ComError.
CComVariant ReadPropertyElement(IXMLDOMNode* element, LONG* options, QvrPropStatus* status,
                                VARIANT* defaultValue, QvrPropType* type, const ValueOwner& owner);

// Writes value into the element: option (a non-zero options word), status, persist, the type inferred from
// the value when the element has none, and the value element's text by type (for an OBJECT its objectref and
// progid too; the object's class must be expected, when given). The new state is worked out in full before
// the element changes, so a false answer leaves the element as it was.
bool WritePropertyElement(IXMLDOMNode* element, const VARIANT& value, std::optional<LONG> options,
                          std::optional<LONG> status, bool persist, const CLSID* expected);

} // namespace ulvenic
