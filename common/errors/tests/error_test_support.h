// What the error tests share: registry entries, the thread's error information, a failed callee.
#pragma once

#include <atomic>
#include <string>

#include "com/combstr.h"
#include "com/comptr.h"
#include "com/errorinfo.h"
#include "com/guidtext.h"
#include "framework/registry_string.h"

namespace QVR::testing {

// Sets the default value of a key below HKEY_CLASSES_ROOT, creating the key.
inline void registerName(const std::string& path, const std::string& value) {
    HKEY key = nullptr;
    const std::u16string wide = tessaly::com::toUtf16(path);
    if (RegCreateKeyEx(HKEY_CLASSES_ROOT, wide.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                       nullptr) == ERROR_SUCCESS)
        RegCloseKey(key);
    WriteRegistryString(HKEY_CLASSES_ROOT, path, "", value);
}

inline void registerProgId(REFCLSID clsid, const std::string& progId) {
    registerName("CLSID\\" + tessaly::com::formatGuid(clsid) + "\\ProgID", progId);
}

inline void registerInterface(REFIID iid, const std::string& name) {
    registerName("Interface\\" + tessaly::com::formatGuid(iid), name);
}

// Plain error information, as a component that knows nothing of ErrorInfos leaves it.
inline void setPlainErrorInfo(const char16_t* description, const char16_t* source, REFGUID guid,
                              DWORD helpContext = 0) {
    CComPtr<ICreateErrorInfo> created;
    CreateErrorInfo(&created);
    created->SetGUID(guid);
    created->SetSource(const_cast<LPOLESTR>(source));
    created->SetDescription(const_cast<LPOLESTR>(description));
    created->SetHelpContext(helpContext);
    CComQIPtr<IErrorInfo> info(created.p);
    SetErrorInfo(0, info);
}

// The description of the thread's error information (taken from the thread), or "<none>".
inline std::string takeDescription() {
    CComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK)
        return "<none>";
    CComBSTR description;
    info->GetDescription(&description);
    return description.utf8();
}

// Earlier error information whose source cannot be read.
class SourcelessErrorInfo final : public IErrorInfo {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown && riid != IID_IErrorInfo) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IErrorInfo*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
    HRESULT GetGUID(GUID* guid) override {
        *guid = GUID_NULL;
        return S_OK;
    }
    HRESULT GetSource(BSTR*) override { return E_FAIL; }
    HRESULT GetDescription(BSTR* text) override {
        *text = SysAllocString(u"No source");
        return S_OK;
    }
    HRESULT GetHelpFile(BSTR* text) override {
        *text = nullptr;
        return S_OK;
    }
    HRESULT GetHelpContext(DWORD* context) override {
        *context = 0;
        return S_OK;
    }

    std::atomic<ULONG> references{1};
};

// A callee whose calls fail; it says whether it sets error information for the interfaces it is asked about.
class FailedCallee final : public ISupportErrorInfo {
public:
    explicit FailedCallee(HRESULT supports) : supports_(supports) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown && riid != IID_ISupportErrorInfo) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<ISupportErrorInfo*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
    HRESULT InterfaceSupportsErrorInfo(REFIID) override { return supports_; }

    std::atomic<ULONG> references{1};

private:
    HRESULT supports_;
};

} // namespace QVR::testing
