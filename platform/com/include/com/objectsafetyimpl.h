// IObjectSafety with a fixed set of supported options, every interface alike.
#pragma once

#include "com/objectsafety.h"

// Answers safety queries for a class T deriving from this template, first asking T's own
// QueryInterface whether it has the named interface. Both methods then use one mask for the whole
// object, so options set through one interface show through the others too.
template <class T, DWORD supported>
class IObjectSafetyImpl : public IObjectSafety {
public:
    HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* supportedOut, DWORD* enabledOut) override {
        if (!supportedOut || !enabledOut)
            return E_POINTER;
        IUnknown* unk = nullptr;
        if (FAILED(static_cast<T*>(this)->QueryInterface(riid, reinterpret_cast<void**>(&unk)))) {
            *supportedOut = *enabledOut = 0;
            return E_NOINTERFACE;
        }
        // The query was only a test, so its reference is given back.
        unk->Release();
        *supportedOut = supported;
        *enabledOut = m_dwCurrentSafety;
        return S_OK;
    }
    HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) override {
        IUnknown* unk = nullptr;
        if (FAILED(static_cast<T*>(this)->QueryInterface(riid, reinterpret_cast<void**>(&unk))))
            return E_NOINTERFACE;
        unk->Release();
        if (mask & ~supported)
            return E_FAIL;
        // Only bits in mask change: from 1, mask 2 and enabled 3 give 1 | 2 = 3.
        m_dwCurrentSafety = (m_dwCurrentSafety & ~mask) | (enabled & mask);
        return S_OK;
    }

    DWORD m_dwCurrentSafety = 0;

protected:
    ~IObjectSafetyImpl() = default;
};
