// The object a test server offers over the bus, and what a test client calls back.
#pragma once

#include <atomic>
#include <string_view>

#include "RemotingSample.h"
#include "com/combstr.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/errorinfo.h"
#include "com/externalconnection.h"

namespace tessaly::com::remoting::sample {

// The class of the test local server.
inline constexpr CLSID CLSID_SampleLocal{
    0x5A1D4C1E, 0x93B0, 0x4E0C, {0x8A, 0x65, 0x2D, 0x5E, 0x1F, 0x7C, 0x3B, 0x10}};

// Echoes with a prefix; counts the strong references other processes hold, as they are reported to it.
class Server : public CComObjectRootEx<CComMultiThreadModel>,
               public ISampleServer,
               public IExternalConnection {
public:
    // IExternalConnection has to be in the map, because the connection reports reach the object
    // through a query for it.
    BEGIN_COM_MAP(Server)
    COM_INTERFACE_ENTRY(ISampleServer)
    COM_INTERFACE_ENTRY(IExternalConnection)
    END_COM_MAP()

    void setPrefix(const char16_t* prefix) { prefix_ = prefix; }

    // Takes the text by its counted length, so NULs inside it survive, and a null text, whose
    // length is 0, gives the prefix alone. With the prefix "server: ", "hi" becomes "server: hi".
    HRESULT Echo(BSTR text, BSTR* back) override {
        CComBSTR answer(prefix_);
        answer.Append(std::u16string_view(text, SysStringLen(text)));
        *back = answer.Detach();
        return S_OK;
    }
    HRESULT Connections(LONG* count) override {
        *count = connections_;
        return S_OK;
    }
    // Calls back into the caller's object while the caller still waits, and passes on its result
    // and answer unchanged.
    HRESULT CallBack(ISampleServer* sink, BSTR text, BSTR* answer) override {
        return sink ? sink->Echo(text, answer) : E_POINTER;
    }
    // Leaves an error object on the current thread and returns a failure, which is what makes a
    // caller look for it. It is written through ICreateErrorInfo but set through IErrorInfo, hence
    // the query.
    HRESULT Raise(BSTR description) override {
        CComPtr<ICreateErrorInfo> create;
        CreateErrorInfo(&create);
        create->SetDescription(description);
        create->SetSource(const_cast<LPOLESTR>(u"sample server"));
        CComPtr<IErrorInfo> info;
        create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
        SetErrorInfo(0, info);
        return E_FAIL;
    }
    // Holds the reference until another Keep replaces it or the server goes; null lets it go.
    HRESULT Keep(ISampleServer* object) override {
        kept_ = object;
        return S_OK;
    }
    HRESULT Kept(ISampleServer** object) override { return kept_.CopyTo(object); }
    HRESULT TurnedAway(LONG* count) override {
        *count = turnedAway;
        return S_OK;
    }

    // Calls this process's message filter turned away.
    static inline std::atomic<LONG> turnedAway{0};

    // Both return the count after the change, whatever the connection type; a derived server can
    // act when it reaches 0.
    DWORD AddConnection(DWORD, DWORD) override { return ++connections_; }
    DWORD ReleaseConnection(DWORD, DWORD, BOOL) override { return --connections_; }

private:
    // The pointer is kept, not the text, so it must outlive the server, as a literal does.
    const char16_t* prefix_ = u"";
    std::atomic<LONG> connections_{0};
    CComPtr<ISampleServer> kept_;
};

// CreateInstance gives an object without references, and the returned pointer takes the first.
inline CComPtr<ISampleServer> newServer(const char16_t* prefix) {
    CComObject<Server>* object = nullptr;
    CComObject<Server>::CreateInstance(&object);
    object->setPrefix(prefix);
    return CComPtr<ISampleServer>(object);
}

} // namespace tessaly::com::remoting::sample
