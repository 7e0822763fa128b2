// Event sinks written with a descriptor table: IDispEventSimpleImpl<id, T, piid> is a dispatch sink for the
// source interface *piid whose events T handles in member functions. T lists its handlers in a static table,
//
//     static std::span<const tessaly::dispatch::SinkEntry<T>> sinkEntries();
//
// each entry naming the source id, the interface, the dispid, the handler
// (tessaly::dispatch::handler<&T::On...>) and its descriptor (argument types in declared order, result type).
// Invoke reads the positional arguments (the parameter array taken from its end) as the descriptor's types
// and calls the handler with them; the sink does not count references.
#pragma once

#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "com/connectionpoint.h"
#include "com/dispatch_invoke.h"
#include "com/variant_value.h"

namespace tessaly::dispatch {

struct HandlerInfo {
    VARTYPE result;
    std::span<const VARTYPE> params;
};

template <class T>
using SinkCall = HRESULT (*)(T& sink, std::span<VARIANT> args, VARTYPE resultType, VARIANT* result);

template <class T>
struct SinkEntry {
    UINT source;
    const IID* iid;
    DISPID dispid;
    SinkCall<T> call;
    const HandlerInfo* info;
};

template <class A>
A argumentAs(VARIANT& v) {
    if constexpr (std::is_same_v<A, VARIANT*>)
        return &v;
    else
        return valueOf<std::remove_cv_t<A>>(v);
}

template <auto Handler>
struct HandlerCall;

template <class T, class R, class... A, R (T::*Handler)(A...)>
struct HandlerCall<Handler> {
    static HRESULT call(T& sink, std::span<VARIANT> args, VARTYPE resultType, VARIANT* result) {
        if (args.size() != sizeof...(A))
            return DISP_E_BADPARAMCOUNT;
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            if constexpr (std::is_void_v<R>) {
                (sink.*Handler)(argumentAs<A>(args[I])...);
            } else {
                R r = (sink.*Handler)(argumentAs<A>(args[I])...);
                if (result != nullptr)
                    storeValue<R>(*result, resultType, r);
            }
            return S_OK;
        }
        (std::index_sequence_for<A...>{});
    }
};

// The table form of a handler member function.
template <auto Handler>
inline constexpr auto handler = &HandlerCall<Handler>::call;

} // namespace tessaly::dispatch

template <UINT nID, class T, const IID* piid>
class IDispEventSimpleImpl : public IDispatch {
public:
    static constexpr DWORD kNotAdvised = 0xFEFEFEFE;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_NULL)
            return E_NOINTERFACE;
        if (riid != *piid && riid != IID_IUnknown && riid != IID_IDispatch)
            return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }

    // Always S_OK: an event the table does not handle, or whose arguments cannot be read, calls nothing.
    HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override {
        const tessaly::dispatch::SinkEntry<T>* entry = findEntry(id);
        tessaly::dispatch::HandlerInfo info{};
        if (entry == nullptr || FAILED(GetFuncInfoFromId(*piid, id, lcid, info)))
            return S_OK;
        const UINT count = params != nullptr ? params->cArgs : 0;
        if (count != info.params.size() || (count != 0 && params->rgvarg == nullptr))
            return S_OK;
        std::vector<VARIANT> args(count);
        for (auto& a : args)
            VariantInit(&a);
        bool readable = true;
        for (UINT j = 0; j < count && readable; ++j)
            readable = SUCCEEDED(
                tessaly::dispatch::coerceArgument(params->rgvarg[count - 1 - j], info.params[j], args[j]));
        if (readable) {
            VARIANT r;
            VariantInit(&r);
            entry->call(static_cast<T&>(*this), args, info.result, &r);
            if (result != nullptr)
                *result = r;
            else
                VariantClear(&r);
        }
        for (auto& a : args)
            VariantClear(&a);
        return S_OK;
    }

    // The descriptor of an event: E_FAIL for another interface or an event the table lacks.
    virtual HRESULT GetFuncInfoFromId(REFIID iid, DISPID id, LCID, tessaly::dispatch::HandlerInfo& info) {
        const tessaly::dispatch::SinkEntry<T>* entry = findEntry(id);
        if (iid != *piid || entry == nullptr || entry->info == nullptr)
            return E_FAIL;
        info = *entry->info;
        return S_OK;
    }

    HRESULT DispEventAdvise(IUnknown* source) {
        IConnectionPoint* point = nullptr;
        HRESULT hr = findPoint(source, &point);
        if (SUCCEEDED(hr)) {
            DWORD cookie = 0;
            hr = point->Advise(static_cast<IDispatch*>(this), &cookie);
            if (SUCCEEDED(hr))
                cookie_ = cookie;
            point->Release();
        }
        return hr;
    }
    HRESULT DispEventUnadvise(IUnknown* source) {
        IConnectionPoint* point = nullptr;
        HRESULT hr = findPoint(source, &point);
        if (SUCCEEDED(hr)) {
            hr = point->Unadvise(cookie_);
            point->Release();
        }
        cookie_ = kNotAdvised;
        return hr;
    }
    DWORD cookie() const { return cookie_; }

protected:
    virtual ~IDispEventSimpleImpl() = default;

private:
    const tessaly::dispatch::SinkEntry<T>* findEntry(DISPID id) const {
        for (const auto& e : T::sinkEntries()) {
            if (e.source == nID && *e.iid == *piid && e.dispid == id)
                return &e;
        }
        return nullptr;
    }
    static HRESULT findPoint(IUnknown* source, IConnectionPoint** point) {
        if (source == nullptr)
            return E_POINTER;
        IConnectionPointContainer* container = nullptr;
        HRESULT hr = source->QueryInterface(&container);
        if (FAILED(hr))
            return hr;
        hr = container->FindConnectionPoint(*piid, point);
        container->Release();
        return hr;
    }

    DWORD cookie_ = kNotAdvised;
};
