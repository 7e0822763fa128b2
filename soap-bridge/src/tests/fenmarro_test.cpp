// The five functions of the bridge against the copier simulator's device web service.
#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "com/bstr.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "refusing_document.h"
#include "simulated_copier.h"
#include "soapbridge/fenmarro.h"
#include "testsupport/process.h"
#include "xml/dom.h"

namespace soap_test {
namespace {

using Clock = std::chrono::steady_clock;
using tessaly::testing::Subprocess;

// Both URLs name the one simulated device "copier1", so a script for that name covers either
// scheme.
const std::string httpsUrl = "https://copier1/mfpif-service";
const std::string httpUrl = "http://copier1/mfpif-service";

// A query taken for one case and given back at its end.
class Bridge : public SimulatedCopier {
protected:
    // The simulator is up before the query is taken. A failed ASSERT here makes GoogleTest skip
    // the test body, so no case runs without a query.
    void SetUp() override {
        SimulatedCopier::SetUp();
        ASSERT_TRUE(InitializeSOAP());
    }
    // Undone in the reverse order of SetUp. GoogleTest runs this even after a failed SetUp, which
    // is fine since UninitializeSOAP also gives true when nothing was taken.
    void TearDown() override {
        EXPECT_TRUE(UninitializeSOAP());
        SimulatedCopier::TearDown();
    }

    // An existing file is truncated, so a loop may reuse one name for each of its contents.
    static std::string file(const std::string& name, const std::string& contents) {
        const auto path = folder_->path() / name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
        return path.string();
    }

    // A function that returns a value cannot use ASSERT, so a failed creation is recorded and a
    // null pointer may come back.
    static CComPtr<IXMLDOMDocument> document() {
        CComPtr<IXMLDOMDocument> out;
        EXPECT_EQ(tessaly::xml::createDomDocument(CLSID_DOMDocument, IID_IXMLDOMDocument,
                                                  reinterpret_cast<void**>(&out)),
                  S_OK);
        return out;
    }

    // "(none)" tells a missing node from one whose text is empty.
    static std::string text(IXMLDOMDocument* document, const std::string& path) {
        CComPtr<IXMLDOMNode> node;
        CComBSTR value;
        if (document->selectSingleNode(CComBSTR(std::string_view(path)), &node) != S_OK ||
            FAILED(node->get_text(&value)))
            return "(none)";
        return value.utf8();
    }
};

// The predicate finds the request element with this exact text; "/.." then steps up to its
// response, whose value element holds the answer to that request.
const std::string friendlyNamePath =
    "/SOAP-ENV:Envelope/SOAP-ENV:Body/mfp:get_informationResponse/responses/response/"
    "request[text()=\"/system-status/device/machine-config\"]/../value/machine-config/friendlyName";

TEST_F(Bridge, AnswerKeptWithItsPrefixesAndPostedAsDocumented) {
    sim_->device("copier1", R"({"machine-config": {"friendlyName": "B\u00fcro 3"}})");
    ASSERT_EQ(SendSOAPRequest(httpsUrl.c_str(), SOAP_DEVICE_XML), QVR::soapRequestAnswered);

    const CComPtr<IXMLDOMDocument> answer = document();
    ASSERT_TRUE(GetSOAPResponse(answer));
    EXPECT_EQ(text(answer, friendlyNamePath), "B\xC3\xBCro 3"); // decoded as UTF-8
    const std::string dns = "/SOAP-ENV:Envelope/SOAP-ENV:Body/mfp:get_informationResponse/responses/response/"
                            "request[text()=\"/system-setting/network/config/dns-config\"]/../value/"
                            "dns-config/primary-address";
    // This value is not set by the case: it comes from the simulator's own defaults and shows that
    // a second response in the same answer can be reached.
    EXPECT_EQ(text(answer, dns), "192.0.2.53");

    const auto requests = received();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].scheme, "https");
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/mfpif-service");
    EXPECT_NE(requests[0].body.find("<request>/system-status/device/httpProfile</request>"),
              std::string::npos);
    EXPECT_NE(requests[0].body.find("<mfp:get_information>"), std::string::npos);
    std::string contentType, action;
    // Names are compared with their exact case, and a header that was not sent leaves its string
    // empty, so the checks below fail on it.
    for (const auto& [name, value] : requests[0].headers) {
        if (name == "Content-Type")
            contentType = value;
        if (name == "SOAPAction")
            action = value;
    }
    EXPECT_EQ(contentType, "text/xml; charset=utf-8");
    // The quotes are part of the header's value, as SOAP 1.1 has it.
    EXPECT_EQ(action, "\"" + std::string(QVR::deviceServiceNamespace) + "#get_information\"");
}

TEST_F(Bridge, ADocumentThatRefusesTheAnswerGetsFalseAndTheAnswerIsKept) {
    ASSERT_EQ(SendSOAPRequest(httpsUrl.c_str(), SOAP_DEVICE_XML), QVR::soapRequestAnswered);
    RefusingDocument refusing;
    EXPECT_FALSE(GetSOAPResponse(&refusing));
    // One offer proves that the false came from the document's refusal and not from a bridge
    // without an answer. The second document then gets the same answer without another request.
    EXPECT_EQ(refusing.offered, 1);
    const CComPtr<IXMLDOMDocument> answer = document();
    ASSERT_TRUE(GetSOAPResponse(answer));
    EXPECT_EQ(text(answer, friendlyNamePath), "copier1");
}

TEST_F(Bridge, ADelayedAnswerIsWaitedForAndKept) {
    sim_->script("copier1", R"([{"path": "/mfpif-service", "scheme": "https", "pass": true, "delay": 1.5}])");
    // The clock starts before the send, so the measured time covers the whole delay of 1.5
    // seconds. A send that returned early would fail the lower bound.
    const auto start = Clock::now();
    ASSERT_EQ(SendSOAPRequest(httpsUrl.c_str(), SOAP_DEVICE_XML), QVR::soapRequestAnswered);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1500)) << "the answer came after the delay";
    const CComPtr<IXMLDOMDocument> answer = document();
    ASSERT_TRUE(GetSOAPResponse(answer));
    EXPECT_EQ(text(answer, friendlyNamePath), "copier1");
    const auto requests = received();
    ASSERT_EQ(requests.size(), 1u) << "no second try over http";
    EXPECT_EQ(requests[0].scheme, "https");
    EXPECT_EQ(requests[0].answer, "200");
}

TEST_F(Bridge, HttpsRefusedThenHttpAndTheSecondReplacesTheFirst) {
    // The https connection is dropped and the first http request gets a 500. That rule holds for
    // one request, so the same http URL is answered on the next send.
    sim_->script("copier1", R"([{"path": "/mfpif-service", "scheme": "https", "drop": true},
                               {"path": "/mfpif-service", "scheme": "http", "times": 1, "status": 500}])");
    EXPECT_EQ(SendSOAPRequest(httpsUrl.c_str(), SOAP_DEVICE_XML), QVR::soapRequestFailed);
    EXPECT_FALSE(GetSOAPResponse(document()));
    EXPECT_EQ(SendSOAPRequest(httpUrl.c_str(), SOAP_DEVICE_XML), QVR::soapRequestFailed); // 500
    EXPECT_EQ(SendSOAPRequest(httpUrl.c_str(), SOAP_DEVICE_XML), QVR::soapRequestAnswered);
    EXPECT_TRUE(GetSOAPResponse(document()));

    // An answered https request is replaced by a failed http one: nothing is kept.
    EXPECT_EQ(SendSOAPRequest(httpsUrl.c_str(), SOAP_DEVICE_XML), QVR::soapRequestAnswered);
    // The body breaks off inside its tag. The send fails on the parse, and the good https answer
    // from the line before must be gone as well.
    sim_->script("copier1", R"([{"path": "/mfpif-service", "body": "<not xml"}])");
    EXPECT_EQ(SendSOAPRequest(httpUrl.c_str(), SOAP_DEVICE_XML), QVR::soapRequestFailed);
    EXPECT_FALSE(GetSOAPResponse(document()));
    // The buffers start with a known word, so the check shows that a call without an answer leaves
    // the name as it was.
    char name[QVR::soapTextBufferSize] = "kept", location[QVR::soapTextBufferSize] = "kept";
    EXPECT_FALSE(GetModelNameAndLocation(name, location, 65001));
    EXPECT_STREQ(name, "kept");

    const auto requests = received();
    // The five are the dropped https, the http 500, the answered http, the answered https and the
    // http with the broken body. A dropped request still counts as received.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].answer, "drop");
    EXPECT_EQ(requests[1].scheme, "http");
}

TEST_F(Bridge, ACertificateThatIsNotThePinnedOneIsRefusedAsSuch) {
    tessaly::net::http::CertificatePins::instance().pin(
        "copier1",
        "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF");
    // The result differs from soapRequestFailed because SendSoapQuery depends on it: a plain
    // failure leads on to http, a refused certificate does not.
    EXPECT_EQ(SendSOAPRequest(httpsUrl.c_str(), SOAP_DEVICE_XML), QVR::soapRequestCertificateRefused);
    EXPECT_FALSE(GetSOAPResponse(document()));
    EXPECT_TRUE(received().empty()); // the handshake failed: no request reached the service
}

TEST_F(Bridge, FaultsAndMalformedAnswersKeepNothing) {
    // The replies are an error status with a well-formed body, a tag cut short, an empty body and
    // a dropped connection. The first shows that the status alone is enough to reject an answer.
    for (const char* reply :
         {R"([{"path": "/mfpif-service", "status": 500, "body": "<a/>"}])",
          R"([{"path": "/mfpif-service", "body": "<SOAP-ENV:Envelope"}])",
          R"([{"path": "/mfpif-service", "body": ""}])", R"([{"path": "/mfpif-service", "drop": true}])"}) {
        sim_->script("copier1", reply);
        EXPECT_EQ(SendSOAPRequest(httpUrl.c_str(), SOAP_DEVICE_XML), QVR::soapRequestFailed) << reply;
        EXPECT_FALSE(GetSOAPResponse(document())) << reply;
    }
}

TEST_F(Bridge, AMissingRequestFileIsNamedOnTheConsole) {
    const std::string missing = (folder_->path() / "no-such-request.xml").string();
    ::testing::internal::CaptureStdout();
    const long result = SendSOAPRequest(httpUrl.c_str(), missing.c_str());
    // The whole output is compared, line end included, so any further message on standard output
    // would fail the case.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error: Open " + missing + "\n");
    EXPECT_EQ(result, QVR::soapRequestFailed);
    EXPECT_TRUE(received().empty());
}

TEST_F(Bridge, ARequestFileThatDoesNotParseIsNotSent) {
    // An element left open, an empty file and text without any element. The request is parsed
    // before anything is sent, so the simulator must see none of them.
    for (const char* contents : {"<SOAP-ENV:Envelope><unclosed>", "", "plain text"}) {
        const std::string request = file("broken.xml", contents);
        EXPECT_EQ(SendSOAPRequest(httpUrl.c_str(), request.c_str()), QVR::soapRequestFailed) << contents;
    }
    EXPECT_TRUE(received().empty());
}

TEST_F(Bridge, OnlyTheThreadThatInitialisedIsServed) {
    ASSERT_EQ(SendSOAPRequest(httpUrl.c_str(), SOAP_DEVICE_XML), QVR::soapRequestAnswered);
    // The main thread holds the query and an answer while this thread tries each function without
    // having initialised.
    std::thread other([] {
        EXPECT_EQ(SendSOAPRequest(httpUrl.c_str(), SOAP_DEVICE_XML), QVR::soapRequestFailed);
        EXPECT_FALSE(GetSOAPResponse(document()));
        char name[QVR::soapTextBufferSize] = "", location[QVR::soapTextBufferSize] = "";
        EXPECT_FALSE(GetModelNameAndLocation(name, location, 65001));
        EXPECT_TRUE(UninitializeSOAP()); // releases nothing of this thread's query
    });
    other.join();
    // Counted after the join, so a request from the other thread could not be missed. The one seen
    // is the main thread's, and its answer must outlive the other thread's UninitializeSOAP.
    EXPECT_EQ(received().size(), 1u);
    EXPECT_TRUE(GetSOAPResponse(document()));
}

TEST_F(Bridge, ModelNameAndLocationAsTheCallerAsked) {
    // The lengths sit around two limits. 4095 units are refused before conversion; 2100 pass that
    // test but do not fit 2048 bytes; 2047 bytes and the closing zero make exactly 2048.
    const std::string a4095(4095, 'a'), a2100(2100, 'a'), a4094(2047, 'b');
    struct Case {
        const char* what;
        // The JSON changes are laid over the simulated device, and printed is the exact console
        // text. In name and location, "untouched" means that the bridge wrote nothing, while an
        // empty string means that it cleared the buffer after a failed conversion.
        std::string changes;
        unsigned codePage;
        std::string name, location, printed;
    } cases[] = {
        {"plain", R"({"machine-config": {"friendlyName": "Copier 7", "location": {"address": "Hall 2"}}})",
         65001, "Copier 7", "Hall 2", ""},
        {"location missing", R"({"machine-config": {"location": null}})", 65001, "copier1", "untouched", ""},
        {"location empty", R"({"machine-config": {"location": {"address": ""}}})", 65001, "copier1",
         "untouched", ""},
        {"machine-config missing", R"({"machine-config": null})", 65001, "untouched", "untouched", ""},
        {"4095 UTF-16 units", R"({"machine-config": {"friendlyName": ")" + a4095 + R"("}})", 65001,
         "untouched", "Room of copier1", "Buffer size is greater than 4095.\n"},
        {"over 2048 bytes", R"({"machine-config": {"friendlyName": ")" + a2100 + R"("}})", 1252, "",
         "Room of copier1", "Failed conversion with ERROR_INSUFFICIENT_BUFFER\n"},
        {"2047 bytes fit", R"({"machine-config": {"friendlyName": ")" + a4094 + R"("}})", 1252, a4094,
         "Room of copier1", ""},
        {"a character the code page lacks", R"({"machine-config": {"friendlyName": "B\u00fcro \u65e5"}})",
         1252, "B\xFCro ?", "Room of copier1", ""},
        {"an unknown code page", R"({"machine-config": {"friendlyName": "x"}})", 12345, "", "",
         "Failed conversion with ERROR_INVALID_PARAMETER\nFailed conversion with ERROR_INVALID_PARAMETER\n"},
    };
    // Each round starts from the device's defaults with only its own changes. After the case with
    // a null machine-config, for example, the location is "Room of copier1" again.
    for (const Case& c : cases) {
        sim_->device("copier1", c.changes);
        ASSERT_EQ(SendSOAPRequest(httpUrl.c_str(), SOAP_DEVICE_XML), QVR::soapRequestAnswered) << c.what;
        char name[QVR::soapTextBufferSize] = "untouched", location[QVR::soapTextBufferSize] = "untouched";
        ::testing::internal::CaptureStdout();
        // True in each of these cases, even where no text was written or a conversion failed. A
        // caller has to look at the buffers to learn what it got.
        EXPECT_TRUE(GetModelNameAndLocation(name, location, c.codePage)) << c.what;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.what;
        EXPECT_EQ(std::string(name), c.name) << c.what;
        EXPECT_EQ(std::string(location), c.location) << c.what;
    }
}

TEST(BridgeExports, TheFiveFunctionsByTheirPlainNames) {
    // RTLD_NOW resolves the library's symbols at load, so an unresolved function shows here and
    // not at a later call. RTLD_LOCAL keeps its names out of the global scope.
    void* bridge = dlopen(FENMARRO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(bridge, nullptr) << dlerror();
    for (const char* name : {"InitializeSOAP", "SendSOAPRequest", "GetSOAPResponse",
                             "GetModelNameAndLocation", "UninitializeSOAP"})
        EXPECT_NE(dlsym(bridge, name), nullptr) << name;
    EXPECT_EQ(dlsym(bridge, "_Z14InitializeSOAPv"), nullptr); // C linkage: no mangled name
    dlclose(bridge);
}

using BridgeAlone = SimulatedCopier;

// This fixture takes no query in SetUp, so the case starts with nothing to give back. The later
// pair shows that a finished query leaves the thread unserved again.
TEST_F(BridgeAlone, UninitializeWithoutInitializeChangesNothing) {
    EXPECT_TRUE(UninitializeSOAP());
    EXPECT_EQ(SendSOAPRequest(httpUrl.c_str(), SOAP_DEVICE_XML), QVR::soapRequestFailed);
    char name[QVR::soapTextBufferSize] = "", location[QVR::soapTextBufferSize] = "";
    EXPECT_FALSE(GetModelNameAndLocation(name, location, 65001));
    EXPECT_TRUE(UninitializeSOAP());
    ASSERT_TRUE(InitializeSOAP());
    EXPECT_TRUE(UninitializeSOAP());
    EXPECT_EQ(SendSOAPRequest(httpUrl.c_str(), SOAP_DEVICE_XML), QVR::soapRequestFailed);
    EXPECT_TRUE(received().empty());
}

class BridgeLock : public SimulatedCopier {
protected:
    // Starts a second process that takes the bridge and sends its one request after the given
    // seconds. Waiting for "held" means that the lock is already taken when a case goes on.
    static std::unique_ptr<Subprocess> holder(int seconds) {
        auto process = std::make_unique<Subprocess>(std::vector<std::string>{
            FENMARRO_LOCK_HOLDER, std::to_string(seconds), httpUrl, SOAP_DEVICE_XML});
        EXPECT_EQ(process->readLine(std::chrono::seconds(10)), "held");
        return process;
    }
};

TEST_F(BridgeLock, HeldByAnotherProcessGivesFalseAfterTenSecondsAndThatQueryGoesOn) {
    // Twelve seconds outlast the ten that InitializeSOAP waits. A wait below 12 shows that it gave
    // up by itself instead of getting the bridge on release; 9900 milliseconds leave a little room
    // for the clock.
    auto other = holder(12);
    const auto start = Clock::now();
    EXPECT_FALSE(InitializeSOAP());
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(9900));
    EXPECT_LT(waited, std::chrono::seconds(12));
    EXPECT_EQ(SendSOAPRequest(httpUrl.c_str(), SOAP_DEVICE_XML), QVR::soapRequestFailed);

    // The holder sends its request only after its sleep, so its result shows that the failed
    // attempt here did not disturb it.
    const auto done = other->finish(std::chrono::seconds(30));
    EXPECT_EQ(done.exitCode, 0);
    EXPECT_EQ(done.out, "result 0 name copier1\n");
    ASSERT_TRUE(InitializeSOAP()); // given back by its holder
    EXPECT_TRUE(UninitializeSOAP());
}

TEST_F(BridgeLock, OneLeftByAKilledHolderIsTaken) {
    // With 600 seconds the holder cannot give the bridge back by itself during the case; only its
    // death can free it.
    auto other = holder(600);
    other->signal(SIGKILL);
    // Waits until the killed process is gone, so that the time measured next is that of taking the
    // bridge alone.
    other->finish(std::chrono::seconds(10));
    const auto start = Clock::now();
    ASSERT_TRUE(InitializeSOAP());
    // Two seconds are far below the ten-second wait, so the left lock was taken over and not
    // waited out.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(SendSOAPRequest(httpUrl.c_str(), SOAP_DEVICE_XML), QVR::soapRequestAnswered);
    EXPECT_TRUE(UninitializeSOAP());
}

} // namespace
} // namespace soap_test
