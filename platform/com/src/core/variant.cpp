/*
 * Clears and copies VARIANTs so that each one owns its own string, array or interface reference.
 * The type tag decides everything: a value carrying VT_BYREF is borrowed, so clearing never frees
 * its target and a plain copy duplicates only the pointer. VariantCopy builds the whole duplicate
 * first and clears the destination last. VariantCopyInd reduces a by-reference source to a plain
 * local value and has VariantCopy duplicate that.
 */
#include "com/variant.h"

#include "com/dispatch.h"
#include "com/safearray.h"

void VariantInit(VARIANTARG* v) {
    if (!v)
        return;
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    v->llVal = 0;
}

HRESULT VariantClear(VARIANTARG* v) {
    if (!v)
        return E_INVALIDARG;
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            if (v->parray) {
                // When the array can't be destroyed, the early return leaves tag and pointer as
                // they were, so the variant still owns the array and can be cleared again later.
                const HRESULT hr = SafeArrayDestroy(v->parray);
                if (FAILED(hr))
                    return hr;
            }
        } else {
            switch (v->vt) {
            case VT_BSTR:
                SysFreeString(v->bstrVal);
                break;
            case VT_DISPATCH:
            case VT_UNKNOWN:
                // IDispatch derives from IUnknown and both pointers share one union slot, so
                // punkVal serves either tag.
                if (v->punkVal)
                    v->punkVal->Release();
                break;
            default:
                break;
            }
        }
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
    if (!dest || !src)
        return E_INVALIDARG;
    if (dest == src)
        return S_OK;
    VARIANT copy;
    VariantInit(&copy);
    if (src->vt == VT_DECIMAL) {
        // A DECIMAL overlays the whole variant, tag included, so vt has to be written after decVal
        // or the assignment would overwrite it.
        copy.decVal = src->decVal;
        copy.vt = VT_DECIMAL;
    } else if (!(src->vt & VT_BYREF) && (src->vt & VT_ARRAY)) {
        copy.vt = src->vt;
        copy.parray = nullptr;
        if (src->parray) {
            const HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
            if (FAILED(hr))
                return hr;
        }
    } else {
        // This bitwise copy still shares the source's string or interface pointer; the switch
        // below gives the copy its own. Numbers and by-reference values need nothing more.
        copy = *src;
        if (!(src->vt & VT_BYREF)) {
            switch (src->vt) {
            case VT_BSTR:
                if (src->bstrVal) {
                    // Passing the length keeps embedded null characters: a three-character string
                    // with a null in the middle stays three characters long.
                    copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
                    if (!copy.bstrVal)
                        return E_OUTOFMEMORY;
                }
                break;
            case VT_DISPATCH:
            case VT_UNKNOWN:
                if (copy.punkVal)
                    copy.punkVal->AddRef();
                break;
            default:
                break;
            }
        }
    }
    // The destination is cleared only once the duplicate is complete, so a failure above leaves it
    // untouched, and src may even lie inside something dest owns.
    const HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src) {
    if (!dest || !src)
        return E_INVALIDARG;
    if (!(src->vt & VT_BYREF))
        return VariantCopy(dest, src);
    if (!src->byref)
        return E_INVALIDARG;
    const VARTYPE vt = static_cast<VARTYPE>(src->vt & ~VT_BYREF);
    VARIANT direct;
    VariantInit(&direct);
    if (vt & VT_ARRAY) {
        direct.parray = *src->pparray;
    } else {
        switch (vt) {
        case VT_VARIANT:
            // Only one level of indirection is followed; a reference to a variant that is itself a
            // reference is refused.
            if (src->pvarVal->vt & VT_BYREF)
                return E_INVALIDARG;
            return VariantCopy(dest, src->pvarVal);
        case VT_DECIMAL:
            direct.decVal = *src->pdecVal;
            break;
        case VT_I1:
        case VT_UI1:
            direct.bVal = *src->pbVal;
            break;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            direct.iVal = *src->piVal;
            break;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR:
        case VT_R4:
            direct.lVal = *src->plVal;
            break;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_DATE:
        case VT_CY:
            direct.llVal = *src->pllVal;
            break;
        case VT_BSTR:
            direct.bstrVal = *src->pbstrVal;
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            direct.punkVal = *src->ppunkVal;
            break;
        default:
            return DISP_E_BADVARTYPE;
        }
    }
    // Set last because the DECIMAL case overwrites the tag: VT_BYREF | VT_DECIMAL, 0x400E, ends up
    // here as 0x000E.
    direct.vt = vt;
    // direct borrows the referenced value; VariantCopy duplicates it.
    return VariantCopy(dest, &direct);
}
