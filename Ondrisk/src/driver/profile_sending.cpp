// CCprMfpif's save and delete: the profiles posted as the forms of the copier's httpProfile answer, over
// the four senders, started and completed through the driver's window; and Cancel.
#include "com/comerror.h"
#include "driver/cpr_mfpif.h"
#include "driver/property_template.h"
#include "forms/web_service_form.h"
#include "framework/attributes.h"
#include "messaging/mfp_msg_sender_xml_http.h"
#include "messaging/mfp_msg_sender_xml_http_async.h"
#include "messaging/mfp_msg_sender_xml_http_for_auto_del.h"
#include "messaging/operation_keywords.h"
#include "messaging/xml_property_helpers.h"
#include "os/data_protection.h"
#include "xml/xpath_literal.h"

namespace ondrisk {

using tessaly::com::throwIfFailed;

namespace {

constexpr char16_t kHttpProfilePath[] =
    u"/SOAP-ENV:Envelope/SOAP-ENV:Body/mfp:get_informationResponse/responses/response/"
    u"request[text()=\"/system-status/device/httpProfile\"]/../value/httpProfile";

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
    if (!name.empty())
        xpath += u"' and @name= " + tessaly::xml::quoteXPathLiteral(name) + u"]";
    else
        xpath += u"']";
    return xpath;
}

} // namespace

HRESULT CCprMfpif::SaveProfilesToStorage(VARIANT storage, BSTR profileName, VARIANT_BOOL async,
                                         LONG* cookie) {
    const HRESULT hr = CCopierImpl::SaveProfilesToStorage(storage, profileName, async, cookie);
    return hr == S_OK ? SendProfiles(true, profileName, async == VARIANT_TRUE, cookie) : hr;
}

HRESULT CCprMfpif::DeleteProfilesFromMFP(VARIANT storage, BSTR profileName, VARIANT_BOOL async,
                                         LONG* cookie) {
    const HRESULT hr = CCopierImpl::DeleteProfilesFromMFP(storage, profileName, async, cookie);
    return hr == S_OK ? SendProfiles(false, profileName, async == VARIANT_TRUE, cookie) : hr;
}

void CCprMfpif::FillLinkedValues(IXMLDOMNode* copy, const std::u16string& selection) {
    CComPtr<IXMLDOMNodeList> selected;
    throwIfFailed(copy->selectNodes(CComBSTR(selection), &selected));
    for (CComPtr<IXMLDOMNode> profile; selected->nextNode(&profile) == S_OK && profile; profile.Release()) {
        const CComPtr<IXMLDOMNode> source = FindProfileByName(QVR::GetAttributeText(profile, "name").view());
        CComPtr<IXMLDOMNodeList> linked;
        throwIfFailed(profile->selectNodes(CComBSTR(u"properties/property[@access='LINKED']"), &linked));
        for (CComPtr<IXMLDOMNode> property; source && linked->nextNode(&property) == S_OK && property;
             property.Release()) {
            const std::string value = QVR::GetPropertyValue(source, QVR::GetAttributeValue(property, "name"));
            CComPtr<IXMLDOMNode> valueElement;
            throwIfFailed(property->selectSingleNode(CComBSTR(u"value"), &valueElement));
            if (valueElement)
                throwIfFailed(valueElement->put_text(CComBSTR(std::string_view(value))));
        }
    }
}

CComPtr<IXMLDOMNode> CCprMfpif::SelectProfilesForSave(std::u16string_view name, LONG& count) {
    CComPtr<IXMLDOMNode> copy;
    throwIfFailed(EnsureProfilesElement()->cloneNode(VARIANT_TRUE, &copy));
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
    FillLinkedValues(copy, Selection(u"profile[@opcode = '" + Keyword(qvrProfileOpcode_Noop) +
                                         u"' or @opcode = '" + Keyword(qvrProfileOpcode_Upd) +
                                         u"' or @opcode = '" + Keyword(qvrProfileOpcode_Del),
                                     name));
    return copy;
}

HRESULT CCprMfpif::SendProfiles(bool save, BSTR profileName, bool async, LONG* cookie) {
    try {
        LONG count = 0;
        const std::u16string_view name = tessaly::com::view(profileName);
        const CComPtr<IXMLDOMNode> copy =
            save ? SelectProfilesForSave(name, count) : SelectProfilesForDelete(name, count);
        // Pending profiles that are no desktop profiles are not sent: without them there is no work.
        if (count <= 0 || (save ? QVR::CMFPMsgBldr::SelectDesktopProfilesForSave(copy)
                                : QVR::CMFPMsgBldr::SelectDesktopProfilesForDelete(copy)) == 0)
            return S_FALSE;
        const CComPtr<IXMLDOMNode> copier = CopierElement();
        std::string user = QVR::GetAttributeValue(copier, "user");
        if (user.empty())
            user = "user";
        const std::string password = tessaly::os::unprotectSecret(QVR::GetAttributeValue(copier, "password"));
        ReleaseSender();
        const CComPtr<IXMLDOMDocument> document = QVR::GetOwnerDocument(copier);
        if (!DeviceRoot() && !LoadDeviceInformation()) {
            FailProfilesUnreachable(copy, save);
            return ReportErrorRet(TLB_QVR_E_HTTPCOMMFAIL, TLB_QVR_E_HTTPCOMMFAIL);
        }
        CComPtr<IXMLDOMNode> httpProfile;
        throwIfFailed(m_spDeviceInfo->selectSingleNode(CComBSTR(kHttpProfilePath), &httpProfile));
        if (!httpProfile)
            return ReportErrorRet(E_UNEXPECTED, E_UNEXPECTED);
        auto builder = std::make_unique<CWebServiceMsgBldr>(
            httpProfile, tessaly::com::toUtf16(GetDeviceBaseUrl()), tessaly::com::toUtf16(user),
            tessaly::com::toUtf16(password));
        if (save)
            builder->BuildSaveMessages(copy, document);
        else
            builder->BuildDeleteMessages(copy, document);
        const HWND window = m_wndMessage.m_hWnd;
        const LONG port = GetHttpsPort();
        if (async && save)
            m_spSender.reset(new QVR::CMFPMsgSenderXmlHttpAsync(std::move(builder), port,
                                                                std::make_unique<QVR::CNotifyAsync>(window)));
        else if (async)
            m_spSender.reset(new QVR::CMFPMsgSenderXmlHttpAsyncForAutoDel(
                std::move(builder), port, std::make_unique<QVR::CAutoDelNotifyAsync>(window)));
        else if (save)
            m_spSender.reset(new QVR::CMFPMsgSenderXmlHttp(std::move(builder), port,
                                                           std::make_unique<QVR::CNotifySync>(*this)));
        else
            m_spSender.reset(new QVR::CMFPMsgSenderXmlHttpForAutoDel(
                std::move(builder), port, std::make_unique<QVR::CAutoDelNotifySync>(*this)));
        if (FAILED(m_spSender->Init())) {
            m_spSender.reset();
            return ReportErrorRet(E_UNEXPECTED, E_UNEXPECTED);
        }
        m_lCookie = async ? m_spSender->GetCookie() : 0;
        m_bRunning = true;
        if (async) {
            *cookie = m_lCookie;
            if (!QVR::PostSenderStart(window, save ? QVR::msgStartSave : QVR::msgStartDelete, *m_spSender))
                throw tessaly::com::ComError(E_FAIL, "the driver's window is gone");
            return S_OK;
        }
        m_spSender->Send();
        // A sender that stopped before the last profile still ends the operation.
        if (m_bRunning) {
            m_bRunning = false;
            FireSaveComplete(m_lCookie);
        }
        m_spSender.reset();
        return S_OK;
    } catch (const std::exception&) {
        const LONG current = m_spSender ? m_lCookie : 0;
        m_spSender.reset();
        m_bRunning = false;
        FireSaveComplete(current);
        return ReportErrorRet(E_FAIL, E_FAIL);
    }
}

void CCprMfpif::FireSaveComplete(LONG cookie) {
    CComVariant argument(static_cast<int>(cookie));
    FireCopierEvent(10, &argument, 1);
}

void CCprMfpif::ReleaseSender() {
    if (m_spSender && m_bRunning)
        m_spSender->Cancel(m_lCookie);
    m_spSender.reset();
    m_bRunning = false;
}

BOOL CCprMfpif::IsSendInProgress() {
    return m_spSender && (m_bRunning || m_spSender->HasCurrentRequest());
}

HRESULT CCprMfpif::Cancel(LONG cookie) {
    if (!IsSendInProgress())
        return E_INVALIDARG;
    if (!CopierElement())
        return ReportErrorRet(TLB_QVR_E_INVALID_OBJECT_COPIER, TLB_QVR_E_INVALIDOBJ);
    if (m_lCookie != 0 && cookie == m_lCookie) {
        m_lCancel = 1;
        m_spSender->Cancel(cookie);
        m_spSender.reset();
        m_bRunning = false;
        m_lCancel = 0;
    }
    return S_OK;
}

LRESULT CCprMfpif::OnSaveNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    handled = TRUE;
    const std::unique_ptr<QVR::CMFPMsg> message = QVR::TakePostedMessage(lParam);
    if (message && m_bRunning && QVR::ReachesCompletion(*message))
        OnSendComplete(*message);
    return 0;
}

LRESULT CCprMfpif::OnDeleteNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    handled = TRUE;
    const std::unique_ptr<QVR::CMFPMsg> message = QVR::TakePostedMessage(lParam);
    if (message && m_bRunning && QVR::ReachesCompletion(*message))
        OnDeleteComplete(*message);
    return 0;
}

LRESULT CCprMfpif::OnStartSend(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    handled = TRUE;
    QVR::RunPostedStart(lParam);
    return 0;
}

} // namespace ondrisk
