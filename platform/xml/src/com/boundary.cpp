/*
 * Turns engine failures into HRESULTs with thread error info, and engine text and flags into the
 * BSTR and VARIANT values that COM callers receive.
 */
#include "boundary.h"

#include "com/comptr.h"
#include "com/errorinfo.h"

namespace tessaly::xml::com {

// Only a bad argument or a node that is not a child counts as the caller's mistake. Without a
// default label, a compiler that checks switches can point out a newly added Errc.
HRESULT hresultOf(Errc code) {
    switch (code) {
    case Errc::InvalidArgument:
    case Errc::NotChild:
        return E_INVALIDARG;
    case Errc::Io:
    case Errc::HierarchyRequest:
    case Errc::WrongNodeType:
    case Errc::InvalidExpression:
    case Errc::NotNodeSet:
    case Errc::TransformFailed:
        break;
    }
    return E_FAIL;
}

// Error info is best effort: if creating it fails, hr is still returned, just without a
// description.
HRESULT fail(HRESULT hr, std::string_view description) {
    CComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
        std::u16string text = tessaly::com::toUtf16(description);
        create->SetDescription(text.data());
        std::u16string source = u"tessaly.xml";
        create->SetSource(source.data());
        CComPtr<IErrorInfo> info;
        if (SUCCEEDED(create->QueryInterface(&info))) {
            SetErrorInfo(0, info);
        }
    }
    return hr;
}

std::string convertedText(const VARIANT& value) {
    VARIANT text;
    VariantInit(&text);
    tessaly::com::throwIfFailed(VariantChangeType(&text, &value, 0, VT_BSTR));
    std::string out = utf8(text.bstrVal);
    VariantClear(&text);
    return out;
}

void putText(BSTR* out, std::string_view text) {
    BSTR b = tessaly::com::allocBstr(text);
    if (!b) {
        throw std::bad_alloc();
    }
    *out = b;
}

void putText(VARIANT* out, std::string_view text) {
    // The text is allocated first, so a throw leaves out untouched instead of typed as a BSTR
    // without one.
    BSTR b = nullptr;
    putText(&b, text);
    out->vt = VT_BSTR;
    out->bstrVal = b;
}

void putBool(VARIANT_BOOL* out, bool value) {
    *out = value ? VARIANT_TRUE : VARIANT_FALSE;
}

} // namespace tessaly::xml::com
