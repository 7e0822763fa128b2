// CVarnoFlowLgcy (XBSDK.VarnoFlowLgcy): the legacy flow. Its options are read and written by key (Property,
// GetProperties, SetProperties), saved to and loaded from the flow handler's property bag, and edited in the
// settings dialog of a category (DisplayWindow). Execute runs the configured steps on a received file in a
// worker of its own, which reports each step to the caller's callback or to the sink it names by cookie.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Draventh.h"
#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "com/comcoclass.h"
#include "com/dispatch_impl.h"
#include "com/objectroot.h"
#include "com/persist.h"
#include "execution/flow_job.h"
#include "execution/flow_output.h"
#include "framework/git_connection_point.h"
#include "kortaval/flow_classes.h"
#include "options/flow_options.h"
#include "server/class_registration.h"

namespace draventh {

class CVarnoFlowLgcy : public CComObjectRootEx<CComSingleThreadModel>,
                       public CComCoClass<CVarnoFlowLgcy, &CLSID_VarnoFlowLgcy>,
                       public IPersistPropertyBag,
                       public ISupportErrorInfo,
                       public IConnectionPointContainerImpl<CVarnoFlowLgcy>,
                       public QVR::IConnectionPointGITImpl<CVarnoFlowLgcy, &DIID__IVarnoXBFlowEvents>,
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

    // The new flow's identifier: a GUID in braces; its output path the FTP root folder.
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
    // Starts the worker on the file and waits for it at most 3 s: S_OK once it was started, S_FALSE without a
    // data folder (nothing done), else the failure with error information. With a callback, the steps are
    // reported to it; else to the sink advised here under the cookie, when there is one.
    HRESULT Execute(BSTR scannedFile, BSTR jobFile, LONG window, LONG cookie, VARIANT_BOOL keepCopy,
                    IUnknown* callback) override;
    HRESULT DisplayWindow(LONG window, BSTR category, VARIANT_BOOL modal) override;
    // The settings page comes with the desktop interface: until then E_NOTIMPL.
    HRESULT GetHTMLDisplay(LONG window, BSTR category, BSTR* html) override;
    HRESULT GetProperties(BSTR query, VARIANT* names, VARIANT* values) override;
    HRESULT SetProperties(VARIANT names, VARIANT values) override;
    HRESULT GetCaps(qvrFlowCaps* caps) override;
    HRESULT get_Parent(IDispatch** parent) override;
    // Where the file of this object's latest Execute is, once its worker has passed its output step (waiting
    // at most CFlowOutput::kWaitBound): that path when something exists there, else the FTP root folder
    // joined with its file name (S_FALSE, nothing given, without an FTP root folder).
    HRESULT GetOutputFilePath(BSTR* path) override;

    // Fills the job from the flags and category objects; keepCopy becomes the move step's KeepCopy.
    HRESULT PrepareJobSteps(CQVRFlowJob& job, bool keepCopy);

private:
    // The error library's report of a failure, under this class and IVarnoXBFlow.
    static HRESULT Report(HRESULT hr);
    // The result of the category's dialog; nothing for a category without one.
    std::optional<HRESULT> ShowCategoryDialog(LONG window, std::u16string_view category);

    // Everything Execute does before the worker runs; throws or answers the failure.
    HRESULT StartExecution(const std::optional<std::string>& scannedFile, const std::string& jobFile,
                           LONG window, LONG cookie, bool keepCopy, IUnknown* callback);
    // The job file handed to the metadata component when Metadata/EmbedMetadata is on and it is an .xml file.
    HRESULT LoadJobMetadata(const std::string& jobFile);
    // The caller's callback, or the sink of the cookie, marshalled for the worker.
    HRESULT MarshalReportingTarget(CQVRFlowJob& job, LONG cookie, IUnknown* callback);

    CFlowOptions options_;
    bool dirty_ = true;
    std::shared_ptr<CFlowOutput> output_;
    CComPtr<IUnknown> metadataObject_;
    CComBSTR metadataText_;
};

} // namespace draventh
