/*
 * Turns the desktop profiles of a document into form posts, one batch per operation and one
 * message per profile. The save and delete entry points count the profiles first, so each message
 * can carry the total, then pass through Build to BuildBatch and BuildMessage. URL, action and
 * body come from the device description for the given operation and mode.
 */
#include "messaging/mfp_msg_bldr_http.h"

#include "com/comerror.h"
#include "form/form_entry.h"
#include "messaging/http_request_gen.h"
#include "os/code_page.h"

namespace QVR {
namespace {

constexpr LONG noop = 0, add = 1, update = 2, remove = 3;

} // namespace

CMFPMsgBldrHttp::CMFPMsgBldrHttp(IXMLDOMNode* copierDescription, std::u16string_view baseUrl,
                                 std::u16string_view user, std::u16string_view password)
    : baseUrl_(baseUrl), user_(user), password_(password), description_(copierDescription) {}

// The three groups are the operations left once noop is excluded, so they agree with the total
// counted beforehand. Batches queue in this order: additions, updates, removals.
LONG CMFPMsgBldrHttp::BuildSaveMessages(IXMLDOMNode* profiles, IXMLDOMDocument* applicationDocument) {
    return Build(profiles, applicationDocument, SelectDesktopProfilesForSave(profiles), {add, update, remove},
                 false);
}

// Here add is excluded instead, so unchanged profiles take part and removals go first.
LONG CMFPMsgBldrHttp::BuildDeleteMessages(IXMLDOMNode* profiles, IXMLDOMDocument* applicationDocument) {
    return Build(profiles, applicationDocument, SelectDesktopProfilesForDelete(profiles),
                 {remove, noop, update}, true);
}

LONG CMFPMsgBldrHttp::Build(IXMLDOMNode* profiles, IXMLDOMDocument* applicationDocument, LONG total,
                            const std::array<LONG, 3>& operations, bool deleteMode) {
    BuildGroups(profiles, operations, [&](LONG operation, IXMLDOMNodeList* selected, LONG first) {
        return BuildBatch(operation, selected, applicationDocument, first, total, deleteMode);
    });
    return 0;
}

std::unique_ptr<CMFPMsgBatch> CMFPMsgBldrHttp::BuildBatch(LONG operation, IXMLDOMNodeList* profiles,
                                                          IXMLDOMDocument* applicationDocument,
                                                          LONG firstSequence, LONG total, bool deleteMode) {
    // The two parts are joined without a separator, so baseUrl_ must bring its own slash.
    const std::u16string url = baseUrl_ + std::u16string(GetFormUrl(operation, deleteMode).view());
    auto batch = std::make_unique<CMFPMsgBatch>(
        url, firstSequence, GetFormAction(operation, deleteMode).view(), user_, password_);
    LONG count = 0;
    tessaly::com::throwIfFailed(profiles->get_length(&count));
    for (LONG i = 0; i < count; ++i) {
        CComPtr<IXMLDOMNode> profile;
        // An unreadable item ends the batch early; the messages built so far are kept.
        if (FAILED(profiles->get_item(i, &profile)) || !profile)
            break;
        // With firstSequence 3, the profiles at index 0, 1 and 2 become messages 3, 4 and 5.
        batch->AddMessage(
            BuildMessage(profile, applicationDocument, url, operation, firstSequence + i, total, deleteMode));
    }
    return batch;
}

// Builds one message, or one already marked as failed if a form value cannot be produced. Either
// way the profile keeps its sequence number, and the rest of the batch is still built.
std::unique_ptr<CMFPMsg> CMFPMsgBldrHttp::BuildMessage(IXMLDOMNode* profile,
                                                       IXMLDOMDocument* applicationDocument,
                                                       const std::u16string& url, LONG operation,
                                                       LONG sequence, LONG total, bool deleteMode) {
    const CComBSTR name = detail::RequiredAttribute(profile, u"@name");
    const std::unique_ptr<CHTTPRequestGen> generator = CreateGenerator(profile, applicationDocument);
    generator->InitTokenTable();
    // Fetched outside the try because the failure path needs the verb too. An error raised here is
    // not turned into a failed message and ends the build.
    const CComBSTR verb = generator->GetMethod(operation, deleteMode);
    try {
        // No generated body still gives a message, with empty text.
        const std::optional<FormBody> body = generator->Generate(operation, deleteMode);
        auto message = std::make_unique<CMFPMsg>(url, CMFPMsg::textBody, body ? body->text : u"", name.view(),
                                                 operation, sequence, total, verb.view(), user_, password_);
        // The generator reports whether the body contains a secret, and the mark travels with the
        // message.
        if (body && body->carriesSecret)
            message->MarkBodySecret();
        return message;
    } catch (const FormValueError& e) {
        auto message = std::make_unique<CMFPMsg>(url, CMFPMsg::textBody, u"", name.view(), operation,
                                                 sequence, total, verb.view(), user_, password_);
        // Code, failure mark and source 0 are set before anything is sent, so the error is tied to
        // this profile alone.
        message->SetResult(e.hr(), 1, 0);
        message->SetErrorText(tessaly::os::utf8ToUtf16(e.what()));
        return message;
    }
}

std::unique_ptr<CHTTPRequestGen> CMFPMsgBldrHttp::CreateGenerator(IXMLDOMNode* profile,
                                                                  IXMLDOMDocument* applicationDocument) {
    return std::make_unique<CHTTPRequestGen>(description_, profile, applicationDocument);
}

// Removes one leading slash so that the result can follow baseUrl_: "/a/b" gives "a/b", and "/"
// alone gives an empty string.
CComBSTR CMFPMsgBldrHttp::GetFormUrl(LONG operation, bool deleteMode) {
    CComBSTR url = detail::FormEntryAttribute(description_, operation, deleteMode, "url");
    if (url.view().starts_with(u'/'))
        return url.view().size() == 1 ? CComBSTR() : CComBSTR(url.view().substr(1));
    return url;
}

CComBSTR CMFPMsgBldrHttp::GetFormAction(LONG operation, bool deleteMode) {
    return detail::FormEntryAttribute(description_, operation, deleteMode, "action");
}

} // namespace QVR
