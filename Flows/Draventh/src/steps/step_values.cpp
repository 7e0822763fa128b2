/*
 * Fills a caller's VARIANT with a text or a number; a text gets its type only once allocated, so
 * failure leaves it empty.
 */
#include "steps/step_values.h"

#include "com/bstr.h"

namespace draventh {

HRESULT TextValue(std::u16string_view text, VARIANT* value) {
    VariantInit(value);
    value->bstrVal = tessaly::com::allocBstr(text);
    if (!value->bstrVal)
        return E_OUTOFMEMORY;
    value->vt = VT_BSTR;
    return S_OK;
}

HRESULT NumberValue(LONG number, VARTYPE type, VARIANT* value) {
    VariantInit(value);
    value->vt = type;
    value->lVal = number;
    return S_OK;
}

} // namespace draventh
