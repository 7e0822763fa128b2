#include "proxy.h"

#include <utility>
#include <vector>

#include "com/comobject.h"
#include "com/comptr.h"
#include "com/dispatch.h"
#include "com/enumvariant.h"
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

// An interface of an object, ready to cross to another apartment behind a proxy: one reference held,
// touched only on its owner's thread.
struct Crossing {
    enum class Kind { Dispatch, EnumVariant } kind = Kind::Dispatch;
    IUnknown* itf = nullptr;
};

// On the owner's thread: the interface a proxy of object will call (E_NOINTERFACE when it has none of
// the interfaces a proxy exists for). riid IUnknown takes either.
HRESULT prepare(IUnknown* object, REFIID riid, Crossing& out) {
    if (riid != IID_IEnumVARIANT &&
        SUCCEEDED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&out.itf)))) {
        out.kind = Crossing::Kind::Dispatch;
        return S_OK;
    }
    if ((riid == IID_IEnumVARIANT || riid == IID_IUnknown) &&
        SUCCEEDED(object->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&out.itf)))) {
        out.kind = Crossing::Kind::EnumVariant;
        return S_OK;
    }
    return E_NOINTERFACE;
}

// A proxy taking over the crossing's reference (released in its apartment when no proxy can be made).
HRESULT makeProxy(const std::shared_ptr<Apartment>& owner, const Crossing& crossing, REFIID riid, void** ppv);

bool isObject(const VARIANT& v) {
    return (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && v.punkVal;
}

// Objects in VARIANTs leaving their apartment. take runs on the thread of the objects' apartment: each
// object that is not free-threaded is prepared, the VARIANT's reference released and its place set aside.
// deliver runs on the receiving side and puts proxies in those places.
class ObjectsInTransit {
public:
    ObjectsInTransit() = default;
    ObjectsInTransit(const ObjectsInTransit&) = delete;
    ObjectsInTransit& operator=(const ObjectsInTransit&) = delete;
    ~ObjectsInTransit() {
        for (auto& [index, crossing] : crossings_)
            if (crossing.itf)
                crossing.itf->Release();
    }

    HRESULT take(VARIANT* values, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!isObject(values[i]) || isFreeThreaded(values[i].punkVal))
                continue;
            Crossing crossing;
            const HRESULT hr = prepare(values[i].punkVal, IID_IUnknown, crossing);
            if (FAILED(hr))
                return hr;
            values[i].punkVal->Release();
            values[i].punkVal = nullptr;
            crossings_.emplace_back(i, crossing);
        }
        return S_OK;
    }
    HRESULT deliver(const std::shared_ptr<Apartment>& from, VARIANT* values) {
        HRESULT result = S_OK;
        for (auto& [index, crossing] : crossings_) {
            const HRESULT hr = makeProxy(from, std::exchange(crossing, Crossing{}), IID_IUnknown,
                                         reinterpret_cast<void**>(&values[index].punkVal));
            if (FAILED(hr)) {
                values[index].vt = VT_EMPTY;
                result = hr;
            }
        }
        crossings_.clear();
        return result;
    }

private:
    std::vector<std::pair<std::size_t, Crossing>> crossings_;
};

// The part every proxy shares: the object's apartment and the interface it calls there.
template <class Interface>
class ProxyOf : public CComObjectRootEx<CComMultiThreadModel>, public Interface {
public:
    void init(std::shared_ptr<Apartment> owner, Interface* target) {
        owner_ = std::move(owner);
        target_ = target;
    }
    void FinalRelease() {
        // The object is released in its own apartment.
        Interface* target = std::exchange(target_, nullptr);
        owner_->post([target] { target->Release(); });
    }

protected:
    // What the called apartment's message filter is told: the object, the interface, the method's slot.
    INTERFACEINFO callInfo(WORD method) const { return INTERFACEINFO{target_, __uuidof(Interface), method}; }
    template <class Work>
    HRESULT call(WORD method, Work&& work) {
        const INTERFACEINFO info = callInfo(method);
        return owner_->call(std::forward<Work>(work), &info);
    }

    std::shared_ptr<Apartment> owner_;
    Interface* target_ = nullptr;
};

// A dispatch interface of an object in another apartment: each call runs there, objects passed in from a
// single-threaded caller travel as proxies back to it, and objects that come back as proxies to the owner.
class DispatchProxy : public ProxyOf<IDispatch> {
public:
    BEGIN_COM_MAP(DispatchProxy)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT GetTypeInfoCount(UINT* count) override {
        return call(3, [&] { return target_->GetTypeInfoCount(count); });
    }
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** typeInfo) override {
        return call(4, [&] { return target_->GetTypeInfo(index, lcid, typeInfo); });
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
        return call(5, [&] { return target_->GetIDsOfNames(riid, names, count, lcid, ids); });
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) override {
        DISPPARAMS sent{};
        std::vector<VARIANT> args;
        if (params) {
            sent = *params;
            args.assign(params->rgvarg, params->rgvarg + params->cArgs);
            sent.rgvarg = args.data();
            // The copies hold references of their own for the call's length.
            for (VARIANT& arg : args)
                if (isObject(arg))
                    arg.punkVal->AddRef();
            const auto caller = currentApartment();
            if (caller && caller->singleThreaded()) {
                ObjectsInTransit in;
                HRESULT hr = in.take(args.data(), args.size());
                if (SUCCEEDED(hr))
                    hr = in.deliver(caller, args.data());
                if (FAILED(hr)) {
                    releaseObjects(args);
                    return hr;
                }
            }
        }
        ObjectsInTransit out;
        HRESULT hr = call(6, [&] {
            HRESULT invoked =
                target_->Invoke(id, riid, lcid, flags, params ? &sent : nullptr, result, excepInfo, argErr);
            if (SUCCEEDED(invoked) && result && FAILED(out.take(result, 1))) {
                VariantClear(result);
                invoked = E_NOINTERFACE;
            }
            return invoked;
        });
        releaseObjects(args);
        if (SUCCEEDED(hr) && result)
            hr = out.deliver(owner_, result);
        return hr;
    }

private:
    static void releaseObjects(std::vector<VARIANT>& args) {
        for (VARIANT& arg : args)
            if (isObject(arg))
                arg.punkVal->Release();
    }
};

// The enumerator of a collection in another apartment; objects it hands out come back as proxies.
class EnumVariantProxy : public ProxyOf<IEnumVARIANT> {
public:
    BEGIN_COM_MAP(EnumVariantProxy)
    COM_INTERFACE_ENTRY(IEnumVARIANT)
    END_COM_MAP()

    HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) override {
        ULONG got = 0;
        ObjectsInTransit out;
        HRESULT hr = call(3, [&] {
            HRESULT next = target_->Next(count, items, &got);
            if (SUCCEEDED(next) && FAILED(out.take(items, got))) {
                for (ULONG i = 0; i < got; ++i)
                    VariantClear(&items[i]);
                got = 0;
                next = E_NOINTERFACE;
            }
            return next;
        });
        if (SUCCEEDED(hr)) {
            const HRESULT delivered = out.deliver(owner_, items);
            if (FAILED(delivered)) {
                for (ULONG i = 0; i < got; ++i)
                    VariantClear(&items[i]);
                got = 0;
                hr = delivered;
            }
        }
        if (fetched)
            *fetched = got;
        return hr;
    }
    HRESULT Skip(ULONG count) override {
        return call(4, [&] { return target_->Skip(count); });
    }
    HRESULT Reset() override {
        return call(5, [&] { return target_->Reset(); });
    }
    HRESULT Clone(IEnumVARIANT** copy) override {
        if (!copy)
            return E_POINTER;
        *copy = nullptr;
        IEnumVARIANT* clone = nullptr;
        const HRESULT hr = call(6, [&] { return target_->Clone(&clone); });
        if (FAILED(hr))
            return hr;
        return makeProxy(owner_, Crossing{Crossing::Kind::EnumVariant, clone}, IID_IEnumVARIANT,
                         reinterpret_cast<void**>(copy));
    }
};

template <class Proxy, class Interface>
HRESULT newProxy(const std::shared_ptr<Apartment>& owner, IUnknown* target, REFIID riid, void** ppv) {
    auto* proxy = new (std::nothrow) CComObject<Proxy>();
    if (!proxy) {
        owner->post([target] { target->Release(); });
        return E_OUTOFMEMORY;
    }
    proxy->init(owner, static_cast<Interface*>(target));
    proxy->AddRef();
    const HRESULT hr = proxy->QueryInterface(riid, ppv);
    proxy->Release();
    return hr;
}

HRESULT makeProxy(const std::shared_ptr<Apartment>& owner, const Crossing& crossing, REFIID riid,
                  void** ppv) {
    if (crossing.kind == Crossing::Kind::EnumVariant)
        return newProxy<EnumVariantProxy, IEnumVARIANT>(owner, crossing.itf, riid, ppv);
    return newProxy<DispatchProxy, IDispatch>(owner, crossing.itf, riid, ppv);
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
    const bool proxied = riid == IID_IDispatch || riid == IID_IUnknown || riid == IID_IEnumVARIANT;
    // Only the owner's thread touches the object: it answers whether the object is free-threaded, and the
    // interface the proxy will call.
    bool agile = false;
    Crossing crossing;
    const HRESULT hr = owner->call([&] {
        agile = isFreeThreaded(object);
        if (agile)
            return object->QueryInterface(riid, ppv);
        return proxied ? prepare(object, riid, crossing) : E_NOINTERFACE;
    });
    if (FAILED(hr) || agile)
        return hr;
    return makeProxy(owner, crossing, riid, ppv);
}

} // namespace tessaly::com::detail
