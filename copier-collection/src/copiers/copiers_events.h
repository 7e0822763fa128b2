// CProxy_IVarnoXBCopiersEvents<T>: a copier collection's connection point for _IVarnoXBCopiersEvents, with
// sinks kept in the document and the global interface table, so that any thread may fire.
#pragma once

#include "XBSDKLib.h"
#include "com/comvariant.h"
#include "framework/connection_point.h"

namespace quellin {

template <class T>
class CProxy_IVarnoXBCopiersEvents : public QVR::IXBConnectionPointImpl<T, &DIID__IVarnoXBCopiersEvents> {
public:
    HRESULT Fire_OnNewCopier(BSTR ip) { return this->FireEvent(1, {Text(ip)}); }
    HRESULT Fire_OnAddCopierError(BSTR ip, const VARIANT& error) {
        return this->FireEvent(2, {Text(ip), CComVariant(error)});
    }
    HRESULT Fire_OnRemoveCopier(BSTR ip) { return this->FireEvent(3, {Text(ip)}); }
    void Fire_OnAutoDetectionComplete(LONG cookie) { this->FireEvent(4, {Number(cookie)}); }
    HRESULT Fire_OnStatusChange(BSTR ip, QvrCopierStatus status) {
        return this->FireEvent(5, {Text(ip), Number(status)});
    }
    HRESULT Fire_OnAutoDetectProgress(BSTR ip, LONG index, LONG total, LONG cookie) {
        return this->FireEvent(6, {Text(ip), Number(index), Number(total), Number(cookie)});
    }

protected:
    ~CProxy_IVarnoXBCopiersEvents() = default;

private:
    static CComVariant Number(LONG value) { return CComVariant(static_cast<int>(value)); }
    static CComVariant Text(BSTR text) { return CComVariant(text); }
};

} // namespace quellin
