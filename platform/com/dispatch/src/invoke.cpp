/*
 * Turns a late-bound call into a vtable call. The caller's reversed argument array is first bound
 * to parameter positions, then the input values are coerced or defaulted into a Frame, and only
 * then does the member's generated invoker run on that frame. After success the [out] values and
 * the return value move to the caller; after failure the code and the thread's error object fill
 * an EXCEPINFO. The frame owns the coerced values, so an early return frees them, and a move out
 * resets the source VARIANT to keep a single owner.
 */
#include <cstring>
#include <vector>

#include "com/bstr.h"
#include "com/dispatch_frame.h"
#include "com/dispatch_invoke.h"
#include "com/errorinfo.h"
#include "com/safearray.h"

namespace tessaly::dispatch {
namespace {

// Where an argument of the caller went: its place in rgvarg (for argErr) and the argument itself.
struct Binding {
    VARIANTARG* arg = nullptr;
    UINT index = 0;
};

// Follows one level only and returns a reference into the caller's storage, so nothing here may be
// cleared.
const VARIANT& deref(const VARIANT& a) {
    return (a.vt == (VT_BYREF | VT_VARIANT) && a.pvarVal != nullptr) ? *a.pvarVal : a;
}

// An unbound parameter and an explicit "missing" marker count alike; late-bound callers pass the
// marker to skip an argument in the middle of the list.
bool isOmitted(const VARIANTARG* a) {
    if (a == nullptr)
        return true;
    const VARIANT& v = deref(*a);
    return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
}

// A VARIANT that clears itself.
struct Temp {
    VARIANT v;
    Temp() { VariantInit(&v); }
    ~Temp() { VariantClear(&v); }
    Temp(const Temp&) = delete;
    Temp& operator=(const Temp&) = delete;
};

// The tag is VT_UNKNOWN even for a VT_DISPATCH parameter, while punkVal holds the pointer for
// *p.iid, unadjusted, as valueOf expects. out owns the reference that QueryInterface added.
HRESULT coerceInterface(const ParamInfo& p, const VARIANT& plain, VARIANT& out) {
    // Empty, Null and null pointers all become a null interface pointer instead of a type error.
    if (plain.vt == VT_EMPTY || plain.vt == VT_NULL ||
        ((plain.vt == VT_UNKNOWN || plain.vt == VT_DISPATCH) && plain.punkVal == nullptr)) {
        out.vt = VT_UNKNOWN;
        out.punkVal = nullptr;
        return S_OK;
    }
    if (plain.vt != VT_UNKNOWN && plain.vt != VT_DISPATCH)
        return DISP_E_TYPEMISMATCH;
    void* queried = nullptr;
    if (FAILED(plain.punkVal->QueryInterface(*p.iid, &queried)) || queried == nullptr)
        return DISP_E_TYPEMISMATCH;
    out.vt = VT_UNKNOWN;
    out.punkVal = static_cast<IUnknown*>(queried);
    return S_OK;
}

// The caller's value converted to the parameter's type, into out (empty).
HRESULT coerce(const ParamInfo& p, const VARIANT& arg, VARIANT& out) {
    if (p.iid == nullptr)
        return coerceArgument(arg, p.vt, out);
    Temp plain;
    HRESULT hr = VariantCopyInd(&plain.v, &arg);
    if (FAILED(hr))
        return hr;
    return coerceInterface(p, plain.v, out);
}

// Builds the default as VT_I4 or VT_BSTR and lets VariantChangeType fit it to p.vt: integer -1 for
// a VT_BOOL parameter arrives as VARIANT_TRUE.
HRESULT applyDefault(const ParamInfo& p, VARIANT& out) {
    const DefaultValue& d = p.defaultValue;
    Temp src;
    switch (d.kind) {
    case DefaultKind::Integer:
        src.v.vt = VT_I4;
        src.v.lVal = static_cast<LONG>(d.integer);
        break;
    case DefaultKind::Text:
        src.v.vt = VT_BSTR;
        src.v.bstrVal = SysAllocString(d.text);
        if (src.v.bstrVal == nullptr)
            return E_OUTOFMEMORY;
        break;
    case DefaultKind::Null:
        // Set directly, because converting VT_EMPTY to VT_BSTR would give an empty string rather
        // than a null one.
        if (p.iid != nullptr || p.vt == VT_BSTR) {
            out.vt = p.iid != nullptr ? VT_UNKNOWN : VT_BSTR;
            out.punkVal = nullptr;
            out.bstrVal = nullptr;
            return S_OK;
        }
        break;
    case DefaultKind::None:
        break;
    }
    if (p.vt == VT_VARIANT) {
        // Ownership moves to out; without the reset, the destructor of src would free the string
        // that out now holds.
        out = src.v;
        VariantInit(&src.v);
        return S_OK;
    }
    return VariantChangeType(&out, &src.v, 0, p.vt);
}

// Moves an [out] value into the caller's by-reference argument. For an [in, out] parameter the member has
// taken the old value, which is freed; an [out] one is only written, its old contents belong to the caller.
void deliver(VARIANT& value, VARIANTARG& target, bool replace) {
    // Branches follow the caller's type, which invoke has checked to be VT_VARIANT or the
    // parameter's own type, so no conversion is needed here.
    VARTYPE t = static_cast<VARTYPE>(target.vt & ~VT_BYREF);
    if (t == VT_VARIANT) {
        if (replace)
            VariantClear(target.pvarVal);
        *target.pvarVal = value;
    } else if (t == VT_BSTR) {
        // The binding made sure that value has type t.
        if (replace)
            SysFreeString(*target.pbstrVal);
        *target.pbstrVal = value.bstrVal;
    } else if (t == VT_DISPATCH || t == VT_UNKNOWN) {
        if (replace && *target.ppunkVal != nullptr)
            (*target.ppunkVal)->Release();
        *target.ppunkVal = value.punkVal;
    } else if (t & VT_ARRAY) {
        if (replace && *target.pparray != nullptr)
            SafeArrayDestroy(*target.pparray);
        *target.pparray = value.parray;
    } else if (t == VT_DECIMAL) {
        *target.pdecVal = value.decVal;
    } else {
        // Plain values share one address in the VARIANT's union, so a single copy serves them all;
        // the size is taken from t to stay within the caller's variable.
        std::memcpy(target.byref, &value.llVal, tessaly::com::valueSize(t));
    }
    // The caller owns the contents now, so the frame's destructor must find the value empty.
    VariantInit(&value);
}

// Without an EXCEPINFO the member's own code is returned and the thread's error object stays
// unread.
HRESULT failure(HRESULT hr, EXCEPINFO* excepInfo) {
    if (excepInfo == nullptr)
        return hr;
    *excepInfo = EXCEPINFO{};
    excepInfo->scode = hr;
    IErrorInfo* info = nullptr;
    // GetErrorInfo also detaches the object from the thread, so the reference is released here.
    // The strings fetched from it pass to the caller.
    if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
        info->GetSource(&excepInfo->bstrSource);
        info->GetDescription(&excepInfo->bstrDescription);
        info->GetHelpFile(&excepInfo->bstrHelpFile);
        info->GetHelpContext(&excepInfo->dwHelpContext);
        info->Release();
    }
    return DISP_E_EXCEPTION;
}

// The return value and the locale are supplied by the call itself, so callers can neither count
// nor name them.
bool takesArgument(const ParamInfo& p) {
    return !p.has(ParamRetVal) && !p.has(ParamLcid);
}

HRESULT badArgument(HRESULT hr, UINT index, UINT* argErr) {
    if (argErr != nullptr)
        *argErr = index;
    return hr;
}

} // namespace

// For a VARIANT parameter, a reference to another type, such as VT_BYREF | VT_I4, is kept.
// Otherwise plain first receives the referenced value and is then converted: the string "12" read
// as VT_I4 gives 12.
HRESULT coerceArgument(const VARIANT& arg, VARTYPE vt, VARIANT& out) {
    if (vt == VT_VARIANT)
        return VariantCopy(&out, &deref(arg));
    Temp plain;
    HRESULT hr = VariantCopyInd(&plain.v, &arg);
    if (FAILED(hr))
        return hr;
    return VariantChangeType(&out, &plain.v, 0, vt);
}

// The order of the lookups is the rule: with DISPATCH_METHOD | DISPATCH_PROPERTYGET a method wins
// over a getter of the same dispid.
const MemberInfo* findMember(const InterfaceInfo& info, DISPID id, WORD flags) {
    auto find = [&](MemberKind kind) -> const MemberInfo* {
        for (const auto& m : info.members) {
            if (m.dispid == id && m.kind == kind)
                return &m;
        }
        return nullptr;
    };
    const MemberInfo* m = nullptr;
    if (flags & DISPATCH_METHOD)
        m = find(MemberKind::Method);
    if (m == nullptr && (flags & DISPATCH_PROPERTYGET))
        m = find(MemberKind::PropGet);
    if (m == nullptr && (flags & DISPATCH_PROPERTYPUT))
        m = find(MemberKind::PropPut);
    // A plain put falls back to a by-reference setter, and below, a by-reference put falls back to
    // the plain one.
    if (m == nullptr && (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)))
        m = find(MemberKind::PropPutRef);
    if (m == nullptr && (flags & DISPATCH_PROPERTYPUTREF))
        m = find(MemberKind::PropPut);
    return m;
}

HRESULT invoke(const InterfaceInfo& info, void* self, DISPID id, REFIID riid, LCID lcid, WORD flags,
               DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    const MemberInfo* m = findMember(info, id, flags);
    if (m == nullptr || m->invoke == nullptr)
        return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none;
    if (params == nullptr)
        params = &none;
    // cNamedArgs must not exceed cArgs, or the unsigned subtraction that yields the positional
    // count would wrap.
    if (params->cNamedArgs > params->cArgs || (params->cArgs != 0 && params->rgvarg == nullptr) ||
        (params->cNamedArgs != 0 && params->rgdispidNamedArgs == nullptr))
        return E_INVALIDARG;

    const auto& ps = m->params;
    std::vector<Binding> bound(ps.size());
    // Parameter positions that positional arguments fill, in order. For (a, lcid, b, retval) it
    // holds 0 and 2.
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < ps.size(); ++i) {
        if (takesArgument(ps[i]))
            open.push_back(i);
    }
    // Positional arguments come last in rgvarg, the first of them at its end.
    const UINT positional = params->cArgs - params->cNamedArgs;
    if (positional > open.size())
        return DISP_E_BADPARAMCOUNT;
    // With cArgs 3 and cNamedArgs 1 there are two positional arguments: rgvarg[2] goes to open[0]
    // and rgvarg[1] to open[1], while rgvarg[0] is the named one.
    for (UINT j = 0; j < positional; ++j) {
        UINT at = params->cArgs - 1 - j;
        bound[open[j]] = {&params->rgvarg[at], at};
    }
    // A setter's new value arrives under DISPID_PROPERTYPUT and belongs to the last parameter.
    // Other named ids index ps directly, as idsOfNames hands them out, not open.
    const bool put = m->kind == MemberKind::PropPut || m->kind == MemberKind::PropPutRef;
    for (UINT k = 0; k < params->cNamedArgs; ++k) {
        DISPID named = params->rgdispidNamedArgs[k];
        std::size_t target = ps.size();
        if (named == DISPID_PROPERTYPUT && put)
            target = ps.size() - 1;
        else if (named >= 0 && static_cast<std::size_t>(named) < ps.size() && takesArgument(ps[named]))
            target = static_cast<std::size_t>(named);
        // Rejects unknown ids and also a parameter bound twice, by position and name or by two
        // names.
        if (target == ps.size() || bound[target].arg != nullptr)
            return badArgument(DISP_E_PARAMNOTFOUND, k, argErr);
        bound[target] = {&params->rgvarg[k], k};
    }

    Frame frame(ps);
    // Marks the [out] parameters whose caller storage was checked; only these are delivered after
    // the call.
    std::vector<bool> returned(ps.size(), false);
    for (std::size_t i = 0; i < ps.size(); ++i) {
        const ParamInfo& p = ps[i];
        const Binding& b = bound[i];
        VARIANT& v = frame.value(i);
        if (p.has(ParamLcid)) {
            storeValue<LCID>(v, p.vt, lcid);
            continue;
        }
        if (p.has(ParamRetVal))
            continue;
        const bool omitted = isOmitted(b.arg);
        if (p.has(ParamOut)) {
            if (omitted) {
                if (p.has(ParamOptional)) {
                    // The member sees a missing VARIANT, as for an omitted [in] one; its value goes nowhere.
                    v.vt = VT_ERROR;
                    v.scode = DISP_E_PARAMNOTFOUND;
                    continue;
                }
                return params->cNamedArgs == 0 ? DISP_E_BADPARAMCOUNT : DISP_E_PARAMNOTOPTIONAL;
            }
            VARTYPE t = static_cast<VARTYPE>(b.arg->vt & ~VT_BYREF);
            // The argument must be a non-null reference to a VARIANT or to exactly the parameter's
            // type.
            if (!(b.arg->vt & VT_BYREF) || b.arg->byref == nullptr || (t != VT_VARIANT && t != p.vt))
                return badArgument(DISP_E_TYPEMISMATCH, b.index, argErr);
            if (p.has(ParamIn)) {
                HRESULT hr = coerce(p, *b.arg, v);
                // Overflow keeps its own code; other conversion failures are reported as a type
                // mismatch.
                if (FAILED(hr))
                    return badArgument(hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH, b.index, argErr);
            }
            returned[i] = true;
            continue;
        }
        if (omitted) {
            // A default takes precedence over the "missing" marker when a parameter has both
            // flags.
            if (p.has(ParamHasDefault)) {
                HRESULT hr = applyDefault(p, v);
                if (FAILED(hr))
                    return hr;
            } else if (p.has(ParamOptional)) {
                v.vt = VT_ERROR;
                v.scode = DISP_E_PARAMNOTFOUND;
            } else {
                return params->cNamedArgs == 0 ? DISP_E_BADPARAMCOUNT : DISP_E_PARAMNOTOPTIONAL;
            }
            continue;
        }
        HRESULT hr = coerce(p, *b.arg, v);
        if (FAILED(hr))
            return badArgument(hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH, b.index, argErr);
    }

    HRESULT hr = m->invoke(self, frame);
    if (FAILED(hr))
        return failure(hr, excepInfo);
    // Reached only on success, so a failed member leaves the caller's variables untouched.
    for (std::size_t i = 0; i < ps.size(); ++i) {
        if (returned[i])
            deliver(frame.value(i), *bound[i].arg, ps[i].has(ParamIn));
    }
    // The old contents of result are not freed, so it may come in uninitialised. When result is
    // null, the frame frees the return value.
    if (result != nullptr) {
        VariantInit(result);
        for (std::size_t i = 0; i < ps.size(); ++i) {
            if (ps[i].has(ParamRetVal)) {
                *result = frame.value(i);
                VariantInit(&frame.value(i));
            }
        }
    }
    // Passes on success codes other than S_OK, such as S_FALSE.
    return hr;
}

} // namespace tessaly::dispatch
