/*
 * Climbs through the Parent properties of an object's ancestors to find the application object.
 * The two searches share ReadParentProperty but differ: one asks each ancestor in turn and fails
 * without a match, the other asks start and then only the topmost object.
 */
#include "framework/application_object.h"

#include <string>

#include "com/comvariant.h"

namespace QVR {

HRESULT ReadParentProperty(IDispatch* object, LCID lcid, CComPtr<IDispatch>& parent) {
    parent.Release();
    if (!object)
        return E_POINTER;
    std::u16string name(u"Parent");
    LPOLESTR names[] = {name.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, lcid, &id);
    if (FAILED(hr))
        return hr;
    DISPPARAMS none{};
    CComVariant value;
    hr = object->Invoke(id, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    if (FAILED(hr))
        return hr;
    // A Parent value that holds no object still gives S_OK, so callers must test parent for null
    // to recognise the top of the chain.
    if (value.vt == VT_DISPATCH)
        parent = value.pdispVal;
    else if (value.vt == VT_UNKNOWN && value.punkVal)
        value.punkVal->QueryInterface(&parent);
    return S_OK;
}

HRESULT FindApplicationObject(IDispatch* start, IVarnoCasperon** application) {
    if (!application)
        return E_POINTER;
    *application = nullptr;
    // The search asks from the first parent upwards; start itself is never asked.
    CComPtr<IDispatch> current = start;
    for (;;) {
        CComPtr<IDispatch> parent;
        const HRESULT hr = ReadParentProperty(current, LOCALE_USER_DEFAULT, parent);
        if (FAILED(hr))
            return hr;
        if (!parent)
            return E_NOINTERFACE;
        if (SUCCEEDED(parent->QueryInterface(application)))
            return S_OK;
        current = parent;
    }
}

HRESULT GetApplicationObject(IUnknown* start, IVarnoCasperon** application) {
    if (!application)
        return E_POINTER;
    *application = nullptr;
    if (!start || SUCCEEDED(start->QueryInterface(application)))
        return S_OK;
    CComPtr<IDispatch> current;
    if (FAILED(start->QueryInterface(&current)))
        return S_OK;
    for (;;) {
        CComPtr<IDispatch> parent;
        if (FAILED(ReadParentProperty(current, LOCALE_USER_DEFAULT, parent)) || !parent)
            break;
        current = parent;
    }
    // A failed query leaves the pointer null and the answer is S_OK either way, so callers have to
    // look at the pointer.
    current->QueryInterface(application);
    return S_OK;
}

} // namespace QVR
