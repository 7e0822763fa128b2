// IXBConnectionPointImpl<T, piid>: a connection point of a document object whose sinks live in the document
// and in the global interface table (CComXmlUnkArray). The owning class T calls Init from its construct hook
// and Term from its release hook; an event proxy derives from it and fires with FireEvent, from any thread.
#pragma once

#include <initializer_list>
#include <iterator>
#include <vector>

#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/connectionpointimpl.h"
#include "com/dispatch.h"
#include "com/enumimpl.h"
#include "framework/com_guard.h"
#include "framework/object_base.h"
#include "framework/xml_unk_array.h"

namespace QVR {

// A sink call that failed because its client is gone: the firer skips it without error.
bool IsSinkGone(HRESULT hr) noexcept;

template <class T, const IID* piid, class CDV = CComXmlUnkArray>
class IXBConnectionPointImpl : public CConnectionPointBase<T, piid> {
public:
    // The registry holds the sink only through its GIT registration.
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) {
        if (!sink || !cookie)
            return E_POINTER;
        *cookie = 0;
        CComPtr<IUnknown> held;
        HRESULT hr = sink->QueryInterface(*piid, reinterpret_cast<void**>(&held));
        if (hr == E_NOINTERFACE)
            return CONNECT_E_CANNOTCONNECT;
        if (FAILED(hr))
            return hr;
        DWORD added = 0;
        hr = CatchHResult([&] {
            added = m_vec.Add(held);
            return S_OK;
        });
        if (FAILED(hr))
            return hr;
        if (added == 0)
            return CONNECT_E_ADVISELIMIT;
        *cookie = added;
        return S_OK;
    }
    virtual HRESULT Unadvise(DWORD cookie) {
        return CatchHResult([&] { return m_vec.Remove(cookie) ? S_OK : CONNECT_E_NOCONNECTION; });
    }
    // Every registration under the event element, whichever object bound to it made it.
    virtual HRESULT EnumConnections(IEnumConnections** connections) {
        if (!connections)
            return E_POINTER;
        *connections = nullptr;
        return CatchHResult([&] {
            std::vector<CComPtr<IUnknown>> sinks;
            std::vector<CONNECTDATA> items;
            sinks.reserve(static_cast<std::size_t>(m_vec.GetRegistrations()));
            items.reserve(sinks.capacity());
            for (auto [cookie, sink] : m_vec) {
                if (!sink)
                    continue;
                items.push_back({sink.p, cookie});
                sinks.push_back(std::move(sink));
            }
            using Enum = CComEnum<IEnumConnections, &IID_IEnumConnections, CONNECTDATA, _Copy<CONNECTDATA>>;
            return tessaly::com::makeEnumerator<Enum>(items.data(), items.data() + items.size(),
                                                      static_cast<T*>(this)->_GetRawUnknown(), connections);
        });
    }
    // Binds to the owning object's element (E_UNEXPECTED without one).
    virtual HRESULT Init() {
        const HRESULT hr = CatchHResult([&] {
            CComPtr<IXMLDOMNode> element;
            if (static_cast<CXBObjectBase<T>*>(static_cast<T*>(this))->GetNodeOfPath(&element) != S_OK ||
                !element)
                return E_UNEXPECTED;
            m_vec.RecordEvents(element, *piid, CDV::NextObjRef());
            return S_OK;
        });
        return FAILED(hr) ? E_UNEXPECTED : hr;
    }
    // Drops the owning object's registrations; those of other objects on the element stay.
    virtual HRESULT Term() {
        return CatchHResult([&] {
            m_vec.FindByObjRef();
            return S_OK;
        });
    }

protected:
    ~IXBConnectionPointImpl() { Term(); }

    // Calls the event dispid on every sink registered when the firing starts and still registered when its
    // turn comes, so that a sink removed meanwhile is neither skipped nor called twice. args are in declared
    // order. The answer is that of the last call that reached its sink, S_OK when none did.
    HRESULT FireEvent(DISPID dispid, std::initializer_list<CComVariant> args) {
        static_assert(sizeof(CComVariant) == sizeof(VARIANT));
        return CatchHResult([&] {
            std::vector<CComVariant> reversed(std::rbegin(args), std::rend(args));
            HRESULT result = S_OK;
            for (const DWORD cookie : m_vec.GetCookies()) {
                const CComPtr<IUnknown> sink = m_vec.GetUnknown(cookie);
                CComPtr<IDispatch> dispatch;
                if (!sink || FAILED(sink->QueryInterface(&dispatch)))
                    continue;
                DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
                CComVariant answer;
                const HRESULT hr = dispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                                    &params, &answer, nullptr, nullptr);
                if (!IsSinkGone(hr))
                    result = hr;
            }
            return result;
        });
    }

    CDV m_vec;
};

} // namespace QVR
