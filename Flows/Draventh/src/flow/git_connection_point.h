// IConnectionPointGITImpl<T, piid>: a connection point whose sinks are held in the process's global interface
// table. A sink's cookie is its table cookie, so that any apartment of the process (an execution's worker)
// can be handed the sink advised under a cookie; only cookies advised on this connection point are its own.
#pragma once

#include <algorithm>
#include <vector>

#include "com/comgitptr.h"
#include "com/comptr.h"
#include "com/connectionpointimpl.h"
#include "com/enumimpl.h"

namespace draventh {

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
        CComGITPtr<IUnknown> entry;
        if (FAILED(hr = entry.Attach(held)))
            return hr;
        try {
            cookies_.push_back(entry.GetCookie());
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        *cookie = entry.Detach();
        return S_OK;
    }
    virtual HRESULT Unadvise(DWORD cookie) {
        const auto found = std::find(cookies_.begin(), cookies_.end(), cookie);
        if (cookie == 0 || found == cookies_.end())
            return CONNECT_E_NOCONNECTION;
        cookies_.erase(found);
        CComGITPtr<IUnknown>(cookie).Revoke();
        return S_OK;
    }
    virtual HRESULT EnumConnections(IEnumConnections** connections) {
        if (!connections)
            return E_POINTER;
        *connections = nullptr;
        std::vector<CComPtr<IUnknown>> sinks;
        std::vector<CONNECTDATA> items;
        try {
            for (const DWORD cookie : cookies_) {
                CComPtr<IUnknown> sink = SinkOf(cookie);
                if (!sink)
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

    // The sink advised here under the cookie, as the calling apartment may use it; null for a cookie of
    // another connection point or one the table no longer gives.
    CComPtr<IUnknown> SinkOf(DWORD cookie) const {
        CComPtr<IUnknown> sink;
        if (cookie == 0 || std::find(cookies_.begin(), cookies_.end(), cookie) == cookies_.end())
            return sink;
        CComGITPtr<IUnknown> entry(cookie);
        if (FAILED(entry.CopyTo(&sink)))
            sink.Release();
        entry.Detach();
        return sink;
    }

protected:
    ~IConnectionPointGITImpl() {
        for (const DWORD cookie : cookies_)
            CComGITPtr<IUnknown>(cookie).Revoke();
    }

private:
    // Advise, Unadvise and the look-ups run in the owning object's apartment, one at a time.
    std::vector<DWORD> cookies_;
};

} // namespace draventh
