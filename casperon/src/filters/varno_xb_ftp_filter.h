// CVarnoXBFTPFilter<T>: the COM object of a filter class T (the extension or the IP filter), a document
// object on the filter's element whose members are those of FtpFilter for T's kind. T adds its class
// identity: CLSID, registration and class object.
#pragma once

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "com/dispatch_impl.h"
#include "com/errorinfo.h"
#include "filters/ftp_filter.h"
#include "framework/application_object.h"
#include "framework/object_base.h"

namespace casperon {

template <class T>
class CVarnoXBFTPFilter : public CComObjectRootEx<CComSingleThreadModel>,
                          public _IVarnoXBPropertyObjectMarker,
                          public QVR::CXBObjectBase<T>,
                          public IDispatchImpl<IVarnoXBFTPFilter>,
                          public ISupportErrorInfo {
public:
    BEGIN_COM_MAP(CVarnoXBFTPFilter)
    COM_INTERFACE_ENTRY(IVarnoXBFTPFilter)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IVarnoXBPropertyObjectMarker)
    // As every document object: a client that holds only a filter keeps the server.
    COM_INTERFACE_ENTRY(IExternalConnection)
    END_COM_MAP()

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == IID_IVarnoXBFTPFilter ? S_OK : S_FALSE;
    }

    HRESULT get_FilterMode(QvrFtpFilterType type, QvrFtpSecurityMode* mode) override {
        return filter_.GetFilterMode(type, mode);
    }
    HRESULT put_FilterMode(QvrFtpFilterType type, QvrFtpSecurityMode mode) override {
        return filter_.PutFilterMode(type, mode);
    }
    HRESULT AddFilters(QvrFtpFilterType type, QvrFtpSecurityMode mode, VARIANT items) override {
        return filter_.AddFilters(type, mode, items);
    }
    HRESULT GetFilters(QvrFtpFilterType type, QvrFtpSecurityMode mode, VARIANT* items) override {
        return filter_.GetFilters(type, mode, items);
    }
    HRESULT RemoveFilters(QvrFtpFilterType type, QvrFtpSecurityMode mode, VARIANT items) override {
        return filter_.RemoveFilters(type, mode, items);
    }
    HRESULT RemoveAllFilters(QvrFtpFilterType type, QvrFtpSecurityMode mode) override {
        return filter_.RemoveAllFilters(type, mode);
    }
    HRESULT GetObjectRef(BSTR* objectRef) override { return filter_.GetObjectRef(objectRef); }

    // The application object, for the connection count: a filter has no Parent of its own to walk from, so
    // the walk starts at the parent given at creation.
    HRESULT GetParent(IVarnoCasperon** application) {
        if (!application)
            return E_POINTER;
        *application = nullptr;
        if (!this->m_spParent)
            return E_NOINTERFACE;
        if (SUCCEEDED(
                this->m_spParent->QueryInterface(IID_IVarnoCasperon, reinterpret_cast<void**>(application))))
            return S_OK;
        CComPtr<IDispatch> parent;
        const HRESULT hr = this->m_spParent->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&parent));
        return FAILED(hr) ? hr : QVR::FindApplicationObject(parent, application);
    }

    HRESULT OnConstruct() override {
        filter_.Bind(this->m_spDocument, this->m_bstrPath, this->m_spParent, this);
        return S_OK;
    }

protected:
    ~CVarnoXBFTPFilter() = default;

private:
    FtpFilter filter_{T::kKind};
};

} // namespace casperon
