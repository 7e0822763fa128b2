// The VARIANTs that the steps answer from their options.
#pragma once

#include <string_view>

#include "com/variant.h"

namespace draventh {

// VT_BSTR with a copy of the text; E_OUTOFMEMORY when it cannot be made.
HRESULT TextValue(std::u16string_view text, VARIANT* value);
HRESULT NumberValue(LONG number, VARTYPE type, VARIANT* value);

} // namespace draventh
