// CVarnoXBFlowHandler (XBSDK.VarnoXBFlowHandler): the object every client of a flow holds. Bound to one flow
// element, it creates the flow's object by the element's ProgID or takes the one already registered in the
// application object under the flow's identifier, gives it its saved settings through its own property bag,
// forwards every IVarnoXBFlow call to it, and saves the settings back when the last handler of the flow goes.
#pragma once

#include <memory>
#include <string>

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "com/comcoclass.h"
#include "com/dispatch_impl.h"
#include "com/objectroot.h"
#include "com/persist.h"
#include "com/supporterrorinfoimpl.h"
#include "errors/report_chain.h"
#include "framework/class_factory.h"
#include "framework/object_base.h"
#include "handler/settings_bag.h"
#include "kortaval/flow_classes.h"
#include "module/class_values.h"
#include "os/named_mutex.h"

namespace kortaval {

class CVarnoXBFlowHandler : public CComObjectRootEx<CComSingleThreadModel>,
                            public CComCoClass<CVarnoXBFlowHandler, &CLSID_VarnoXBFlowHandler>,
                            public IDispatchImpl<IVarnoXBFlow>,
                            public IPropertyBag,
                            public IVarnoXBFlowInternal,
                            public IPersist,
                            public _IVarnoXBPropertyObjectMarker,
                            public ISupportErrorInfoImpl<&IID_IVarnoXBFlow>,
                            public QVR::CXBObjectBase<CVarnoXBFlowHandler> {
public:
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<CVarnoXBFlowHandler>)
    DECLARE_NOT_AGGREGATABLE(CVarnoXBFlowHandler)
    DECLARE_REGISTRY_TABLE(.progId = u"XBSDK.VarnoXBFlowHandler.1",
                           .versionIndependentProgId = u"XBSDK.VarnoXBFlowHandler",
                           .description = u"VarnoFlowHandler Class",
                           .threadingModel = tessaly::com::ThreadingModel::Apartment,
                           .implementedCategories = {}, .values = kProgrammable, .appId = &kKortavalAppId)
    BEGIN_COM_MAP(CVarnoXBFlowHandler)
    COM_INTERFACE_ENTRY(IVarnoXBFlow)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IPropertyBag)
    COM_INTERFACE_ENTRY(IVarnoXBFlowInternal)
    COM_INTERFACE_ENTRY(IPersist)
    COM_INTERFACE_ENTRY(_IVarnoXBPropertyObjectMarker)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IExternalConnection)
    END_COM_MAP()

    CVarnoXBFlowHandler();

    // A handler bound to the flow element at path below node, with parent as its Parent (the collection
    // passes itself); fails as its load fails.
    static HRESULT Create(IUnknown* node, const CComBSTR& path, IUnknown* parent, IVarnoXBFlow** flow);

    // The framework's hooks: LoadFlow at construction, PersistFlow at the final release.
    HRESULT OnConstruct() override { return LoadFlow(); }
    void OnRelease() override;

    // IVarnoXBFlow, forwarded to the flow object but for Parent.
    HRESULT get_ID(VARIANT* id) override;
    HRESULT get_Property(BSTR name, VARIANT* value) override;
    HRESULT put_Property(BSTR name, VARIANT value) override;
    HRESULT Execute(BSTR scannedFile, BSTR jobFile, LONG window, LONG cookie, VARIANT_BOOL keepCopy,
                    IUnknown* callback) override;
    HRESULT DisplayWindow(LONG window, BSTR category, VARIANT_BOOL modal) override;
    HRESULT GetHTMLDisplay(LONG window, BSTR category, BSTR* html) override;
    HRESULT GetProperties(BSTR query, VARIANT* names, VARIANT* values) override;
    HRESULT SetProperties(VARIANT names, VARIANT values) override;
    HRESULT GetCaps(qvrFlowCaps* caps) override;
    HRESULT get_Parent(IDispatch** parent) override;
    HRESULT GetOutputFilePath(BSTR* path) override;

    // IPropertyBag: the settings the flow object loads from and saves to.
    HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* errorLog) override;
    HRESULT Write(LPCOLESTR name, VARIANT* value) override;

    // IVarnoXBFlowInternal
    HRESULT Persist() override;

    // IPersist
    HRESULT GetClassID(CLSID* clsid) override;

    // _IVarnoXBPropertyObjectMarker
    HRESULT GetObjectRef(BSTR* reference) override;

private:
    HRESULT LoadFlow();
    void PersistFlow();
    HRESULT SaveFlowSettings();
    void LoadFlowSteps();
    // Creates, initialises or loads, and registers the object of a flow that has none; answers the
    // identifier it is registered under.
    std::u16string CreateFlowObject(IXMLDOMElement* element, const CComBSTR& id);
    CComPtr<IVarnoXBFlow> GetRegisteredFlow(const CComBSTR& id);
    CComPtr<IVarnoXBRegisterInternal> ObjectRegistry();
    CComPtr<IXMLDOMElement> Element();

    Recorder Reports() {
        return {static_cast<IVarnoXBFlow*>(this), IID_IVarnoXBFlow, CLSID_VarnoXBFlowHandler};
    }

    CComPtr<IVarnoXBFlow> m_spFlow;
    // The identifier under which this handler counts as a live handler of its flow.
    std::u16string m_liveId;
    FlowSettingsBag m_bag;
    std::unique_ptr<tessaly::os::NamedMutex> m_mutex;
};

} // namespace kortaval
