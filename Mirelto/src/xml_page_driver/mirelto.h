// CMirelto: the copier driver of copiers that publish a description page (/copier_xml.html) and take this
// PC's profiles as posted forms. It is bound to a copier element whose configxml holds a page that parses;
// the page gives the help page, the profile forms, the FTP log-in and the copier's DNS servers.
#pragma once

#include <span>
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
#include "messaging/mfp_msg_bldr.h"
#include "messaging/mfp_msg_sender.h"
#include "messaging/send_notify.h"
#include "os/message_map.h"

namespace mirelto {

// The category of the copier driver classes.
inline constexpr CATID CATID_CopierDrivers{
    0x1E0C7927, 0x68C2, 0x4F45, {0x98, 0x25, 0x07, 0xE8, 0xD7, 0xBA, 0x56, 0x30}};
inline constexpr CATID kDriverCategories[] = {CATID_CopierDrivers};

class CMirelto : public CMessageMap,
                 public CComObjectRootEx<CComSingleThreadModel>,
                 public CComCoClass<CMirelto, &CLSID_Mirelto>,
                 public QVR::CXBObjectBase<CMirelto>,
                 public QVR::CCopierImpl<CMirelto>,
                 public IConnectionPointContainerImpl<CMirelto>,
                 public QVR::IVarnoXBNotifyImpl<CMirelto>,
                 public QVR::CProxy_ICopierEvents<CMirelto>,
                 public QVR::ISendCompletion {
public:
    DECLARE_REGISTRY_TABLE(.progId = u"XBSDK.Mirelto.1", .versionIndependentProgId = u"XBSDK.Mirelto",
                           .description = u"Mirelto Class",
                           .threadingModel = tessaly::com::ThreadingModel::Apartment,
                           .implementedCategories = kDriverCategories)
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<CMirelto>)

    BEGIN_COM_MAP(CMirelto)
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

    BEGIN_CONNECTION_POINT_MAP(CMirelto)
    CONNECTION_POINT_ENTRY(DIID__IVarnoXBCopierEvents)
    END_CONNECTION_POINT_MAP()

    // Map 1: the completions and starts of the profile requests.
    BEGIN_MSG_MAP(CMirelto)
    ALT_MSG_MAP(1)
    MESSAGE_HANDLER(kSaveComplete, OnSaveNotify)
    MESSAGE_HANDLER(kStartSave, OnStartSend)
    MESSAGE_HANDLER(kDeleteComplete, OnDeleteNotify)
    MESSAGE_HANDLER(kStartDelete, OnStartSend)
    END_MSG_MAP()

    static constexpr UINT kSaveComplete = 1234;
    static constexpr UINT kStartSave = 1235;
    static constexpr UINT kDeleteComplete = 1236;
    static constexpr UINT kStartDelete = 1237;

    CMirelto();
    ~CMirelto() override;

    // The object that COM hands out constructs itself; an object made otherwise has nothing to set up.
    virtual HRESULT FinalConstruct() { return S_OK; }
    // The page's layout version (halvernver, as atof reads it); 0 without a description or the attribute.
    virtual double GetHalvernVersion();

    // IVarnoXBCopier: what the template leaves to the driver.
    HRESULT GetProfilesFromStorage(VARIANT storage, QvrProfileType type, IVarnoXBPropertyBag* filter,
                                   VARIANT_BOOL async, LONG* cookie) override;
    HRESULT Cancel(LONG cookie) override;
    HRESULT get_Parent(IDispatch** parent) override;
    // The template's checks, then the profiles sent as form posts built from the description page.
    HRESULT SaveProfilesToStorage(VARIANT storage, BSTR profileName, VARIANT_BOOL async,
                                  LONG* cookie) override;
    HRESULT DeleteProfilesFromMFP(VARIANT storage, BSTR profileName, VARIANT_BOOL async,
                                  LONG* cookie) override;

    // ISendCompletion: one profile's result, written into the document before its events fire.
    void OnSendComplete(QVR::CMFPMsg& message) override;
    void OnDeleteComplete(QVR::CMFPMsg& message) override;

    // IVarnoXBNotify: the changes go to the property hooks; the load applies the host addressing.
    HRESULT OnBeforeChange(BSTR name, VARIANT value) override;
    HRESULT OnAfterChange(BSTR name, VARIANT value) override;
    BOOL OnLoadHook() override;
    using QVR::IVarnoXBNotifyImpl<CMirelto>::OnSaveNotify;

    // The object base's hooks: the binding to the copier element and its tear-down.
    HRESULT OnConstruct() override;
    void OnRelease() override;

    // The driver hooks.
    BOOL GetHelpUrl() override;
    void ReservedHook(LONG, LONG) override {}
    std::string GetProfilePageUrl(int kind) override;
    BOOL IsSendInProgress() override;
    HRESULT FireCopierEvent(LONG eventId, VARIANT* args, LONG count) override;
    void ReadDnsSettings(BOOL revalidate) override;
    void GetCopierImageName(std::string& name) override;
    std::string GetModuleInstance() override;
    const tessaly::os::ModuleResources& GetResourceInstance() override;
    void LoadCopierDescription(ValidationRecord* record) override;

    // The parsed description page, null until loaded.
    IXMLDOMDocument* DescriptionDocument() const { return m_spDescription; }
    // The window that the starts and completions of the asynchronous requests are posted to.
    HWND MessageWindow() const { return m_wndMessage.m_hWnd; }

    // The help file of a language code ("en", "ja", ...), "help_english.html" for any other.
    static std::string HelpFileForLanguage(std::string_view language);

protected:
    // What a driver that repeats this one does differently: its binding to the description, the builder of
    // its requests, the help reference of a failed profile, what an accepted profile takes from its reply,
    // whether a request with credentials may go over plain http when https cannot connect, whether any
    // request goes again over plain http only when its https post got no reply at all, and whether a named
    // operation sends only that profile (else the name must be a profile's, and every pending one goes).
    virtual BOOL InitFromDescription();
    virtual std::unique_ptr<QVR::CMFPMsgBldr>
    CreateBuilder(IXMLDOMNode* description, const std::u16string& user, const std::u16string& password);
    virtual std::string GetErrorHelpReference(const QVR::CMFPMsg& message);
    virtual void OnProfileAccepted(IXMLDOMNode*, QVR::CMFPMsg&) {}
    virtual bool AllowsPlainHttp() { return false; }
    virtual bool RepostsOverHttpOnlyWithoutReply() const { return false; }
    virtual bool SendsOnlyTheNamedProfile() const { return true; }
    // Before the profiles are selected: S_OK when what the requests are built from is there, else the
    // result of the operation.
    virtual HRESULT CheckSendSource();
    // The builder of an operation's requests for the selected profiles (save or delete): S_OK with the
    // builder, else the result of the operation. This driver's builds on the description page.
    virtual HRESULT CreateSendBuilder(IXMLDOMNode* profiles, bool save, const std::u16string& user,
                                      const std::u16string& password,
                                      std::unique_ptr<QVR::CMFPMsgBldr>& builder);
    // The port the senders connect to.
    virtual LONG GetSenderPort() { return 443; }
    // Whether a synchronous operation reports its sender's cookie (else the cookie 0).
    virtual bool ReportsSyncCookie() const { return true; }
    // Whether a failure while preparing or starting an operation fires its complete event and is reported
    // (else it only gives E_FAIL).
    virtual bool ReportsPreparationFailure() const { return true; }
    // Whether a synchronous delete goes through the XML HTTP request object (else through the HTTP client,
    // as a save does).
    virtual bool DeletesOverXmlHttp() const { return true; }
    // The text of a failed profile's error.
    virtual std::string GetFailureText(const QVR::CMFPMsg& message);
    // The copy of the copier's profiles element handed to the builder, and how many of its profiles have
    // work: for a save those not NOOP, their LINKED values filled in; for a delete those not ADD. A name
    // keeps only that profile in the copy.
    virtual CComPtr<IXMLDOMNode> SelectProfilesForSave(std::u16string_view name, LONG& count);
    virtual CComPtr<IXMLDOMNode> SelectProfilesForDelete(std::u16string_view name, LONG& count);
    // The LINKED values of the copy's profiles that the selection selects, from the copier's profiles.
    void FillLinkedValues(IXMLDOMNode* copy, const std::u16string& selection);

    // "https://" + the copier's address + "/".
    CComBSTR GetServiceBaseUrl();
    BOOL LoadDescriptionDocument();
    BOOL CreateMessageWindow();
    // The complete event of the operation with the cookie.
    void FireSaveComplete(LONG cookie);
    // The error event of the profile, its error object with the text, code and help reference.
    void FireProfileError(const CComBSTR& name, const std::string& text, LONG code, const std::string& help);
    void ReleaseSender();

private:
    LRESULT OnSaveNotify(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnDeleteNotify(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnStartSend(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);

    // The sending of a save (save) or delete that passed the checks (profile_sending.cpp).
    HRESULT SendProfiles(bool save, BSTR profileName, bool async, LONG* cookie);
    // The results (send_results.cpp): one profile's, of a save or (deleting) a delete.
    void Complete(QVR::CMFPMsg& message, bool deleting);
    void SaveSucceeded(QVR::CMFPMsg& message, bool deleting);
    void SendFailed(QVR::CMFPMsg& message);
    static bool IsAcceptedFailure(const QVR::CMFPMsg& message);

    struct SenderRelease {
        void operator()(QVR::CMFPMsgSender* sender) const { sender->Release(); }
    };
    // The sender of the running or last operation; the running operation's cookie, and whether its last
    // profile is still to be reported.
    std::unique_ptr<QVR::CMFPMsgSender, SenderRelease> m_spSender;
    LONG m_lCookie = 0;
    bool m_bRunning = false;
    QVR::PostedStarts m_postedStarts;

    BOOL HasFtpLoginUser();
    // The description's root element, null without one.
    CComPtr<IXMLDOMElement> DescriptionRoot() const;
    // Writes the copier property non-anonymous_logon.
    void SetLogonProperty(bool required);

    CContainedWindow m_wndMessage;
    CComPtr<IXMLDOMDocument2> m_spDescription;
};

} // namespace mirelto
