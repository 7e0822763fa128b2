// The SOAP profile service's requests: which profiles go in which batch with which numbers, and the exact
// envelopes of ADD, UPDATE and DELETE filled from the SOAP_MSGS templates.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "XBSDKLib.h"
#include "form_fixture.h"
#include "framework/attributes.h"
#include "messaging/mfp_msg_bldr_soap.h"
#include "os/code_page.h"

namespace {

using namespace messaging_test;
using QVR::CMFPMsg;
using QVR::CMFPMsgBatch;

// The operation codes as GetOperation reports them, compared with the items' operation below. The
// last is called remove because delete is a C++ keyword.
constexpr LONG noop = 0, add = 1, update = 2, remove = 3;
// Serves both as the XML namespace of the request elements and as the stem of the SOAPAction,
// which joins the operation's name with # for add_profile but with / for update_profile and
// delete_profile.
const std::string service = "http://www.varno-labs.example/Schemas/ProfileManagement/Ver/1.1";
// The bodies are compared as whole strings, so the pieces must join without a line break or extra
// blank. The one blank that ends the first piece separates two attributes and must stay.
const std::string envelopeOpen =
    R"(<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" )"
    R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema">)"
    R"(<soap:Body>)";
const std::string envelopeClose = "</soap:Body></soap:Envelope>";

// An empty account adds no account property here, which is how a case asks for the login that the
// envelope falls back to.
std::map<std::string, std::string> soapProperties(const std::string& account) {
    auto properties = DesktopProperties();
    properties.erase("transfer_service_user");
    if (!account.empty())
        properties["account"] = account;
    return properties;
}

// A copy of what one message holds, so that the cases can check it after the message and its batch
// are gone. The secret flag needs both the message's own claim and the password's text in the
// body, so a flag without the text counts as false.
struct Item {
    std::string profile;
    LONG operation, index, total;
    std::string verb, body;
    bool failed, secret;
};

// What PopBatch handed out, in the order of popping. The field first is the sequence number the
// batch claims to start with, checked apart from the numbers of its items.
struct Batch {
    std::string url, verb, action;
    LONG first;
    std::vector<Item> items;
};

// Fixture that turns a short list of profiles into an application document, runs the real builder
// over it and drains the result into plain structs. The documents stay in members, while failures_
// gathers over all build calls of a case and is not cleared between them.
class SoapBuilder : public ::testing::Test {
protected:
    // Profiles: name, opcode, type, account, id.
    struct P {
        // Left out, initial is "S". A case that passes "" makes the builder derive it from the
        // profile's name instead, as the envelope case expects.
        std::string name, opcode, type, account, id, initial = "S";
    };

    // Runs one pass and returns its batches in popping order. The steps depend on each other: the
    // ids can be set only once the document is parsed, and must be there before the builder reads
    // the profiles.
    std::vector<Batch> build(const std::vector<P>& profiles, bool deleteMode) {
        std::vector<TestProfile> test;
        for (const P& p : profiles) {
            auto properties = soapProperties(p.account);
            properties["initial"] = p.initial;
            test.push_back({p.name, p.opcode, p.type, properties});
        }
        application_ =
            ParseDocument(ApplicationDocumentText({ProtectedAccount("scanner", "s3cr\xC3\xA9t")}, test));
        const auto profilesNode = Select(application_, "casperon/copiers/copier/profiles");
        // XPath positions start at 1, so the profile at index 0 is profile[1]. An empty id leaves
        // the attribute unset, the state of a profile that the copier has not yet numbered.
        for (std::size_t i = 0; i < profiles.size(); ++i)
            if (!profiles[i].id.empty())
                QVR::SetNodeAttribute(Select(profilesNode, "profile[" + std::to_string(i + 1) + "]"), "id",
                                      profiles[i].id);
        // Parsed anew for each call, so a second build in the same case starts from unfilled
        // templates.
        templates_ = ParseDefaultDocument();
        QVR::CMFPMsgBldrSOAP builder(Select(templates_, "SOAP_MSGS"), u"https://10.0.0.9/", u"admin", u"pw");
        // The pass must return 0 even when it finds nothing to send or when single messages fail:
        // the cases for both run through this check, and read the outcome from the batches and
        // failure flags.
        EXPECT_EQ(deleteMode ? builder.BuildDeleteMessages(profilesNode, application_)
                             : builder.BuildSaveMessages(profilesNode, application_),
                  0);
        std::vector<Batch> out;
        std::unique_ptr<CMFPMsgBatch> batch;
        // A result other than 0 ends the loop, also at once when nothing was pending.
        while (builder.PopBatch(batch) == 0) {
            const auto headers = batch->GetPostingHeaders();
            // SOAPAction has to be the sole header. Otherwise the action becomes a text such as
            // "(headers 2)", which matches no expected action and shows the count in the failure
            // output.
            Batch b{tessaly::os::utf16ToUtf8(batch->GetUrl()),
                    tessaly::os::utf16ToUtf8(batch->GetVerb()),
                    headers.size() == 1 && headers[0].first == u"SOAPAction"
                        ? tessaly::os::utf16ToUtf8(headers[0].second)
                        : "(headers " + std::to_string(headers.size()) + ")",
                    batch->GetFirstSequence(),
                    {}};
            // An empty pointer marks the end of the batch. Popping empties it, so everything the
            // cases need is copied here.
            while (auto message = batch->PopMessage()) {
                CComBSTR body;
                message->GetBody(body);
                EXPECT_EQ(message->GetUser().utf8(), "admin");
                // Filled by position: the values must keep the order of Item's fields, where a
                // swap of index and total would still compile.
                b.items.push_back(
                    {message->GetProfileName().utf8(), message->GetOperation(), message->GetSequence(),
                     message->GetTotal(), message->GetVerb().utf8(), body.utf8(),
                     message->GetFailedFlag() != 0,
                     message->CarriesSecret() && body.utf8().find("s3cr") != std::string::npos});
                // Kept in popping order, so failures_[0] belongs to the first failed message
                // across all batches.
                if (message->GetFailedFlag() != 0)
                    failures_.push_back({message->GetResultCode(), message->GetErrorText().utf8()});
            }
            out.push_back(std::move(b));
        }
        return out;
    }

    // SOAP_MSGS as the driver loads it: the DOM's default selection language.
    static CComPtr<IXMLDOMDocument> ParseDefaultDocument() {
        CComPtr<IXMLDOMDocument> document;
        EXPECT_EQ(tessaly::xml::createDomDocument(CLSID_DOMDocumentVersionIndependent, IID_IXMLDOMDocument,
                                                  reinterpret_cast<void**>(&document)),
                  S_OK);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        EXPECT_EQ(document->load(CComVariant(CComBSTR(std::string_view(SOAP_MSGS_FILE))), &loaded), S_OK);
        EXPECT_EQ(loaded, VARIANT_TRUE);
        return document;
    }

    CComPtr<IXMLDOMDocument> application_, templates_;
    std::vector<std::pair<LONG, std::string>> failures_;
};

// Six profiles in mixed order give three batches: adds, updates, then deletes, whatever their
// place in the document. NOOP and EMAIL profiles get neither a message nor a number. Numbering
// runs on across batches: a1 and a2 are 1 and 2, u1 is 3, d1 is 4, so the batches start at 1, 3
// and 4.
TEST_F(SoapBuilder, SavePassGroupsAndNumbers) {
    const auto batches = build({{"a1", "ADD", "DESKTOP", "scanner", ""},
                                {"n1", "NOOP", "DESKTOP", "", "7"},
                                {"d1", "DELETE", "DESKTOP", "", "8"},
                                {"a2", "ADD", "DESKTOP", "", ""},
                                {"u1", "UPDATE", "DESKTOP", "", "9"},
                                {"x1", "ADD", "EMAIL", "", ""}},
                               false);
    ASSERT_EQ(batches.size(), 3u);
    const std::string url = "https://10.0.0.9/MfpWebServices/profile-mgmt2.asmx";
    // Per batch: the SOAPAction, the first sequence number, and the profiles with their own
    // numbers.
    const std::vector<std::tuple<std::string, LONG, std::vector<std::pair<std::string, LONG>>>> expected = {
        {service + "#add_profile", 1, {{"a1", 1}, {"a2", 2}}},
        {service + "/update_profile", 3, {{"u1", 3}}},
        {service + "/delete_profile", 4, {{"d1", 4}}},
    };
    const LONG opcodes[] = {add, update, remove};
    for (std::size_t b = 0; b < batches.size(); ++b) {
        EXPECT_EQ(batches[b].url, url);
        EXPECT_EQ(batches[b].verb, "POST");
        EXPECT_EQ(batches[b].action, std::get<0>(expected[b]));
        EXPECT_EQ(batches[b].first, std::get<1>(expected[b]));
        // Must stop the case on a mismatch, since the loop below indexes the expected list by the
        // batch's size.
        ASSERT_EQ(batches[b].items.size(), std::get<2>(expected[b]).size());
        for (std::size_t i = 0; i < batches[b].items.size(); ++i) {
            const Item& item = batches[b].items[i];
            EXPECT_EQ(item.profile, std::get<2>(expected[b])[i].first);
            EXPECT_EQ(item.index, std::get<2>(expected[b])[i].second);
            // The total counts the whole pass, not the batch: 2 adds, 1 update and 1 delete.
            EXPECT_EQ(item.total, 4);
            EXPECT_EQ(item.operation, opcodes[b]);
            EXPECT_EQ(item.verb, "POST");
            EXPECT_FALSE(item.failed);
        }
    }
    EXPECT_TRUE(batches[0].items[0].secret); // the account's password is in it
    EXPECT_FALSE(batches[0].items[1].secret);
}

// With no adds or updates ahead of it the delete is number 1 of 1; the NOOP does not count. The
// second build has just a NOOP and an EMAIL profile, so the first PopBatch already ends the loop.
TEST_F(SoapBuilder, OnlyDeletesNumberFromOneAndNothingPendingMakesNoBatch) {
    auto batches = build({{"d1", "DELETE", "DESKTOP", "", "8"}, {"n1", "NOOP", "DESKTOP", "", "7"}}, false);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].first, 1);
    EXPECT_EQ(batches[0].items[0].total, 1);
    EXPECT_TRUE(build({{"n1", "NOOP", "DESKTOP", "", "7"}, {"x", "ADD", "EMAIL", "", ""}}, false).empty());
}

// Compares whole bodies, so the order of elements matters as much as their values. The "" that
// ends some rows is the initial, not the id.
TEST_F(SoapBuilder, TheEnvelopesAsTheyGoOut) {
    const auto batches = build({{"\xC3\x89mile scan", "ADD", "DESKTOP", "scanner", "", ""},
                                {"Plain", "ADD", "DESKTOP", "", "", "Q"},
                                {"u1", "UPDATE", "DESKTOP", "scanner", "9", ""},
                                {"d1", "DELETE", "DESKTOP", "", "8"}},
                               false);
    ASSERT_EQ(batches.size(), 3u);
    // The derived initial is the name's first character, not its first byte: \xC3\x89 is one
    // letter in UTF-8. {FLOW} and HOST are expected literally in the directory.
    const std::string add1 =
        envelopeOpen + R"(<add_profile xmlns=")" + service +
        R"(" generic="1.0"><profile><profileType>desktop</profileType>)"
        "<fullName>\xC3\x89mile scan</fullName><displayName>\xC3\x89mile scan"
        "</displayName><initial>\xC3\x89</initial>"
        "<customDir>none</customDir><frequentlyUsed>true</frequentlyUsed><format>tiff</format>"
        "<compression>G3</compression><host>10.0.0.7</host><directory>uri:scan/qvr@@f={FLOW}@h=HOST</"
        "directory>"
        "<port>4687</port><username>scanner</username><password encryption=\"none\">s3cr\xC3\xA9t</password>"
        "</profile></add_profile>" +
        envelopeClose;
    EXPECT_EQ(batches[0].items[0].body, add1);
    // The second body carries only its own values, though filled into the same template.
    const std::string add2 =
        envelopeOpen + R"(<add_profile xmlns=")" + service +
        R"(" generic="1.0"><profile><profileType>desktop</profileType>)"
        "<fullName>Plain</fullName><displayName>Plain</displayName><initial>Q</initial>"
        "<customDir>none</customDir><frequentlyUsed>true</frequentlyUsed><format>tiff</format>"
        "<compression>G3</compression><host>10.0.0.7</host><directory>uri:scan/qvr@@f={FLOW}@h=HOST</"
        "directory>"
        "<port>4687</port><username>anonymous</username><password encryption=\"none\">qvr</password>"
        "</profile></add_profile>" +
        envelopeClose;
    // Without an account the login is anonymous with the password qvr, and the given initial Q
    // wins over the P of the name.
    EXPECT_EQ(batches[0].items[1].body, add2);
    // The id stands before the profile element, there is no profileType or fullName, and the other
    // elements come in another order than in an add. The derived initial keeps its case: u1 gives
    // u.
    const std::string update1 =
        envelopeOpen + R"(<update_profile xmlns=")" + service +
        R"(" generic="1.0"><id>9</id><profile>)"
        "<initial>u</initial><host>10.0.0.7</host><directory>uri:scan/qvr@@f={FLOW}@h=HOST</directory>"
        "<port>4687</port><username>scanner</username><password encryption=\"none\">s3cr\xC3\xA9t</password>"
        "<displayName>u1</displayName><customDir>none</customDir><frequentlyUsed>true</frequentlyUsed>"
        "<format>tiff</format><compression>G3</compression></profile></update_profile>" +
        envelopeClose;
    EXPECT_EQ(batches[1].items[0].body, update1);
    // A delete needs nothing but the id.
    const std::string delete1 = envelopeOpen + R"(<delete_profile xmlns=")" + service +
                                R"(" generic="1.0"><id>8</id></delete_profile>)" + envelopeClose;
    EXPECT_EQ(batches[2].items[0].body, delete1);
}

// The ADD profile is left out, being not yet on the copier. The other three go out as d1, n1, u1,
// numbered 1 to 3 of 3, and not in document order. GetOperation still tells the profile's own
// opcode, so the action and not the operation shows that a delete is sent.
TEST_F(SoapBuilder, DeletePassSendsEveryProfileOnTheCopierAsADeleteKeepingItsOpcode) {
    const auto batches = build({{"u1", "UPDATE", "DESKTOP", "", "9"},
                                {"a1", "ADD", "DESKTOP", "", ""},
                                {"n1", "NOOP", "DESKTOP", "", "7"},
                                {"d1", "DELETE", "DESKTOP", "", "8"}},
                               true);
    ASSERT_EQ(batches.size(), 3u);
    const std::vector<std::tuple<std::string, LONG, LONG>> expected = {
        {"d1", remove, 1}, {"n1", noop, 2}, {"u1", update, 3}};
    for (std::size_t b = 0; b < 3; ++b) {
        EXPECT_EQ(batches[b].action, service + "/delete_profile");
        // Unlike the save pass, this one puts every delete in a batch of its own, even with the
        // same action.
        ASSERT_EQ(batches[b].items.size(), 1u);
        const Item& item = batches[b].items[0];
        EXPECT_EQ(item.profile, std::get<0>(expected[b]));
        EXPECT_EQ(item.operation, std::get<1>(expected[b]));
        EXPECT_EQ(item.index, std::get<2>(expected[b]));
        EXPECT_EQ(item.total, 3);
        EXPECT_NE(item.body.find("<delete_profile"), std::string::npos);
    }
}

// Two profiles that cannot be turned into requests: the account "nobody" is not among the
// document's accounts, which hold just scanner, and d1 has no id to delete by. Both still come out
// in their batches, with the failed flag and an empty body, so they can be reported.
TEST_F(SoapBuilder, ADeleteWithoutIdAndAnAccountTheServiceLacksAreFailedNotSent) {
    const auto batches =
        build({{"a1", "ADD", "DESKTOP", "nobody", ""}, {"d1", "DELETE", "DESKTOP", "", ""}}, false);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_TRUE(batches[0].items[0].failed);
    EXPECT_TRUE(batches[0].items[0].body.empty());
    EXPECT_TRUE(batches[1].items[0].failed);
    EXPECT_TRUE(batches[1].items[0].body.empty());
    // The add's batch is popped before the delete's, hence the order of the two codes.
    ASSERT_EQ(failures_.size(), 2u);
    EXPECT_EQ(failures_[0].first, static_cast<LONG>(TLB_QVR_E_NOTFOUND_USER));
    EXPECT_EQ(failures_[1].first, static_cast<LONG>(TLB_QVR_E_NOTEXIST));
    EXPECT_EQ(failures_[1].second, "The profile has no id on the copier.");
}

} // namespace
