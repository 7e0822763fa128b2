/*
 * Classifies a caller's VARIANT and walks it item by item as text. ItemsFormOf decides the form
 * from the type, the array pointer and the dimension count; ForEachItem relies on it and does
 * nothing for the forms without items.
 */
#include "filters/filter_items.h"

#include "com/bstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "com/safearray.h"

namespace casperon {

using tessaly::com::throwIfFailed;

ItemsForm ItemsFormOf(const VARIANT& items) {
    switch (items.vt) {
    case VT_EMPTY:
        return ItemsForm::Missing;
    case VT_BSTR:
        return ItemsForm::Single;
    case VT_ARRAY | VT_BSTR:
    case VT_ARRAY | VT_VARIANT:
        // Tested before the dimension count, which is 0 for a null array and would turn NullArray
        // into Refused.
        if (!items.parray)
            return ItemsForm::NullArray;
        return SafeArrayGetDim(items.parray) == 1 ? ItemsForm::Array : ItemsForm::Refused;
    default:
        return ItemsForm::Refused;
    }
}

void ForEachItem(const VARIANT& items, const std::function<void(std::u16string_view)>& each) {
    const auto hand = [&](BSTR text) {
        // SysStringLen gives 0 for a null BSTR as well as for an empty one.
        if (SysStringLen(text) > 0)
            each(tessaly::com::view(text));
    };
    const ItemsForm form = ItemsFormOf(items);
    if (form == ItemsForm::Single) {
        hand(items.bstrVal);
        return;
    }
    if (form != ItemsForm::Array)
        return;
    LONG lower = 0, upper = -1;
    throwIfFailed(SafeArrayGetLBound(items.parray, 1, &lower));
    throwIfFailed(SafeArrayGetUBound(items.parray, 1, &upper));
    // Uses the array's own bounds: 1 to 3 gives three items, and an empty array has its upper
    // bound one below the lower and gives none.
    for (LONG i = lower; i <= upper; ++i) {
        if (items.vt == (VT_ARRAY | VT_BSTR)) {
            CComBSTR text;
            throwIfFailed(SafeArrayGetElement(items.parray, &i, &text));
            hand(text);
            continue;
        }
        CComVariant value, text;
        throwIfFailed(SafeArrayGetElement(items.parray, &i, &value));
        // Numbers are accepted through conversion: an integer 7 is handed on as "7".
        throwIfFailed(VariantChangeType(&text, &value, 0, VT_BSTR));
        hand(text.bstrVal);
    }
}

} // namespace casperon
