// CComVariant: an owning VARIANT.
#pragma once

#include <new>

#include "com/combstr.h"
#include "com/comerror.h"
#include "com/dispatch.h"
#include "com/variant.h"

// Owns whatever a VARIANT holds by deriving from it and adding no data, so its address can go
// straight to the Variant functions. Constructors initialise the base before they set tag and
// payload, and the destructor clears it. Copying goes through VariantCopy, which duplicates a
// string or adds a reference; moving, Attach and Detach carry the bits across and empty the
// source, so one owner remains. Constructors and copy assignment report failure by exception, the
// named methods by HRESULT.
class CComVariant : public VARIANT {
public:
    CComVariant() noexcept { VariantInit(this); }
    ~CComVariant() { VariantClear(this); }
    CComVariant(const VARIANT& other) {
        // VariantCopy clears its destination first, so the tag must be valid before the call or
        // stray bits would be freed as a value.
        VariantInit(this);
        throwIfFailed(VariantCopy(this, &other));
    }
    CComVariant(const CComVariant& other) : CComVariant(static_cast<const VARIANT&>(other)) {}
    // The bits change hands without a copy; resetting other instead of clearing it leaves the
    // string or reference with this object alone.
    CComVariant(CComVariant&& other) noexcept : VARIANT(other) { VariantInit(&other); }
    CComVariant(const OLECHAR* text) {
        VariantInit(this);
        vt = VT_BSTR;
        bstrVal = SysAllocString(text);
        // Null text is accepted and gives a VT_BSTR with a null string; only a failed allocation
        // of real text throws.
        if (text && !bstrVal)
            throw std::bad_alloc();
    }
    CComVariant(const CComBSTR& text) {
        VariantInit(this);
        vt = VT_BSTR;
        bstrVal = text.Copy();
        if (text.m_str && !bstrVal)
            throw std::bad_alloc();
    }
    CComVariant(bool value) noexcept {
        VariantInit(this);
        vt = VT_BOOL;
        // VARIANT_TRUE is -1 (all bits set), not 1, so the bool can't be stored directly.
        boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    }
    // VT_I4, or VT_INT or VT_ERROR as type says.
    CComVariant(int value, VARTYPE type = VT_I4) noexcept {
        VariantInit(this);
        // Any other type falls back to VT_I4: passing VT_BOOL, for example, still gives a VT_I4.
        vt = type == VT_INT || type == VT_ERROR ? type : VARTYPE(VT_I4);
        lVal = value;
    }
    CComVariant(unsigned int value) noexcept {
        VariantInit(this);
        vt = VT_UI4;
        ulVal = value;
    }
    CComVariant(BYTE value) noexcept {
        VariantInit(this);
        vt = VT_UI1;
        bVal = value;
    }
    CComVariant(SHORT value) noexcept {
        VariantInit(this);
        vt = VT_I2;
        iVal = value;
    }
    CComVariant(LONGLONG value) noexcept {
        VariantInit(this);
        vt = VT_I8;
        llVal = value;
    }
    CComVariant(double value, VARTYPE type = VT_R8) noexcept {
        VariantInit(this);
        // DATE is itself a double, so both tags use the same payload; a type other than VT_DATE
        // becomes VT_R8.
        vt = type == VT_DATE ? VT_DATE : VT_R8;
        dblVal = value;
    }
    CComVariant(IDispatch* dispatch) noexcept {
        VariantInit(this);
        vt = VT_DISPATCH;
        pdispVal = dispatch;
        // Takes its own reference and leaves the caller's alone; a null pointer still gives
        // VT_DISPATCH, not VT_EMPTY.
        if (dispatch)
            dispatch->AddRef();
    }
    CComVariant(IUnknown* unk) noexcept {
        VariantInit(this);
        vt = VT_UNKNOWN;
        punkVal = unk;
        if (unk)
            unk->AddRef();
    }

    CComVariant& operator=(const CComVariant& other) {
        throwIfFailed(VariantCopy(this, &other));
        return *this;
    }
    CComVariant& operator=(const VARIANT& other) {
        throwIfFailed(VariantCopy(this, &other));
        return *this;
    }
    CComVariant& operator=(CComVariant&& other) noexcept {
        // Without this test a self-move would free the value and then copy back the dead bits.
        if (this != &other) {
            VariantClear(this);
            // The cast picks the plain structure assignment of VARIANT; without it the call would
            // come back to an operator of this class.
            static_cast<VARIANT&>(*this) = other;
            VariantInit(&other);
        }
        return *this;
    }
    // Builds a temporary through the matching constructor and moves it in, so a constructor that
    // throws leaves the old value in place.
    template <class T>
    CComVariant& operator=(const T& value) {
        return *this = CComVariant(value);
    }

    HRESULT Clear() noexcept { return VariantClear(this); }
    HRESULT Copy(const VARIANT* src) noexcept { return VariantCopy(this, src); }
    HRESULT CopyTo(VARIANT* dest) const noexcept { return VariantCopy(dest, this); }
    HRESULT CopyTo(BSTR* out) const noexcept {
        if (!out)
            return E_POINTER;
        // No conversion is tried, and out is left untouched on a mismatch.
        if (vt != VT_BSTR)
            return DISP_E_TYPEMISMATCH;
        *out = bstrVal ? SysAllocStringLen(bstrVal, SysStringLen(bstrVal)) : nullptr;
        // A null string copies as null with S_OK; null counts as out of memory only when there was
        // a string to copy.
        return bstrVal && !*out ? E_OUTOFMEMORY : S_OK;
    }
    HRESULT Attach(VARIANT* src) noexcept {
        if (!src)
            return E_INVALIDARG;
        // The old value goes first; if that fails, src still owns its value.
        const HRESULT hr = VariantClear(this);
        if (FAILED(hr))
            return hr;
        static_cast<VARIANT&>(*this) = *src;
        // Resetting the tag is enough: a later VariantClear on src then ignores the payload bits
        // left behind.
        src->vt = VT_EMPTY;
        return S_OK;
    }
    HRESULT Detach(VARIANT* dest) noexcept {
        if (!dest)
            return E_POINTER;
        // dest is cleared, not just overwritten, so it must already be an initialised VARIANT.
        const HRESULT hr = VariantClear(dest);
        if (FAILED(hr))
            return hr;
        *dest = *this;
        vt = VT_EMPTY;
        return S_OK;
    }
    // Without src the value is converted in place.
    HRESULT ChangeType(VARTYPE type, const VARIANT* src = nullptr) noexcept {
        return VariantChangeType(this, src ? src : this, 0, type);
    }

    // Equal by type and value, as VARIANT identity goes (a BSTR by its characters).
    bool operator==(const VARIANT& other) const noexcept {
        // No coercion: a VT_I4 of 5 and a VT_I2 of 5 are unequal.
        if (vt != other.vt)
            return false;
        if (vt == VT_EMPTY || vt == VT_NULL)
            return true;
        if (vt == VT_BSTR)
            return tessaly::com::view(bstrVal) == tessaly::com::view(other.bstrVal);
        // Compares raw pointers, so two different interface pointers of one object can be unequal.
        if (vt == VT_DISPATCH || vt == VT_UNKNOWN)
            return punkVal == other.punkVal;
        // Any answer but VARCMP_EQ, an error included, counts as unequal.
        return VarCmp(this, &other, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
    }

private:
    static void throwIfFailed(HRESULT hr) {
        if (hr == E_OUTOFMEMORY)
            throw std::bad_alloc();
        // The qualified name reaches the namespace function; unqualified, the call would recurse
        // into this one.
        tessaly::com::throwIfFailed(hr);
    }
};
