// The SOAP profile service's requests, from the driver library's SOAP_MSGS resource, sent by the synchronous
// senders to the copier simulator: the envelopes and SOAPActions as the service saw them, the new id in the
// add reply, and 900 for an id it does not hold.
#include <regex>

#include <gtest/gtest.h>

#include "form_fixture.h"
#include "framework/attributes.h"
#include "messaging/mfp_msg_bldr_soap.h"
#include "messaging/mfp_msg_sender_xml_http.h"
#include "messaging/mfp_msg_sender_xml_http_for_auto_del.h"
#include "messaging/soap_notify.h"
#include "os/resource_url.h"
#include "sender_fixture.h"
#include "simulator_suite.h"

namespace {

using namespace messaging_test;

const std::string service = "http://www.varno-labs.example/Schemas/ProfileManagement/Ver/1.1";
// MIRELTO_LIBRARY gives the library's path; the resource's type and name follow it. The escaped
// quotation marks are part of the name in the URL.
const std::string soapMessagesUrl =
    std::string("res://") + MIRELTO_LIBRARY + "/xml/\"{633C601E-E6CC-4406-A176-576066A00F43}-SOAP_MSGS\"";

// Fixture for whole round trips: profiles() makes the application document, send() builds and
// sends what its opcodes ask for, and received() shows what reached the simulator. The document
// lives on between sends, so a case plays the copier's changes into it by setting attributes.
class SoapService : public SimulatorSuite {
protected:
    // The base must run first: it sets the endpoint map, pins the certificates and clears the
    // scripts left by the case before. A failed ASSERT here keeps the case's body from running
    // without templates.
    void SetUp() override {
        SimulatorSuite::SetUp();
        VARIANT_BOOL loaded = VARIANT_FALSE;
        ASSERT_EQ(tessaly::xml::createDomDocument(CLSID_DOMDocumentVersionIndependent, IID_IXMLDOMDocument,
                                                  reinterpret_cast<void**>(&templates_)),
                  S_OK);
        ASSERT_EQ(templates_->loadXML(
                      CComBSTR(std::string_view(tessaly::os::loadResourceUrl(soapMessagesUrl))), &loaded),
                  S_OK);
        ASSERT_EQ(loaded, VARIANT_TRUE);
    }

    // The copier's profiles, each with the usual properties and the account "scanner".
    void profiles(const std::vector<std::pair<std::string, std::string>>& nameAndOpcode) {
        // Replaces the whole document, so ids and opcodes set on an earlier one are lost.
        std::vector<TestProfile> test;
        for (const auto& [name, opcode] : nameAndOpcode) {
            auto properties = DesktopProperties();
            properties.erase("transfer_service_user");
            properties["account"] = "scanner";
            test.push_back({name, opcode, "DESKTOP", properties});
        }
        application_ = ParseDocument(ApplicationDocumentText({ProtectedAccount("scanner", "s3cret")}, test));
    }
    // Returns the node inside application_, not a copy, so an attribute set on it counts in the
    // next send. The name is put between apostrophes in the XPath and must not contain one.
    CComPtr<IXMLDOMNode> profile(const std::string& name) {
        return Select(application_, "casperon/copiers/copier/profiles/profile[@name='" + name + "']");
    }

    // Runs one pass with a new builder, which reads the document as it stands now, and returns the
    // completions in the order they were logged. The sender takes over the builder and the
    // notifier.
    std::vector<Completed> send(bool deleteMode) {
        auto builder = std::make_unique<QVR::CMFPMsgBldrSOAP>(Select(templates_, "SOAP_MSGS"),
                                                              u"https://copier1/", u"admin", u"");
        const auto profilesNode = Select(application_, "casperon/copiers/copier/profiles");
        EXPECT_EQ(deleteMode ? builder->BuildDeleteMessages(profilesNode, application_)
                             : builder->BuildSaveMessages(profilesNode, application_),
                  0);
        // Declared before the sender so that it is destroyed after it: the notifier inside the
        // sender was made with this driver and reports to its log.
        SyncDriver driver;
        // Sender, notifier and build pass all follow deleteMode and have to be switched together.
        CComPtr<QVR::CMFPMsgSender> sender =
            deleteMode ? MakeSender<QVR::CMFPMsgSenderXmlHttpForAutoDel>(
                             std::move(builder), std::make_unique<QVR::CAutoDelNotifySyncSOAP>(driver))
                       : MakeSender<QVR::CMFPMsgSenderXmlHttp>(
                             std::move(builder), std::make_unique<QVR::CNotifySyncSOAP>(driver));
        EXPECT_TRUE(sender->Send());
        return driver.log.entries();
    }

    // Takes the first header whose name matches exactly, case included. "(none)" keeps a missing
    // header apart from one with an empty value.
    static std::string header(const tessaly::testing::CopierSimulator::Request& request,
                              const std::string& name) {
        for (const auto& [key, value] : request.headers)
            if (key == name)
                return value;
        return "(none)";
    }

    CComPtr<IXMLDOMDocument> templates_, application_;
};

// Follows two profiles through add, update, delete and delete-all, each step using the ids the
// simulator gave in the add replies.
TEST_F(SoapService, AddedProfilesLearnTheirIdsAndAreDeletedByThem) {
    profiles({{"one", "ADD"}, {"two", "ADD"}});
    const auto added = send(false);
    ASSERT_EQ(added.size(), 2u);
    const std::regex idOf("<id>([0-9]+)</id>");
    for (const Completed& c : added) {
        EXPECT_EQ(c.code, 0) << c.profile;
        std::smatch id;
        ASSERT_TRUE(std::regex_search(c.reply, id, idOf)) << c.reply;
        // Without the id the later update and delete could not name the profile, and without NOOP
        // the next send would add both again.
        QVR::SetNodeAttribute(profile(c.profile), "id", id[1].str());
        QVR::SetNodeAttribute(profile(c.profile), "opcode", "NOOP");
    }
    auto requests = received();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.scheme, "https");
        EXPECT_EQ(r.path, "/MfpWebServices/profile-mgmt2.asmx");
        EXPECT_EQ(header(r, "SOAPAction"), service + "#add_profile");
        EXPECT_EQ(r.answer, "200");
        EXPECT_NE(r.body.find("<username>scanner</username><password encryption=\"none\">s3cret</password>"),
                  std::string::npos);
    }
    EXPECT_NE(requests[0].body.find("<fullName>one</fullName>"), std::string::npos);
    // The first body must not carry anything of the second profile, although both are filled from
    // one template.
    EXPECT_EQ(requests[0].body.find("two"), std::string::npos);

    // Profile one comes first in the document, yet the update of two is expected ahead of its
    // delete.
    QVR::SetNodeAttribute(profile("one"), "opcode", "DELETE");
    QVR::SetNodeAttribute(profile("two"), "opcode", "UPDATE");
    const auto saved = send(false);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].code, 0); // UPDATE first
    EXPECT_EQ(saved[1].code, 0);
    requests = received();
    // received() counts from the start of the case: the 2 adds plus the update and the delete. The
    // new requests are therefore at 2 and 3.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(header(requests[2], "SOAPAction"), service + "/update_profile");
    EXPECT_EQ(header(requests[3], "SOAPAction"), service + "/delete_profile");

    // The deleted id is no more: a delete-all answers 900 for it.
    QVR::SetNodeAttribute(profile("two"), "opcode", "NOOP");
    // Profile one still has its opcode DELETE and its old id, so the pass sends it again. Its 900
    // must not keep the delete of two from going out.
    const auto deleted = send(true);
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_EQ(deleted[0].profile, "one");
    EXPECT_EQ(deleted[0].code, 900);
    EXPECT_EQ(deleted[1].profile, "two");
    EXPECT_EQ(deleted[1].code, 0);
    EXPECT_TRUE(deleted[1].deleted);
}

// The name mixes a two-byte and a three-byte character, and the search is for the raw bytes, so a
// body converted to another code page on its way would not match.
TEST_F(SoapService, BodiesGoOutInTheUtf8TheyDeclare) {
    profiles({{"B\xC3\xBCro \xE6\x97\xA5", "ADD"}});
    const auto done = send(false);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].code, 0);
    const auto requests = received();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].body.starts_with(R"(<?xml version="1.0" encoding="utf-8"?><soap:Envelope)"));
    EXPECT_NE(requests[0].body.find("<displayName>B\xC3\xBCro \xE6\x97\xA5</displayName>"),
              std::string::npos);
}

// The id is set by hand and was never given out by the simulator. The code reaches the log as the
// profile's result, while Send itself still returns true.
TEST_F(SoapService, AnUpdateOfAnIdTheCopierLacksIsAnswered900) {
    profiles({{"ghost", "UPDATE"}});
    QVR::SetNodeAttribute(profile("ghost"), "id", "4242");
    const auto done = send(false);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].code, 900);
}

TEST_F(SoapService, AScriptedFailureOfOneOperation) {
    profiles({{"one", "ADD"}, {"two", "DELETE"}});
    // The delete needs an id, or the builder would fail it unsent and the scripted answer would
    // never be used.
    QVR::SetNodeAttribute(profile("two"), "id", "1");
    // The entry applies to delete_profile alone, so the add before it is answered as usual. The
    // HTTP status stays 200: the 951 comes from the header, which shows that the sender does not
    // judge by the status alone.
    sim_->script("copier1", R"([{"operation": "delete_profile", "status": 200,
                                 "headers": [["Extend-varno-setting-status", "951"]]}])");
    const auto done = send(false);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].code, 0);
    EXPECT_EQ(done[1].code, 951);
}

} // namespace
