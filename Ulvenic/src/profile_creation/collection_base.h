// CProfileCollectionBase<T>: the object base of the two profile collections, with what their creation of
// profiles asks of the collection object itself.
#pragma once

#include <functional>

#include "XBSDKLib.h"
#include "XmlDom.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "framework/com_guard.h"
#include "framework/object_base.h"
#include "profile_flow/profile_flow.h"

namespace ulvenic {

// Whether the transfer service that the profile's transfer_service value names exists in the application
// object that findApplication gives (Services, then Item with the value's text); false after reporting
// 0x82151026.
bool CheckTransferService(IXMLDOMNode* profile,
                          const std::function<HRESULT(IVarnoCasperon**)>& findApplication);

template <class T>
class CProfileCollectionBase : public QVR::CXBObjectBase<T> {
public:
    // Runs an operation's steps at the collection's COM boundary; a failure they give is followed by the
    // operation's own report, wrap (none for 0).
    template <class Steps>
    HRESULT Frame(HRESULT wrap, Steps steps) {
        SetErrorInfo(0, nullptr);
        const HRESULT hr = QVR::CatchHResult(steps);
        if (FAILED(hr) && wrap)
            T::ReportErrorAfter({static_cast<T*>(this)->_GetRawUnknown(), IID_IVarnoXBProfiles}, wrap);
        return hr;
    }
    // The collection's element; E_UNEXPECTED raised when there is none.
    CComPtr<IXMLDOMNode> CollectionElement() {
        CComPtr<IXMLDOMNode> element;
        tessaly::com::throwIfFailed(GetCollectionNode(&element));
        return element;
    }
    // The element that the collection's path selects: S_OK, E_POINTER, or E_UNEXPECTED when there is none.
    HRESULT GetCollectionNode(IXMLDOMNode** node) const {
        if (!node)
            return E_POINTER;
        const HRESULT hr = this->GetNodeOfPath(node);
        if (FAILED(hr))
            return hr;
        return *node ? S_OK : E_UNEXPECTED;
    }
    // The parent given at creation as IDispatch; 0x82151102 without one.
    HRESULT GetParentDispatch(IDispatch** parent) const {
        const HRESULT hr = this->GetParentObject(IID_IDispatch, reinterpret_cast<void**>(parent));
        return hr == S_FALSE ? static_cast<HRESULT>(TLB_QVR_E_INVALIDOBJ) : hr;
    }
    // The transfer service of the profile in the application object above the collection.
    bool CheckTransferService(IXMLDOMNode* profile) {
        return ulvenic::CheckTransferService(
            profile, [this](IVarnoCasperon** application) { return this->GetParent(application); });
    }
    // The application's flows collection, made by the application object on first use and kept for the
    // life of the collection; false when it cannot be had.
    bool GetFlowsCollection(CComPtr<IVarnoXBFlows>& flows) {
        if (!flows_) {
            CComPtr<IVarnoCasperon> application;
            CComPtr<IDispatch> created;
            if (FAILED(this->GetParent(&application)) || !application ||
                FAILED(application->CreateInstance(CComVariant(u"XBSDK.VarnoXBFlows"), CComVariant(u""),
                                                   CComVariant(u""), &created)) ||
                !created || FAILED(created->QueryInterface(&flows_)))
                return false;
        }
        flows = flows_;
        return true;
    }
    // GetFlowsCollection as the flow routines take it.
    FlowsSource Flows() {
        return [this](CComPtr<IVarnoXBFlows>& flows) {
            return GetFlowsCollection(flows);
        };
    }

protected:
    ~CProfileCollectionBase() = default;

private:
    CComPtr<IVarnoXBFlows> flows_;
};

} // namespace ulvenic
