// CProxy_IVarnoXBServiceEvents<T>: the service's connection point for _IVarnoXBServiceEvents, its eight
// firing operations, and Advise and Unadvise handed on to T, which keeps its sink on the FTP server in step
// with them (T::AdviseServer after a registration, T::UnadviseServer after a revocation).
#pragma once

#include <new>

#include "XBSDKLib.h"
#include "com/comvariant.h"
#include "framework/connection_point.h"

namespace casperon {

template <class T>
class CProxy_IVarnoXBServiceEvents : public QVR::IXBConnectionPointImpl<T, &DIID__IVarnoXBServiceEvents> {
    using Base = QVR::IXBConnectionPointImpl<T, &DIID__IVarnoXBServiceEvents>;

public:
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
        const HRESULT hr = Base::Advise(sink, cookie);
        return FAILED(hr) ? hr : static_cast<T*>(this)->AdviseServer();
    }
    HRESULT Unadvise(DWORD cookie) override {
        const HRESULT hr = Base::Unadvise(cookie);
        static_cast<T*>(this)->UnadviseServer();
        return hr;
    }

    // Texts go as they are (null stays null); data is a copy the caller made.
    HRESULT Fire_OnServiceStart() { return this->FireEvent(1, {}); }
    HRESULT Fire_OnServiceStop() { return this->FireEvent(2, {}); }
    HRESULT Fire_OnConnect(BSTR ip, BSTR user, const CComVariant& data) {
        return this->FireEvent(3, {Text(ip), Text(user), data});
    }
    HRESULT Fire_OnDisconnect(BSTR ip) { return this->FireEvent(4, {Text(ip)}); }
    HRESULT Fire_OnBeginDataTransfer(BSTR ip, LONG mode, LONG type, const CComVariant& data) {
        return this->FireEvent(
            5, {Text(ip), CComVariant(static_cast<int>(mode)), CComVariant(static_cast<int>(type)), data});
    }
    HRESULT Fire_OnDataTransferComplete(BSTR ip, LONG size) {
        return this->FireEvent(6, {Text(ip), CComVariant(static_cast<int>(size))});
    }
    HRESULT Fire_OnFTPError(IVarnoXBError* error) {
        return this->FireEvent(7, {CComVariant(static_cast<IDispatch*>(error))});
    }
    HRESULT Fire_OnPropertyChanged(BSTR name, const CComVariant& oldValue) {
        return this->FireEvent(8, {Text(name), oldValue});
    }

protected:
    ~CProxy_IVarnoXBServiceEvents() = default;

private:
    static CComVariant Text(BSTR text) {
        CComVariant value;
        value.vt = VT_BSTR;
        value.bstrVal = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
        if (text && !value.bstrVal)
            throw std::bad_alloc();
        return value;
    }
};

} // namespace casperon
