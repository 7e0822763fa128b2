// The copier element's children, profile counts and stored state, the application's configuration and the
// announcement of a status change.
#include "com/comvariant.h"
#include "com/persist.h"
#include "driver/copier_core.h"
#include "driver/copier_description.h"
#include "framework/attributes.h"
#include "messaging/operation_keywords.h"
#include "messaging/xml_property_helpers.h"
#include "os/format_message.h"
#include "os/resource_module.h"
#include "xml/xpath_literal.h"

namespace QVR {

using tessaly::com::throwIfFailed;

namespace {

// Null when the parent has no such child. The name is evaluated as an XPath relative to the
// parent.
CComPtr<IXMLDOMNode> SelectChild(IXMLDOMNode* parent, std::string_view name) {
    CComPtr<IXMLDOMNode> child;
    throwIfFailed(parent->selectSingleNode(CComBSTR(name), &child));
    return child;
}

// The child made with no namespace and appended to the parent.
CComPtr<IXMLDOMNode> AppendChild(IXMLDOMNode* parent, std::string_view name) {
    const CComPtr<IXMLDOMDocument> document = GetOwnerDocument(parent);
    if (!document)
        throw tessaly::com::ComError(E_POINTER, "no owner document");
    CComPtr<IXMLDOMNode> created, appended;
    throwIfFailed(document->createNode(CComVariant(static_cast<int>(NODE_ELEMENT)), CComBSTR(name),
                                       CComBSTR(u""), &created));
    throwIfFailed(parent->appendChild(created, &appended));
    return appended;
}

// A message in one line: the line break that ends it is gone too.
std::string WithoutLineEnd(std::string text) {
    // Spaces go as well, so "Not found. \r\n" becomes "Not found.".
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

std::string NodeText(IXMLDOMNode* node) {
    CComBSTR text;
    throwIfFailed(node->get_text(&text));
    return text.utf8();
}

} // namespace

// The persist flag counts only when the child is made here; an existing child keeps the attribute
// it has.
void CCopierCore::SetChildText(IXMLDOMNode* parent, std::string_view name, std::string_view text,
                               bool persist) {
    CComPtr<IXMLDOMNode> child = SelectChild(parent, name);
    if (!child) {
        child = AppendChild(parent, name);
        SetNodeAttribute(child, "persist", persist ? "true" : "false");
    }
    throwIfFailed(child->put_text(CComBSTR(text)));
}

// A missing child and an empty one both read as empty text, so callers that must tell them apart
// use SelectChild.
std::string CCopierCore::ReadChildText(IXMLDOMNode* parent, std::string_view name) {
    const CComPtr<IXMLDOMNode> child = SelectChild(parent, name);
    return child ? NodeText(child) : std::string();
}

// Throws rather than returning null, so callers can use the result unchecked.
CComPtr<IXMLDOMNode> CCopierCore::EnsureChild(std::string_view name) {
    const CComPtr<IXMLDOMNode> copier = CopierElement();
    if (!copier)
        throw tessaly::com::ComError(TLB_QVR_E_INVALIDOBJ, "the copier element is gone");
    const CComPtr<IXMLDOMNode> child = SelectChild(copier, name);
    return child ? child : AppendChild(copier, name);
}

CComPtr<IXMLDOMNode> CCopierCore::EnsureProfilesElement() {
    return EnsureChild("profiles");
}

CComPtr<IXMLDOMNode> CCopierCore::EnsurePropertiesElement() {
    return EnsureChild("properties");
}

// In XPath, != against a missing attribute is false, so a profile without an opcode is left out
// along with those marked Add.
std::u16string CCopierCore::SelectProfilesByOpcode() {
    return u"profiles/profile[@opcode != '" + tessaly::com::toUtf16(GetOperationName(qvrProfileOpcode_Add)) +
           u"']";
}

std::u16string CCopierCore::SelectModifiedProfiles() {
    return u"profiles/profile[@opcode != '" + tessaly::com::toUtf16(GetOperationName(qvrProfileOpcode_Noop)) +
           u"']";
}

// A failure also counts as 0, so the result cannot tell a missing copier element from a copier
// without profiles.
LONG CCopierCore::CountProfilesOnCopier() {
    LONG count = 0;
    return SUCCEEDED(CountProfiles(SelectProfilesByOpcode(), &count)) ? count : 0;
}

LONG CCopierCore::CountModifiedProfiles() {
    LONG count = 0;
    return SUCCEEDED(CountProfiles(SelectModifiedProfiles(), &count)) ? count : 0;
}

// Only a missing copier element and a failing get_length give an error. A selection that fails
// gives S_OK with the count at 0.
HRESULT CCopierCore::CountProfiles(const std::u16string& xpath, LONG* count) {
    *count = 0;
    const CComPtr<IXMLDOMNode> copier = CopierElement();
    if (!copier)
        return TLB_QVR_E_INVALIDOBJ;
    CComPtr<IXMLDOMNodeList> profiles;
    if (FAILED(copier->selectNodes(CComBSTR(xpath), &profiles)) || !profiles)
        return S_OK;
    return profiles->get_length(count);
}

// Null for an empty name, for an unknown profile and for one whose opcode says there is nothing to
// do.
CComPtr<IXMLDOMNode> CCopierCore::FindPendingProfile(std::u16string_view name) {
    const CComPtr<IXMLDOMNode> copier = CopierElement();
    if (name.empty() || !copier)
        return nullptr;
    CComPtr<IXMLDOMNode> profile;
    // Quoting the name as a literal keeps one with an apostrophe, such as "Today's scans", from
    // breaking the expression.
    throwIfFailed(copier->selectSingleNode(
        CComBSTR(u"profiles/profile[@name=" + tessaly::xml::quoteXPathLiteral(name) + u"]"), &profile));
    if (!profile || GetOperationCode(GetAttributeValue(profile, "opcode")) == qvrProfileOpcode_Noop)
        return nullptr;
    return profile;
}

void CCopierCore::StoreDnsServers(std::string_view primary, std::string_view secondary) {
    const CComPtr<IXMLDOMNode> copier = CopierElement();
    if (!copier)
        throw tessaly::com::ComError(TLB_QVR_E_INVALIDOBJ, "the copier element is gone");
    SetChildText(copier, "dnsprimary", primary, false);
    SetChildText(copier, "dnssecondary", secondary, false);
}

void CCopierCore::StoreDescriptionRecord(const ValidationRecord& record) {
    const CComPtr<IXMLDOMNode> copier = CopierElement();
    if (!copier)
        throw tessaly::com::ComError(TLB_QVR_E_INVALIDOBJ, "the copier element is gone");
    WriteDescriptionRecord(copier, record);
}

// Returns 1 when a read is needed while a send is in progress, with the text left empty, and 0
// otherwise. With now set the settings are always read; without it only when the child is missing,
// so a stored "dnssecondary" is returned at once for which 2.
int CCopierCore::GetDnsServerText(int which, bool now, std::string& text) {
    text.clear();
    // Any value other than 1 means the secondary server.
    const char* child = which == 1 ? "dnsprimary" : "dnssecondary";
    if (now) {
        if (IsSendInProgress())
            return 1;
        ReadDnsSettings(TRUE);
    } else {
        const CComPtr<IXMLDOMNode> copier = CopierElement();
        // Tests for the element, not its text: an empty server that is already stored does not
        // cause another read.
        if (!copier || !SelectChild(copier, child)) {
            if (IsSendInProgress())
                return 1;
            ReadDnsSettings(FALSE);
        }
    }
    // Looked up again, because ReadDnsSettings may have changed the document in between. If the
    // element is gone, the result is still 0 with empty text.
    const CComPtr<IXMLDOMNode> copier = CopierElement();
    if (copier)
        text = ReadChildText(copier, child);
    return 0;
}

bool CCopierCore::IsValidated() {
    const CComPtr<IXMLDOMNode> copier = CopierElement();
    // Compared exactly, so a missing child or a text such as "TRUE" means not validated.
    return copier && ReadChildText(copier, "validated") == "true";
}

void CCopierCore::SetValidated(bool validated, IXMLDOMNode* copier) {
    SetChildText(copier, "validated", validated ? "true" : "false", false);
}

std::string CCopierCore::GetStoredStatus(IXMLDOMNode* copier) {
    const std::string text = ReadChildText(copier, "status");
    // A copier whose status was never stored reads the same as one stored as "UNKNOWN".
    return text.empty() ? "UNKNOWN" : text;
}

// The fallback covers a property that cannot be read or converted; a configured 0 is returned as
// 0.
DWORD CCopierCore::GetPingTimeOut(DWORD fallback) {
    CComVariant value;
    // IPropertyBag::Read takes the type of the incoming variant as the type wanted, so it is set
    // before the call.
    value.vt = VT_UINT;
    value.uintVal = 0;
    if (FAILED(ReadConfigProperty(u"PingTimeOut", value)))
        return fallback;
    CComVariant number;
    // The bag may still answer with another type; a text "1500" becomes 1500, while "abc" fails
    // and gives the fallback.
    if (FAILED(VariantChangeType(&number, &value, 0, VT_UI4)))
        return fallback;
    return number.ulVal;
}

// Goes from the application to its configuration object and asks that for IPropertyBag. The
// caller's value is passed straight to Read, with its type as the request.
HRESULT CCopierCore::ReadConfigProperty(const char16_t* name, VARIANT& value) {
    CComPtr<IVarnoCasperon> application;
    HRESULT hr = GetApplication(&application);
    if (FAILED(hr) || !application)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    CComVariant data;
    hr = application->get_ConfigData(&data);
    if (FAILED(hr))
        return hr;
    // IDispatch derives from IUnknown, so punkVal can be used for both variant types.
    if ((data.vt != VT_UNKNOWN && data.vt != VT_DISPATCH) || !data.punkVal)
        return E_NOINTERFACE;
    CComPtr<IPropertyBag> bag;
    hr = data.punkVal->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(&bag));
    if (FAILED(hr))
        return hr;
    return bag->Read(name, &value, nullptr);
}

// Leaves text as it was when no message is found, so the caller can put a default there first.
void CCopierCore::FormatModuleMessage(const std::string& modulePath, DWORD number, std::string& text) {
    // Inserts are ignored because no arguments are supplied for placeholders such as %1.
    constexpr DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                            FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_MAX_WIDTH_MASK;
    std::shared_ptr<const tessaly::os::ResourceModule> module;
    try {
        // A module that cannot be opened leaves the pointer null, and the search then covers the
        // system messages alone.
        module = tessaly::os::ResourceModule::open(modulePath);
    } catch (const std::exception&) {
    }
    if (const auto found = tessaly::os::formatMessageFrom(
            module ? flags | FORMAT_MESSAGE_FROM_HMODULE : flags, module.get(), number, 0))
        text = WithoutLineEnd(*found);
}

std::string CCopierCore::GetIPAddressString() {
    CComBSTR ip;
    return SUCCEEDED(get_ip(&ip)) ? ip.utf8() : std::string();
}

// Does nothing when the copier element or the application cannot be had, and the caller is not
// told.
void CCopierCore::FireInternalStatusChange(LONG status) {
    CComPtr<IVarnoCasperon> application;
    const CComPtr<IXMLDOMNode> copier = CopierElement();
    if (copier && SUCCEEDED(GetApplication(&application)) && application)
        AnnounceStatusChange(status, copier, application);
}

// Finds the copiers collections that list this copier's id, gets the live object of each by its
// name from the application and raises the event there. Any exception ends the announcement
// quietly, so collections not yet reached are not told.
void CCopierCore::AnnounceStatusChange(LONG status, IXMLDOMNode* copier, IVarnoCasperon* application) {
    try {
        const CComBSTR ip = GetAttributeText(copier, "ip");
        const CComBSTR id = GetAttributeText(copier, "id");
        CComPtr<IVarnoXBRegisterInternal> registry;
        throwIfFailed(
            application->QueryInterface(IID_IVarnoXBRegisterInternal, reinterpret_cast<void**>(&registry)));
        CComPtr<IXMLDOMNodeList> collections;
        throwIfFailed(
            copier->selectNodes(CComBSTR(u"//copiers/copieritem[@id=" +
                                         tessaly::xml::quoteXPathLiteral(id.view()) + u"]/parent::node()"),
                                &collections));
        // nextNode gives S_FALSE at the end of the list. The pointer is released after each pass,
        // also after continue, so that it is empty when its address is passed again.
        for (CComPtr<IXMLDOMNode> collection;
             collections && collections->nextNode(&collection) == S_OK && collection; collection.Release()) {
            CComPtr<IDispatch> object;
            CComPtr<_IVarnoXBInternalCopiersEvents> events;
            // A collection without a live object, or one without the events interface, is skipped
            // and the others are still told.
            if (registry->GetXBObject(GetAttributeText(collection, "name"), &object) != S_OK || !object ||
                FAILED(object->QueryInterface(IID__IVarnoXBInternalCopiersEvents,
                                              reinterpret_cast<void**>(&events))))
                continue;
            events->FireStatusChange(ip, status);
        }
    } catch (const std::exception&) {
    }
}

} // namespace QVR
