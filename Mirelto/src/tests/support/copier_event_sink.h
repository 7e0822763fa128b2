// A sink of a source's events (the copier events unless told): each event as "<dispid>" and its arguments in
// declared order as
// "<vt>:<value>" (a string as its text, a number, a dispatch as "object" or "null"; an error object with its
// description and code).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "XBSDKLib.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/objectroot.h"
#include "com/runtime.h"

namespace mirelto::testing {

template <const IID* eventsIid = &DIID__IVarnoXBCopierEvents>
class EventSink : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch {
public:
    BEGIN_COM_MAP(EventSink)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(*eventsIid, IDispatch)
    END_COM_MAP()

    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        std::string line = std::to_string(id);
        for (UINT i = params ? params->cArgs : 0; i > 0; --i) {
            const VARIANT& arg = params->rgvarg[i - 1];
            line += " " + std::to_string(arg.vt) + ":";
            if (arg.vt == VT_BSTR)
                line += arg.bstrVal ? CComBSTR(tessaly::com::view(arg.bstrVal)).utf8() : "(null)";
            else if (arg.vt == VT_I4)
                line += std::to_string(arg.lVal);
            else if (arg.vt == VT_DISPATCH)
                line += arg.pdispVal ? "object" + ErrorText(arg.pdispVal) : "null";
        }
        events.push_back(line);
        return S_OK;
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }

    // How many of the events have that id.
    std::size_t Count(const std::string& id) const {
        std::size_t n = 0;
        for (const std::string& e : events)
            n += e.rfind(id + " ", 0) == 0;
        return n;
    }
    // Serves the apartment until the event of that id has come count times.
    bool WaitFor(const std::string& id, std::size_t count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (Count(id) < count) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            tessaly::com::waitServingApartment(20);
        }
        return true;
    }

    std::vector<std::string> events;
    // The source and help file of each error object the events carried.
    struct ErrorOrigin {
        std::string source;
        std::string helpFile;
    };
    std::vector<ErrorOrigin> errorOrigins;

private:
    // "(<description> <code>)" of an error object; empty for another object.
    std::string ErrorText(IDispatch* object) {
        CComPtr<IVarnoXBError> error;
        if (FAILED(object->QueryInterface(IID_IVarnoXBError, reinterpret_cast<void**>(&error))))
            return {};
        CComBSTR description, source, helpFile;
        LONG code = 0;
        error->get_Description(&description);
        error->get_ErrorCode(&code);
        error->get_Source(&source);
        error->get_HelpFile(&helpFile);
        errorOrigins.push_back({source.utf8(), helpFile.utf8()});
        return "(" + description.utf8() + " " + std::to_string(code) + ")";
    }
};

using CopierEventSink = EventSink<>;

// Advises the sink of the source's events (a driver's copier events unless told).
inline HRESULT AdviseCopierEvents(IUnknown* driver, IDispatch* sink,
                                  REFIID events = DIID__IVarnoXBCopierEvents) {
    CComPtr<IConnectionPointContainer> container;
    HRESULT hr = driver->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    CComPtr<IConnectionPoint> point;
    if (SUCCEEDED(hr))
        hr = container->FindConnectionPoint(events, &point);
    DWORD cookie = 0;
    return SUCCEEDED(hr) ? point->Advise(sink, &cookie) : hr;
}

} // namespace mirelto::testing
