// IDispatchImpl<I>: the IDispatch half of a dual interface I, driven by I's generated dispatch metadata. The
// concrete class derives from it and implements I's own members; late-bound calls reach those same members.
#pragma once

#include "com/dispatch_invoke.h"

template <class I>
class IDispatchImpl : public I {
public:
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (count == nullptr)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info == nullptr)
            return E_POINTER;
        *info = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (riid != IID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        return tessaly::dispatch::idsOfNames(tessaly::dispatch::Metadata<I>::info, names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) override {
        return tessaly::dispatch::invoke(tessaly::dispatch::Metadata<I>::info, static_cast<I*>(this), id,
                                         riid, lcid, flags, params, result, excepInfo, argErr);
    }

protected:
    ~IDispatchImpl() = default;
};
