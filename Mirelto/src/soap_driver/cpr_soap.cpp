#include "soap_driver/cpr_soap.h"

#include "com/comvariant.h"
#include "framework/attributes.h"
#include "framework/casperon_config.h"
#include "messaging/mfp_msg_bldr_soap.h"
#include "messaging/operation_keywords.h"
#include "messaging/xml_property_helpers.h"
#include "os/resource_url.h"
#include "xml/dom.h"

namespace mirelto {

using tessaly::com::throwIfFailed;

namespace {

CComPtr<IXMLDOMDocument> ParsedDocument(const CComBSTR& text) {
    CComPtr<IXMLDOMDocument> document;
    throwIfFailed(tessaly::xml::createDomDocument(CLSID_DOMDocumentVersionIndependent, IID_IXMLDOMDocument,
                                                  reinterpret_cast<void**>(&document)));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (document->loadXML(text, &loaded) != S_OK || loaded != VARIANT_TRUE)
        return nullptr;
    return document;
}

// The id element of an add reply's body (in the service's namespace), empty without one.
std::string NewProfileId(const CComBSTR& reply) {
    if (reply.Length() == 0)
        return {};
    const CComPtr<IXMLDOMDocument> document = ParsedDocument(reply);
    if (!document)
        return {};
    CComPtr<IXMLDOMNode> id;
    throwIfFailed(document->selectSingleNode(
        CComBSTR(u"//*[local-name()='add_profileResponse']/*[local-name()='id']"), &id));
    CComBSTR text;
    if (id)
        throwIfFailed(id->get_text(&text));
    return text.utf8();
}

} // namespace

HRESULT CCprSOAP::GetClassID(CLSID* clsid) {
    if (!clsid)
        return E_INVALIDARG;
    *clsid = CLSID_CprSOAP;
    return S_OK;
}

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

CComPtr<IXMLDOMNode> CCprSOAP::LoadSoapMessages() {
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
    const CComPtr<IXMLDOMNode> templates = LoadSoapMessages();
    if (!templates)
        throw tessaly::com::ComError(E_FAIL, "the driver's SOAP requests cannot be loaded");
    return std::make_unique<QVR::CMFPMsgBldrSOAP>(templates, GetServiceBaseUrl().view(), user, password);
}

void CCprSOAP::OnProfileAccepted(IXMLDOMNode* profile, QVR::CMFPMsg& message) {
    if (message.GetOperation() != qvrProfileOpcode_Add)
        return;
    const std::string id = NewProfileId(message.GetReplyText());
    if (!id.empty())
        QVR::SetNodeAttribute(profile, "id", id);
}

bool CCprSOAP::AllowsPlainHttp() {
    std::string allow;
    QVR::ReadCasperonConfigValue(soapAllowPlainHttpKey, allow, "false");
    return allow == "true";
}

} // namespace mirelto
