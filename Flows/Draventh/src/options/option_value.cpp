/*
 * Converts a value to its table type, or refuses it before VariantChangeType sees it.
 */
#include "options/option_value.h"

namespace draventh {

std::optional<CComVariant> ToTableType(const VARIANT& value, VARTYPE type) {
    // VariantChangeType would turn VT_EMPTY into 0 or an empty text; EnsureCategory relies on the
    // refusal to pass over unwritten keys.
    switch (value.vt & VT_TYPEMASK) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_ERROR:
    case VT_VARIANT:
        return std::nullopt;
    default:
        break;
    }
    if (value.vt & (VT_ARRAY | VT_BYREF))
        return std::nullopt;
    CComVariant converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, type)))
        return std::nullopt;
    return converted;
}

} // namespace draventh
