// The COM boundary of the DOM: exceptions of the engine become HRESULTs with error info, text becomes BSTRs.
#pragma once

#include <new>
#include <string>
#include <string_view>

#include "com/bstr.h"
#include "com/comerror.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "os/error.h"
#include "xml/com_node.h"
#include "xml/error.h"

namespace tessaly::xml::com {

// Leaves description as the thread's error info and answers hr.
HRESULT fail(HRESULT hr, std::string_view description);

// Runs body and answers S_OK, or the failure it threw.
template <class Body>
HRESULT guarded(Body&& body) noexcept {
    try {
        SetErrorInfo(0, nullptr);
        return body();
    } catch (const Error& e) {
        return fail(hresultOf(e.code()), e.what());
    } catch (const tessaly::os::OsError& e) {
        return fail(e.hresult(), e.what());
    } catch (const tessaly::com::ComError& e) {
        return fail(e.hr(), e.what());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        return fail(E_FAIL, e.what());
    }
}

inline std::string utf8(BSTR text) {
    return tessaly::com::toUtf8(tessaly::com::view(text));
}

// The variant a by-reference variant points to, else v itself.
inline const VARIANT& deref(const VARIANT& v) {
    return v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal ? *v.pvarVal : v;
}

// The text value converts to; throws when it does not convert.
std::string convertedText(const VARIANT& value);

// A new BSTR for *out; throws when memory runs out.
void putText(BSTR* out, std::string_view utf8);
// *out becomes a BSTR variant of the text; what it held before is not cleared.
void putText(VARIANT* out, std::string_view utf8);
void putBool(VARIANT_BOOL* out, bool value);

// *out becomes a new BSTR of the text that get answers.
template <class Get>
HRESULT textOut(BSTR* out, Get&& get) noexcept {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    return guarded([&] {
        putText(out, get());
        return S_OK;
    });
}

} // namespace tessaly::xml::com
