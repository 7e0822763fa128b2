// IConnectionPointGITImpl<T, piid>: a connection point whose sinks are held in the process's global interface
// table, one registration per connection whose cookie is the connection's cookie. Any thread of the process
// can fire an event or be handed the sink advised under a cookie; only cookies advised on this connection
// point are its own.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>

#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/connectionpointimpl.h"
#include "com/dispatch.h"
#include "com/enumimpl.h"
#include "com/git.h"
#include "com/runtime.h"

namespace QVR {

template <class T, const IID* piid>
class IConnectionPointGITImpl : public CConnectionPointBase<T, piid> {
public:
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) {
        if (!cookie)
            return E_POINTER;
        *cookie = 0;
        if (!sink)
            return E_POINTER;
        CComPtr<IUnknown> held;
        HRESULT hr = sink->QueryInterface(*piid, reinterpret_cast<void**>(&held));
        if (hr == E_NOINTERFACE)
            return CONNECT_E_CANNOTCONNECT;
        if (FAILED(hr))
            return hr;
        CComPtr<IGlobalInterfaceTable> git;
        DWORD registered = 0;
        if (FAILED(hr = Table(git)) || FAILED(hr = git->RegisterInterfaceInGlobal(held, *piid, &registered)))
            return hr;
        try {
            std::lock_guard lock(lock_);
            cookies_.push_back(registered);
        } catch (const std::bad_alloc&) {
            git->RevokeInterfaceFromGlobal(registered);
            return E_OUTOFMEMORY;
        }
        *cookie = registered;
        return S_OK;
    }
    virtual HRESULT Unadvise(DWORD cookie) {
        {
            std::lock_guard lock(lock_);
            const auto found = std::find(cookies_.begin(), cookies_.end(), cookie);
            if (cookie == 0 || found == cookies_.end())
                return CONNECT_E_NOCONNECTION;
            cookies_.erase(found);
        }
        CComPtr<IGlobalInterfaceTable> git;
        if (const HRESULT hr = Table(git); FAILED(hr))
            return hr;
        return git->RevokeInterfaceFromGlobal(cookie);
    }
    virtual HRESULT EnumConnections(IEnumConnections** connections) {
        if (!connections)
            return E_POINTER;
        *connections = nullptr;
        std::vector<CComPtr<IUnknown>> sinks;
        std::vector<CONNECTDATA> items;
        try {
            for (const DWORD cookie : Cookies()) {
                CComPtr<IUnknown> sink;
                if (!Sink(cookie, IID_IUnknown, sink))
                    continue;
                items.push_back({sink.p, cookie});
                sinks.push_back(std::move(sink));
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        using Enum = CComEnum<IEnumConnections, &IID_IEnumConnections, CONNECTDATA, _Copy<CONNECTDATA>>;
        return tessaly::com::makeEnumerator<Enum>(items.data(), items.data() + items.size(),
                                                  static_cast<T*>(this)->_GetRawUnknown(), connections);
    }

    // The sink advised here under the cookie, as the calling thread may use it; null for a cookie of another
    // connection point or one the table no longer gives.
    CComPtr<IUnknown> SinkOf(DWORD cookie) {
        CComPtr<IUnknown> sink;
        {
            std::lock_guard lock(lock_);
            if (cookie == 0 || std::find(cookies_.begin(), cookies_.end(), cookie) == cookies_.end())
                return sink;
        }
        Sink(cookie, IID_IUnknown, sink);
        return sink;
    }

protected:
    ~IConnectionPointGITImpl() {
        CComPtr<IGlobalInterfaceTable> git;
        if (FAILED(Table(git)))
            return;
        for (const DWORD cookie : cookies_)
            git->RevokeInterfaceFromGlobal(cookie);
    }

    // Calls the event on every sink, in the order of their connection; the answers are not looked at, and a
    // sink that fails does not stop the others. args are in declared order. The calling thread has COM.
    void FireEvent(DISPID dispid, std::initializer_list<CComVariant> args) {
        std::vector<CComVariant> reversed(std::rbegin(args), std::rend(args));
        for (const DWORD cookie : Cookies()) {
            CComPtr<IDispatch> dispatch;
            if (!Sink(cookie, IID_IDispatch, dispatch))
                continue;
            DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
            dispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                             nullptr, nullptr);
        }
    }

private:
    static HRESULT Table(CComPtr<IGlobalInterfaceTable>& git) {
        return CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&git));
    }
    std::vector<DWORD> Cookies() {
        std::lock_guard lock(lock_);
        return cookies_;
    }
    // The sink as the calling thread may use it, asked for the interface; false when the table no longer
    // gives it.
    template <class I>
    static bool Sink(DWORD cookie, REFIID riid, CComPtr<I>& sink) {
        CComPtr<IGlobalInterfaceTable> git;
        if (FAILED(Table(git)) ||
            FAILED(git->GetInterfaceFromGlobal(cookie, riid, reinterpret_cast<void**>(&sink))) || !sink) {
            sink.Release();
            return false;
        }
        return true;
    }

    std::mutex lock_;
    std::vector<DWORD> cookies_;
};

} // namespace QVR
