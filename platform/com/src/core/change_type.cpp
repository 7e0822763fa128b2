/*
 * Converts a VARIANT from one type to another, and offers a few direct conversions between text,
 * booleans and decimals. VariantChangeTypeEx resolves a by-reference source into a copy, has
 * convert build the result apart, and replaces the destination after that has succeeded, so both
 * may be the same variable. convert settles equal types, arrays, nulls, objects and text in that
 * order, and passes what is left to convertNumber, which goes through one common Number instead of
 * a routine per pair of types. An object is converted by reading its default property and sending
 * that value through convert again.
 */
#include <cmath>
#include <limits>

#include "com/date.h"
#include "com/dispatch.h"
#include "com/variant.h"
#include "number.h"

using namespace tessaly::com;
using namespace tessaly::com::detail;

namespace {

// Folds the letters A to Z of text alone, so word has to be given in lower case.
bool equalsIgnoringCase(std::u16string_view text, std::string_view word) {
    if (text.size() != word.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char16_t>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>(word[i]))
            return false;
    }
    return true;
}

std::u16string_view trimmed(std::u16string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// "true" and "false" in any letter case, or a number (zero being false).
HRESULT boolFromText(std::u16string_view text, VARIANT_BOOL& out) {
    // The words are tried before the number. Text that is neither leaves out as it was.
    text = trimmed(text);
    if (equalsIgnoringCase(text, "true")) {
        out = VARIANT_TRUE;
        return S_OK;
    }
    if (equalsIgnoringCase(text, "false")) {
        out = VARIANT_FALSE;
        return S_OK;
    }
    const auto number = parseNumber(text);
    if (!number)
        return DISP_E_TYPEMISMATCH;
    out = number->toDouble() != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Without either flag the text is the numeric value of the boolean, -1 for true. Both flags give
// the same English words.
std::u16string boolText(VARIANT_BOOL value, ULONG flags) {
    if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
        return value ? u"True" : u"False";
    return value ? u"-1" : u"0";
}

DECIMAL decimalOfCurrency(CY cy) {
    const bool negative = cy.int64 < 0;
    // Currency counts ten-thousandths, so 12500 becomes mantissa 12500 with scale 4, which is
    // 1.25. Widening comes before the negation because the lowest 64-bit value has no positive
    // counterpart in 64 bits.
    const UInt128 m = negative ? UInt128(-(Int128(cy.int64))) : UInt128(cy.int64);
    return makeDecimal(m, 4, negative);
}

// The numeric value of a source that has one.
HRESULT numberOf(const VARIANT& v, Number& n) {
    switch (v.vt) {
    case VT_EMPTY:
        n = Number::of(0);
        return S_OK;
    case VT_I1:
        // Plain char may be unsigned on some platforms, and VT_I1 is signed.
        n = Number::of(static_cast<signed char>(v.cVal));
        return S_OK;
    case VT_UI1:
        n = Number::of(v.bVal);
        return S_OK;
    case VT_I2:
        n = Number::of(v.iVal);
        return S_OK;
    case VT_UI2:
        n = Number::of(v.uiVal);
        return S_OK;
    case VT_I4:
        n = Number::of(v.lVal);
        return S_OK;
    case VT_UI4:
        n = Number::of(v.ulVal);
        return S_OK;
    case VT_INT:
        n = Number::of(v.intVal);
        return S_OK;
    case VT_UINT:
        n = Number::of(v.uintVal);
        return S_OK;
    case VT_I8:
        n = Number::of(v.llVal);
        return S_OK;
    case VT_UI8:
        n = Number::of(v.ullVal);
        return S_OK;
    case VT_BOOL:
        // Any nonzero boolean counts as -1, so true becomes -1 as a VT_I4.
        n = Number::of(v.boolVal ? -1 : 0);
        return S_OK;
    case VT_R4:
        n = Number::ofReal(v.fltVal);
        return S_OK;
    case VT_R8:
    // A date is a double in the same place of the union, so dblVal reads both.
    case VT_DATE:
        n = Number::ofReal(v.dblVal);
        return S_OK;
    case VT_DECIMAL:
        n = Number::ofDecimal(v.decVal);
        return S_OK;
    case VT_CY:
        n = Number::ofDecimal(decimalOfCurrency(v.cyVal));
        return S_OK;
    case VT_BSTR:
        if (auto parsed = parseNumber(view(v.bstrVal))) {
            n = *parsed;
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

template <class T>
HRESULT integerOf(const Number& n, T& out) {
    // The range is checked in 128 bits before narrowing: for a signed char 127 passes and 128 is
    // an overflow. A number with no integer value is reported as an overflow too.
    const auto i = n.toInteger();
    if (!i || *i < Int128(std::numeric_limits<T>::min()) || *i > Int128(std::numeric_limits<T>::max()))
        return DISP_E_OVERFLOW;
    out = static_cast<T>(*i);
    return S_OK;
}

// Scales the number to ten-thousandths, so 1.5 is stored as 15000, and sets out on success alone.
HRESULT currencyOf(const Number& n, CY& out) {
    std::optional<Int128> scaled;
    switch (n.kind) {
    case Number::Kind::Integer:
        // Keeping the integer within 64 bits first means the product with 10000 cannot overflow
        // 128 bits; whether it fits a currency is checked at the end.
        if (n.integer > Int128(std::numeric_limits<LONGLONG>::max()) ||
            n.integer < Int128(std::numeric_limits<LONGLONG>::min()))
            return DISP_E_OVERFLOW;
        scaled = n.integer * 10000;
        break;
    case Number::Kind::Real:
        // A coarse bound, slightly above the largest currency, that keeps the scaled value near
        // the 64-bit range; the exact check follows below. A NaN needs isfinite, as it would pass
        // the comparison.
        if (!std::isfinite(n.real) || std::fabs(n.real) > 9.3e14)
            return DISP_E_OVERFLOW;
        scaled = roundHalfEven(n.real * 10000.0);
        break;
    case Number::Kind::Decimal: {
        // mantissa * 10^4 stays below 2^110; divide by 10^scale rounding half to even.
        const UInt128 m = mantissa(n.decimal) * 10000;
        UInt128 divisor = 1;
        for (int i = 0; i < n.decimal.scale; ++i)
            divisor *= 10;
        // 1.00005 has mantissa 100005 and scale 5: 1000050000 / 100000 is 10000 with remainder
        // 50000, exactly half, and the even 10000 stays. 1.00015 gives the odd 10001 and goes up
        // to 10002.
        UInt128 q = m / divisor;
        const UInt128 r = m % divisor;
        if (r * 2 > divisor || (r * 2 == divisor && (q & 1)))
            ++q;
        // Lets a magnitude of 2^63 through, which is valid when negative; the last check refuses
        // it when positive.
        if (q > UInt128(std::numeric_limits<LONGLONG>::max()) + 1)
            return DISP_E_OVERFLOW;
        scaled = (n.decimal.sign & DECIMAL_NEG) ? -Int128(q) : Int128(q);
        break;
    }
    }
    if (!scaled || *scaled > Int128(std::numeric_limits<LONGLONG>::max()) ||
        *scaled < Int128(std::numeric_limits<LONGLONG>::min()))
        return DISP_E_OVERFLOW;
    out.int64 = static_cast<LONGLONG>(*scaled);
    return S_OK;
}

// Handles the types whose text is not that of their number; the others go through Number.
HRESULT textOf(const VARIANT& v, ULONG flags, std::u16string& out) {
    switch (v.vt) {
    case VT_EMPTY:
        out.clear();
        return S_OK;
    case VT_BOOL:
        out = boolText(v.boolVal, flags);
        return S_OK;
    case VT_DATE: {
        const std::string text = formatDate(v.date);
        // An empty text from formatDate is taken as a date that cannot be shown.
        if (text.empty())
            return DISP_E_OVERFLOW;
        out = toUtf16(text);
        return S_OK;
    }
    case VT_R4:
        // Seven significant digits suit a float: 0.1f prints as 0.1, without the extra digits that
        // widening to double would bring out.
        out = toUtf16(format("%.7G", static_cast<double>(v.fltVal)));
        return S_OK;
    default: {
        Number n;
        const HRESULT hr = numberOf(v, n);
        if (FAILED(hr))
            return hr;
        out = toUtf16(n.toString());
        return S_OK;
    }
    }
}

// Declared ahead because convertObject and convert call each other.
HRESULT convert(const VARIANT& v, LCID lcid, USHORT flags, VARTYPE vt, VARIANT& out);

// The value of an object: its default property.
HRESULT convertObject(const VARIANT& v, LCID lcid, USHORT flags, VARTYPE vt, VARIANT& out) {
    // Tests punkVal as well, since both pointers share one place in the union.
    if ((flags & VARIANT_NOVALUEPROP) || !v.pdispVal)
        return DISP_E_TYPEMISMATCH;
    IDispatch* dispatch = nullptr;
    if (v.vt == VT_DISPATCH) {
        dispatch = v.pdispVal;
        // Matches the Release below, which also gives back the reference QueryInterface returns on
        // the other path.
        dispatch->AddRef();
    } else if (FAILED(v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
        return DISP_E_TYPEMISMATCH;
    }
    DISPPARAMS none;
    VARIANT value;
    VariantInit(&value);
    HRESULT hr =
        dispatch->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    dispatch->Release();
    if (SUCCEEDED(hr)) {
        // A default property that is itself an object is refused, so an object that returns itself
        // cannot make this recurse without end.
        hr = value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN ? DISP_E_TYPEMISMATCH
                                                               : convert(value, lcid, flags, vt, out);
    }
    VariantClear(&value);
    return hr;
}

HRESULT convertNumber(const VARIANT& v, VARTYPE vt, VARIANT& out) {
    Number n;
    HRESULT hr = numberOf(v, n);
    if (FAILED(hr))
        return hr;
    switch (vt) {
    case VT_I1:
        // Read as signed char so that the limits are -128 to 127 whatever the sign of plain char.
        hr = integerOf(n, reinterpret_cast<signed char&>(out.cVal));
        break;
    case VT_UI1:
        hr = integerOf(n, out.bVal);
        break;
    case VT_I2:
        hr = integerOf(n, out.iVal);
        break;
    case VT_UI2:
        hr = integerOf(n, out.uiVal);
        break;
    case VT_I4:
        hr = integerOf(n, out.lVal);
        break;
    case VT_UI4:
        hr = integerOf(n, out.ulVal);
        break;
    case VT_INT:
        hr = integerOf(n, out.intVal);
        break;
    case VT_UINT:
        hr = integerOf(n, out.uintVal);
        break;
    case VT_I8:
        hr = integerOf(n, out.llVal);
        break;
    case VT_UI8:
        hr = integerOf(n, out.ullVal);
        break;
    case VT_R4: {
        const double d = n.toDouble();
        // Checked as a double, because casting a value beyond the range of float is undefined;
        // infinity is an overflow as well.
        if (std::fabs(d) > std::numeric_limits<float>::max())
            return DISP_E_OVERFLOW;
        out.fltVal = static_cast<float>(d);
        break;
    }
    case VT_R8:
        out.dblVal = n.toDouble();
        break;
    case VT_DATE: {
        const double d = n.toDouble();
        SYSTEMTIME check;
        // The conversion serves as a range check; its result is dropped and the number itself is
        // stored.
        if (!VariantTimeToSystemTime(d, &check))
            return DISP_E_OVERFLOW;
        out.date = d;
        break;
    }
    case VT_CY:
        hr = currencyOf(n, out.cyVal);
        break;
    case VT_DECIMAL: {
        const auto d = n.toDecimal();
        if (!d)
            return DISP_E_OVERFLOW;
        out.decVal = *d;
        break;
    }
    case VT_BOOL:
        out.boolVal = n.toDouble() != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    default:
        return DISP_E_BADVARTYPE;
    }
    if (FAILED(hr))
        return hr;
    // Set last: a DECIMAL fills the whole VARIANT, the place of vt included, so storing decVal
    // would overwrite it. On failure vt stays VT_EMPTY and the caller has nothing to release.
    out.vt = vt;
    return S_OK;
}

// The types accepted as a target once VT_ARRAY is taken off. Being listed does not mean that each
// source converts to it.
bool knownType(VARTYPE vt) {
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_DECIMAL:
        return true;
    default:
        return false;
    }
}

// Expects out to be initialised and empty. The order of the tests matters, as later ones rely on
// what earlier ones have ruled out.
HRESULT convert(const VARIANT& v, LCID lcid, USHORT flags, VARTYPE vt, VARIANT& out) {
    if ((vt & VT_BYREF) || !knownType(static_cast<VARTYPE>(vt & ~VT_ARRAY)))
        return DISP_E_BADVARTYPE;
    // The one way for an array, which converts to its own type alone; null to null and error to
    // error also end here.
    if (v.vt == vt)
        return VariantCopy(&out, &v);
    if ((vt & VT_ARRAY) || (v.vt & VT_ARRAY))
        return DISP_E_TYPEMISMATCH;
    // Out is empty already. Standing before the test for VT_NULL, this lets a null become empty
    // too.
    if (vt == VT_EMPTY)
        return S_OK;
    if (v.vt == VT_NULL)
        return DISP_E_TYPEMISMATCH;
    if (vt == VT_NULL) {
        if (v.vt != VT_EMPTY)
            return DISP_E_TYPEMISMATCH;
        out.vt = VT_NULL;
        return S_OK;
    }
    // An empty source gives a null pointer, and a null object pointer stays null under the new
    // type; otherwise the object has to answer for the interface asked for.
    if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        if (v.vt == VT_EMPTY) {
            out.vt = vt;
            out.punkVal = nullptr;
            return S_OK;
        }
        if (v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN)
            return DISP_E_TYPEMISMATCH;
        out.punkVal = nullptr;
        if (v.punkVal) {
            const HRESULT hr = v.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                                         reinterpret_cast<void**>(&out.punkVal));
            if (FAILED(hr))
                return hr;
        }
        out.vt = vt;
        return S_OK;
    }
    if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN)
        return convertObject(v, lcid, flags, vt, out);
    if (v.vt == VT_ERROR || vt == VT_ERROR)
        return DISP_E_TYPEMISMATCH;
    if (vt == VT_BSTR) {
        std::u16string text;
        const HRESULT hr = textOf(v, flags, text);
        if (FAILED(hr))
            return hr;
        // Empty text still gives a string, of length zero, so null means that none could be made.
        out.bstrVal = allocBstr(std::u16string_view(text));
        if (!out.bstrVal)
            return E_OUTOFMEMORY;
        out.vt = VT_BSTR;
        return S_OK;
    }
    // Text has its own ways to a boolean and a date, because convertNumber would read it as a
    // number and nothing else.
    if (v.vt == VT_BSTR && vt == VT_BOOL) {
        const HRESULT hr = boolFromText(view(v.bstrVal), out.boolVal);
        if (SUCCEEDED(hr))
            out.vt = VT_BOOL;
        return hr;
    }
    if (v.vt == VT_BSTR && vt == VT_DATE) {
        const auto date = parseDate(toUtf8(view(v.bstrVal)));
        if (!date)
            return DISP_E_TYPEMISMATCH;
        out.vt = VT_DATE;
        out.date = *date;
        return S_OK;
    }
    return convertNumber(v, vt, out);
}

} // namespace

HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID lcid, USHORT flags, VARTYPE vt) {
    if (!dest || !src)
        return E_INVALIDARG;
    VARIANT value;
    // VariantCopyInd clears its destination first, so the destination must hold a valid type.
    VariantInit(&value);
    HRESULT hr = VariantCopyInd(&value, src);
    if (FAILED(hr))
        return hr;
    VARIANT result;
    VariantInit(&result);
    hr = convert(value, lcid, flags, vt, result);
    VariantClear(&value);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    // Left until the result is ready, so that a failed conversion keeps the old value. The
    // assignment below hands the result's string, object or array over to dest, which is why
    // result is not cleared after it.
    hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    *dest = result;
    return S_OK;
}

// The locale matters just for objects, where it is passed to Invoke when the default property is
// read.
HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt) {
    return VariantChangeTypeEx(dest, src, LOCALE_USER_DEFAULT, flags, vt);
}

// The caller owns the string.
HRESULT VarBstrFromBool(VARIANT_BOOL value, LCID, ULONG flags, BSTR* out) {
    if (!out)
        return E_INVALIDARG;
    *out = allocBstr(std::u16string_view(boolText(value, flags)));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The text must end with a NUL, as its length is taken from there.
HRESULT VarBoolFromStr(const OLECHAR* text, LCID, ULONG, VARIANT_BOOL* out) {
    if (!text || !out)
        return E_INVALIDARG;
    return boolFromText(std::u16string_view(text), *out);
}

HRESULT VarDecFromStr(const OLECHAR* text, LCID, ULONG, DECIMAL* out) {
    if (!text || !out)
        return E_INVALIDARG;
    const auto n = parseNumber(std::u16string_view(text));
    if (!n)
        return DISP_E_TYPEMISMATCH;
    // Text that is no number is a type mismatch; a number with no DECIMAL form is an overflow.
    const auto d = n->toDecimal();
    if (!d)
        return DISP_E_OVERFLOW;
    *out = *d;
    return S_OK;
}

HRESULT VarBstrFromDec(const DECIMAL* value, LCID, ULONG, BSTR* out) {
    if (!value || !out)
        return E_INVALIDARG;
    *out = allocBstr(std::string_view(decimalToString(*value)));
    return *out ? S_OK : E_OUTOFMEMORY;
}
