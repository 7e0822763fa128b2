/*
 * Keeps a sorted map from names to object pointers and answers lookups, entries, removals and
 * listings with HRESULTs. NameOrder decides both the order of the listings and which names count
 * as the same. The stored pointers are not counted: GetXBObject adds a reference for its caller,
 * and revoking a name releases nothing. Allocation failures in the single-name methods are turned
 * into E_OUTOFMEMORY.
 */
#include "registry/object_registry.h"

#include <new>

#include "XBSDKLib.h"
#include "com/safearray.h"

namespace casperon {

// The map treats two names as one key when neither sorts before the other, so the locale's
// comparison, not equality of the characters, decides about duplicates.
bool ObjectRegistry::NameOrder::operator()(const CComBSTR& a, const CComBSTR& b) const {
    return VarBstrCmp(a, b, LOCALE_USER_DEFAULT, 0) == VARCMP_LT;
}

HRESULT ObjectRegistry::GetXBObject(BSTR name, IDispatch** object) const {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!name)
        return E_INVALIDARG;
    try {
        // The key is built with its explicit length, so a name with embedded zeros is compared
        // whole instead of being cut at the first one.
        const auto found = objects_.find(CComBSTR(static_cast<int>(SysStringLen(name)), name));
        if (found == objects_.end())
            return TLB_QVR_E_NOTEXIST;
        *object = found->second;
        (*object)->AddRef();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ObjectRegistry::RegisterXBObject(BSTR name, IDispatch* object) {
    if (!name || !object)
        return E_INVALIDARG;
    // Asked first so that a taken name gets its own code; an error from the lookup itself becomes
    // E_FAIL.
    if (const HRESULT registered = IsXBObjectRegistered(name); registered != S_FALSE)
        return registered == S_OK ? TLB_QVR_E_ALREADYEXISTS : E_FAIL;
    try {
        return objects_.emplace(CComBSTR(static_cast<int>(SysStringLen(name)), name), object).second ? S_OK
                                                                                                     : E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ObjectRegistry::RevokeXBObject(BSTR name) {
    if (!name)
        return E_INVALIDARG;
    try {
        return objects_.erase(CComBSTR(static_cast<int>(SysStringLen(name)), name)) == 1 ? S_OK
                                                                                         : TLB_QVR_E_NOTEXIST;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ObjectRegistry::IsXBObjectRegistered(BSTR name) const {
    if (!name)
        return E_INVALIDARG;
    try {
        return objects_.contains(CComBSTR(static_cast<int>(SysStringLen(name)), name)) ? S_OK : S_FALSE;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

std::vector<CComBSTR> ObjectRegistry::Names() const {
    std::vector<CComBSTR> names;
    names.reserve(objects_.size());
    for (const auto& entry : objects_)
        names.push_back(entry.first);
    return names;
}

HRESULT ObjectRegistry::EnumerateXBObject(VARIANT* names) const {
    if (!names)
        return E_POINTER;
    // Frees what the caller's VARIANT held, so it must come in initialised. It stays VT_EMPTY
    // until the array is complete.
    VariantClear(names);
    if (objects_.empty())
        return S_FALSE;
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 1, static_cast<ULONG>(objects_.size()));
    if (!array)
        return E_OUTOFMEMORY;
    LONG index = 1;
    for (const auto& entry : objects_) {
        // The array stores its own copy of each string, so the map keeps its keys and
        // SafeArrayDestroy frees what was copied before a failure.
        if (const HRESULT hr = SafeArrayPutElement(array, &index, entry.first.m_str); FAILED(hr)) {
            SafeArrayDestroy(array);
            return hr;
        }
        ++index;
    }
    names->vt = VT_ARRAY | VT_BSTR;
    names->parray = array;
    return S_OK;
}

} // namespace casperon
