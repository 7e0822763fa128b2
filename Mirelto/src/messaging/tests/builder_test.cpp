// The message records, batches and the form builder: which profiles are sent, in which batches and with
// which numbers, and the forms their messages post.
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "XBSDKLib.h"
#include "com/comerror.h"
#include "com/safearray.h"
#include "form_fixture.h"
#include "messaging/discover_ip.h"
#include "messaging/http_request_gen.h"
#include "messaging/mfp_msg_bldr_http.h"
#include "messaging/operation_keywords.h"
#include "os/code_page.h"

namespace {

using namespace messaging_test;
using QVR::CMFPMsg;
using QVR::CMFPMsgBatch;
using QVR::CMFPMsgBldrHttp;

// The operation numbers the messages carry; GetOperationName gives NOOP for 0 and DELETE for 3.
constexpr LONG noop = 0, add = 1, update = 2, remove = 3;

std::string utf8(const CComBSTR& text) {
    return text.utf8();
}

// GetBody is expected to succeed for an empty body too, unlike GetBodyBytes, which returns false
// for one.
std::string bodyOf(const CMFPMsg& message) {
    CComBSTR body;
    EXPECT_TRUE(message.GetBody(body));
    return body.utf8();
}

// A flat copy of a message together with its batch's data, as the batch is replaced when the next
// one is popped.
struct Sent {
    std::string batchUrl, batchVerb;
    LONG firstSequence;
    std::string profile, verb, url;
    LONG operation, sequence, total;
};

// Builds from a copier page and an application document. Both stay members, so a test can look at
// the builder and its messages while the documents are still there.
class Builder : public ::testing::Test {
protected:
    void build(const std::vector<TestProfile>& profiles, bool deleteMode,
               std::u16string base = u"https://10.0.0.9/") {
        std::vector<TestProfile> filled = profiles;
        // Lets a test row give just a name and an opcode; properties a test sets itself are kept.
        for (auto& p : filled)
            if (p.properties.empty())
                p.properties = DesktopProperties();
        page_ = ParseDocument(CopierPage(R"(<?xml version="1.0" encoding="ISO-8859-1"?>)"));
        application_ =
            ParseDocument(ApplicationDocumentText({ProtectedAccount("scan desk%", "s3cret")}, filled));
        builder_ = std::make_unique<CMFPMsgBldrHttp>(Select(page_, "COPIER"), base, u"admin", u"");
        const auto profilesNode = Select(application_, "casperon/copiers/copier/profiles");
        // Both builds answer 0 on success, also when no profile is to be sent.
        EXPECT_EQ(deleteMode ? builder_->BuildDeleteMessages(profilesNode, application_)
                             : builder_->BuildSaveMessages(profilesNode, application_),
                  0);
    }
    // Every message of every batch, in the order the builder keeps them.
    std::vector<Sent> drain() {
        std::vector<Sent> sent;
        std::unique_ptr<CMFPMsgBatch> batch;
        // Empties the builder, so it is called once after a build. The messages move to messages_,
        // where a test can still read bodies and results. PopBatch has to leave the pointer null
        // when nothing is left.
        while (builder_->PopBatch(batch) == 0) {
            while (auto message = batch->PopMessage()) {
                sent.push_back({tessaly::os::utf16ToUtf8(batch->GetUrl()),
                                tessaly::os::utf16ToUtf8(batch->GetVerb()), batch->GetFirstSequence(),
                                utf8(message->GetProfileName()), utf8(message->GetVerb()),
                                utf8(message->GetUrl()), message->GetOperation(), message->GetSequence(),
                                message->GetTotal()});
                messages_.push_back(std::move(message));
            }
        }
        EXPECT_EQ(batch, nullptr);
        return sent;
    }

    CComPtr<IXMLDOMDocument> page_;
    CComPtr<IXMLDOMDocument> application_;
    std::unique_ptr<CMFPMsgBldrHttp> builder_;
    std::vector<std::unique_ptr<CMFPMsg>> messages_;
};

// The adds share a batch and the delete gets its own behind them, although it stands second in the
// document. The NOOP row and the EMAIL and FTP rows are left out. Numbering runs on across
// batches: the adds are 1 and 2, so the delete batch starts at 3, and the total of 3 covers both.
TEST_F(Builder, TwoAddsAndADeleteMakeTwoBatchesNumberedOneToThree) {
    build({{"one", "ADD"},
           {"gone", "DELETE"},
           {"two", "ADD"},
           {"kept", "NOOP"},
           {"mail", "ADD", "EMAIL"},
           {"other", "UPDATE", "FTP"}},
          false);
    const auto sent = drain();
    // An assertion, as the loop below indexes rows by the number of messages sent.
    ASSERT_EQ(sent.size(), 3u);
    const struct {
        const char* profile;
        LONG operation, sequence;
        const char* url;
        LONG firstSequence;
    } rows[] = {
        {"one", add, 1, "https://10.0.0.9/qvr.html", 1},
        {"two", add, 2, "https://10.0.0.9/qvr.html", 1},
        {"gone", remove, 3, "https://10.0.0.9//qvr_del.html", 3}}; // the page's url is "//qvr_del.html"
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].profile, rows[i].profile);
        EXPECT_EQ(sent[i].operation, rows[i].operation);
        EXPECT_EQ(sent[i].sequence, rows[i].sequence);
        EXPECT_EQ(sent[i].total, 3);
        EXPECT_EQ(sent[i].url, rows[i].url);
        EXPECT_EQ(sent[i].batchUrl, rows[i].url);
        EXPECT_EQ(sent[i].firstSequence, rows[i].firstSequence);
        EXPECT_EQ(sent[i].verb, "POST");
    }
    // The message's verb is in upper case, while its batch keeps the spelling of the page.
    EXPECT_EQ(sent[0].batchVerb, "post") << "the batch keeps the action as the copier spells it";
    // A delete posts just the profile name and the delete field, without the profile's other
    // properties.
    EXPECT_EQ(bodyOf(*messages_[2]), "deskprofilename=gone&delete=Yes");
}

// One row is left out for its opcode, the other two for their type. The build still succeeds, and
// the first PopBatch answers -1.
TEST_F(Builder, NothingToSendMakesNoBatch) {
    build({{"kept", "NOOP"}, {"mail", "ADD", "EMAIL"}, {"ftp", "DELETE", "FTP"}}, false);
    std::unique_ptr<CMFPMsgBatch> batch;
    EXPECT_EQ(builder_->PopBatch(batch), -1);
    EXPECT_EQ(batch, nullptr);
}

// A delete build sends the delete form for every desktop profile except the added one, whatever
// its opcode. The operation still shows the profile's own opcode, so the UPDATE row stays an
// update. The messages come in reverse document order: gone, kept, upd, numbered 1 to 3.
TEST_F(Builder, ADeleteBuildPostsTheDeleteFormAndKeepsEachOperation) {
    build(
        {{"new", "ADD"}, {"upd", "UPDATE"}, {"kept", "NOOP"}, {"gone", "DELETE"}, {"mail", "NOOP", "EMAIL"}},
        true);
    const auto sent = drain();
    ASSERT_EQ(sent.size(), 3u);
    const struct {
        const char* profile;
        LONG operation;
    } rows[] = {{"gone", remove}, {"kept", noop}, {"upd", update}};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].profile, rows[i].profile);
        EXPECT_EQ(sent[i].operation, rows[i].operation);
        EXPECT_EQ(sent[i].sequence, static_cast<LONG>(i + 1));
        EXPECT_EQ(sent[i].total, 3);
        EXPECT_EQ(sent[i].url, "https://10.0.0.9//qvr_del.html");
        EXPECT_EQ(sent[i].verb, "POST");
        EXPECT_EQ(bodyOf(*messages_[i]), "deskprofilename=" + std::string(rows[i].profile) + "&delete=Yes");
    }
}

TEST_F(Builder, TheFormsPathJoinsTheBaseUrlWithOneSlash) {
    build({}, false);
    EXPECT_EQ(builder_->GetFormUrl(add, false).view(), u"qvr.html");
    EXPECT_EQ(builder_->GetFormUrl(remove, false).view(), u"/qvr_del.html") << "of two slashes one stays";
    // The second argument is the delete mode. A NOOP profile uses the delete form in it and has no
    // form in a save.
    EXPECT_EQ(builder_->GetFormUrl(noop, true).view(), u"/qvr_del.html");
    EXPECT_EQ(builder_->GetFormUrl(noop, false), nullptr);
    EXPECT_EQ(builder_->GetFormAction(update, false).view(), u"Post");
    EXPECT_EQ(builder_->GetFormAction(update, true).view(), u"POST");
    // A delete build does not send added profiles, so there is no action for them.
    EXPECT_EQ(builder_->GetFormAction(add, true), nullptr);
}

// Two kinds of failure while a form is filled: text the form's charset cannot hold, and a user
// without an account. Both messages stay in the batch with their sequence and are counted in the
// total, so the sender can report them without posting.
TEST_F(Builder, AMessageWhoseFormCannotBeFilledIsMadeFailedAndTheOthersStay) {
    TestProfile cyrillic{"cyr", "ADD", "DESKTOP", DesktopProperties()};
    cyrillic.properties["initial"] = "Привет";
    TestProfile stranger{"stranger", "ADD", "DESKTOP", DesktopProperties()};
    stranger.properties["transfer_service_user"] = "nobody";
    build({{"fine", "ADD"}, cyrillic, stranger}, false);
    // Called for its side effect of filling messages_; the list it returns is not needed.
    drain();
    ASSERT_EQ(messages_.size(), 3u);
    EXPECT_EQ(messages_[0]->GetFailedFlag(), 0);
    EXPECT_EQ(messages_[0]->GetResultCode(), 0);
    EXPECT_TRUE(messages_[0]->CarriesSecret()) << "its form posts the account's password";

    EXPECT_EQ(messages_[1]->GetFailedFlag(), 1);
    EXPECT_EQ(messages_[1]->GetResultCode(), HRESULT_FROM_WIN32(QVR::ERROR_NO_UNICODE_TRANSLATION));
    const std::string cyrillicText = utf8(messages_[1]->GetErrorText());
    // The error text names the property at fault but does not repeat its value.
    EXPECT_NE(cyrillicText.find("\"initial\""), std::string::npos) << cyrillicText;
    EXPECT_EQ(cyrillicText.find("Привет"), std::string::npos);
    EXPECT_EQ(bodyOf(*messages_[1]), "") << "nothing of the form is kept";
    EXPECT_EQ(messages_[1]->GetSequence(), 2);

    EXPECT_EQ(messages_[2]->GetFailedFlag(), 1);
    EXPECT_EQ(messages_[2]->GetResultCode(), static_cast<HRESULT>(TLB_QVR_E_NOTFOUND_USER));
    // The unknown user shows up when the form's password field is to be filled, so that is the
    // field named.
    EXPECT_NE(utf8(messages_[2]->GetErrorText()).find("\"password\""), std::string::npos);
    EXPECT_EQ(messages_[2]->GetTotal(), 3);
}

// The nameless profile is a delete, so the batch of adds is already complete when the build
// reaches it.
TEST_F(Builder, AProfileWithoutNameEndsTheBuildAndEarlierBatchesStay) {
    page_ = ParseDocument(CopierPage(""));
    application_ =
        ParseDocument(ApplicationDocumentText({}, {{"one", "ADD", "DESKTOP", DesktopProperties()}}));
    const auto profiles = Select(application_, "casperon/copiers/copier/profiles");
    CComPtr<IXMLDOMNode> nameless;
    // Cloning gives a full profile that differs only in the missing name and the opcode set below.
    ASSERT_EQ(Select(profiles, "profile")->cloneNode(VARIANT_TRUE, &nameless), S_OK);
    CComQIPtr<IXMLDOMElement>(nameless.p)->removeAttribute(CComBSTR(u"name"));
    CComQIPtr<IXMLDOMElement>(nameless.p)->setAttribute(CComBSTR(u"opcode"), CComVariant(u"DELETE"));
    CComPtr<IXMLDOMNode> appended;
    ASSERT_EQ(profiles->appendChild(nameless, &appended), S_OK);
    // A builder of its own, as the fixture's build() expects success.
    CMFPMsgBldrHttp builder(Select(page_, "COPIER"), u"http://c/", u"", u"");
    try {
        builder.BuildSaveMessages(profiles, application_);
        ADD_FAILURE() << "a profile without its name";
    } catch (const tessaly::com::ComError& e) {
        EXPECT_EQ(e.hr(), E_POINTER);
    }
    std::unique_ptr<CMFPMsgBatch> batch;
    // The exception does not undo the first batch: it holds the one add, and no partial delete
    // batch follows it.
    ASSERT_EQ(builder.PopBatch(batch), 0);
    EXPECT_EQ(batch->GetMessageCount(), 1);
    EXPECT_EQ(builder.PopBatch(batch), -1);
}

// Both counts are 4, but from different rows: a save takes a, b, c and f, a delete takes b, c, d
// and f. The unknown opcode "UPD" counts in both, and the EMAIL profile in neither.
TEST(SelectDesktopProfiles, SaveCountsAllButNoopAndDeleteAllButAdd) {
    const auto application = ParseDocument(ApplicationDocumentText({}, {{"a", "ADD"},
                                                                        {"b", "UPDATE"},
                                                                        {"c", "DELETE"},
                                                                        {"d", "NOOP"},
                                                                        {"e", "ADD", "EMAIL"},
                                                                        {"f", "UPD"}}));
    const auto profiles = Select(application, "casperon/copiers/copier/profiles");
    EXPECT_EQ(QVR::CMFPMsgBldr::SelectDesktopProfilesForSave(profiles), 4);
    EXPECT_EQ(QVR::CMFPMsgBldr::SelectDesktopProfilesForDelete(profiles), 4);
}

TEST(OperationKeywords, NamesAndForms) {
    EXPECT_EQ(QVR::GetOperationName(0), "NOOP");
    EXPECT_EQ(QVR::GetOperationName(3), "DELETE");
    // Numbers on either side of the table give an empty name.
    EXPECT_EQ(QVR::GetOperationName(4), "");
    EXPECT_EQ(QVR::GetOperationName(-1), "");
    EXPECT_EQ(QVR::FormOperationName(update, false), "UPDATE");
    // In delete mode the form says DELETE even for an update, while the message keeps its own
    // operation.
    EXPECT_EQ(QVR::FormOperationName(update, true), "DELETE");
}

// A single add message with a text body. The password is empty by default, so it carries no secret
// unless a test gives one.
CMFPMsg message(std::u16string body, std::u16string password = u"") {
    return CMFPMsg(u"https://c/qvr.html", CMFPMsg::textBody, body, u"desk", add, 1, 1, u"POST", u"user",
                   password);
}

// Only a whole field name is renamed, not a value, an encoded "&" and "=" inside a value, or a
// longer name that contains the word. The last row shows that a field without "=" counts too.
TEST(Message, TheOverwriteBodyRenamesOnlyTheFieldNamedDeskprofilename) {
    const struct {
        const char16_t* body;
        const char16_t* overwrite;
    } rows[] = {
        {u"deskprofilename=abc&add=Yes", u"deskprofilename2=abc&add=Yes"},
        {u"initial=deskprofilename&deskprofilename=x", u"initial=deskprofilename&deskprofilename2=x"},
        {u"note=a%26deskprofilename%3Db&add=Yes", u"note=a%26deskprofilename%3Db&add=Yes"},
        {u"mydeskprofilename=a&deskprofilenames=b", u"mydeskprofilename=a&deskprofilenames=b"},
        {u"add=Yes", u"add=Yes"},
        {u"deskprofilename", u"deskprofilename2"},
    };
    for (const auto& row : rows) {
        CComBSTR overwrite;
        EXPECT_TRUE(message(row.body).GetOverwriteBody(overwrite));
        EXPECT_EQ(overwrite.view(), row.overwrite) << overwrite.utf8();
    }
}

// Uses EXPECT throughout, since ASSERT needs a function that returns void.
std::string bytesOf(const VARIANT& v) {
    EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(v.parray, &data), S_OK);
    LONG upper = -1;
    SafeArrayGetUBound(v.parray, 1, &upper);
    // The upper bound is inclusive and the array starts at 0, so a bound of 2 means three bytes.
    std::string bytes(static_cast<const char*>(data), static_cast<std::size_t>(upper + 1));
    SafeArrayUnaccessData(v.parray);
    return bytes;
}

TEST(Message, BodyBytesAreTheBodyWithoutTerminator) {
    const CMFPMsg m = message(u"deskprofilename=B%FCro&add=Yes");
    CComVariant bytes, overwrite;
    ASSERT_TRUE(m.GetBodyBytes(&bytes));
    EXPECT_EQ(bytesOf(bytes), "deskprofilename=B%FCro&add=Yes");
    // The overwrite bytes differ only in the renamed field; the escaped "%FC" goes through
    // untouched.
    ASSERT_TRUE(m.GetOverwriteBodyBytes(&overwrite));
    EXPECT_EQ(bytesOf(overwrite), "deskprofilename2=B%FCro&add=Yes");
    CComVariant none;
    // An empty body gives no array at all, and the caller's variant stays empty.
    EXPECT_FALSE(message(u"").GetBodyBytes(&none));
    EXPECT_EQ(none.vt, VT_EMPTY);
}

// The second SetResult replaces the code and the source but cannot clear the failed flag: after
// (404, 1, 1) and (0, 0, 2) the message reads code 0, flag 1, source 2.
TEST(Message, TheFirstFailureStaysAndResultsCopyOver) {
    CMFPMsg m = message(u"a=b");
    EXPECT_EQ(m.GetErrorText(), nullptr);
    EXPECT_EQ(m.GetUser().view(), u"user");
    EXPECT_EQ(m.GetPassword(), nullptr) << "an empty field reads as null";
    m.SetResult(404, 1, 1);
    m.SetResult(0, 0, 2);
    EXPECT_EQ(m.GetResultCode(), 0);
    EXPECT_EQ(m.GetFailedFlag(), 1);
    EXPECT_EQ(m.GetResultSource(), 2);
    m.SetErrorText(u"HTTP 404 Not Found");
    m.SetReplyText(u"<html/>");
    CMFPMsg other = message(u"c=d");
    // Copies the flag, source, error text and reply together, which is how a sender gives one
    // failure to the messages still waiting.
    m.CopyResult(other);
    EXPECT_EQ(other.GetFailedFlag(), 1);
    EXPECT_EQ(other.GetResultSource(), 2);
    EXPECT_EQ(other.GetErrorText().view(), u"HTTP 404 Not Found");
    EXPECT_TRUE(other.GetReplyReceived());
    EXPECT_EQ(other.GetReplyText().view(), u"<html/>");
    m.SetUrl(u"https://c/elsewhere");
    EXPECT_EQ(m.GetUrl().view(), u"https://c/elsewhere");
}

// The body's text is not searched, so the builder has to mark a body that holds a password. Either
// sign is enough, and it keeps the message off plain HTTP unless that is allowed.
TEST(Message, ASecretIsACopierPasswordOrAMarkedBody) {
    EXPECT_FALSE(message(u"a=b").CarriesSecret());
    EXPECT_TRUE(message(u"a=b", u"pw").CarriesSecret());
    CMFPMsg marked = message(u"password=x");
    marked.MarkBodySecret();
    EXPECT_TRUE(marked.CarriesSecret());
}

// Messages leave in the order they were added, and a null one is ignored.
TEST(Batch, MessagesAndHeadersInOrder) {
    CMFPMsgBatch batch(u"https://c/", 4, u"post", u"u", u"p");
    batch.AddMessage(nullptr);
    EXPECT_EQ(batch.GetMessageCount(), 0);
    batch.AddMessage(std::make_unique<CMFPMsg>(u"u", 1, u"", u"a", add, 4, 5, u"POST", u"", u""));
    batch.AddMessage(std::make_unique<CMFPMsg>(u"u", 1, u"", u"b", add, 5, 5, u"POST", u"", u""));
    // FindMessage goes by sequence, not by position: the batch starts at 4, so 5 is its second
    // message.
    EXPECT_EQ(utf8(batch.FindMessage(5)->GetProfileName()), "b");
    EXPECT_EQ(batch.FindMessage(6), nullptr);
    batch.AddPostingHeader(u"SOAPAction", u"add_profile");
    // A header without a name or without a value is dropped, so only the first and last of the
    // four remain.
    batch.AddPostingHeader(u"", u"x");
    batch.AddPostingHeader(u"X-Empty", u"");
    batch.AddPostingHeader(u"A", u"1");
    EXPECT_EQ(batch.GetPostingHeaders(),
              (CMFPMsgBatch::PostingHeaders{{u"SOAPAction", u"add_profile"}, {u"A", u"1"}}));
    EXPECT_EQ(utf8(batch.PopMessage()->GetProfileName()), "a");
    EXPECT_EQ(batch.GetMessageCount(), 1);
    EXPECT_EQ(utf8(batch.PopMessage()->GetProfileName()), "b");
    EXPECT_EQ(batch.PopMessage(), nullptr);
}

// Each word gets a different value, from 0x01020300 to 0x01020311, so a swapped or skipped word
// would show.
TEST(DiscoverIP, CopyAssignmentCopiesTheEighteenWordsInOrder) {
    CDiscoverIP from, to;
    for (std::uint32_t i = 0; i < 18; ++i)
        from.words[i] = 0x01020300u + i;
    CDiscoverIP& result = (to = from);
    EXPECT_EQ(&result, &to);
    EXPECT_EQ(to.words, from.words);
    // Holds the size at 72 bytes, so no further member or padding can slip in.
    static_assert(sizeof(CDiscoverIP) == 18 * 4);
}

// Loads a real module, since symbol visibility can only be seen from outside.
TEST(DiscoverIP, AModuleLinkingTheLibraryExportsTheCopyAssignmentAlone) {
    void* module = dlopen(MESSAGING_EXPORT_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Assign = CDiscoverIP& (*)(CDiscoverIP*, const CDiscoverIP&);
    // The mangled name fixes the class, the constness and the parameter type. The member function
    // is called as a free one that takes the object's address first, as the platform's C++ ABI
    // passes it.
    const auto assign = reinterpret_cast<Assign>(dlsym(module, "_ZN11CDiscoverIPaSERKS_"));
    ASSERT_NE(assign, nullptr) << "CDiscoverIP::operator=(CDiscoverIP const&)";
    CDiscoverIP from, to;
    // The last word is the one checked, as a copy that stops early would miss it.
    from.words[17] = 17;
    EXPECT_EQ(&assign(&to, from), &to);
    EXPECT_EQ(to.words[17], 17u);
    EXPECT_EQ(dlsym(module, "_ZN3QVR17BuildCharsetTableESt17basic_string_viewIcSt11char_traitsIcEE"), nullptr)
        << "the rest of the library stays hidden";
    dlclose(module);
}

} // namespace
