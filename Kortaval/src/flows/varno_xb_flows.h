// CVarnoXBFlows (XBSDK.VarnoXBFlows): the view of the flows element of the application document. It lists,
// adds, removes and chooses the default flow, and hands out a new flow handler for every request. It keeps
// nothing of its own beside what every document object keeps.
#pragma once

#include <optional>

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "com/comcoclass.h"
#include "com/dispatch_impl.h"
#include "com/objectroot.h"
#include "com/supporterrorinfoimpl.h"
#include "errors/report_chain.h"
#include "framework/class_factory.h"
#include "framework/object_base.h"
#include "kortaval/flow_classes.h"
#include "module/class_values.h"

namespace kortaval {

class CVarnoXBFlows : public CComObjectRootEx<CComSingleThreadModel>,
                      public CComCoClass<CVarnoXBFlows, &CLSID_VarnoXBFlows>,
                      public IDispatchImpl<IVarnoXBFlows>,
                      public ISupportErrorInfoImpl<&IID_IVarnoXBFlows>,
                      public _IVarnoXBCreateableObjectMarker,
                      public QVR::CXBObjectBase<CVarnoXBFlows> {
public:
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<CVarnoXBFlows>)
    DECLARE_NOT_AGGREGATABLE(CVarnoXBFlows)
    DECLARE_REGISTRY_TABLE(.progId = u"XBSDK.VarnoXBFlows.1",
                           .versionIndependentProgId = u"XBSDK.VarnoXBFlows",
                           .description = u"VarnoXBFlows Class",
                           .threadingModel = tessaly::com::ThreadingModel::Apartment,
                           .implementedCategories = {}, .values = kProgrammable, .appId = &kKortavalAppId)
    BEGIN_COM_MAP(CVarnoXBFlows)
    COM_INTERFACE_ENTRY(IVarnoXBFlows)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IVarnoXBCreateableObjectMarker)
    COM_INTERFACE_ENTRY(IExternalConnection)
    END_COM_MAP()

    // IVarnoXBFlows
    HRESULT get_Item(VARIANT index, IVarnoXBFlow** flow) override;
    HRESULT get_Count(LONG* count) override;
    HRESULT get__NewEnum(IUnknown** enumerator) override;
    HRESULT New(BSTR progId, IVarnoXBFlow** flow) override;
    HRESULT Save(BSTR fileName, VARIANT_BOOL overwrite) override;
    HRESULT Remove(VARIANT flow) override;
    HRESULT RemoveAll() override;
    HRESULT get_DefaultFlow(VARIANT* flow) override;
    HRESULT put_DefaultFlow(VARIANT flow) override;
    HRESULT PersistFlowsToXML() override;
    HRESULT get_Parent(IDispatch** parent) override;

private:
    // What a selection found: the flow element and its identifier.
    struct Selected {
        CComPtr<IXMLDOMElement> element;
        CComBSTR id;
    };
    // How a position is read: Item and Remove refuse positions below 1, DefaultFlow takes 0 (and an empty
    // identifier) as no flow at all.
    enum class Selection { Flow, FlowOrNone };

    // Runs a method: its own code is recorded in addition when it fails, and the failure's HRESULT is
    // answered.
    template <class Work>
    HRESULT Run(HRESULT methodCode, Work work);
    // The collection's element; 0x82151102 recorded and thrown when it has gone.
    CComPtr<IXMLDOMElement> FlowsElement();
    template <class T>
    void ClearOut(T** out);
    std::optional<Selected> Select(IXMLDOMElement* flows, const VARIANT& index, Selection use);
    // A new handler of the flow with that identifier, or of the last flow for none.
    HRESULT GetFlowObject(const CComBSTR* id, IVarnoXBFlow** flow);
    // A handler, or 0x82150902 recorded and 0x82150410 thrown.
    CComPtr<IVarnoXBFlow> HandlerOf(const CComBSTR* id);
    // True when no profile's property value is the identifier.
    bool FindProfilesUsingFlow(const CComBSTR& id);
    // Removes the flow, or marks it removed while handlers of it live.
    void RemoveOrRevoke(IXMLDOMElement* flows, IXMLDOMElement* flow, const CComBSTR& id);
    [[noreturn]] void NotFound();
    [[noreturn]] void Fail(HRESULT hr);

    Recorder Reports() { return {static_cast<IVarnoXBFlows*>(this), IID_IVarnoXBFlows, CLSID_VarnoXBFlows}; }
};

} // namespace kortaval
