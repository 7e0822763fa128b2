/*
 * Sends a copier's profiles through its SOAP service and keeps the id the service gives each added
 * profile. The request templates are loaded from the driver's resource on each use, once for the
 * builder and again when an id has to be looked up. After an accepted add, the id is taken from
 * the reply; if the reply has none, a second request lists the profiles and the match is stored on
 * the profile node. Initialization has to come before sending, as the send check needs the
 * description document loaded there.
 */
#include "soap_driver/cpr_soap.h"

#include <vector>

#include "com/comvariant.h"
#include "framework/attributes.h"
#include "framework/casperon_config.h"
#include "messaging/http_completion.h"
#include "messaging/mfp_msg_bldr_soap.h"
#include "messaging/operation_keywords.h"
#include "messaging/xml_property_helpers.h"
#include "os/resource_url.h"
#include "soap_driver/profile_replies.h"
#include "xml/dom.h"

namespace mirelto {

using tessaly::com::throwIfFailed;

// A missing template, a failed request or an unusable reply gives an empty id, so the accepted add
// still stands; failed DOM calls throw instead. The profile must already sit under its parent,
// where its siblings are read.
std::string CCprSOAP::RetrievedProfileId(IXMLDOMNode* profile, const QVR::CMFPMsg& message) {
    const CComPtr<IXMLDOMNode> templates = LoadSoapMessages();
    if (!templates)
        return {};
    CComPtr<IXMLDOMNode> entry, header, envelope;
    // The leading // searches from the document root, so it also matches SOAP_MSGS when that is
    // the very node the search starts from.
    if (templates->selectSingleNode(CComBSTR(u"//SOAP_MSGS/DESKTOP/RETRIEVE"), &entry) != S_OK || !entry ||
        entry->selectSingleNode(CComBSTR(u"*[local-name()='Envelope']"), &envelope) != S_OK || !envelope)
        return {};
    // Only the Envelope is posted, unchanged from the template; VERB and POSTING_HEADER stand
    // beside it and stay out of the body.
    CComBSTR body;
    throwIfFailed(envelope->get_xml(&body));
    QVR::CHttpRequest request;
    // The service that took the add, by the scheme it answered on.
    if (FAILED(request.CrackUrl(tessaly::com::toUtf8(ChildText(entry, u"VERB")), message.GetUrl().utf8(),
                                message.GetUser().utf8(), message.GetPassword().utf8(), GetSenderPort())))
        return {};
    request.ResetHeaders();
    request.AddHeader("Content-Type", "text/xml; charset=utf-8");
    if (entry->selectSingleNode(CComBSTR(u"POSTING_HEADER"), &header) == S_OK && header)
        request.AddHeader(QVR::GetAttributeText(header, "name").utf8(),
                          QVR::GetAttributeText(header, "value").utf8());
    request.SetTimeout(static_cast<DWORD>(QVR::ReadCasperonTimeOut(QVR::CasperonTimeOut::Http)));
    QVR::CHttpCompletion end;
    // The hook is set and armed before Start, so that a completion arriving at once is not lost to
    // Wait.
    request.SetStateHook(&end);
    end.Arm();
    if (FAILED(request.Start(body.utf8())))
        return {};
    end.Wait();
    LONG status = 0;
    std::u16string reply;
    if (FAILED(request.GetStatus(status)) || status != 200 || FAILED(request.GetResponseText(reply)))
        return {};
    // The ids the copier's other profiles (by name, which no two share) hold are not this one's; its own
    // earlier id may be.
    const CComBSTR name = message.GetProfileName();
    std::vector<std::u16string> held;
    CComPtr<IXMLDOMNode> parent;
    CComPtr<IXMLDOMNodeList> siblings;
    throwIfFailed(profile->get_parentNode(&parent));
    // The condition drops siblings with a missing id as well as an empty one. With ids 7 and 9
    // held by others, a listing of 7 and 12 under this profile's name gives 12.
    throwIfFailed(parent->selectNodes(CComBSTR(u"profile[@id!='']"), &siblings));
    // nextNode stores a new reference through the pointer's address, so the previous one is
    // released before each further call.
    for (CComPtr<IXMLDOMNode> sibling; siblings->nextNode(&sibling) == S_OK && sibling; sibling.Release())
        if (QVR::GetAttributeText(sibling, "name").view() != name.view())
            held.emplace_back(QVR::GetAttributeText(sibling, "id").view());
    return ListedProfileId(CComBSTR(reply), name.view(), held);
}

HRESULT CCprSOAP::GetClassID(CLSID* clsid) {
    if (!clsid)
        return E_INVALIDARG;
    *clsid = CLSID_CprSOAP;
    return S_OK;
}

// Stops at the first step that fails. The property is written before the description is loaded, so
// it stays on the copier node even when that load fails, and exceptions from either step become
// FALSE.
BOOL CCprSOAP::InitFromDescription() {
    if (!PrepareCopierNode())
        return FALSE;
    try {
        QVR::ParsePropertyElement(EnsurePropertiesElement(), CComVariant(false), "anonymous_logon", 0, 0, 0,
                                  true);
        if (!LoadDescriptionDocument())
            return FALSE;
    } catch (const std::exception&) {
        return FALSE;
    }
    ReadDnsSettings(FALSE);
    return CreateMessageWindow();
}

HRESULT CCprSOAP::CheckSendSource() {
    IXMLDOMDocument* description = DescriptionDocument();
    // Without a description the check throws, while one without a root only returns a code.
    if (!description)
        throw tessaly::com::ComError(E_FAIL, "no copier description was loaded");
    CComPtr<IXMLDOMElement> root;
    return description->get_documentElement(&root) == S_OK && root ? S_OK : E_UNEXPECTED;
}

CComPtr<IXMLDOMNode> CCprSOAP::LoadSoapMessages() {
    // Every failure ends as null here; the callers decide whether that is an error.
    try {
        CComBSTR url;
        if (FAILED(GetResourceUrl(CComBSTR(u"-SOAP_MSGS"), CComBSTR(u"xml"), &url)))
            return nullptr;
        const CComPtr<IXMLDOMDocument> document =
            ParsedDocument(CComBSTR(std::string_view(tessaly::os::loadResourceUrl(url.utf8()))));
        if (!document)
            return nullptr;
        CComPtr<IXMLDOMElement> root;
        throwIfFailed(document->get_documentElement(&root));
        return CComPtr<IXMLDOMNode>(root);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::unique_ptr<QVR::CMFPMsgBldr> CCprSOAP::CreateBuilder(IXMLDOMNode*, const std::u16string& user,
                                                          const std::u16string& password) {
    // The description argument is not used: the requests come from the templates alone, and
    // without them no builder can be made, hence the exception.
    const CComPtr<IXMLDOMNode> templates = LoadSoapMessages();
    if (!templates)
        throw tessaly::com::ComError(E_FAIL, "the driver's SOAP requests cannot be loaded");
    return std::make_unique<QVR::CMFPMsgBldrSOAP>(templates, GetServiceBaseUrl().view(), user, password);
}

void CCprSOAP::OnProfileAccepted(IXMLDOMNode* profile, QVR::CMFPMsg& message) {
    // Only an add yields a new id; other operations leave the profile node untouched.
    if (message.GetOperation() != qvrProfileOpcode_Add)
        return;
    std::string id = NewProfileId(message.GetReplyText());
    // A run that Cancel ended asks the service nothing more.
    if (id.empty() && m_lCancel.load() == 0 && IsSendInProgress())
        id = RetrievedProfileId(profile, message);
    if (!id.empty())
        QVR::SetNodeAttribute(profile, "id", id);
}

bool CCprSOAP::AllowsPlainHttp() {
    std::string allow;
    QVR::ReadCasperonConfigValue(soapAllowPlainHttpKey, allow, "false");
    // The comparison is exact, so TRUE or 1 in the setting still means no.
    return allow == "true";
}

} // namespace mirelto
