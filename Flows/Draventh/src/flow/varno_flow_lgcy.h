// CVarnoFlowLgcy (XBSDK.VarnoFlowLgcy): the legacy flow. Its options are read and written by key (Property,
// GetProperties, SetProperties), saved to and loaded from the flow handler's property bag, and edited in the
// settings dialog of a category (DisplayWindow).
#pragma once

#include <optional>

#include "Draventh.h"
#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "com/comcoclass.h"
#include "com/connectionpointimpl.h"
#include "com/dispatch_impl.h"
#include "com/objectroot.h"
#include "com/persist.h"
#include "kortaval/flow_classes.h"
#include "options/flow_options.h"
#include "server/class_registration.h"

namespace draventh {

class CVarnoFlowLgcy : public CComObjectRootEx<CComSingleThreadModel>,
                       public CComCoClass<CVarnoFlowLgcy, &CLSID_VarnoFlowLgcy>,
                       public IPersistPropertyBag,
                       public ISupportErrorInfo,
                       public IConnectionPointContainerImpl<CVarnoFlowLgcy>,
                       public IConnectionPointImpl<CVarnoFlowLgcy, &DIID__IVarnoXBFlowEvents>,
                       public IDispatchImpl<IVarnoXBFlow> {
public:
    DECLARE_NOT_AGGREGATABLE(CVarnoFlowLgcy)
    DECLARE_REGISTRY_TABLE(.progId = u"XBSDK.VarnoFlowLgcy.1",
                           .versionIndependentProgId = u"XBSDK.VarnoFlowLgcy",
                           .description = u"VarnoFlowLgcy Class",
                           .threadingModel = tessaly::com::ThreadingModel::Apartment,
                           .implementedCategories = kFlowCategories, .values = kProgrammable,
                           .appId = &kDraventhAppId, .typeLib = &LIBID_DraventhLib)
    BEGIN_COM_MAP(CVarnoFlowLgcy)
    COM_INTERFACE_ENTRY(IVarnoXBFlow)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IPersistPropertyBag)
    COM_INTERFACE_ENTRY(IPersist)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CVarnoFlowLgcy)
    CONNECTION_POINT_ENTRY(DIID__IVarnoXBFlowEvents)
    END_CONNECTION_POINT_MAP()

    // The new flow's identifier: a GUID in braces.
    HRESULT FinalConstruct();

    // IPersistPropertyBag
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT InitNew() override;
    HRESULT Load(IPropertyBag* bag, IErrorLog* errorLog) override;
    HRESULT Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAllProperties) override;

    // ISupportErrorInfo: IVarnoXBFlow and IPersistPropertyBag.
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    // IVarnoXBFlow
    HRESULT get_ID(VARIANT* id) override;
    HRESULT get_Property(BSTR name, VARIANT* value) override;
    HRESULT put_Property(BSTR name, VARIANT value) override;
    // The processing of received files comes with the execution worker: until then E_NOTIMPL.
    HRESULT Execute(BSTR scannedFile, BSTR jobFile, LONG window, LONG cookie, VARIANT_BOOL keepCopy,
                    IUnknown* callback) override;
    HRESULT DisplayWindow(LONG window, BSTR category, VARIANT_BOOL modal) override;
    // The settings page comes with the desktop interface: until then E_NOTIMPL.
    HRESULT GetHTMLDisplay(LONG window, BSTR category, BSTR* html) override;
    HRESULT GetProperties(BSTR query, VARIANT* names, VARIANT* values) override;
    HRESULT SetProperties(VARIANT names, VARIANT values) override;
    HRESULT GetCaps(qvrFlowCaps* caps) override;
    HRESULT get_Parent(IDispatch** parent) override;
    // Comes with the execution worker: until then E_NOTIMPL.
    HRESULT GetOutputFilePath(BSTR* path) override;

private:
    // The error library's report of a failure, under this class and IVarnoXBFlow.
    static HRESULT Report(HRESULT hr);
    // The result of the category's dialog; nothing for a category without one.
    std::optional<HRESULT> ShowCategoryDialog(LONG window, std::u16string_view category);

    CFlowOptions options_;
    bool dirty_ = true;
};

} // namespace draventh
