// CComGITPtr: an interface held in the process's global interface table by its cookie.
#pragma once

#include <utility>

#include "com/git.h"
#include "com/runtime.h"

// Keeps an interface reachable from different apartments by storing only its cookie, never the
// pointer. Attach registers an interface or adopts a cookie, CopyTo fetches a pointer fit for the
// calling apartment, and Revoke, also run by the destructor, ends the registration. A cookie of 0
// means nothing is held. The object is movable but not copyable, since one cookie must be revoked
// once.
template <class T>
class CComGITPtr {
public:
    CComGITPtr() noexcept = default;
    explicit CComGITPtr(DWORD cookie) noexcept : m_dwCookie(cookie) {}
    CComGITPtr(const CComGITPtr&) = delete;
    CComGITPtr& operator=(const CComGITPtr&) = delete;
    CComGITPtr(CComGITPtr&& other) noexcept : m_dwCookie(std::exchange(other.m_dwCookie, 0)) {}
    ~CComGITPtr() { Revoke(); }

    // Registers p (replacing what was held).
    HRESULT Attach(T* p) {
        IGlobalInterfaceTable* git = nullptr;
        HRESULT hr = table(&git);
        if (FAILED(hr))
            return hr;
        DWORD cookie = 0;
        hr = git->RegisterInterfaceInGlobal(p, __uuidof(T), &cookie);
        git->Release();
        if (FAILED(hr))
            return hr;
        // The old registration goes only after the new one has succeeded, so a failure leaves the
        // held interface in place.
        Revoke();
        m_dwCookie = cookie;
        return S_OK;
    }
    // Takes over a cookie registered elsewhere.
    HRESULT Attach(DWORD cookie) {
        Revoke();
        m_dwCookie = cookie;
        return S_OK;
    }
    // The caller now has to revoke the cookie.
    DWORD Detach() noexcept { return std::exchange(m_dwCookie, 0); }

    // The interface as the calling apartment may use it, with a new reference.
    HRESULT CopyTo(T** pp) const {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        if (!m_dwCookie)
            return E_INVALIDARG;
        IGlobalInterfaceTable* git = nullptr;
        HRESULT hr = table(&git);
        if (FAILED(hr))
            return hr;
        hr = git->GetInterfaceFromGlobal(m_dwCookie, __uuidof(T), reinterpret_cast<void**>(pp));
        git->Release();
        return hr;
    }
    HRESULT Revoke() {
        if (!m_dwCookie)
            return S_OK;
        IGlobalInterfaceTable* git = nullptr;
        HRESULT hr = table(&git);
        if (FAILED(hr))
            return hr;
        // The cookie is cleared before the result is known, so a failed revoke is not repeated; if
        // the table could not be reached, the cookie is kept.
        hr = git->RevokeInterfaceFromGlobal(std::exchange(m_dwCookie, 0));
        git->Release();
        return hr;
    }
    DWORD GetCookie() const noexcept { return m_dwCookie; }

    DWORD m_dwCookie = 0;

private:
    // The caller must release the table it gets.
    static HRESULT table(IGlobalInterfaceTable** git) {
        return CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IGlobalInterfaceTable, reinterpret_cast<void**>(git));
    }
};
