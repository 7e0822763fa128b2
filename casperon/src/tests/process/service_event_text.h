// The events of the FTP receive service as lines of text, and a sink that keeps them: shared by the process
// tests and their second client.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "XBSDKLib.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/guidtext.h"
#include "com/objectroot.h"

namespace casperon::testing {

inline std::string ArgumentText(const VARIANT& value) {
    if (value.vt == VT_ERROR)
        return "error";
    if (value.vt == VT_EMPTY)
        return "empty";
    CComVariant text;
    if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)))
        return "?";
    return tessaly::com::toUtf8(tessaly::com::view(text.bstrVal));
}

// "OnConnect 10.0.0.1 alice data": the event's name and its arguments in declared order; the error of
// OnFTPError as its description, code, source and IID.
inline std::string EventText(DISPID id, const DISPPARAMS* params) {
    static const char* const kNames[] = {"?",
                                         "OnServiceStart",
                                         "OnServiceStop",
                                         "OnConnect",
                                         "OnDisconnect",
                                         "OnBeginDataTransfer",
                                         "OnDataTransferComplete",
                                         "OnFTPError",
                                         "OnPropertyChanged"};
    std::string line = id >= 1 && id <= 8 ? kNames[id] : kNames[0];
    for (UINT i = params ? params->cArgs : 0; i > 0; --i) {
        const VARIANT& argument = params->rgvarg[i - 1];
        if (id != 7) {
            line += " " + ArgumentText(argument);
            continue;
        }
        CComPtr<IVarnoXBError> error;
        if (argument.vt != VT_DISPATCH || !argument.pdispVal ||
            FAILED(argument.pdispVal->QueryInterface(IID_IVarnoXBError, reinterpret_cast<void**>(&error)))) {
            line += " null";
            continue;
        }
        CComBSTR description, source, iid;
        LONG code = 0;
        error->get_Description(&description);
        error->get_ErrorCode(&code);
        error->get_Source(&source);
        error->get_IID(&iid);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
        line += " [" + description.utf8() + "] " + hex + " " + source.utf8() + " " + iid.utf8();
    }
    return line;
}

// Keeps the text of every service event it is given.
class ServiceEventSink : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch {
public:
    BEGIN_COM_MAP(ServiceEventSink)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(DIID__IVarnoXBServiceEvents, IDispatch)
    END_COM_MAP()

    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        events.push_back(EventText(id, params));
        return S_OK;
    }

    // Serves the thread's queue until count events have come or the bound has passed.
    bool WaitFor(std::size_t count, std::chrono::seconds bound = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            g_usleep(10000);
        }
        return events.size() >= count;
    }

    std::vector<std::string> events;
};

} // namespace casperon::testing
