/*
 * Runs a form builder over a fixed application document and checks the messages it queues.
 * CheckProfileForms has the builder make the save messages and then the delete messages; after
 * each build ReadBatches empties the builder, so the second pass does not meet batches of the
 * first. Application makes the document once, through ParseDocument, and both passes share it.
 */
#include "support/profile_forms.h"

#include <memory>
#include <string>

#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "form_fixture.h"
#include "messaging/mfp_msg.h"
#include "messaging/mfp_msg_batch.h"
#include "support/target.h"
#include "xml/dom.h"

namespace tessaly::fuzz {
namespace {

// The profile name and the one value of the profiles' properties that a body must never hold as they stand.
constexpr char kName[] = "Scan & Go=1";
// The part of kName from its second blank to the "=": encoding has to change it, so finding it in
// a body means the value went in raw.
constexpr std::string_view kRawText = " Go=";

IXMLDOMDocument* Application() {
    // Made on first use and kept for the life of the process: Detach gives up the reference
    // without releasing it, so callers borrow the pointer and must not release it.
    static IXMLDOMDocument* const application = [] {
        std::vector<messaging_test::TestProfile> profiles;
        for (const char* opcode : {"ADD", "UPDATE", "DELETE", "NOOP"}) {
            messaging_test::TestProfile profile{std::string(kName) + " " + opcode, opcode, "DESKTOP",
                                                messaging_test::DesktopProperties()};
            profile.properties["initial"] = kName;
            profiles.push_back(profile);
        }
        // One profile of an account the service does not have.
        profiles.push_back({"Unknown account",
                            "ADD",
                            "DESKTOP",
                            {{"transfer_service", "ftp"}, {"transfer_service_user", "nobody"}}});
        const std::string text = messaging_test::ApplicationDocumentText(
            {messaging_test::ProtectedAccount("scan desk%", "s3cret")}, profiles);
        CComPtr<IXMLDOMDocument> made = ParseDocument(text);
        FUZZ_CHECK(made, "the application document");
        return made.Detach();
    }();
    return application;
}

// Every message of every batch the builder holds, taken out; next is the sequence number the first one
// must have.
void ReadBatches(QVR::CMFPMsgBldrHttp& builder, bool inputHoldsRawText, LONG& next) {
    // Ends when PopBatch answers other than 0 or leaves batch null.
    for (std::unique_ptr<QVR::CMFPMsgBatch> batch; builder.PopBatch(batch) == 0 && batch;) {
        FUZZ_CHECK(batch->GetUrl().starts_with(kFormBaseUrl), "a batch's URL beside the copier's");
        FUZZ_CHECK(batch->GetFirstSequence() == next, "a batch's first sequence number");
        for (std::unique_ptr<QVR::CMFPMsg> message = batch->PopMessage(); message;
             message = batch->PopMessage()) {
            // FUZZ_CHECK evaluates its condition once, so next moves on by one per message, failed
            // ones included. It carries over between batches: after a batch with messages 1 to 3
            // the next batch must start at 4.
            FUZZ_CHECK(message->GetSequence() == next++, "a gap in the sequence numbers");
            FUZZ_CHECK(std::u16string_view(message->GetUrl().view()).starts_with(kFormBaseUrl),
                       "a message's URL beside the copier's");
            CComBSTR body;
            FUZZ_CHECK(message->GetBody(body), "a message's body");
            if (message->GetFailedFlag()) {
                FUZZ_CHECK(!body && message->GetErrorText(), "a failed message with a body or no text");
                continue;
            }
            FUZZ_CHECK(message->GetResultCode() == 0, "a result before the message was sent");
            // An input that itself holds the raw text may bring it into a body legitimately, so
            // the search proves nothing then.
            FUZZ_CHECK(inputHoldsRawText || body.utf8().find(kRawText) == std::string::npos,
                       "a value in a body unencoded");
            // The bytes are not compared; the call is made so that its code runs on this body too.
            CComVariant bytes;
            message->GetBodyBytes(&bytes);
        }
    }
}

} // namespace

CComPtr<IXMLDOMDocument> ParseDocument(std::string_view text) {
    // setProperty belongs to IXMLDOMDocument2, hence this type; callers get the same object as the
    // base interface.
    CComPtr<IXMLDOMDocument2> document;
    FUZZ_CHECK(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument2,
                                               reinterpret_cast<void**>(&document)) == S_OK,
               "create the document");
    FUZZ_CHECK(document->setProperty(CComBSTR(u"SelectionLanguage"), CComVariant(u"XPath")) == S_OK,
               "the selection language");
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // loadXML answers malformed text with S_FALSE, which SUCCEEDED would let through, so the test
    // is for S_OK itself.
    if (document->loadXML(CComBSTR(text), &loaded) != S_OK || loaded != VARIANT_TRUE)
        return nullptr;
    return CComPtr<IXMLDOMDocument>(document.p);
}

void CheckProfileForms(QVR::CMFPMsgBldrHttp& builder, std::string_view input) {
    CComPtr<IXMLDOMNode> profiles;
    FUZZ_CHECK(Application()->selectSingleNode(CComBSTR(u"casperon/copiers/copier/profiles"), &profiles) ==
                       S_OK &&
                   profiles,
               "the copier's profiles");
    const bool inputHoldsRawText = input.find(kRawText) != std::string_view::npos;
    for (const bool deleting : {false, true}) {
        // Each build numbers its messages from 1 again.
        LONG next = 1;
        try {
            FUZZ_CHECK((deleting ? builder.BuildDeleteMessages(profiles, Application())
                                 : builder.BuildSaveMessages(profiles, Application())) == 0,
                       "the build's answer");
        } catch (const tessaly::com::ComError&) {
            // A description the builder cannot read: the batches built so far stay.
        }
        // Outside the try, so that batches queued before a ComError are checked and taken out as
        // well.
        ReadBatches(builder, inputHoldsRawText, next);
    }
}

} // namespace tessaly::fuzz
