// CMirelto's saving and deleting: the copy of the copier's profiles handed to the form builder, the logon,
// the four senders and the start and completion messages of the driver's window, and Cancel.
#include "driver/property_template.h"
#include "framework/attributes.h"
#include "messaging/mfp_msg_bldr_http.h"
#include "messaging/mfp_msg_sender_xml_http.h"
#include "messaging/mfp_msg_sender_xml_http_async.h"
#include "messaging/mfp_msg_sender_xml_http_for_auto_del.h"
#include "messaging/operation_keywords.h"
#include "messaging/xml_property_helpers.h"
#include "os/data_protection.h"
#include "xml/xpath_literal.h"
#include "xml_page_driver/mirelto.h"

namespace mirelto {

using tessaly::com::throwIfFailed;

namespace {

// The profiles with work: those whose opcode is not the given one; with a name only that profile.
std::u16string WorkXPath(LONG opcodeWithoutWork, std::u16string_view name) {
    // For the no-work opcode NOOP and the name Scan this selects the profiles whose opcode differs
    // from NOOP and whose name is Scan. By the rules of XPath a comparison with an absent
    // attribute is false, so a profile without an opcode does not count as work.
    std::u16string xpath =
        u"profile[@opcode != '" + tessaly::com::toUtf16(QVR::GetOperationName(opcodeWithoutWork)) + u"'";
    if (!name.empty())
        xpath += u" and @name = " + tessaly::xml::quoteXPathLiteral(name);
    return xpath + u"]";
}

LONG Count(IXMLDOMNode* context, const std::u16string& xpath) {
    CComPtr<IXMLDOMNodeList> nodes;
    throwIfFailed(context->selectNodes(CComBSTR(xpath), &nodes));
    LONG count = 0;
    if (nodes)
        throwIfFailed(nodes->get_length(&count));
    return count;
}

// A deep copy of the copier's profiles element; with a name, the other profiles are left out of it.
CComPtr<IXMLDOMNode> CopyProfiles(IXMLDOMNode* profiles, std::u16string_view name) {
    CComPtr<IXMLDOMNode> copy;
    // The copy is deep, so removing profiles from it or filling in values leaves the copier's own
    // element as it was.
    throwIfFailed(profiles->cloneNode(VARIANT_TRUE, &copy));
    if (name.empty())
        return copy;
    CComPtr<IXMLDOMNodeList> others;
    // The negated equality also matches a profile that has no name attribute, which a plain "not
    // equal" test would keep in the copy.
    throwIfFailed(copy->selectNodes(
        CComBSTR(u"profile[not(@name = " + tessaly::xml::quoteXPathLiteral(name) + u")]"), &others));
    for (CComPtr<IXMLDOMNode> other; others && others->nextNode(&other) == S_OK && other; other.Release()) {
        CComPtr<IXMLDOMNode> removed;
        throwIfFailed(copy->removeChild(other, &removed));
    }
    return copy;
}

} // namespace

HRESULT CMirelto::SaveProfilesToStorage(VARIANT storage, BSTR profileName, VARIANT_BOOL async, LONG* cookie) {
    // The base class makes its checks first, and any result but S_OK, S_FALSE included, goes back
    // unchanged with nothing sent. Only VARIANT_TRUE, which is -1, asks for an asynchronous run; a
    // value of 1 would run synchronously.
    const HRESULT hr = CCopierImpl::SaveProfilesToStorage(storage, profileName, async, cookie);
    return hr == S_OK ? SendProfiles(true, profileName, async == VARIANT_TRUE, cookie) : hr;
}

HRESULT CMirelto::DeleteProfilesFromMFP(VARIANT storage, BSTR profileName, VARIANT_BOOL async, LONG* cookie) {
    const HRESULT hr = CCopierImpl::DeleteProfilesFromMFP(storage, profileName, async, cookie);
    return hr == S_OK ? SendProfiles(false, profileName, async == VARIANT_TRUE, cookie) : hr;
}

CComPtr<IXMLDOMNode> CMirelto::SelectProfilesForSave(std::u16string_view name, LONG& count) {
    const CComPtr<IXMLDOMNode> profiles = EnsureProfilesElement();
    const CComPtr<IXMLDOMNode> copy = CopyProfiles(profiles, name);
    // The name is left empty because CopyProfiles has already reduced the copy to the named
    // profile.
    const std::u16string work = WorkXPath(qvrProfileOpcode_Noop, {});
    count = Count(copy, work);
    if (count == 0)
        return nullptr;
    FillLinkedValues(copy, work);
    return copy;
}

void CMirelto::FillLinkedValues(IXMLDOMNode* copy, const std::u16string& selection) {
    CComPtr<IXMLDOMNodeList> selected;
    throwIfFailed(copy->selectNodes(CComBSTR(selection), &selected));
    for (CComPtr<IXMLDOMNode> profile; selected->nextNode(&profile) == S_OK && profile; profile.Release()) {
        // Each value is read from the copier's own profile of the same name and written into the
        // copy. A profile that is not found there, or a property without a value element, is left
        // as it is.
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

CComPtr<IXMLDOMNode> CMirelto::SelectProfilesForDelete(std::u16string_view name, LONG& count) {
    const CComPtr<IXMLDOMNode> copy = CopyProfiles(EnsureProfilesElement(), name);
    count = Count(copy, WorkXPath(qvrProfileOpcode_Add, {}));
    return count == 0 ? nullptr : copy;
}

std::unique_ptr<QVR::CMFPMsgBldr> CMirelto::CreateBuilder(IXMLDOMNode* description,
                                                          const std::u16string& user,
                                                          const std::u16string& password) {
    return std::make_unique<QVR::CMFPMsgBldrHttp>(description, GetServiceBaseUrl().view(), user, password);
}

HRESULT CMirelto::CheckSendSource() {
    // The two failures end differently: the exception reaches the catch block of SendProfiles,
    // which may fire the complete event, while a page without a root element only returns its
    // error result.
    if (!m_spDescription)
        throw tessaly::com::ComError(E_FAIL, "no copier description was loaded");
    return DescriptionRoot() ? S_OK : ReportErrorRet(E_UNEXPECTED, E_UNEXPECTED);
}

HRESULT CMirelto::CreateSendBuilder(IXMLDOMNode*, bool, const std::u16string& user,
                                    const std::u16string& password,
                                    std::unique_ptr<QVR::CMFPMsgBldr>& builder) {
    // The selected profiles and the save flag are not needed here, because the profiles reach the
    // builder later through BuildSaveMessages or BuildDeleteMessages.
    builder = CreateBuilder(DescriptionRoot(), user, password);
    return S_OK;
}

CComBSTR CMirelto::GetServiceBaseUrl() {
    return CComBSTR(std::string_view("https://" + GetCopierAddress() + "/"));
}

void CMirelto::FireSaveComplete(LONG cookie) {
    CComVariant argument(static_cast<int>(cookie));
    FireCopierEvent(10, &argument, 1);
}

void CMirelto::ReleaseSender() {
    // Only a running operation is cancelled; a finished sender is just released. Clearing
    // m_bRunning afterwards makes the notify handlers drop reports that are still queued in the
    // window.
    if (m_spSender && m_bRunning)
        m_spSender->Cancel(m_lCookie);
    m_spSender.reset();
    m_bRunning = false;
}

// Runs one operation from selection to start: check the source, copy the profiles with work, build
// the messages, pick a sender, then post the start or send at once. S_FALSE means that there was
// nothing to send.
HRESULT CMirelto::SendProfiles(bool save, BSTR profileName, bool async, LONG* cookie) {
    try {
        std::u16string_view name = tessaly::com::view(profileName);
        // A driver that sends every pending profile uses the name only as a check that such a
        // profile exists, then clears it so that the selection is not narrowed.
        if (!SendsOnlyTheNamedProfile()) {
            if (!name.empty() && !FindProfileByName(name))
                return E_INVALIDARG;
            name = {};
        }
        if (const HRESULT hr = CheckSendSource(); hr != S_OK)
            return hr;
        LONG count = 0;
        const CComPtr<IXMLDOMNode> copy =
            save ? SelectProfilesForSave(name, count) : SelectProfilesForDelete(name, count);
        // Pending profiles that are no desktop profiles are not sent: without them there is no work.
        if (count == 0 || (save ? QVR::CMFPMsgBldr::SelectDesktopProfilesForSave(copy)
                                : QVR::CMFPMsgBldr::SelectDesktopProfilesForDelete(copy)) == 0)
            return S_FALSE;
        const CComPtr<IXMLDOMNode> copier = CopierElement();
        std::string user = QVR::GetAttributeValue(copier, "user");
        if (user.empty())
            user = "user";
        const std::string password = tessaly::os::unprotectSecret(QVR::GetAttributeValue(copier, "password"));
        // The previous sender is ended only now, so a call that found no work has returned without
        // disturbing it.
        ReleaseSender();
        const CComPtr<IXMLDOMDocument> document = QVR::GetOwnerDocument(copier);
        std::unique_ptr<QVR::CMFPMsgBldr> builder;
        if (const HRESULT hr = CreateSendBuilder(copy, save, tessaly::com::toUtf16(user),
                                                 tessaly::com::toUtf16(password), builder);
            hr != S_OK)
            return hr;
        // The messages are built before the sender is created, because the builder is moved into
        // the sender and is empty here afterwards.
        if (save)
            builder->BuildSaveMessages(copy, document);
        else
            builder->BuildDeleteMessages(copy, document);
        const HWND window = MessageWindow();
        const LONG port = GetSenderPort();
        // Asynchronous senders get a notifier on the driver's window, so their results arrive
        // through OnSaveNotify or OnDeleteNotify. Synchronous ones get a notifier on this object
        // as ISendCompletion. A synchronous delete uses the sender of a save, with a delete
        // notifier, when DeletesOverXmlHttp is false.
        if (async && save)
            m_spSender.reset(new QVR::CMFPMsgSenderXmlHttpAsync(std::move(builder), port,
                                                                std::make_unique<QVR::CNotifyAsync>(window)));
        else if (async)
            m_spSender.reset(new QVR::CMFPMsgSenderXmlHttpAsyncForAutoDel(
                std::move(builder), port, std::make_unique<QVR::CAutoDelNotifyAsync>(window)));
        else if (save)
            m_spSender.reset(new QVR::CMFPMsgSenderXmlHttp(std::move(builder), port,
                                                           std::make_unique<QVR::CNotifySync>(*this)));
        else if (!DeletesOverXmlHttp())
            m_spSender.reset(new QVR::CMFPMsgSenderXmlHttp(std::move(builder), port,
                                                           std::make_unique<QVR::CAutoDelNotifySync>(*this)));
        else
            m_spSender.reset(new QVR::CMFPMsgSenderXmlHttpForAutoDel(
                std::move(builder), port, std::make_unique<QVR::CAutoDelNotifySync>(*this)));
        m_spSender->SetAllowPlainHttp(AllowsPlainHttp());
        m_spSender->SetPlainHttpOnlyWithoutReply(RepostsOverHttpOnlyWithoutReply());
        if (FAILED(m_spSender->Init())) {
            m_spSender.reset();
            return ReportErrorRet(E_UNEXPECTED, E_UNEXPECTED);
        }
        // A driver that does not report synchronous cookies fires its events with 0, a value that
        // Cancel never matches.
        m_lCookie = async || ReportsSyncCookie() ? m_spSender->GetCookie() : 0;
        // The flag must be set before the start: Complete clears it at the last profile, and the
        // check after Send relies on that.
        m_bRunning = true;
        if (async) {
            *cookie = m_lCookie;
            // The caller's cookie is filled in before the start is posted. The requests begin when
            // the window handles that message in OnStartSend; if posting fails, the catch block
            // below ends the operation.
            if (!m_postedStarts.Post(window, save ? QVR::msgStartSave : QVR::msgStartDelete, *m_spSender))
                throw tessaly::com::ComError(E_FAIL, "the driver's window is gone");
            return S_OK;
        }
        m_spSender->Send();
        // A sender that stopped before the last profile still ends the operation.
        if (m_bRunning) {
            // With three profiles, Complete clears the flag at 3 of 3 and this is skipped; if the
            // sender stops after 2, the flag is still set and the complete event is fired here, so
            // it comes once either way.
            m_bRunning = false;
            FireSaveComplete(m_lCookie);
        }
        m_spSender.reset();
        return S_OK;
    } catch (const std::exception&) {
        // The cookie is read before the sender is released. It is 0 when no sender is held, or for
        // a synchronous run whose cookie is not reported.
        const LONG current = m_spSender && (async || ReportsSyncCookie()) ? m_spSender->GetCookie() : 0;
        m_spSender.reset();
        m_bRunning = false;
        if (!ReportsPreparationFailure())
            return E_FAIL;
        FireSaveComplete(current);
        return ReportErrorRet(E_FAIL, E_FAIL);
    }
}

BOOL CMirelto::IsSendInProgress() {
    // A sender may still hold a request after the last profile was reported, so the flag alone
    // does not decide.
    return m_spSender && (m_bRunning || m_spSender->HasCurrentRequest());
}

HRESULT CMirelto::Cancel(LONG cookie) {
    if (!IsSendInProgress())
        return E_INVALIDARG;
    if (!CopierElement())
        return ReportErrorRet(TLB_QVR_E_INVALID_OBJECT_COPIER, TLB_QVR_E_INVALIDOBJ);
    // A cookie other than the running operation's changes nothing and still gives S_OK.
    if (m_lCookie != 0 && cookie == m_lCookie) {
        // While this is 1, a report that arrives from inside the sender's Cancel does not make
        // Complete fire the complete event.
        m_lCancel = 1;
        m_spSender->Cancel(cookie);
        m_spSender.reset();
        m_bRunning = false;
        m_lCancel = 0;
    }
    return S_OK;
}

LRESULT CMirelto::OnSaveNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    handled = TRUE;
    // The message is taken over before any test, so the unique_ptr frees it even when the report
    // is dropped.
    const std::unique_ptr<QVR::CMFPMsg> message = QVR::TakePostedMessage(lParam);
    // Reports of an operation that Cancel ended go with it.
    if (message && m_bRunning && QVR::ReachesCompletion(*message))
        OnSendComplete(*message);
    return 0;
}

LRESULT CMirelto::OnDeleteNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    handled = TRUE;
    const std::unique_ptr<QVR::CMFPMsg> message = QVR::TakePostedMessage(lParam);
    // As for a save, a report that arrives after m_bRunning was cleared is freed without reaching
    // the document or firing events.
    if (message && m_bRunning && QVR::ReachesCompletion(*message))
        OnDeleteComplete(*message);
    return 0;
}

LRESULT CMirelto::OnStartSend(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    handled = TRUE;
    // Saves and deletes share this handler, since lParam alone tells m_postedStarts which start to
    // run.
    m_postedStarts.Run(lParam);
    return 0;
}

} // namespace mirelto
