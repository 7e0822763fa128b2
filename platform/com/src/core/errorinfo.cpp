/*
 * Keeps one pending error object per thread and supplies the standard object to put there. A
 * caller gets an object from CreateErrorInfo, fills it through the setters, queries it for
 * IErrorInfo and passes that to SetErrorInfo. GetErrorInfo then takes it out again on the same
 * thread. References are counted, and the thread's slot owns one while it holds an object.
 */
#include "com/errorinfo.h"

#include <atomic>
#include <new>

namespace {

// The standard error object: five fields, set through ICreateErrorInfo and read through IErrorInfo.
class ErrorObject final : public IErrorInfo, public ICreateErrorInfo {
public:
    virtual ~ErrorObject() {
        SysFreeString(source_);
        SysFreeString(description_);
        SysFreeString(helpFile_);
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        // Both bases derive from IUnknown, so one of them must answer for it every time; COM
        // compares that pointer to tell objects apart.
        if (riid == IID_IUnknown || riid == IID_IErrorInfo)
            *ppv = static_cast<IErrorInfo*>(this);
        else if (riid == IID_ICreateErrorInfo)
            *ppv = static_cast<ICreateErrorInfo*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is kept in a local because refs_ is gone after the delete.
        const ULONG left = --refs_;
        if (!left)
            delete this;
        return left;
    }

    HRESULT GetGUID(GUID* guid) override { return get(guid, guid_); }
    HRESULT GetSource(BSTR* out) override { return copy(out, source_); }
    HRESULT GetDescription(BSTR* out) override { return copy(out, description_); }
    HRESULT GetHelpFile(BSTR* out) override { return copy(out, helpFile_); }
    HRESULT GetHelpContext(DWORD* out) override { return get(out, helpContext_); }

    HRESULT SetGUID(REFGUID guid) override {
        guid_ = guid;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR text) override { return set(source_, text); }
    HRESULT SetDescription(LPOLESTR text) override { return set(description_, text); }
    HRESULT SetHelpFile(LPOLESTR text) override { return set(helpFile_, text); }
    HRESULT SetHelpContext(DWORD context) override {
        helpContext_ = context;
        return S_OK;
    }

private:
    template <class T>
    static HRESULT get(T* out, const T& value) {
        if (!out)
            return E_INVALIDARG;
        *out = value;
        return S_OK;
    }
    static HRESULT copy(BSTR* out, BSTR value) {
        if (!out)
            return E_INVALIDARG;
        *out = value ? SysAllocStringLen(value, SysStringLen(value)) : nullptr;
        return value && !*out ? E_OUTOFMEMORY : S_OK;
    }
    static HRESULT set(BSTR& field, LPOLESTR text) {
        // Copying before freeing keeps the old text when allocation fails. Null text clears the
        // field.
        BSTR copy = SysAllocString(text);
        if (text && !copy)
            return E_OUTOFMEMORY;
        SysFreeString(field);
        field = copy;
        return S_OK;
    }

    // Starts at 1, the reference that CreateErrorInfo hands to its caller.
    std::atomic<ULONG> refs_{1};
    GUID guid_{};
    BSTR source_ = nullptr;
    BSTR description_ = nullptr;
    BSTR helpFile_ = nullptr;
    DWORD helpContext_ = 0;
};

// The error object of this thread, released when the thread ends.
struct ThreadErrorInfo {
    IErrorInfo* info = nullptr;
    ~ThreadErrorInfo() {
        if (info)
            info->Release();
    }
};
thread_local ThreadErrorInfo current;

} // namespace

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
    // The new object is referenced before the old one is released, so setting the same object
    // again cannot destroy it. Null just empties the slot.
    if (info)
        info->AddRef();
    IErrorInfo* old = current.info;
    current.info = info;
    if (old)
        old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** info) {
    if (!info)
        return E_INVALIDARG;
    *info = current.info;
    // The slot's reference moves to the caller, hence no AddRef. A second call finds nothing and
    // returns S_FALSE.
    current.info = nullptr;
    return *info ? S_OK : S_FALSE;
}

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
    if (!info)
        return E_INVALIDARG;
    auto* object = new (std::nothrow) ErrorObject;
    *info = object;
    return object ? S_OK : E_OUTOFMEMORY;
}
