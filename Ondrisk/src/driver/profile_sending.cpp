// CCprMfpif's save and delete: the copies of the copier's profiles and the builder that posts them as the
// forms of the copier's httpProfile answer.
#include "com/comerror.h"
#include "driver/cpr_mfpif.h"
#include "forms/web_service_form.h"
#include "framework/attributes.h"
#include "messaging/operation_keywords.h"
#include "messaging/xml_property_helpers.h"
#include "xml/xpath_literal.h"

namespace ondrisk {

using tessaly::com::throwIfFailed;

namespace {

constexpr char16_t kHttpProfilePath[] =
    u"/SOAP-ENV:Envelope/SOAP-ENV:Body/mfp:get_informationResponse/responses/response/"
    u"request[text()=\"/system-status/device/httpProfile\"]/../value/httpProfile";

// The path is relative to the context node, so the selections below look at the direct profile
// children of the copied element.
LONG Count(IXMLDOMNode* context, const std::u16string& xpath) {
    CComPtr<IXMLDOMNodeList> nodes;
    throwIfFailed(context->selectNodes(CComBSTR(xpath), &nodes));
    LONG count = 0;
    if (nodes)
        throwIfFailed(nodes->get_length(&count));
    return count;
}

std::u16string Keyword(LONG opcode) {
    return tessaly::com::toUtf16(QVR::GetOperationName(opcode));
}

// The name test, when there is a name, joined to the last alternative of the selection.
std::u16string Selection(std::u16string xpath, std::u16string_view name) {
    // The caller's path arrives with its last string literal still open. This closes the quote and
    // the bracket, with the name test between them when a name is given, so a caller must not
    // close them itself.
    if (!name.empty())
        xpath += u"' and @name= " + tessaly::xml::quoteXPathLiteral(name) + u"]";
    else
        xpath += u"']";
    return xpath;
}

} // namespace

CComPtr<IXMLDOMNode> CCprMfpif::SelectProfilesForSave(std::u16string_view name, LONG& count) {
    CComPtr<IXMLDOMNode> copy;
    // The copy is deep, so the linked values filled in below do not touch the copier's own
    // profiles.
    throwIfFailed(EnsureProfilesElement()->cloneNode(VARIANT_TRUE, &copy));
    // The count covers the whole copy and is not narrowed by the name, which limits just the
    // filling of linked values. With no work the caller gets null and a count of 0.
    count = Count(copy, u"profile[@opcode != '" + Keyword(qvrProfileOpcode_Noop) + u"']");
    if (count <= 0)
        return nullptr;
    FillLinkedValues(copy, Selection(u"profile[@opcode != '" + Keyword(qvrProfileOpcode_Noop), name));
    return copy;
}

CComPtr<IXMLDOMNode> CCprMfpif::SelectProfilesForDelete(std::u16string_view name, LONG& count) {
    CComPtr<IXMLDOMNode> copy;
    throwIfFailed(EnsureProfilesElement()->cloneNode(VARIANT_TRUE, &copy));
    count = Count(copy, u"profile[@opcode != '" + Keyword(qvrProfileOpcode_Add) + u"']");
    if (count <= 0)
        return nullptr;
    // Profiles with the Add opcode are left out of the filling as they are out of the count.
    FillLinkedValues(copy, Selection(u"profile[@opcode = '" + Keyword(qvrProfileOpcode_Noop) +
                                         u"' or @opcode = '" + Keyword(qvrProfileOpcode_Upd) +
                                         u"' or @opcode = '" + Keyword(qvrProfileOpcode_Del),
                                     name));
    return copy;
}

HRESULT CCprMfpif::CreateSendBuilder(IXMLDOMNode* profiles, bool save, const std::u16string& user,
                                     const std::u16string& password,
                                     std::unique_ptr<QVR::CMFPMsgBldr>& builder) {
    // An answer already held is used without asking the copier again. When none can be had, the
    // profiles get their events first and the error is returned after that, with the builder left
    // unset.
    if (!DeviceRoot() && !LoadDeviceInformation()) {
        FailProfilesUnreachable(profiles, save);
        return ReportErrorRet(TLB_QVR_E_HTTPCOMMFAIL, TLB_QVR_E_HTTPCOMMFAIL);
    }
    CComPtr<IXMLDOMNode> httpProfile;
    throwIfFailed(m_spDeviceInfo->selectSingleNode(CComBSTR(kHttpProfilePath), &httpProfile));
    // An answer without an httpProfile node describes no forms, so there is nothing to build; no
    // profile events are fired here.
    if (!httpProfile)
        return ReportErrorRet(E_UNEXPECTED, E_UNEXPECTED);
    builder = std::make_unique<CWebServiceMsgBldr>(httpProfile, tessaly::com::toUtf16(GetDeviceBaseUrl()),
                                                   user, password);
    return S_OK;
}

} // namespace ondrisk
