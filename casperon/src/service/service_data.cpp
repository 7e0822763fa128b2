// The service element's subtree: built once when it lacks its properties, and its texts.
#include <array>

#include "com/comerror.h"
#include "com/guidtext.h"
#include "com/remoting/activeobjects.h"
#include "com/taskmem.h"
#include "document/document_nodes.h"
#include "framework/attributes.h"
#include "framework/folders.h"
#include "service/host_identity.h"
#include "service/varno_xb_service.h"
#include "xml/xpath_literal.h"

namespace casperon {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

// The initial items of the allowed extension list. The size is part of the type, so it must grow
// with the entries: a smaller one does not compile, and a larger one leaves empty items at the
// end.
constexpr std::array<std::string_view, 14> kAllowedExtensions{
    "TIFF", "TIF", "PDF", "XML", "JPG", "JPEG", "XPS", "XLSX", "PPTX", "DOCX", "RTF", "TXT", "VCF", "CSV"};

// The pairs only view their texts. Temporaries in the braces, such as a folder name just returned,
// live until the call ends, which is long enough.
void SetAttributes(IXMLDOMNode* node,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> attributes) {
    for (const auto& [name, value] : attributes)
        QVR::SetNodeAttribute(node, name, value);
}

// The element's list of one filter type: the allowed and the excluded list with their items.
void AppendFilterLists(IXMLDOMDocument* document, IXMLDOMNode* element, std::string_view name,
                       std::string_view allowed, std::string_view excluded, std::string_view item,
                       std::span<const std::string_view> allowedItems, std::string_view excludedItem) {
    const auto filtering = AppendElement(document, element, name);
    SetAttributes(filtering, {{"notifyafterchange", "true"}, {"filtermode", "allow"}});
    // The allowed list is appended before the excluded one, and FilterList later finds them by
    // these element names.
    const auto allowedList = AppendElement(document, filtering, allowed);
    for (const auto text : allowedItems)
        AppendTextElement(document, allowedList, item, text);
    // The excluded list starts with exactly one item.
    AppendTextElement(document, AppendElement(document, filtering, excluded), item, excludedItem);
}

// The ProgID the registry gives for the class.
std::string ProgIdOf(REFCLSID clsid) {
    LPOLESTR progId = nullptr;
    throwIfFailed(ProgIDFromCLSID(clsid, &progId));
    // The text is copied before CoTaskMemFree releases COM's buffer, which the caller of
    // ProgIDFromCLSID has to free.
    std::string text = tessaly::com::toUtf8(progId);
    CoTaskMemFree(progId);
    return text;
}

// Null when nothing matches, which is not an error here; RefreshServiceData uses that to see
// whether the properties exist.
CComPtr<IXMLDOMNode> SelectNode(IXMLDOMNode* node, std::u16string_view path) {
    CComPtr<IXMLDOMNode> found;
    throwIfFailed(node->selectSingleNode(CComBSTR(path), &found));
    return found;
}

CComPtr<IXMLDOMNode> PropertyValue(IXMLDOMNode* element, std::u16string_view name) {
    return SelectNode(element,
                      u"properties/property[@name=" + tessaly::xml::quoteXPathLiteral(name) + u"]/value");
}

} // namespace

// Builds the defaults in the element first and only then lets a running server's values replace
// them. Whatever goes wrong inside, the caller gets TLB_QVR_E_FAILEDTOMAKEFTPXMLNODES.
HRESULT CVarnoXBService::RefreshServiceData() {
    const HRESULT hr = QVR::CatchHResult([&] {
        const auto element = Element();
        // An existing properties element means that the subtree is already built. This makes
        // repeated calls harmless and keeps saved settings from being reset to defaults.
        if (SelectNode(element, u"properties"))
            return S_OK;
        const auto document = OwnerDocument(element);
        QVR::SetNodeAttribute(AppendTextElement(document, element, "count", "0"), "persist", "false");
        const auto properties = AppendElement(document, element, "properties");
        const auto users = AppendElement(document, element, "users");
        QVR::SetNodeAttribute(users, "notifyafterchange", "true");
        const auto user = AppendElement(document, users, "user");
        SetAttributes(user, {{"name", "anonymous"}, {"password", ""}, {"notifyafterchange", "true"}});
        const auto directory =
            AppendElement(document, AppendElement(document, user, "directorylist"), "directory");
        // Anonymous copiers may upload only: nobody on the network fetches or deletes the scans.
        SetAttributes(directory, {{"name", QVR::GetFtpRootFolder()},
                                  {"alias", "/"},
                                  {"allowdownload", "false"},
                                  {"allowupload", "true"},
                                  {"allowcreatedir", "false"},
                                  {"allowrename", "false"},
                                  {"allowdelete", "false"}});
        const std::array<std::string_view, 1> anyAddress{"*"};
        AppendFilterLists(document, element, "ipfiltering", "allowediplist", "excludediplist", "ip",
                          anyAddress, "0.0.0.0");
        AppendFilterLists(document, element, "typefiltering", "allowedextlist", "excludedextlist", "fileext",
                          kAllowedExtensions, "EXE");

        const std::string address = GetHostIP();
        // The placeholder keeps hostip from being empty on a PC without an address.
        // UpdateHostAddress replaces it once an address is found.
        const std::string hostIp = address.empty() ? "1.1.1.1" : address;
        const std::string hostName = GetHostName();
        const std::string domainName = GetHostDomainName();
        // The three OBJECT entries must stay last and in this order, because the loop below picks
        // them by position and pairs them with the classes. Their values name the child elements
        // built above: users, ipfiltering and typefiltering.
        const PropertyElement fields[] = {
            {"hostip", "STRING", "READONLY", "true", "false", "false", "false", hostIp, "1.1.1.1"},
            {"prevhostip", "STRING", "READWRITE", "true", "false", "false", "true", hostIp, "1.1.1.1"},
            {"prevnetworkid", "STRING", "READWRITE", "true", "false", "false", "true", hostIp, "1.1.1.1"},
            {"hostname", "STRING", "READONLY", "true", "false", "false", "false", hostName, ""},
            {"prevhostname", "STRING", "READONLY", "true", "false", "false", "true", hostName, ""},
            {"port", "INTEGER", "READWRITE", "true", "true", "true", "true", "4687", "4687"},
            {"prevport", "INTEGER", "READONLY", "true", "false", "false", "true", "4687", "4687"},
            {"keeporiginal", "BOOLEAN", "READWRITE", "true", "false", "false", "true", "false", "false"},
            {"backward_compatible", "BOOLEAN", "READWRITE", "true", "false", "false", "true", "true", "true"},
            {"staticIP", "BOOLEAN", "READONLY", "true", "false", "false", "false",
             IsStaticIP() ? "true" : "false", ""},
            {"hostdomainname", "STRING", "READONLY", "true", "false", "false", "false", domainName, ""},
            {"prevhostdomainname", "STRING", "READONLY", "true", "false", "false", "true", domainName, ""},
            {"autoprofileupdate", "BOOLEAN", "READWRITE", "true", "true", "true", "true", "true", ""},
            {"accounts", "OBJECT", "READONLY", "true", "true", "true", "true", "users", "users"},
            {"ipfilter", "OBJECT", "READONLY", "true", "true", "true", "true", "ipfiltering", "ipfiltering"},
            {"typefilter", "OBJECT", "READONLY", "true", "true", "true", "true", "typefiltering",
             "typefiltering"},
        };
        std::array<CComPtr<IXMLDOMNode>, 3> objects;
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            auto property = AppendProperty(document, properties, fields[i]);
            // With 16 fields and 3 objects the first object is at index 13, so fields 13, 14 and
            // 15 land in objects 0, 1 and 2.
            if (i >= std::size(fields) - objects.size())
                objects[i - (std::size(fields) - objects.size())] = std::move(property);
        }
        // Names this service by its serviceID, so the reference still points to the right element
        // among several services. The %id% part is passed on unreplaced.
        const std::string objectRef = "/casperon/services/service[@serviceID='" +
                                      QVR::GetAttributeValue(element, "serviceID") + "']/%id%";
        // In the order of the OBJECT fields above: accounts, address filter, extension filter.
        const std::array<const CLSID*, 3> classes{&CLSID_VarnoXBFTPAccounts, &CLSID_VarnoXBFTPIPFilter,
                                                  &CLSID_VarnoXBFTPExtFilter};
        for (std::size_t i = 0; i < objects.size(); ++i)
            SetObjectReference(objects[i], ProgIdOf(*classes[i]), objectRef);

        // The look for an active object comes first because GetServerObject would otherwise start
        // a server just to fill in the element.
        CComPtr<IUnknown> active;
        if (SUCCEEDED(GetActiveObject(CLSID_VarnoXBQuarrine, nullptr, &active))) {
            throwIfFailed(GetServerObject());
            QvrFtpInitState state = qvrFtpNotInitialized;
            throwIfFailed(server_->IsInitialized(&state));
            // While the server is still initializing its values are not taken, and the defaults
            // stay. Otherwise its properties and users are merged in; a false result from either
            // pull is not treated as a failure, but an exception is.
            if (state != qvrFtpInitializing) {
                PullProperties();
                PullUsers();
            }
        }
        return S_OK;
    });
    return FAILED(hr) ? Reporter::ReportErrorRet(TLB_QVR_E_FAILEDTOMAKEFTPXMLNODES,
                                                 TLB_QVR_E_FAILEDTOMAKEFTPXMLNODES)
                      : hr;
}

// A property that is missing from the element is a failure here, reported like a failed read.
// SetPropertyText, by contrast, passes over a missing one.
bool CVarnoXBService::GetPropertyText(std::u16string_view name, CComBSTR& text) {
    const HRESULT hr = QVR::CatchHResult([&] {
        const auto value = PropertyValue(Element(), name);
        if (!value)
            return E_FAIL;
        // The caller's string is released first, since get_text writes a new one through the
        // address without freeing the old.
        text = CComBSTR();
        return value->get_text(&text);
    });
    if (SUCCEEDED(hr))
        return true;
    Reporter::ReportError(TLB_QVR_E_FTPFAILEDTOSETPROPS);
    return false;
}

// Converts the value to text and stores it, so a LONG of 4687 is written as "4687". A name that
// the element does not have is ignored with success, which lets PullProperties accept server
// properties that are not kept here.
bool CVarnoXBService::SetPropertyText(std::u16string_view name, const VARIANT& value) {
    const HRESULT hr = QVR::CatchHResult([&] {
        CComVariant text;
        throwIfFailed(VariantChangeType(&text, &value, 0, VT_BSTR));
        const auto node = PropertyValue(Element(), name);
        if (!node)
            return S_OK;
        CComBSTR current;
        throwIfFailed(node->get_text(&current));
        // Equal text is not written again, so the document is changed only when the value is.
        if (current.view() == tessaly::com::view(text.bstrVal))
            return S_OK;
        // A null BSTR stands for empty text and is replaced by a real empty string. The temporary
        // lives until put_text returns.
        return node->put_text(text.bstrVal ? text.bstrVal : CComBSTR(u"").m_str);
    });
    if (SUCCEEDED(hr))
        return true;
    Reporter::ReportError(TLB_QVR_E_FTPFAILEDTOSETPROPS);
    return false;
}

// The name must already be in stored form, as PushAccountChange passes it. The password also comes
// back as stored, so the caller has to put it through ReadStoredPassword.
std::string CVarnoXBService::GetUserPassword(std::string_view storedName) {
    const auto user =
        SelectNode(Element(), u"users/user[@name=" +
                                  tessaly::com::toUtf16(tessaly::xml::quoteXPathLiteral(storedName)) + u"]");
    return QVR::GetAttributeValue(user, "password");
}

// Maps a filter type and mode to the list element. A bad mode or type throws, while a list that
// the element lacks comes back as null, so callers must handle both.
CComPtr<IXMLDOMNode> CVarnoXBService::FilterList(LONG type, LONG mode) const {
    if (mode != qvrFtpSecurityMode_Allow && mode != qvrFtpSecurityMode_Deny)
        throw ComError(E_INVALIDARG);
    if (type != qvrFtpFilterType_exts && type != qvrFtpFilterType_ips)
        throw ComError(TLB_QVR_E_INVALIDFILTERTYPE);
    // Type selects the row and mode the column, so the layout depends on the enum values:
    // extensions and allow must be 0, addresses and deny 1. Addresses with deny lead to
    // ipfiltering/excludediplist. The checks above also keep the indexes inside the table.
    static constexpr std::u16string_view kLists[2][2] = {
        {u"typefiltering/allowedextlist", u"typefiltering/excludedextlist"},
        {u"ipfiltering/allowediplist", u"ipfiltering/excludediplist"}};
    return SelectNode(Element(), kLists[type][mode]);
}

} // namespace casperon
