// CCprMfpif: the copier driver of copiers that answer the device web service (/mfpif-service). It is
// bound to a copier element; the copier's get_information answer (from the response cache or the device)
// gives the help page, the DNS servers, the HTTPS service and the profile forms.
#pragma once

#include <string>

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "com/comcoclass.h"
#include "com/connectionpointimpl.h"
#include "com/objectroot.h"
#include "driver/copier_events.h"
#include "driver/copier_impl.h"
#include "framework/class_factory.h"
#include "framework/notify_impl.h"
#include "framework/object_base.h"
#include "messaging/mfp_msg_sender.h"
#include "messaging/send_notify.h"
#include "os/message_map.h"
#include "xml_page_driver/mirelto.h"

namespace ondrisk {

class CCprMfpif : public CMessageMap,
                  public CComObjectRootEx<CComSingleThreadModel>,
                  public CComCoClass<CCprMfpif, &CLSID_CprMfpif>,
                  public QVR::CXBObjectBase<CCprMfpif>,
                  public QVR::CCopierImpl<CCprMfpif>,
                  public IConnectionPointContainerImpl<CCprMfpif>,
                  public QVR::IVarnoXBNotifyImpl<CCprMfpif>,
                  public QVR::CProxy_ICopierEvents<CCprMfpif>,
                  public QVR::ISendCompletion {
public:
    DECLARE_REGISTRY_TABLE(.progId = u"XBSDK.CprMfpif.1", .versionIndependentProgId = u"XBSDK.CprMfpif",
                           .description = u"CprMfpif Class",
                           .threadingModel = tessaly::com::ThreadingModel::Apartment,
                           .implementedCategories = mirelto::kDriverCategories)
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<CCprMfpif>)

    BEGIN_COM_MAP(CCprMfpif)
    COM_INTERFACE_ENTRY(IVarnoXBCopier)
    COM_INTERFACE_ENTRY2(IDispatch, IVarnoXBCopier)
    COM_INTERFACE_ENTRY(IPersist)
    COM_INTERFACE_ENTRY(IVarnoXBCopierInternal)
    COM_INTERFACE_ENTRY(_IVarnoXBInternalCopierEvents)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IBusy)
    COM_INTERFACE_ENTRY(IVarnoXBNotify)
    COM_INTERFACE_ENTRY(IExternalConnection)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CCprMfpif)
    CONNECTION_POINT_ENTRY(DIID__IVarnoXBCopierEvents)
    END_CONNECTION_POINT_MAP()

    // Map 1: the completions and starts of the profile requests.
    BEGIN_MSG_MAP(CCprMfpif)
    ALT_MSG_MAP(1)
    MESSAGE_HANDLER(QVR::msgSaveComplete, OnSaveNotify)
    MESSAGE_HANDLER(QVR::msgStartSave, OnStartSend)
    MESSAGE_HANDLER(QVR::msgDeleteComplete, OnDeleteNotify)
    MESSAGE_HANDLER(QVR::msgStartDelete, OnStartSend)
    END_MSG_MAP()

    CCprMfpif();
    ~CCprMfpif() override;

    // The object that COM hands out constructs itself; an object made otherwise has nothing to set up.
    virtual HRESULT FinalConstruct() { return S_OK; }
    // The version of the copier's scan feature (halvernver of an mfp-description); 0 for a get_information
    // answer, which has no such root, and without one.
    virtual double GetScanFeatureVersion();

    // IVarnoXBCopier: what the template leaves to the driver.
    HRESULT GetProfilesFromStorage(VARIANT storage, QvrProfileType type, IVarnoXBPropertyBag* filter,
                                   VARIANT_BOOL async, LONG* cookie) override;
    HRESULT Cancel(LONG cookie) override;
    HRESULT get_Parent(IDispatch** parent) override;
    HRESULT SaveProfilesToStorage(VARIANT storage, BSTR profileName, VARIANT_BOOL async,
                                  LONG* cookie) override;
    HRESULT DeleteProfilesFromMFP(VARIANT storage, BSTR profileName, VARIANT_BOOL async,
                                  LONG* cookie) override;

    // ISendCompletion: one profile's result, written into the document before its events fire.
    void OnSendComplete(QVR::CMFPMsg& message) override;
    void OnDeleteComplete(QVR::CMFPMsg& message) override;
    void LoadCopierDescription(ValidationRecord* record) override;

    // IVarnoXBNotify: the changes go to the property hooks; the load applies the host addressing.
    HRESULT OnBeforeChange(BSTR name, VARIANT value) override;
    HRESULT OnAfterChange(BSTR name, VARIANT value) override;
    BOOL OnLoadHook() override;
    using QVR::IVarnoXBNotifyImpl<CCprMfpif>::OnSaveNotify;

    // The object base's hooks: the binding to the copier element and its tear-down.
    HRESULT OnConstruct() override;
    void OnRelease() override;

    // The driver hooks.
    BOOL GetHelpUrl() override;
    void ReservedHook(LONG, LONG) override {}
    // Kind 1 "/mfpif.xml"; kind 0 "/" + the update form's url; empty otherwise and without an answer.
    std::string GetProfilePageUrl(int kind) override;
    BOOL IsSendInProgress() override;
    HRESULT FireCopierEvent(LONG eventId, VARIANT* args, LONG count) override;
    void ReadDnsSettings(BOOL revalidate) override;
    void GetCopierImageName(std::string& name) override;
    std::string GetModuleInstance() override;
    const tessaly::os::ModuleResources& GetResourceInstance() override;

    // The copier description: nothing in this driver loads one, so it stays null.
    IXMLDOMDocument* DescriptionDocument() const { return m_spDescription; }

    // The device information (device_information.cpp). The load takes the cache when it may be used, else
    // asks a copier that answers a ping, and writes the cache; false when nothing was loaded.
    bool LoadDeviceInformation();
    IXMLDOMDocument* DeviceInformation() const { return m_spDeviceInfo; }
    // "https://<address>:<port>/" while the copier's HTTPS service is on, else "http://<address>/".
    std::string GetDeviceBaseUrl();
    bool IsHttpsEnabled();
    // The httpsd-config port; 443 when the service is on without one, 80 without an answer.
    int GetHttpsPort();
    void WriteHttpsEnabledProperty();
    void WriteHttpsPortProperty();
    // The base URL followed by the copier's helppage.
    std::string GetHelpPageUrl();
    // The page of the last httpHelp entry of that country and language; false when none (name untouched).
    bool FindDeviceHelpPage(IXMLDOMDocument* document, const std::string& country,
                            const std::string& language, std::string& name);
    bool HasProfileFtpUserParam();
    // The text of the answer's leaf (path under value) of a request path, empty when it is missing.
    std::string DeviceValue(std::string_view request, std::string_view leaf);

    // Every pending desktop profile of the copy failed with TLB_QVR_E_HTTPCOMMFAIL: its progress event
    // (1-based over them), its save_err_nb and save_err_txt and its error event, then one complete event, all
    // with the cookie 0.
    void FailProfilesUnreachable(IXMLDOMNode* profiles, bool save);

private:
    LRESULT OnSaveNotify(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnDeleteNotify(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnStartSend(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);

    // The save (save) or delete after the checks (profile_sending.cpp).
    HRESULT SendProfiles(bool save, BSTR profileName, bool async, LONG* cookie);
    // Deep copies of the copier's profiles with the LINKED values of the profiles with work filled in; the
    // count of profiles not NOOP (save) or not ADD (delete).
    CComPtr<IXMLDOMNode> SelectProfilesForSave(std::u16string_view name, LONG& count);
    CComPtr<IXMLDOMNode> SelectProfilesForDelete(std::u16string_view name, LONG& count);
    void FillLinkedValues(IXMLDOMNode* copy, const std::u16string& selection);
    void FireSaveComplete(LONG cookie);
    void ReleaseSender();
    // The results (send_results.cpp).
    void Complete(QVR::CMFPMsg& message, bool deleting);
    void SaveSucceeded(QVR::CMFPMsg& message);
    void DeleteSucceeded(QVR::CMFPMsg& message);
    void SendFailed(QVR::CMFPMsg& message);
    void FireProfileError(const CComBSTR& name, const std::string& text, LONG code, const std::string& help);

    struct SenderRelease {
        void operator()(QVR::CMFPMsgSender* sender) const { sender->Release(); }
    };
    std::unique_ptr<QVR::CMFPMsgSender, SenderRelease> m_spSender;
    LONG m_lCookie = 0;
    bool m_bRunning = false;

    bool InitFromDeviceInformation();
    bool CreateMessageWindow();
    CComPtr<IXMLDOMElement> DeviceRoot() const;

    CComPtr<IXMLDOMDocument> m_spDeviceInfo;
    const int m_soapCacheValidity;
    CContainedWindow m_wndMessage;
    CComPtr<IXMLDOMDocument> m_spDescription;
};

// The text of the first node the path selects under the node; empty when none.
std::string SelectNodeText(IXMLDOMNode* node, const std::u16string& path);

} // namespace ondrisk
