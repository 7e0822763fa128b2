// CComPtr and CComQIPtr: owning interface pointers.
#pragma once

#include <memory>
#include <utility>

#include "com/runtime.h"
#include "com/unknown.h"

// Holds one counted reference to an interface in p, or null, and releases it on destruction.
// Construction and assignment from a raw pointer add a reference, while Attach, Detach and moves
// transfer an existing one. Where a pointer is replaced, p gets its new value before the old
// object is released, because that release can run code that comes back to this pointer. CComQIPtr
// builds on this and asks an unrelated interface for T through QueryInterface.
template <class T>
class CComPtr {
public:
    CComPtr() noexcept = default;
    CComPtr(std::nullptr_t) noexcept {}
    CComPtr(T* other) noexcept : p(other) {
        if (p)
            p->AddRef();
    }
    CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
    CComPtr(CComPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
    ~CComPtr() { Release(); }

    CComPtr& operator=(T* other) noexcept {
        if (other != p) {
            // The new object is counted before the old one is released, since the old one may hold
            // the last other reference to it.
            if (other)
                other->AddRef();
            T* old = std::exchange(p, other);
            if (old)
                old->Release();
        }
        return *this;
    }
    CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
    CComPtr& operator=(CComPtr&& other) noexcept {
        if (this != std::addressof(other)) {
            T* old = std::exchange(p, std::exchange(other.p, nullptr));
            if (old)
                old->Release();
        }
        return *this;
    }
    CComPtr& operator=(std::nullptr_t) noexcept {
        Release();
        return *this;
    }

    // Lends the pointer without adding a reference; the caller must not release it.
    operator T*() const noexcept { return p; }
    T* operator->() const noexcept { return p; }
    T& operator*() const noexcept { return *p; }
    // The address for an out parameter; the pointer must be empty.
    T** operator&() noexcept { return &p; }
    bool operator!() const noexcept { return !p; }

    void Release() noexcept {
        if (T* old = std::exchange(p, nullptr))
            old->Release();
    }
    // Takes over a reference the caller already owns, so there is no AddRef.
    void Attach(T* other) noexcept {
        T* old = std::exchange(p, other);
        if (old)
            old->Release();
    }
    T* Detach() noexcept { return std::exchange(p, nullptr); }
    HRESULT CopyTo(T** out) const noexcept {
        if (!out)
            return E_POINTER;
        *out = p;
        if (p)
            p->AddRef();
        return S_OK;
    }
    template <class Q>
    HRESULT QueryInterface(Q** out) const noexcept {
        // p must not be null here.
        return p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(out));
    }
    // Same COM identity: both answer the same IUnknown.
    bool IsEqualObject(IUnknown* other) const noexcept {
        if (!p && !other)
            return true;
        if (!p || !other)
            return false;
        // Two interfaces of one object can have different addresses, so both sides are asked for
        // IUnknown, which COM requires to be the same pointer for one object. a and b release
        // these references on return.
        CComPtr<IUnknown> a, b;
        p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
        other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
        return a.p == b.p;
    }
    HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) {
        // The result is written straight into p, so the pointer must be empty before the call.
        return ::CoCreateInstance(clsid, outer, context, __uuidof(T), reinterpret_cast<void**>(&p));
    }

    T* p = nullptr;
};

template <class T, const IID* piid = &__uuidof(T)>
class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() noexcept = default;
    CComQIPtr(std::nullptr_t) noexcept {}
    // A T* already has the right type and is only counted; an IUnknown* goes through query
    // instead.
    CComQIPtr(T* other) noexcept : CComPtr<T>(other) {}
    CComQIPtr(const CComQIPtr& other) noexcept : CComPtr<T>(other.p) {}
    // The result is null when unk is null or does not support the interface, so test it before
    // use.
    CComQIPtr(IUnknown* unk) noexcept { query(unk); }
    template <class Q>
    CComQIPtr(const CComPtr<Q>& other) noexcept {
        query(other.p);
    }
    CComQIPtr& operator=(T* other) noexcept {
        CComPtr<T>::operator=(other);
        return *this;
    }
    CComQIPtr& operator=(const CComQIPtr& other) noexcept {
        CComPtr<T>::operator=(other.p);
        return *this;
    }
    CComQIPtr& operator=(IUnknown* unk) noexcept {
        // The old pointer is released before the query, so unk must be kept alive by some other
        // reference.
        CComPtr<T>::Release();
        query(unk);
        return *this;
    }

private:
    void query(IUnknown* unk) noexcept {
        // QueryInterface returns a counted pointer, which p owns directly; p must be null on
        // entry.
        if (unk)
            unk->QueryInterface(*piid, reinterpret_cast<void**>(&this->p));
    }
};

// CComQIPtr of IUnknown is a plain CComPtr: every pointer is already an IUnknown.
template <>
class CComQIPtr<IUnknown, &IID_IUnknown> : public CComPtr<IUnknown> {
public:
    using CComPtr<IUnknown>::CComPtr;
    using CComPtr<IUnknown>::operator=;
};
