/*
 * Implements an aggregated IMarshal that passes an interface between threads of one process as a
 * bare pointer written to a stream. Two reference counts are in play: the inner unknown counts the
 * marshaler itself, while IMarshal forwards identity and counting to the outer object. Marshalling
 * puts one reference into the stream, and either unmarshalling or releasing the marshal data takes
 * it out again. The detection helper recognises such objects by the unmarshal class they report.
 */
#include <atomic>
#include <cstring>
#include <new>

#include "com/marshal.h"
#include "com/runtime.h"

namespace {

// The inner object of the aggregate: IMarshal answers for the outer object, which travels as a raw pointer.
class FreeThreadedMarshaler final : public IMarshal {
public:
    // The outer pointer is stored without AddRef: the outer object normally holds the inner
    // unknown, so a counted pointer back would form a cycle. The outer must therefore outlive any
    // use of IMarshal.
    explicit FreeThreadedMarshaler(IUnknown* outer) : outer_(outer) {}
    virtual ~FreeThreadedMarshaler() = default;

    // The inner unknown: counts the marshaler and answers IMarshal.
    class Inner final : public IUnknown {
    public:
        explicit Inner(FreeThreadedMarshaler* self) : self_(self) {}
        virtual ~Inner() = default;
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            if (!ppv)
                return E_POINTER;
            if (riid == IID_IUnknown)
                *ppv = static_cast<IUnknown*>(this);
            else if (riid == IID_IMarshal)
                *ppv = static_cast<IMarshal*>(self_);
            else {
                *ppv = nullptr;
                return E_NOINTERFACE;
            }
            // AddRef goes through the pointer just handed out, so an IUnknown request raises refs_
            // while an IMarshal request raises the outer object's count.
            static_cast<IUnknown*>(*ppv)->AddRef();
            return S_OK;
        }
        ULONG AddRef() override { return ++self_->refs_; }
        ULONG Release() override {
            // The result is kept in a local because deleting self_ also destroys this Inner, which
            // is a member of it.
            const ULONG left = --self_->refs_;
            if (!left)
                delete self_;
            return left;
        }

    private:
        FreeThreadedMarshaler* self_;
    };

    HRESULT QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return outer_->AddRef(); }
    ULONG Release() override { return outer_->Release(); }

    HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* clsid) override {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_InProcFreeMarshaler;
        return S_OK;
    }
    HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* size) override {
        if (!size)
            return E_POINTER;
        *size = sizeof(void*);
        return S_OK;
    }
    // The stream carries the interface pointer itself, with one reference.
    HRESULT MarshalInterface(IStream* stream, REFIID riid, void* pv, DWORD destContext, void*,
                             DWORD) override {
        if (!stream || !pv)
            return E_POINTER;
        // A raw pointer has meaning only inside the address space that wrote it, so other
        // destinations are refused before any reference is taken.
        if (destContext != MSHCTX_INPROC)
            return CO_E_NOT_SUPPORTED;
        void* itf = nullptr;
        HRESULT hr = static_cast<IUnknown*>(pv)->QueryInterface(riid, &itf);
        if (FAILED(hr))
            return hr;
        // On success the reference from QueryInterface now belongs to the stream; on failure it is
        // dropped here.
        hr = stream->Write(&itf, sizeof itf, nullptr);
        if (FAILED(hr))
            static_cast<IUnknown*>(itf)->Release();
        return hr;
    }
    HRESULT UnmarshalInterface(IStream* stream, REFIID riid, void** ppv) override {
        if (!stream || !ppv)
            return E_POINTER;
        *ppv = nullptr;
        void* itf = nullptr;
        ULONG read = 0;
        HRESULT hr = stream->Read(&itf, sizeof itf, &read);
        if (FAILED(hr) || read != sizeof itf || !itf)
            return FAILED(hr) ? hr : STG_E_READFAULT;
        // QueryInterface takes the caller's own reference first, then the stream's is released
        // even if the query failed. The data can thus be unmarshalled once.
        hr = static_cast<IUnknown*>(itf)->QueryInterface(riid, ppv);
        static_cast<IUnknown*>(itf)->Release();
        return hr;
    }
    HRESULT ReleaseMarshalData(IStream* stream) override {
        if (!stream)
            return E_POINTER;
        // Consumes the pointer of a marshalled interface that will not be unmarshalled, giving
        // back the stream's reference.
        void* itf = nullptr;
        ULONG read = 0;
        const HRESULT hr = stream->Read(&itf, sizeof itf, &read);
        if (SUCCEEDED(hr) && read == sizeof itf && itf)
            static_cast<IUnknown*>(itf)->Release();
        return hr;
    }
    HRESULT DisconnectObject(DWORD) override { return S_OK; }

    Inner inner{this};

private:
    IUnknown* outer_;
    // Starts at one for the reference returned by CoCreateFreeThreadedMarshaler.
    std::atomic<ULONG> refs_{1};
};

} // namespace

HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler) {
    if (!marshaler)
        return E_INVALIDARG;
    *marshaler = nullptr;
    if (!outer)
        return E_INVALIDARG;
    auto* ftm = new (std::nothrow) FreeThreadedMarshaler(outer);
    if (!ftm)
        return E_OUTOFMEMORY;
    *marshaler = &ftm->inner;
    return S_OK;
}

namespace tessaly::com {

bool isFreeThreaded(IUnknown* unk) {
    if (!unk)
        return false;
    IMarshal* marshal = nullptr;
    if (FAILED(unk->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal))))
        return false;
    CLSID clsid{};
    const HRESULT hr =
        marshal->GetUnmarshalClass(IID_IUnknown, unk, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL, &clsid);
    // The class id is already copied out, so the interface can go before the comparison.
    marshal->Release();
    return SUCCEEDED(hr) && clsid == CLSID_InProcFreeMarshaler;
}

} // namespace tessaly::com
