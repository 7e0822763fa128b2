// Values written into the option table, converted to the entry's type the way VariantChangeType converts
// them (VT_I2 and VT_I4 booleans and numbers, as the setup wizard writes them, and numbers and texts), or
// refused.
#pragma once

#include <optional>

#include "com/comvariant.h"

namespace draventh {

// Nothing for VT_EMPTY, VT_NULL, objects, arrays and references, and for a value the type cannot take.
std::optional<CComVariant> ToTableType(const VARIANT& value, VARTYPE type);

} // namespace draventh
