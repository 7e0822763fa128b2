// The copier's get_information answer: its load from the response cache or the device, and what the driver
// reads from it (HTTPS service, help page, DNS servers, profile page, FTP user field).
#include <cstdlib>

#include <clocale>
#include <locale.h>

#include "com/comerror.h"
#include "com/comvariant.h"
#include "driver/cpr_mfpif.h"
#include "framework/attributes.h"
#include "framework/casperon_config.h"
#include "framework/system.h"
#include "messaging/icmp_ping.h"
#include "messaging/xml_property_helpers.h"
#include "os/event_log.h"
#include "os/locale_environment.h"
#include "soaproutines/soap_query.h"
#include "xml/dom.h"

namespace ondrisk {

using tessaly::com::throwIfFailed;

namespace {

constexpr char kEventSource[] = "XBSDK.Ondrisk";
constexpr DWORD kSoapFailedEvent = 4;
constexpr int kPlainHttpPort = 80;
constexpr int kDefaultHttpsPort = 443;

// Finds the response whose request text equals the asked path, then steps up and across to its
// value. For kHttpsConfig and "httpsd-config/port" the path ends in
// request[text()="/system-setting/network/config/httpsd-config"]/../value/httpsd-config/port. The
// request stands unescaped inside double quotes, so it must not hold one itself.
std::u16string AnswerPath(std::string_view request, std::string_view leaf) {
    const std::string path =
        "/SOAP-ENV:Envelope/SOAP-ENV:Body/mfp:get_informationResponse/responses/response/"
        "request[text()=\"" +
        std::string(request) + "\"]/../value/" + std::string(leaf);
    return std::u16string(CComBSTR(std::string_view(path)).view());
}

constexpr std::string_view kHttpsConfig = "/system-setting/network/config/httpsd-config";
constexpr std::string_view kDnsConfig = "/system-setting/network/config/dns-config";
constexpr std::string_view kHttpHelp = "/system-status/device/httpHelp";
constexpr std::string_view kHttpProfile = "/system-status/device/httpProfile";

// No match gives a null pointer, while a failing call throws, so callers can tell a missing node
// from a broken query.
CComPtr<IXMLDOMNode> SelectNode(IXMLDOMNode* node, const std::u16string& path) {
    CComPtr<IXMLDOMNode> found;
    throwIfFailed(node->selectSingleNode(CComBSTR(path), &found));
    return found;
}

std::string NodeText(IXMLDOMNode* node) {
    CComBSTR text;
    throwIfFailed(node->get_text(&text));
    return text.utf8();
}

} // namespace

std::string SelectNodeText(IXMLDOMNode* node, const std::u16string& path) {
    const CComPtr<IXMLDOMNode> found = SelectNode(node, path);
    return found ? NodeText(found) : std::string();
}

// Null both before the document exists and while it is empty. Callers test this rather than
// m_spDeviceInfo alone, because a failed load can leave an empty document behind.
CComPtr<IXMLDOMElement> CCprMfpif::DeviceRoot() const {
    CComPtr<IXMLDOMElement> root;
    if (m_spDeviceInfo)
        throwIfFailed(m_spDeviceInfo->get_documentElement(&root));
    return root;
}

bool CCprMfpif::LoadDeviceInformation() {
    try {
        // The document is stored in the member before anything is loaded into it, and later calls
        // fill the same object. Async is off so that a load has finished when its call returns.
        if (!m_spDeviceInfo) {
            CComPtr<IXMLDOMDocument> document;
            if (FAILED(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                                       reinterpret_cast<void**>(&document))) ||
                FAILED(document->put_async(VARIANT_FALSE)))
                return false;
            m_spDeviceInfo = document;
        }
        const std::string address = GetCopierAddress();
        // A cached answer ends the load here, before the ping and the query.
        if (QVR::LoadCachedSoapResponse(address, m_soapCacheValidity, m_spDeviceInfo))
            return true;
        QVR::CIcmpPing ping;
        // A copier that does not answer the ping is given up before SOAP is initialised, so this
        // return has nothing to uninitialise.
        if (ping.PingHost() != S_OK ||
            ping.Ping(address, static_cast<DWORD>(QVR::ReadCasperonTimeOut(QVR::CasperonTimeOut::Ping))) !=
                S_OK)
            return false;
        if (!QVR::SoapInitialize())
            return false;
        const bool loaded =
            QVR::SendSoapQuery(address, QVR::deviceServicePath, QVR::deviceRequestFile) == 0 &&
            QVR::SoapGetResponse(m_spDeviceInfo);
        // An answer fresh from the device is written to the cache; a cached one has already
        // returned above.
        if (loaded) {
            QVR::SoapGetModelNameAndLocation(m_spDeviceInfo);
            QVR::SaveSoapResponse(address, m_spDeviceInfo);
        }
        QVR::SoapUninitialize();
        return loaded;
    } catch (const std::exception&) {
        QVR::ReportEventLog(EVENTLOG_ERROR_TYPE, kSoapFailedEvent, kEventSource, {"Soap operation failed"});
        return false;
    }
}

std::string CCprMfpif::DeviceValue(std::string_view request, std::string_view leaf) {
    const CComPtr<IXMLDOMElement> root = DeviceRoot();
    return root ? SelectNodeText(m_spDeviceInfo, AnswerPath(request, leaf)) : std::string();
}

// Needs the exact text "true"; a missing answer, a missing status and a failed query all read as
// off.
bool CCprMfpif::IsHttpsEnabled() {
    try {
        return DeviceValue(kHttpsConfig, "httpsd-config/status") == "true";
    } catch (const std::exception&) {
        return false;
    }
}

int CCprMfpif::GetHttpsPort() {
    try {
        if (!DeviceRoot())
            return kPlainHttpPort;
        // A port element is used whether or not the service is on; the status decides just when
        // the element is missing.
        const CComPtr<IXMLDOMNode> port =
            SelectNode(m_spDeviceInfo, AnswerPath(kHttpsConfig, "httpsd-config/port"));
        if (!port)
            return IsHttpsEnabled() ? kDefaultHttpsPort : kPlainHttpPort;
        return std::atoi(NodeText(port).c_str());
    } catch (const std::exception&) {
        return kPlainHttpPort;
    }
}

// The trailing slash matters, since GetHelpPageUrl appends the page name directly. With the
// service on and a port of 8443 the result ends in ":8443/"; with it off no port is written.
std::string CCprMfpif::GetDeviceBaseUrl() {
    const std::string address = GetCopierAddress();
    if (IsHttpsEnabled())
        return "https://" + address + ":" + std::to_string(GetHttpsPort()) + "/";
    return "http://" + address + "/";
}

void CCprMfpif::WriteHttpsEnabledProperty() {
    try {
        QVR::ParsePropertyElement(EnsurePropertiesElement(), CComVariant(IsHttpsEnabled()), "HTTPSEnabled", 0,
                                  0, 0, true);
    } catch (const std::exception&) {
    }
}

void CCprMfpif::WriteHttpsPortProperty() {
    try {
        QVR::ParsePropertyElement(EnsurePropertiesElement(), CComVariant(GetHttpsPort()), "HTTPSPort", 0, 0,
                                  0, true);
    } catch (const std::exception&) {
    }
}

// Relies on GetHelpUrl having stored helppage on the copier element.
std::string CCprMfpif::GetHelpPageUrl() {
    return GetDeviceBaseUrl() + QVR::GetAttributeValue(CopierElement(), "helppage");
}

BOOL CCprMfpif::GetHelpUrl() {
    try {
        const tessaly::os::LocaleCodes codes = tessaly::os::systemLocaleCodes();
        if (!m_spDeviceInfo)
            LoadDeviceInformation();
        std::string name;
        // The result is not tested: without a matching entry the name stays empty, an empty
        // helppage is stored and the method still returns TRUE.
        FindDeviceHelpPage(m_spDeviceInfo, codes.country, codes.language, name);
        const CComPtr<IXMLDOMNode> copier = CopierElement();
        if (!copier)
            return FALSE;
        QVR::SetNodeAttribute(copier, "helppage", name);
        return TRUE;
    } catch (const std::exception&) {
        return FALSE;
    }
}

bool CCprMfpif::FindDeviceHelpPage(IXMLDOMDocument* document, const std::string& country,
                                   const std::string& language, std::string& name) {
    if (!document) {
        if (!LoadDeviceInformation())
            return false;
        document = m_spDeviceInfo;
    }
    CComPtr<IXMLDOMElement> root;
    throwIfFailed(document->get_documentElement(&root));
    if (!root)
        return false;
    const CComPtr<IXMLDOMNode> help = SelectNode(document, AnswerPath(kHttpHelp, "httpHelp"));
    if (!help)
        return false;
    std::string found;
    CComPtr<IXMLDOMNodeList> entries;
    throwIfFailed(help->get_childNodes(&entries));
    // The entry is released before each further call, so nextNode writes into an empty pointer.
    for (CComPtr<IXMLDOMNode> entry; entries->nextNode(&entry) == S_OK && entry; entry.Release()) {
        CComPtr<IXMLDOMNodeList> fields;
        throwIfFailed(entry->get_childNodes(&fields));
        std::string entryCountry, entryLanguage;
        int position = 0;
        for (CComPtr<IXMLDOMNode> field; fields->nextNode(&field) == S_OK && field;
             field.Release(), ++position) {
            // Fields are told apart by position, not by element name: 0 is skipped, 1 is the
            // country, 2 the language and 3 the page. An entry with the children x, US, en,
            // help.html gives help.html for US and en. A later match overwrites an earlier one,
            // even with an empty page.
            if (position == 1)
                entryCountry = NodeText(field);
            else if (position == 2)
                entryLanguage = NodeText(field);
            else if (position == 3 && entryCountry == country && entryLanguage == language)
                found = NodeText(field);
        }
    }
    if (found.empty())
        return false;
    name = found;
    return true;
}

std::string CCprMfpif::GetProfilePageUrl(int kind) {
    try {
        if (kind == 1)
            return "/mfpif.xml";
        if (kind != 0 || !DeviceRoot())
            return {};
        const CComPtr<IXMLDOMNode> url =
            SelectNode(m_spDeviceInfo, AnswerPath(kHttpProfile, "httpProfile/profile-update/url"));
        return url ? "/" + NodeText(url) : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

void CCprMfpif::ReadDnsSettings(BOOL) {
    try {
        // The argument is unused, so a document already held is read as it is. One without a root
        // counts as no answer, and two empty servers are stored.
        if ((!m_spDeviceInfo && !LoadDeviceInformation()) || !DeviceRoot()) {
            StoreDnsServers({}, {});
            return;
        }
        StoreDnsServers(DeviceValue(kDnsConfig, "dns-config/primary-address"),
                        DeviceValue(kDnsConfig, "dns-config/secondary-address"));
    } catch (const std::exception&) {
    }
}

bool CCprMfpif::HasProfileFtpUserParam() {
    try {
        // The presence of the ftp-username element is enough; its text is not read.
        // InitFromDescription writes the result as the non-anonymous_logon property.
        return DeviceRoot() &&
               SelectNode(m_spDeviceInfo,
                          AnswerPath(kHttpProfile, "httpProfile/profile-add/param-name/ftp-username"));
    } catch (const std::exception&) {
        return false;
    }
}

double CCprMfpif::GetScanFeatureVersion() {
    try {
        if (!DeviceRoot())
            return 0;
        const CComPtr<IXMLDOMNode> value =
            SelectNode(m_spDeviceInfo,
                       u"/mfp-description/variables/variable/name[text()=\"halvernver\"]/../values/value");
        if (!value)
            return 0;
        // The "C" locale fixes the decimal point: "1.5" reads as 1.5 even where the process locale
        // uses a comma and plain strtod would stop at 1. It is created once, on first use, and
        // kept.
        static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
        return strtod_l(NodeText(value).c_str(), nullptr, c);
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace ondrisk
