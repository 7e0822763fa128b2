/*
 * Orders two strings or two VARIANTs and returns the result as a VARCMP code. Text is turned into
 * parallel weight lists, and a later list is consulted when the earlier ones tie. VarCmp first
 * resolves references into local copies, then picks a path by type: Null, text against text, or a
 * comparison as Number when a number takes part. An empty value adapts to what it faces, as empty
 * text or as a number.
 */
#include <glib.h>
#include <vector>

#include "com/variant.h"
#include "number.h"

using namespace tessaly::com;
using namespace tessaly::com::detail;

namespace {

// The three levels of a character's weight: its base letter, its accents, its case.
struct Weights {
    // The lists run in parallel, with one entry per code point.
    std::vector<gunichar> base;
    std::vector<gunichar> accents;
    std::vector<int> upper;
};

Weights weigh(std::u16string_view text) {
    Weights w;
    for (std::size_t i = 0; i < text.size(); ++i) {
        gunichar c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. An unpaired surrogate is weighed
            // as it stands.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        gunichar parts[G_UNICHAR_MAX_DECOMPOSITION_LENGTH];
        const gsize count = g_unichar_fully_decompose(c, FALSE, parts, G_N_ELEMENTS(parts));
        gunichar accent = 0;
        for (gsize k = 1; k < count; ++k)
            accent = accent * 0x10000 + parts[k];
        // Case is folded here and kept in upper, so É yields base e, accent 0x301 and upper 1.
        w.base.push_back(g_unichar_tolower(parts[0]));
        w.accents.push_back(accent);
        w.upper.push_back(g_unichar_isupper(parts[0]) ? 1 : 0);
    }
    return w;
}

template <class T>
int compareSequences(const std::vector<T>& a, const std::vector<T>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A weaker level decides when the stronger ones tie over the whole string: cote sorts before Coté
// by accent, and a before A because upper is 0 against 1.
int collate(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
    const Weights wa = weigh(a), wb = weigh(b);
    if (int order = compareSequences(wa.base, wb.base))
        return order;
    if (int order = compareSequences(wa.accents, wb.accents))
        return order;
    if (ignoreCase)
        return 0;
    if (int order = compareSequences(wa.upper, wb.upper))
        return order;
    // Different spellings can share their weights, such as U+00C5 and U+212B; the raw code units
    // then keep them unequal.
    return a == b ? 0 : (a < b ? -1 : 1);
}

HRESULT order(int o) {
    return o < 0 ? VARCMP_LT : o > 0 ? VARCMP_GT : VARCMP_EQ;
}

bool numeric(VARTYPE vt) {
    switch (vt) {
    case VT_EMPTY:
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
    case VT_DATE:
    case VT_CY:
    case VT_DECIMAL:
    case VT_BOOL:
        return true;
    default:
        return false;
    }
}

HRESULT numberOf(const VARIANT& v, Number& n) {
    VARIANT dec;
    VariantInit(&dec);
    switch (v.vt) {
    // Reals bypass DECIMAL, whose range ends near 7.9e28.
    case VT_R4:
        n = Number::ofReal(v.fltVal);
        return S_OK;
    case VT_R8:
    case VT_DATE:
        n = Number::ofReal(v.dblVal);
        return S_OK;
    case VT_BSTR:
        if (auto parsed = parseNumber(view(v.bstrVal))) {
            n = *parsed;
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    default: {
        // Every other numeric type converts exactly to DECIMAL.
        const HRESULT hr = VariantChangeType(&dec, &v, 0, VT_DECIMAL);
        if (FAILED(hr))
            return hr;
        n = Number::ofDecimal(dec.decVal);
        return S_OK;
    }
    }
}

} // namespace

HRESULT VarBstrCmp(BSTR left, BSTR right, LCID, ULONG flags) {
    return order(collate(view(left), view(right), flags & NORM_IGNORECASE));
}

HRESULT VarCmp(const VARIANT* left, const VARIANT* right, LCID lcid, ULONG flags) {
    if (!left || !right)
        return E_INVALIDARG;
    VARIANT l, r;
    // Both are initialised before the first copy so that the clears at the end are valid even when
    // a copy fails.
    VariantInit(&l);
    VariantInit(&r);
    HRESULT hr = VariantCopyInd(&l, left);
    if (SUCCEEDED(hr))
        hr = VariantCopyInd(&r, right);
    if (SUCCEEDED(hr)) {
        if (l.vt == VT_NULL || r.vt == VT_NULL) {
            hr = VARCMP_NULL;
        } else if ((l.vt == VT_BSTR || l.vt == VT_EMPTY) && (r.vt == VT_BSTR || r.vt == VT_EMPTY) &&
                   !(l.vt == VT_EMPTY && r.vt == VT_EMPTY)) {
            hr = VarBstrCmp(l.vt == VT_BSTR ? l.bstrVal : nullptr, r.vt == VT_BSTR ? r.bstrVal : nullptr,
                            lcid, flags);
        } else if ((numeric(l.vt) || l.vt == VT_BSTR) && (numeric(r.vt) || r.vt == VT_BSTR)) {
            // A text against a number compares as a number when it reads as one; otherwise the text is
            // greater.
            Number a, b;
            // At most one side is text here. 5 against "10" compares as numbers and is less; 5
            // against "abc" has haveB false and is less too.
            const bool haveA = SUCCEEDED(numberOf(l, a)), haveB = SUCCEEDED(numberOf(r, b));
            if (haveA && haveB)
                hr = order(compareNumbers(a, b));
            else
                hr = haveA ? VARCMP_LT : VARCMP_GT;
        } else {
            hr = DISP_E_TYPEMISMATCH;
        }
    }
    VariantClear(&l);
    VariantClear(&r);
    return hr;
}
