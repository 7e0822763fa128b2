// CCopierCore: what every copier driver shares, the body of CCopierImpl<T>. It is a view of the copier's
// element in the application document: the copier's address, names, flags, failure bookkeeping, profiles
// and properties, this PC's host identity and host addressing in the copier's profiles, the profile
// templates and the copier events. A driver class adds how it talks to its kind of copier through the hooks,
// which follow the interface's operations in the table in this order.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "XBSDKDiscovery.h"
#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/dispatch_impl.h"
#include "com/persist.h"
#include "driver/busy_impl.h"
#include "driver/host_identity.h"
#include "errors/report.h"
#include "framework/com_guard.h"
#include "framework/xml.h"
#include "os/language_module.h"

namespace QVR {

class CCopierCore : public IDispatchImpl<IVarnoXBCopier>,
                    public _IVarnoXBInternalCopierEvents,
                    public IPersist,
                    public IVarnoXBCopierInternal,
                    public ISupportErrorInfo,
                    public CXBBusyImpl {
public:
    // IVarnoXBCopier, the operations of the template in slot order. A driver supplies GetProfilesFromStorage,
    // Cancel and get_Parent; saving and deleting run the checks every driver shares here.
    HRESULT get_ip(BSTR* ip) override;
    HRESULT put_ip(BSTR ip) override;
    HRESULT get_Profiles(IVarnoXBProfiles** profiles) override;
    HRESULT SaveProfilesToStorage(VARIANT storage, BSTR profileName, VARIANT_BOOL async,
                                  LONG* cookie) override;
    HRESULT get_Name(BSTR* name) override;
    HRESULT put_Alias(BSTR alias) override;
    HRESULT get_Alias(BSTR* alias) override;
    HRESULT get_DNSName(BSTR* name) override;
    HRESULT put_DNSName(BSTR name) override;
    HRESULT get_PropertiesAsXML(BSTR* xml) override;
    HRESULT get_Properties(IVarnoXBProperties** properties) override;
    HRESULT get_Stylesheet(VARIANT_BOOL readOnly, BSTR* sheet) override;
    HRESULT get_Status(VARIANT_BOOL now, LONG interval, QvrCopierStatus* status) override;
    HRESULT get_Autodetected(VARIANT_BOOL* detected) override;
    HRESULT get_SaveToStorageError(VARIANT* profileNames, VARIANT* errors, LONG* count) override;
    HRESULT get_DNSPrimary(VARIANT_BOOL now, VARIANT* server, VARIANT_BOOL* canResolve) override;
    HRESULT get_DNSSecondary(VARIANT_BOOL now, VARIANT* server, VARIANT_BOOL* canResolve) override;
    HRESULT get_LogonRequired(BSTR user, VARIANT_BOOL* required) override;
    HRESULT Logon(BSTR user, BSTR password) override;
    HRESULT get_ProfilesModified(VARIANT_BOOL* modified) override;
    HRESULT get_ID(BSTR* id) override;
    HRESULT get_ProfilesModifiedCount(LONG* count) override;
    HRESULT get_ProfilesToDel(VARIANT_BOOL* present) override;
    HRESULT DeleteProfilesFromMFP(VARIANT storage, BSTR profileName, VARIANT_BOOL async,
                                  LONG* cookie) override;
    HRESULT get_ProfilesCountToDel(LONG* count) override;
    HRESULT get_Failcount(BSTR* text) override;
    HRESULT put_Failcount(BSTR text) override;
    HRESULT get_FirstFailTime(BSTR* text) override;
    HRESULT put_FirstFailTime(BSTR text) override;
    HRESULT get_CurFailTime(BSTR* text) override;
    HRESULT put_CurFailTime(BSTR text) override;
    HRESULT get_Blocked(VARIANT_BOOL* blocked) override;
    HRESULT put_Blocked(VARIANT_BOOL blocked) override;
    HRESULT ValidateCopier(BSTR address) override;

    // The driver hooks, in table order.
    // A property of the copier is about to change: hostaddressing and copieraddressing must be 0, 1 or 2,
    // and a DNS name choice needs the copier's name or a resolving DNS server. A failure refuses the change.
    virtual HRESULT OnBeforePropertyChange(BSTR name, const VARIANT& value);
    // A property has changed: hostaddressing re-applies the host addressing to this PC's profiles.
    virtual HRESULT OnAfterPropertyChange(BSTR name, const VARIANT& value);
    // Writes the copier's help page name (helppage); FALSE when it cannot be found.
    virtual BOOL GetHelpUrl() = 0;
    virtual void ReservedHook(LONG first, LONG second) = 0;
    // The path of the copier's profile page (kind 0) or description page (kind 1); empty for another kind.
    virtual std::string GetProfilePageUrl(int kind) = 0;
    // A profile request of this driver is under way.
    virtual BOOL IsSendInProgress() = 0;
    // One of the ten copier events from the engine's arguments (see copier_events.h).
    virtual HRESULT FireCopierEvent(LONG eventId, VARIANT* args, LONG count) = 0;
    // Stores the DNS servers the copier reports (after validating it again when revalidate).
    virtual void ReadDnsSettings(BOOL revalidate) = 0;
    // The name of the copier's picture among the library's resources.
    virtual void GetCopierImageName(std::string& name) = 0;
    // The file of the driver library, which its res:// URLs name.
    virtual std::string GetModuleInstance() = 0;
    // The resources localized texts come from: the language module chosen at load, else the library's own.
    virtual const tessaly::os::ModuleResources& GetResourceInstance() = 0;
    // The code page of the copier's character set; throws ComError when the driver cannot tell.
    virtual UINT GetCopierCodePage() = 0;
    // Reads a validated copier's identity into its properties element (name, model, location, serialno).
    virtual void LoadCopierDescription(ValidationRecord* record);
    // Probes the copier for Status: an ICMP echo and the failure bookkeeping (copier_status.cpp).
    virtual QvrCopierStatus RefreshStatus();

    // _IVarnoXBInternalCopierEvents: a profile of the copier was created (1), updated (2) or deleted (3).
    HRESULT FireProfileEvent(LONG type, BSTR profileName) override;

    // IVarnoXBCopierInternal
    HRESULT GetResourceUrl(BSTR name, BSTR type, BSTR* url) override;
    HRESULT SetHostAddressingMode(QvrHostAddressingMode mode) override;
    HRESULT GetHostAddressingMode(QvrHostAddressingMode* mode) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

protected:
    CCopierCore();
    virtual ~CCopierCore();

    // What the object base gives the template: the application object up the Parent chain.
    virtual HRESULT GetApplication(IVarnoCasperon** application) = 0;

    // The copier's element; null once it has gone from the document (a detached element counts as gone).
    CComPtr<IXMLDOMNode> CopierElement() const;
    // The XPath of a child of the copier element, relative to the document node the driver is bound on.
    std::u16string ChildPath(std::u16string_view child) const;
    // Runs work on the copier's element; a gone element is reported (TLB_QVR_E_INVALID_OBJECT_COPIER) and
    // answered TLB_QVR_E_INVALIDOBJ, and no exception leaves.
    template <class Work>
    HRESULT WithCopier(Work work);

    // Error reports against the driver's class (asked of its IPersist now) and IVarnoXBCopier.
    template <class... Args>
    HRESULT ReportError(HRESULT hr, Args&&... args) {
        return QVR::ReportError(hr, ReportingClass(), IID_IVarnoXBCopier, std::forward<Args>(args)...);
    }
    template <class... Args>
    HRESULT ReportErrorRet(HRESULT hr, HRESULT ret, Args&&... args) {
        ReportError(hr, std::forward<Args>(args)...);
        return ret;
    }

    // The copier element's children and the application's settings. Document failures throw ComError.
    static void SetChildText(IXMLDOMNode* parent, std::string_view name, std::string_view text, bool persist);
    static std::string ReadChildText(IXMLDOMNode* parent, std::string_view name);
    CComPtr<IXMLDOMNode> EnsureProfilesElement();
    CComPtr<IXMLDOMNode> EnsurePropertiesElement();
    // The address read, the driver's class recorded, the profiles element made; false on any failure.
    bool PrepareCopierNode();
    // The profiles present on the copier (opcode not ADD), and those with a pending operation (not NOOP).
    static std::u16string SelectProfilesByOpcode();
    static std::u16string SelectModifiedProfiles();
    LONG CountProfilesOnCopier();
    LONG CountModifiedProfiles();
    // The named profile when it has a pending operation; null otherwise and for an empty name.
    CComPtr<IXMLDOMNode> FindPendingProfile(std::u16string_view name);
    void StoreDnsServers(std::string_view primary, std::string_view secondary);
    // The record's text as the one CDATA section of the copier's configxml (made, persist "true", when
    // missing). Document failures throw ComError.
    void StoreDescriptionRecord(const ValidationRecord& record);
    // The stored primary (which 1) or secondary DNS server; with now the copier is asked first. 1 with an
    // empty text while a profile request is under way, else 0.
    int GetDnsServerText(int which, bool now, std::string& text);
    bool IsValidated();
    static void SetValidated(bool validated, IXMLDOMNode* copier);
    static std::string GetStoredStatus(IXMLDOMNode* copier);
    // "PingTimeOut" of the application's configuration, else fallback.
    DWORD GetPingTimeOut(DWORD fallback);
    HRESULT ReadConfigProperty(const char16_t* name, VARIANT& value);
    // The text of message number in the message table of the module file at path (or the system's); text
    // stays as it was when there is none.
    static void FormatModuleMessage(const std::string& modulePath, DWORD number, std::string& text);
    std::string GetIPAddressString();
    // Announces the copier's status to every copier collection that lists it.
    void FireInternalStatusChange(LONG status);
    // Announces and stores the status UNKNOWN.
    void SetStatusUnknown();

    // Validation (copier_validation.cpp): the validator that guidval names run at the address, and the
    // identity of the device answering there compared with the copier's; GUID_NULL for a guidval that is
    // missing or malformed.
    HRESULT ValidateAtAddress(const std::string& address, ValidationRecord& record);
    HRESULT GetValidatorClsid(CLSID* clsid);
    // The checks that every driver's save (save) and delete run first; S_OK when the operation is to go on.
    HRESULT CheckProfileOperation(bool save, const VARIANT& storage, BSTR profileName, VARIANT_BOOL async,
                                  LONG* cookie);
    // The profile of exactly that name, null when none.
    CComPtr<IXMLDOMNode> FindProfileByName(std::u16string_view name);
    // The address a profile operation reaches the copier at (copieraddressing 1 the ip, 2 the DNS name's
    // address, 0 the ip when it answers a ping, else the DNS name's); an address learnt from DNS replaces ip
    // only where the copier validates, until then it is ip. Empty for another choice.
    std::string GetCopierAddress();
    // The number of the copier's profiles, 0 when none.
    LONG CountProfiles();
    // "res://" + the driver library's file + "/" + name.
    std::string MakeResUrl(std::string_view name);
    static void AnnounceStatusChange(LONG status, IXMLDOMNode* copier, IVarnoCasperon* application);

    // This PC's host identity and host addressing (host_identity.cpp, host_addressing.cpp). The identity's
    // hostip is this PC's address now, the service's own value only when this PC has none.
    bool ReadHostIdentity(HostIdentity& identity, std::u16string_view serviceName);
    // This PC's address in dotted form, empty when it has none.
    static std::string GetLocalHostAddress();
    static bool ReadServiceProperty(IVarnoXBProperties* properties, std::u16string_view name,
                                    std::string& text);
    bool RewriteProfileHosts(LONG mode, std::string host);
    bool UpdateProfilesPort();
    bool ApplyHostAddressing();
    bool ReapplyHostAddressingMode();
    bool ResolveAutoHostAddressing(std::string& host, LONG& mode);
    HRESULT GetDnsAvailability(bool& hasDnsServer, bool& canResolve);
    bool CheckHostResolution(bool now, const std::string& server, std::string_view cacheName);
    // The load work of the notify interface: the stored mode re-applied, the host data refreshed.
    void LoadHostAddressingMode();
    // The user's choice (hostaddressing property) and the mode in force (hostaddressingmode attribute).
    LONG ReadHostAddressing();
    static LONG ReadHostAddressingMode(IXMLDOMNode* copier);

    // The reader of property elements for this driver: objects are bound on its document with it as parent.
    CComVariant ReadPropertyValue(IXMLDOMNode* property, QvrPropType* type = nullptr);

    // The help page of the copier: "http://" + address + "/" + helppage.
    std::string GetHelpPageUrl();
    // The text of an HTTP client or URL moniker error code; may be empty.
    static std::string GetHttpErrorText(DWORD code);
    // "user" and "admin" are known but cannot log on here; any other name is invalid.
    HRESULT CheckLogonUser(const std::string& user);

    std::unique_ptr<CXML> m_pCopierNode;
    std::atomic<LONG> m_lCancel{0};
    CLSID m_clsidDriver{};

private:
    CLSID ReportingClass();
    IUnknown* Self() { return static_cast<IVarnoXBCopier*>(this); }
    HRESULT ReadFailureText(std::string_view attribute, BSTR* text);
    HRESULT WriteAttribute(std::string_view attribute, BSTR text);
    HRESULT CountProfiles(const std::u16string& xpath, LONG* count);
    // The operations over the profiles an XPath selects: how many, and whether any.
    HRESULT CountOf(const std::u16string& xpath, LONG* count);
    HRESULT AnyOf(const std::u16string& xpath, VARIANT_BOOL* any);
    CComPtr<IXMLDOMNode> EnsureChild(std::string_view name);
    HRESULT MakeCollection(REFCLSID clsid, std::u16string_view child, REFIID riid, void** made);
    HRESULT ReadDnsServer(int which, VARIANT_BOOL now, VARIANT* server, VARIANT_BOOL* canResolve);
    HRESULT ApplyHostAddressingChange();

    CComPtr<IVarnoXBServices> services_;
    CComPtr<IVarnoXBService> service_;
};

template <class Work>
HRESULT CCopierCore::WithCopier(Work work) {
    const CComPtr<IXMLDOMNode> copier = CopierElement();
    if (!copier)
        return ReportErrorRet(TLB_QVR_E_INVALID_OBJECT_COPIER, TLB_QVR_E_INVALIDOBJ);
    return CatchHResult([&] { return work(copier.p); });
}

} // namespace QVR
