// CCprMfpif: the copier driver of copiers that answer the device web service (/mfpif-service). It is
// bound to a copier element; the copier's get_information answer (from the response cache or the device)
// gives the help page, the DNS servers, the HTTPS service and the profile forms.
#pragma once

#include <string>

#include "xml_page_driver/mirelto.h"

namespace ondrisk {

// CMirelto's sending, completion and sender state with the device information in place of the description
// page: its own binding, builder, senders' port, help reference and error texts; an unreachable copier fails
// every pending profile, and a synchronous operation reports the cookie 0.
class CCprMfpif : public mirelto::CMirelto {
public:
    DECLARE_REGISTRY_TABLE(.progId = u"XBSDK.CprMfpif.1", .versionIndependentProgId = u"XBSDK.CprMfpif",
                           .description = u"CprMfpif Class",
                           .threadingModel = tessaly::com::ThreadingModel::Apartment,
                           .implementedCategories = mirelto::kDriverCategories)
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<CCprMfpif>)
    DECLARE_AGGREGATABLE(CCprMfpif)
    static const CLSID& GetObjectCLSID() { return CLSID_CprMfpif; }

    CCprMfpif();
    ~CCprMfpif() override;

    HRESULT GetClassID(CLSID* clsid) override;
    // The version of the copier's scan feature (halvernver of an mfp-description); 0 for a get_information
    // answer, which has no such root, and without one.
    virtual double GetScanFeatureVersion();

    void LoadCopierDescription(ValidationRecord* record) override;

    // The driver hooks.
    BOOL GetHelpUrl() override;
    // Kind 1 "/mfpif.xml"; kind 0 "/" + the update form's url; empty otherwise and without an answer.
    std::string GetProfilePageUrl(int kind) override;
    void ReadDnsSettings(BOOL revalidate) override;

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
    // with the cookie 0. One without a name is counted but gets nothing.
    void FailProfilesUnreachable(IXMLDOMNode* profiles, bool save);

protected:
    // The binding: the device information, the help page, the logon, DNS and HTTPS properties.
    BOOL InitFromDescription() override;
    // Deep copies of the copier's profiles with the LINKED values of the profiles with work filled in; the
    // count of profiles not NOOP (save) or not ADD (delete).
    CComPtr<IXMLDOMNode> SelectProfilesForSave(std::u16string_view name, LONG& count) override;
    CComPtr<IXMLDOMNode> SelectProfilesForDelete(std::u16string_view name, LONG& count) override;
    HRESULT CheckSendSource() override { return S_OK; }
    // The forms of the httpProfile answer; a copier without device information fails every pending profile
    // with TLB_QVR_E_HTTPCOMMFAIL.
    HRESULT CreateSendBuilder(IXMLDOMNode* profiles, bool save, const std::u16string& user,
                              const std::u16string& password,
                              std::unique_ptr<QVR::CMFPMsgBldr>& builder) override;
    LONG GetSenderPort() override { return GetHttpsPort(); }
    bool ReportsSyncCookie() const override { return false; }
    // The synchronous delete posts through the HTTP client as every other sender does.
    bool DeletesOverXmlHttp() const override { return false; }
    // The help page, with "error=" and a copier's positive code when it is an html page.
    std::string GetErrorHelpReference(const QVR::CMFPMsg& message) override;
    // The copier's text; for "Unknown" or a negative code the HTTP error's text when there is one.
    std::string GetFailureText(const QVR::CMFPMsg& message) override;

private:
    CComPtr<IXMLDOMElement> DeviceRoot() const;

    CComPtr<IXMLDOMDocument> m_spDeviceInfo;
    const int m_soapCacheValidity;
};

// The text of the first node the path selects under the node; empty when none.
std::string SelectNodeText(IXMLDOMNode* node, const std::u16string& path);

} // namespace ondrisk
