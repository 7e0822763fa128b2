#include "proxy.h"

#include <vector>

#include "com/comobject.h"
#include "com/comptr.h"
#include "com/dispatch.h"
#include "com/marshal.h"
#include "com/messagefilter.h"

namespace tessaly::com::detail {
namespace {

bool usableDirectly(const std::shared_ptr<Apartment>& owner) {
    const auto caller = currentApartment();
    if (owner->current())
        return true;
    return !owner->singleThreaded() && (!caller || !caller->singleThreaded());
}

HRESULT newProxy(const std::shared_ptr<Apartment>& owner, IDispatch* target, REFIID riid, void** ppv);

// A dispatch interface of an object in another apartment: each call runs there, object arguments of the
// caller's apartment travel as proxies back to it, and objects that come back travel as proxies to the owner.
class DispatchProxy : public CComObjectRootEx<CComMultiThreadModel>, public IDispatch {
public:
    BEGIN_COM_MAP(DispatchProxy)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    // Takes over one reference of target, which only its owner's thread may touch.
    void init(std::shared_ptr<Apartment> owner, IDispatch* target) {
        owner_ = std::move(owner);
        target_ = target;
    }
    void FinalRelease() {
        // The object is released in its own apartment.
        IDispatch* target = target_;
        target_ = nullptr;
        owner_->post([target] { target->Release(); });
    }

    HRESULT GetTypeInfoCount(UINT* count) override {
        const INTERFACEINFO info = callInfo(3);
        return owner_->call([&] { return target_->GetTypeInfoCount(count); }, &info);
    }
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** typeInfo) override {
        const INTERFACEINFO info = callInfo(4);
        return owner_->call([&] { return target_->GetTypeInfo(index, lcid, typeInfo); }, &info);
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
        const INTERFACEINFO info = callInfo(5);
        return owner_->call([&] { return target_->GetIDsOfNames(riid, names, count, lcid, ids); }, &info);
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) override {
        DISPPARAMS sent{};
        std::vector<VARIANT> args;
        if (params) {
            sent = *params;
            args.assign(params->rgvarg, params->rgvarg + params->cArgs);
            const auto caller = currentApartment();
            for (VARIANT& arg : args) {
                if ((arg.vt == VT_DISPATCH || arg.vt == VT_UNKNOWN) && arg.punkVal && caller &&
                    caller->singleThreaded()) {
                    IUnknown* wrapped = nullptr;
                    const HRESULT hr = wrap(caller, arg.punkVal, &wrapped);
                    if (FAILED(hr)) {
                        release(args, *params);
                        return hr;
                    }
                    arg.punkVal = wrapped;
                } else if ((arg.vt == VT_DISPATCH || arg.vt == VT_UNKNOWN) && arg.punkVal) {
                    arg.punkVal->AddRef();
                }
            }
            sent.rgvarg = args.data();
        }
        // An object that comes back is prepared for crossing in its own apartment.
        IDispatch* returned = nullptr;
        const INTERFACEINFO info = callInfo(6);
        HRESULT hr = owner_->call(
            [&] {
                const HRESULT invoked = target_->Invoke(id, riid, lcid, flags, params ? &sent : nullptr,
                                                        result, excepInfo, argErr);
                if (SUCCEEDED(invoked) && result && (result->vt == VT_DISPATCH || result->vt == VT_UNKNOWN) &&
                    result->punkVal && !tessaly::com::isFreeThreaded(result->punkVal)) {
                    result->punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&returned));
                    result->punkVal->Release();
                    result->punkVal = nullptr;
                    if (!returned)
                        result->vt = VT_EMPTY;
                }
                return invoked;
            },
            &info);
        if (params)
            release(args, *params);
        if (returned) {
            IUnknown* proxy = nullptr;
            if (SUCCEEDED(newProxy(owner_, returned, IID_IUnknown, reinterpret_cast<void**>(&proxy)))) {
                result->punkVal = proxy;
            } else {
                result->vt = VT_EMPTY;
                hr = E_OUTOFMEMORY;
            }
        }
        return hr;
    }

private:
    // What the called apartment's message filter is told: the object, the interface, the method's slot.
    INTERFACEINFO callInfo(WORD method) const { return INTERFACEINFO{target_, IID_IDispatch, method}; }

    // An object of apartment as the other side sees it, keeping its type: a dispatch proxy for VT_DISPATCH
    // and VT_UNKNOWN alike (an IUnknown without IDispatch cannot cross).
    static HRESULT wrap(const std::shared_ptr<Apartment>& apartment, IUnknown* object, IUnknown** out) {
        if (tessaly::com::isFreeThreaded(object) || !apartment->singleThreaded()) {
            object->AddRef();
            *out = object;
            return S_OK;
        }
        return marshalToOther(apartment, object, reinterpret_cast<void**>(out));
    }
    static HRESULT marshalToOther(const std::shared_ptr<Apartment>& apartment, IUnknown* object, void** out);
    static void release(std::vector<VARIANT>& args, const DISPPARAMS& original) {
        for (std::size_t i = 0; i < args.size(); ++i)
            if ((args[i].vt == VT_DISPATCH || args[i].vt == VT_UNKNOWN) && args[i].punkVal &&
                original.rgvarg[i].punkVal)
                args[i].punkVal->Release();
    }

    std::shared_ptr<Apartment> owner_;
    IDispatch* target_ = nullptr;
};

// A proxy taking over one reference of target; on failure that reference is released in its apartment.
HRESULT newProxy(const std::shared_ptr<Apartment>& owner, IDispatch* target, REFIID riid, void** ppv) {
    CComObject<DispatchProxy>* proxy = nullptr;
    HRESULT hr = CComObject<DispatchProxy>::CreateInstance(&proxy);
    if (FAILED(hr)) {
        owner->post([target] { target->Release(); });
        return hr;
    }
    proxy->init(owner, target);
    proxy->AddRef();
    hr = proxy->QueryInterface(riid, ppv);
    proxy->Release();
    return hr;
}

HRESULT DispatchProxy::marshalToOther(const std::shared_ptr<Apartment>& apartment, IUnknown* object,
                                      void** out) {
    IDispatch* dispatch = nullptr;
    if (FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
        return E_NOINTERFACE;
    return newProxy(apartment, dispatch, IID_IDispatch, out);
}

} // namespace

HRESULT marshalToCaller(const std::shared_ptr<Apartment>& owner, IUnknown* object, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!object)
        return E_INVALIDARG;
    if (!owner || usableDirectly(owner))
        return object->QueryInterface(riid, ppv);
    // Only the owner's thread touches the object: it answers whether the object is free-threaded, and the
    // interface the proxy will call.
    bool agile = false;
    IDispatch* dispatch = nullptr;
    const HRESULT hr = owner->call([&] {
        agile = tessaly::com::isFreeThreaded(object);
        if (agile)
            return object->QueryInterface(riid, ppv);
        if (riid != IID_IDispatch && riid != IID_IUnknown)
            return E_NOINTERFACE;
        return object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    });
    if (FAILED(hr) || agile)
        return FAILED(hr) ? E_NOINTERFACE : hr;
    return newProxy(owner, dispatch, riid, ppv);
}

} // namespace tessaly::com::detail
