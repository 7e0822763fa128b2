// The four senders and their notifiers against the copier simulator, over HTTPS and HTTP: what goes on the
// wire, how each reply becomes the message's result, and how the asynchronous senders hand completions to
// the driver's thread.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "form_fixture.h"
#include "framework/qvr_config.h"
#include "messaging/mfp_msg_bldr_http.h"
#include "messaging/mfp_msg_sender_xml_http.h"
#include "messaging/mfp_msg_sender_xml_http_async.h"
#include "messaging/mfp_msg_sender_xml_http_for_auto_del.h"
#include "net/certificate_pins.h"
#include "os/folders.h"
#include "sender_fixture.h"
#include "simulator_suite.h"
#include "testsupport/copier_sim.h"

namespace {

using namespace messaging_test;
using namespace std::chrono_literals;
using QVR::CMFPMsgSender;
using tessaly::net::http::CertificatePins;
using tessaly::testing::CopierSimulator;

// Picks the sender and notifier pair that run() builds. Sync is CMFPMsgSenderXmlHttp with
// CNotifySync. XmlHttp is the synchronous delete sender, CMFPMsgSenderXmlHttpForAutoDel with
// CAutoDelNotifySync, so its completions arrive through OnDeleteComplete. Async and
// AsyncForAutoDel are the counterparts that post to a window.
enum class Kind { Sync, XmlHttp, Async, AsyncForAutoDel };

// The names end up in trace messages and in the parameterised test names, where GoogleTest accepts
// only letters, digits and underscores, so a new kind needs a name of that form.
std::string NameOf(Kind kind) {
    switch (kind) {
    case Kind::Sync:
        return "Sync";
    case Kind::XmlHttp:
        return "XmlHttp";
    case Kind::Async:
        return "Async";
    case Kind::AsyncForAutoDel:
        return "AsyncForAutoDel";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point at a kind added without a name.
    return {};
}

// Decides which driver run() uses, and with it whether results are there when Send returns or have
// to be waited for.
bool IsAsync(Kind kind) {
    return kind == Kind::Async || kind == Kind::AsyncForAutoDel;
}

// Makes one POST per name. The base must end in a slash because the page name is appended
// directly. The %N in the body template gives way to the profile name, so "One" is posted as
// deskprofilename=One&initial=S.
std::vector<TestMessage> Messages(const std::u16string& base, std::initializer_list<const char16_t*> names,
                                  const std::u16string& user = u"", const std::u16string& password = u"") {
    std::vector<TestMessage> out;
    for (const char16_t* name : names)
        out.push_back({base + u"qvr.html", name, u"POST", u"deskprofilename=%N&initial=S", user, password});
    return out;
}

// Common ground of the sender tests. A test stores the simulator's request count in seen_, runs a
// sender through run(), then compares the completions returned with what received() gives for the
// requests since that mark. A loop over kinds has to move the mark on each pass, or requests of
// the previous kind are counted again.
class Senders : public SimulatorSuite {
protected:
    void TearDown() override {
        SimulatorSuite::TearDown();
        // A configuration left by writeQvrConfig would change how later tests treat the duplicate
        // question. Removing a file that does not exist is no error, so tests that wrote none pass
        // through here too.
        std::filesystem::remove(QVR::QvrConfigPath());
    }

    // Sends the messages with a sender of that kind and answers what reached the completion handlers.
    // passed: messages that reach the driver's window without reaching its completion.
    std::vector<Completed> run(Kind kind, std::unique_ptr<QVR::CMFPMsgBldr> builder, std::size_t expected,
                               const std::function<void(CMFPMsgSender&)>& setup = {},
                               std::size_t passed = 0) {
        // The synchronous senders call the completion handlers on this thread before Send returns,
        // so the log is read without waiting. The expected and passed counts are not used on this
        // path; callers check the size of the result themselves.
        if (!IsAsync(kind)) {
            // Declared before the sender so that it is destroyed after it: the notifier owned by
            // the sender was given this driver.
            SyncDriver driver;
            CComPtr<CMFPMsgSender> sender;
            if (kind == Kind::Sync)
                sender = MakeSender<QVR::CMFPMsgSenderXmlHttp>(std::move(builder),
                                                               std::make_unique<QVR::CNotifySync>(driver));
            else
                sender = MakeSender<QVR::CMFPMsgSenderXmlHttpForAutoDel>(
                    std::move(builder), std::make_unique<QVR::CAutoDelNotifySync>(driver));
            // Options such as the duplicate question or plain http have to be in place before the
            // first message goes out, hence before Send here and before the start message below.
            if (setup)
                setup(*sender);
            EXPECT_TRUE(sender->Send());
            return driver.log.entries();
        }
        // Owns a window on a thread of its own. It outlives the local sender reference because it
        // is declared first, and its destructor ends the window's message loop and joins the
        // thread.
        WindowDriver driver;
        CComPtr<CMFPMsgSender> sender;
        if (kind == Kind::Async)
            sender = MakeSender<QVR::CMFPMsgSenderXmlHttpAsync>(
                std::move(builder), std::make_unique<QVR::CNotifyAsync>(driver.window()));
        else
            sender = MakeSender<QVR::CMFPMsgSenderXmlHttpAsyncForAutoDel>(
                std::move(builder), std::make_unique<QVR::CAutoDelNotifyAsync>(driver.window()));
        if (setup)
            setup(*sender);
        // The driver stores its own reference before it posts the start message. Both start
        // messages lead to the same handler in WindowDriver; the kind only decides which one is
        // posted.
        driver.start(sender, kind == Kind::Async ? QVR::msgStartSave : QVR::msgStartDelete);
        // Gives up the test's reference, so from here on the sender does not depend on this
        // function to stay alive. This must follow start, which takes its reference from the
        // pointer passed in.
        sender = nullptr;
        // The wait returns after its time-out even if too little arrived, and it also ends on more
        // than was asked for. The two checks that follow therefore compare the exact counts.
        auto got = driver.log.wait(expected, passed);
        EXPECT_EQ(got.size(), expected);
        EXPECT_EQ(driver.log.passedOverCount(), passed);
        for (const auto& c : got)
            EXPECT_EQ(c.thread, driver.thread()) << "completion off the driver's thread";
        // Drops the driver's reference while the window thread still runs; the driver's destructor
        // stops that thread only afterwards.
        driver.releaseSender();
        return got;
    }
    // Expects one completion per message, so it suits lists made only of "POST" messages. Lists
    // with other verbs need the overload above, with its separate expected and passed counts.
    std::vector<Completed> run(Kind kind, const std::vector<TestMessage>& messages,
                               const std::function<void(CMFPMsgSender&)>& setup = {}) {
        return run(kind, std::make_unique<ListBuilder>(messages), messages.size(), setup);
    }
    // Replaces the whole file, so only the elements given here are in force. The temporary stream
    // closes at the end of its statement, which puts the text on disk before a sender is created.
    static void writeQvrConfig(const std::string& elements) {
        const std::filesystem::path path = QVR::QvrConfigPath();
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "<config>" << elements << "</config>";
    }
};

// The save batch of three profiles that the form builder makes from a copier's page.
TEST_F(Senders, TheExactRequestsOfASaveBatchOfThreeProfiles) {
    for (const Kind kind : {Kind::Sync, Kind::Async, Kind::XmlHttp}) {
        SCOPED_TRACE(NameOf(kind));
        // Marks where this kind's requests begin, so that the count of three below does not
        // include those of the kinds before it.
        seen_ = sim_->requests().size();
        std::vector<TestProfile> profiles;
        for (const char* name : {"One", "Two", "Three"})
            profiles.push_back({name,
                                "ADD",
                                "DESKTOP",
                                {{"initial", "S"},
                                 {"directory", "uri:scan/qvr@@f={FLOW}@h=HOST"},
                                 {"host", "10.0.0.7"},
                                 {"port", "4687"},
                                 {"transfer_service", "ftp"},
                                 {"transfer_service_user", ""}}});
        const auto page = ParseDocument(CopierPage(R"(<?xml version="1.0" encoding="UTF-8"?>)"));
        const auto application = ParseDocument(ApplicationDocumentText({}, profiles));
        // The builder is given a user and a password, yet the exact request text expected below
        // has no Authorization header: credentials are not sent before the copier asks for them.
        auto builder = std::make_unique<QVR::CMFPMsgBldrHttp>(Select(page, "COPIER"), u"https://copier1/",
                                                              u"admin", u"s3cret");
        ASSERT_EQ(
            builder->BuildSaveMessages(Select(application, "casperon/copiers/copier/profiles"), application),
            0);
        const auto got = run(kind, std::move(builder), 3);
        ASSERT_EQ(got.size(), 3u);
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].code, 0);
            EXPECT_EQ(got[i].sequence, static_cast<LONG>(i + 1));
            EXPECT_EQ(got[i].total, 3);
            EXPECT_EQ(got[i].reply, "<html><body>Setting done.</body></html>");
        }
        const auto requests = received();
        ASSERT_EQ(requests.size(), 3u);
        const char* names[] = {"One", "Two", "Three"};
        for (std::size_t i = 0; i < 3; ++i) {
            // The body shows the builder's mapping and encoding. The host field is posted as
            // hostip, the ADD action becomes add=Yes, and user and password are present though
            // empty. In the directory value ":" becomes %3A, "/" %2F, "@" %40, "=" %3D and the
            // braces %7B and %7D.
            const std::string body = std::string("deskprofilename=") + names[i] +
                                     "&initial=S&directory=uri%3Ascan%2Fqvr%40%40f%3D%7BFLOW%7D%40h%3DHOST"
                                     "&hostip=10.0.0.7&port=4687&user=&password=&add=Yes";
            // The delete sender sends neither of these two lines; the rest of its header block is
            // the same as that of the save senders.
            const std::string accept =
                kind == Kind::XmlHttp ? "" : "Accept: */*\r\nAccept-Language: en-us\r\n";
            // Compares the whole request text, so the order of the header lines, the Host without
            // a port and the computed Content-Length all count. A header added or moved in a
            // sender fails here.
            EXPECT_EQ(requests[i].raw, "POST /qvr.html HTTP/1.1\r\n"
                                       "Host: copier1\r\n" +
                                           accept +
                                           "Cache-Control: no-cache\r\n"
                                           "Connection: Keep-Alive\r\n"
                                           "charset: UTF-8\r\n"
                                           "Content-Type: application/x-www-form-urlencoded\r\n"
                                           "Content-Length: " +
                                           std::to_string(body.size()) + "\r\n\r\n" + body);
            EXPECT_EQ(requests[i].scheme, "https");
        }
        // The asynchronous sender pauses between messages. The difference is taken between arrival
        // times at the simulator, so it also includes the exchange itself; only the lower limit is
        // checked.
        if (IsAsync(kind)) {
            EXPECT_GE(requests[1].time - requests[0].time, 0.5);
            EXPECT_GE(requests[2].time - requests[1].time, 0.5);
        }
    }
}

TEST_F(Senders, PostingHeadersFollowTheFourLinesAndAGetCarriesNothing) {
    for (const Kind kind : {Kind::Sync, Kind::Async}) {
        SCOPED_TRACE(NameOf(kind));
        seen_ = sim_->requests().size();
        std::vector<TestMessage> messages = Messages(u"https://copier1/", {u"One", u"Two"});
        messages[1].verb = u"GET";
        // One completion is expected for the POST, and one message passed over for the GET. Only
        // the asynchronous run checks the second number, since SyncDriver keeps no such count.
        const auto got = run(
            kind,
            std::make_unique<ListBuilder>(messages,
                                          std::vector<std::pair<std::u16string, std::u16string>>{
                                              {u"SOAPAction", u"\"urn:profile#add\""}, {u"X-Second", u"2"}}),
            1, {}, 1); // the GET does not reach the completion
        const auto requests = received();
        ASSERT_EQ(requests.size(), 2u);
        // The builder's own headers come after Content-Type and before Content-Length, in the
        // order given. The length is 16 for "deskprofilename=", 3 for "One" and 10 for
        // "&initial=S", together 29.
        EXPECT_NE(requests[0].raw.find("Content-Type: application/x-www-form-urlencoded\r\n"
                                       "SOAPAction: \"urn:profile#add\"\r\n"
                                       "X-Second: 2\r\n"
                                       "Content-Length: 29\r\n\r\n"
                                       "deskprofilename=One&initial=S"),
                  std::string::npos)
            << requests[0].raw;
        // Although its message has a body and the builder has extra headers, the GET goes out with
        // the request line and Host alone.
        EXPECT_EQ(requests[1].raw, "GET /qvr.html HTTP/1.1\r\nHost: copier1\r\n\r\n");
    }
}

// One scripted exchange and what it should lead to. The size of codes also sets how many messages
// are sent: three codes send One, Two and Three, anything else sends One alone. errors is read
// with the same index and must be as long as codes. posts counts requests, not messages, so a
// repeated post adds to it.
struct Row {
    const char* what;
    const char* replies;             // the copier's script
    bool answerYes;                  // the duplicate question's answer
    std::vector<LONG> codes;         // per message
    std::vector<std::string> errors; // per message, "" for none
    std::size_t posts;               // requests the copier receives
};

// One reply after the other, for every sender and over both schemes.
class ReplyTable : public Senders, public ::testing::WithParamInterface<std::tuple<Kind, bool>> {};

TEST_P(ReplyTable, EachReplyBecomesItsResult) {
    const auto [kind, secure] = GetParam();
    const bool sync = !IsAsync(kind);
    // Over https the messages carry the copier's credentials; over http they carry none (a password
    // never goes over plain http).
    const std::u16string base = secure ? u"https://copier1/" : u"http://copier1/";
    const std::u16string user = secure ? u"admin" : u"";
    const std::u16string password = secure ? u"s3cret" : u"";
    // Expected result sources for a setting status taken from the reply header: the synchronous
    // senders report 0, the asynchronous one 2. Only the rows ending in 12 and -5 check it.
    const LONG http = 0, copier = 2;
    const bool asks = kind != Kind::Sync; // the synchronous save sender does not ask the duplicate question
    // The setting status is read as a leading number, so "-5x" gives -5. A 401 costs a second
    // request only where credentials can answer it. The 404 is scripted once: the synchronous
    // senders go on and get 404, 0, 0 from three posts, while the asynchronous one stops after one
    // post and reports 404 for all three. Over https the 404 and 500 are not repeated over http,
    // because those messages carry a password.
    const std::vector<Row> rows = {
        {"200", R"([])", false, {0}, {""}, 1},
        {"setting 12",
         R"([{"path": "/qvr.html", "headers": [["Extend-varno-setting-status", "12"]]}])",
         false,
         {12},
         {""},
         1},
        {"setting -5x",
         R"([{"path": "/qvr.html", "headers": [["Extend-varno-setting-status", "-5x"]]}])",
         false,
         {-5},
         {""},
         1},
        {"949 yes",
         R"([{"path": "/qvr.html", "headers": [["Extend-varno-setting-status", "949"]]}])",
         true,
         {asks ? 0 : 949},
         {""},
         asks ? 2u : 1u},
        {"949 no",
         R"([{"path": "/qvr.html", "headers": [["Extend-varno-setting-status", "949"]]}])",
         false,
         {949},
         {""},
         1},
        {"401 basic",
         R"([{"path": "/qvr.html", "times": "always", "auth": {"scheme": "Basic", "user": "admin", "password": "s3cret"}}])",
         false,
         {secure ? 0 : 401},
         {secure ? "" : "HTTP 401 Unauthorized"},
         secure ? 2u : 1u},
        {"401 digest",
         R"([{"path": "/qvr.html", "times": "always", "auth": {"scheme": "Digest", "user": "admin", "password": "s3cret"}}])",
         false,
         {secure ? 0 : 401},
         {secure ? "" : "HTTP 401 Unauthorized"},
         secure ? 2u : 1u},
        {"404 first of three", R"([{"path": "/qvr.html", "status": 404, "reason": "Not Found"}])", false,
         sync ? std::vector<LONG>{404, 0, 0} : std::vector<LONG>{404, 404, 404},
         sync ? std::vector<std::string>{"HTTP 404 Not Found", "", ""}
              : std::vector<std::string>{"HTTP 404 Not Found", "HTTP 404 Not Found", "HTTP 404 Not Found"},
         sync ? 3u : 1u},
        {"500",
         R"([{"path": "/qvr.html", "status": 500, "reason": "Internal Server Error"}])",
         false,
         {500},
         {"HTTP 500 Internal Server Error"},
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(NameOf(kind) + (secure ? " https " : " http ") + row.what);
        sim_->script("copier1", row.replies);
        seen_ = sim_->requests().size();
        std::vector<TestMessage> messages =
            Messages(base,
                     row.codes.size() == 3 ? std::initializer_list<const char16_t*>{u"One", u"Two", u"Three"}
                                           : std::initializer_list<const char16_t*>{u"One"},
                     user, password);
        // Collects each call of the duplicate question as profile and host. It is declared outside
        // the callback so that it can be examined once run() has returned.
        std::vector<std::pair<std::string, std::string>> asked;
        // The question is installed for every kind, also for the synchronous save sender, so an
        // empty list for that kind shows that it did not ask rather than that it had nobody to
        // ask.
        const auto got = run(kind, messages, [&](CMFPMsgSender& sender) {
            sender.SetDuplicateQuestion(
                [&, yes = row.answerYes](const std::u16string& profile, const std::u16string& host) {
                    asked.emplace_back(tessaly::com::toUtf8(profile), tessaly::com::toUtf8(host));
                    return yes;
                });
        });
        ASSERT_EQ(got.size(), row.codes.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].code, row.codes[i]) << i;
            EXPECT_EQ(got[i].error, row.errors[i]) << i;
            if (row.codes[i] == 12 || row.codes[i] == -5) {
                EXPECT_EQ(got[i].source, sync ? http : copier);
            }
            // The handler that was called depends on the notifier, not on the reply: the delete
            // notifiers reach OnDeleteComplete even when the message failed.
            EXPECT_EQ(got[i].deleted, kind == Kind::XmlHttp || kind == Kind::AsyncForAutoDel);
        }
        const auto requests = received();
        EXPECT_EQ(requests.size(), row.posts);
        for (const auto& r : requests) {
            EXPECT_EQ(r.scheme, secure ? "https" : "http");
        }
        // The question gets the bare host name, not the URL. After a yes the message is posted a
        // second time, to the edit page and with the name in deskprofilename2, and that second
        // reply decides the result: 949 becomes 0.
        if (std::string(row.what).starts_with("949") && asks) {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0], std::make_pair(std::string("One"), std::string("copier1")));
            if (row.answerYes) {
                ASSERT_EQ(requests.size(), 2u);
                EXPECT_EQ(requests[1].target, "/qvr_edit.html");
                EXPECT_EQ(requests[1].body, "deskprofilename2=One&initial=S");
            }
        } else {
            EXPECT_TRUE(asked.empty());
        }
    }
}

// Three kinds times two schemes make six cases, each running the whole table.
INSTANTIATE_TEST_SUITE_P(AllSenders, ReplyTable,
                         ::testing::Combine(::testing::Values(Kind::Sync, Kind::XmlHttp, Kind::Async),
                                            ::testing::Bool()),
                         [](const auto& param) {
                             // Joins kind and scheme into names such as SyncHttps or AsyncHttp.
                             // They must differ from case to case, as GoogleTest rejects duplicate
                             // names.
                             return NameOf(std::get<0>(param.param)) +
                                    (std::get<1>(param.param) ? "Https" : "Http");
                         });

TEST_F(Senders, ADroppedConnectionFailsTheMessage) {
    for (const Kind kind : {Kind::Sync, Kind::XmlHttp, Kind::Async}) {
        SCOPED_TRACE(NameOf(kind));
        sim_->script("copier1", R"([{"path": "/qvr.html", "drop": true}])");
        const auto got = run(kind, Messages(u"https://copier1/", {u"One", u"Two"}, u"admin", u"s3cret"));
        ASSERT_EQ(got.size(), 2u);
        // The delete sender reports the error as an HRESULT, the save senders as the plain number.
        // 12030 is 0x2EFE, so the wrapped form is 0x80072EFE, negative as a LONG; code comparing
        // results must know which form it has.
        const LONG dropped = kind == Kind::XmlHttp ? HRESULT_FROM_WIN32(12030) : 12030;
        EXPECT_EQ(got[0].code, dropped);
        EXPECT_FALSE(got[0].error.empty());
        // The save sender goes on; the delete sender and the asynchronous one stop and report the rest.
        EXPECT_EQ(got[1].code, kind == Kind::Sync ? 0 : dropped);
    }
}

TEST_F(Senders, ASelfSignedCertificateIsRefusedUntilPinnedAndNothingGoesOverHttp) {
    for (const Kind kind : {Kind::Sync, Kind::XmlHttp, Kind::Async}) {
        SCOPED_TRACE(NameOf(kind));
        // The pass before this one ended with the certificate pinned, so each kind has to begin by
        // removing the pin.
        CertificatePins::instance().unpin("copier1");
        seen_ = sim_->requests().size();
        // These messages carry no password, so a secret is not what keeps them off plain http. The
        // empty list of requests below shows that a refused certificate alone rules out the second
        // try.
        auto got = run(kind, Messages(u"https://copier1/", {u"One"}));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, kind == Kind::XmlHttp ? HRESULT_FROM_WIN32(12045) : 12045);
        EXPECT_FALSE(got[0].error.empty());
        EXPECT_EQ(got[0].url, "https://copier1/qvr.html");
        EXPECT_TRUE(received().empty()); // refused in the handshake, and not posted again over http

        // Pins the fingerprint of the simulator's own certificate for this host. The same message
        // then succeeds, so the refusal above was due to the certificate alone.
        CertificatePins::instance().pin("copier1", sim_->copier("copier1").fingerprint);
        got = run(kind, Messages(u"https://copier1/", {u"One"}));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, 0);
    }
}

TEST_F(Senders, AnHttpsFailureIsPostedAgainOverHttpOnlyWithoutASecret) {
    // Gives copier1 a second https address with an explicit port, so that the test can see what
    // becomes of the port when the message changes to http.
    mapAlso("copier1:8443", "copier1", true);
    // Only https requests get the 500, and they get it each time, so one script serves all the
    // kinds while a post over http succeeds.
    sim_->script("copier1",
                 R"([{"path": "/qvr.html", "scheme": "https", "status": 500, "times": "always"}])");
    for (const Kind kind : {Kind::Sync, Kind::XmlHttp, Kind::Async}) {
        SCOPED_TRACE(NameOf(kind));
        seen_ = sim_->requests().size();
        auto withPassword = run(kind, Messages(u"https://copier1/", {u"One"}, u"admin", u"s3cret"));
        ASSERT_EQ(withPassword.size(), 1u);
        EXPECT_EQ(withPassword[0].code, 500);
        EXPECT_EQ(withPassword[0].url, "https://copier1/qvr.html");
        auto requests = received();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].scheme, "https");

        seen_ = sim_->requests().size();
        // A user name with an empty password does not count as a secret, so this message may be
        // posted again over http.
        auto without = run(kind, Messages(u"https://copier1:8443/", {u"One"}, u"admin", u""));
        ASSERT_EQ(without.size(), 1u);
        EXPECT_EQ(without[0].code, 0);
        // The URL reported is the one that was posted last. The explicit 8443 is gone from it,
        // since that port belongs to https.
        EXPECT_EQ(without[0].url, "http://copier1/qvr.html"); // to the http port
        requests = received();
        ASSERT_EQ(requests.size(), 2u) << "copier1:8443 is copier1's https port in the endpoint map";
        EXPECT_EQ(requests[1].scheme, "http");
        // The user name is known to the message, but no credentials in any form may go along with
        // the plain request.
        for (const auto& [name, value] : requests[1].headers)
            EXPECT_NE(name, "Authorization");
    }
}

TEST_F(Senders, AMessageWithASecretGoesOverHttpOnlyWithTheOwnersOption) {
    for (const Kind kind : {Kind::Sync, Kind::XmlHttp, Kind::Async}) {
        SCOPED_TRACE(NameOf(kind));
        seen_ = sim_->requests().size();
        // The refusal comes before any connection: the message is reported as failed with
        // E_ACCESSDENIED and the copier receives nothing.
        auto refused = run(kind, Messages(u"http://copier1/", {u"One"}, u"admin", u"s3cret"));
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].code, E_ACCESSDENIED);
        EXPECT_EQ(refused[0].failed, 1);
        EXPECT_TRUE(received().empty());
        auto allowed = run(kind, Messages(u"http://copier1/", {u"One"}, u"admin", u"s3cret"),
                           [](CMFPMsgSender& sender) { sender.SetAllowPlainHttp(true); });
        ASSERT_EQ(allowed.size(), 1u);
        EXPECT_EQ(allowed[0].code, 0);
        // The mark was set before the refused run and that run sent nothing, so the one request
        // counted here is the allowed one.
        EXPECT_EQ(received().size(), 1u);
    }
}

TEST_F(Senders, RedirectsAreFollowedToTheSameHostOnly) {
    // Makes the foreign address reachable in the simulator. If a sender followed the redirect, the
    // request would show up under copier2 instead of failing to connect unnoticed.
    mapAlso("copier2:8443", "copier2", true);
    for (const Kind kind : {Kind::Sync, Kind::Async}) {
        SCOPED_TRACE(NameOf(kind));
        // Each redirect is used once. One takes the first and is followed to the edit page on the
        // same host, Two takes the second and is refused, and a post of Three gets the ordinary
        // reply.
        sim_->script("copier1", R"([
            {"path": "/qvr.html", "status": 302, "reason": "Found", "headers": [["Location", "/qvr_edit.html"]]},
            {"path": "/qvr.html", "status": 302, "reason": "Found",
             "headers": [["Location", "https://copier2:8443/qvr.html"]]}])");
        seen_ = sim_->requests().size();
        const auto got =
            run(kind, Messages(u"https://copier1/", {u"One", u"Two", u"Three"}, u"admin", u"s3cret"));
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].code, 0) << got[0].error;
        EXPECT_EQ(got[1].code, QVR::CHttpRequest::statusRedirectRefused);
        EXPECT_NE(got[1].error.find("https://copier2:8443/qvr.html"), std::string::npos) << got[1].error;
        // The error text names the refused target for the user, but the password of the message
        // must not appear in it.
        EXPECT_EQ(got[1].error.find("s3cret"), std::string::npos) << got[1].error;
        const auto requests = received();
        for (const auto& r : requests)
            EXPECT_EQ(r.copier, "copier1") << "nothing goes to the other host";
        if (kind == Kind::Sync) {
            // The next message goes to the original port, as every later one.
            EXPECT_EQ(got[2].code, 0);
            // One makes two requests, the original and the redirected one; Two and Three make one
            // each. Index 3 is therefore the post of Three, back on the original page.
            ASSERT_EQ(requests.size(), 4u);
            EXPECT_EQ(requests[1].target, "/qvr_edit.html");
            EXPECT_EQ(requests[3].target, "/qvr.html");
            EXPECT_EQ(requests[3].scheme, "https");
        } else {
            EXPECT_EQ(got[2].code, QVR::CHttpRequest::statusRedirectRefused); // stopped: reported, not posted
            EXPECT_EQ(requests.size(), 3u);
        }
    }
}

TEST_F(Senders, AMessageItsBuilderFailedIsReportedWithoutBeingPosted) {
    for (const Kind kind : {Kind::Sync, Kind::XmlHttp, Kind::Async}) {
        SCOPED_TRACE(NameOf(kind));
        seen_ = sim_->requests().size();
        auto messages = Messages(u"https://copier1/", {u"One", u"Two", u"Three"});
        messages[1].failedByBuilder = true;
        const auto got = run(kind, messages);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].code, 0);
        // Here the save senders report an HRESULT too, unlike the plain 12030 of a dropped
        // connection. The failure concerns this message only, so the senders go on to Three.
        EXPECT_EQ(got[1].code, HRESULT_FROM_WIN32(1113));
        EXPECT_EQ(got[1].failed, 1);
        EXPECT_EQ(got[2].code, 0);
        const auto requests = received();
        ASSERT_EQ(requests.size(), 2u);
        // The second request holds Three, which shows that Two was left out rather than sent late.
        EXPECT_NE(requests[1].body.find("Three"), std::string::npos);
    }
}

TEST_F(Senders, AfterAFailureThatStopsASynchronousSenderTheRestIsReported) {
    for (const Kind kind : {Kind::Sync, Kind::XmlHttp}) {
        SCOPED_TRACE(NameOf(kind));
        seen_ = sim_->requests().size();
        auto messages = Messages(u"https://copier1/", {u"One", u"Two", u"Three"});
        // Unlike a dropped connection, after which the save sender goes on, a request that cannot
        // be created stops both synchronous senders.
        messages[1].url = u"ftp://copier1/qvr.html"; // no request can be made of it
        const auto got = run(kind, messages);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].code, 0);
        EXPECT_LT(got[1].code, 0);
        EXPECT_EQ(got[1].failed, 1);
        EXPECT_EQ(got[1].source, 1);
        // Three is not tried. It is still reported, with the code and text of the failure that
        // stopped the sender, so the driver gets one completion per message.
        EXPECT_EQ(got[2].code, got[1].code);
        EXPECT_EQ(got[2].error, got[1].error);
        EXPECT_EQ(received().size(), 1u);
    }
}

TEST_F(Senders, TheDuplicateQuestionFollowsQvrConfig) {
    sim_->script(
        "copier1",
        R"([{"path": "/qvr.html", "times": "always", "headers": [["Extend-varno-setting-status", "949"]]}])");
    // Either setting is enough to keep the question from being asked. The file is written anew on
    // each pass, so they are tested one at a time.
    for (const char* config : {"<AutoProfileRegistration>True</AutoProfileRegistration>",
                               "<EnableMeasures>false</EnableMeasures>"}) {
        SCOPED_TRACE(config);
        writeQvrConfig(config);
        for (const Kind kind : {Kind::XmlHttp, Kind::Async}) {
            // The callback would answer yes, so a sender that ignored the setting would be caught
            // by this flag as well as by a different result.
            bool asked = false;
            const auto got = run(kind, Messages(u"https://copier1/", {u"One"}), [&](CMFPMsgSender& sender) {
                sender.SetDuplicateQuestion([&](const std::u16string&, const std::u16string&) {
                    asked = true;
                    return true;
                });
            });
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].code, 949);
            EXPECT_FALSE(asked);
        }
    }
    // Without a question the answer is "No".
    std::filesystem::remove(QVR::QvrConfigPath());
    // The configuration is gone and no question was installed, so the 949 here comes from the
    // missing callback alone.
    const auto got = run(Kind::Async, Messages(u"https://copier1/", {u"One"}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 949);
}

TEST_F(Senders, VerbsOtherThanPostNeverReachTheCompletion) {
    for (const Kind kind : {Kind::Sync, Kind::XmlHttp, Kind::Async, Kind::AsyncForAutoDel}) {
        SCOPED_TRACE(NameOf(kind));
        seen_ = sim_->requests().size();
        auto messages = Messages(u"https://copier1/", {u"One", u"Two", u"Three"});
        // The verb is compared with regard to case: "post" is sent, but counts as a verb other
        // than "POST" and its result does not reach the completion.
        messages[0].verb = u"post";
        messages[1].verb = u"GET";
        // For the asynchronous kinds the two passed-over messages still arrive at the window, and
        // waiting for them makes sure that both were handled there.
        const auto got = run(kind, std::make_unique<ListBuilder>(messages), 1, {}, IsAsync(kind) ? 2 : 0);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].profile, "Three");
        EXPECT_EQ(received().size(), 3u); // posted all the same
    }
}

TEST_F(Senders, TheRequestIsCurrentUntilTheLastMessageHasBeenReported) {
    const auto messages = Messages(u"https://copier1/", {u"One", u"Two", u"Three"});
    {
        WindowDriver driver;
        auto sender = MakeSender<QVR::CMFPMsgSenderXmlHttpAsync>(
            std::make_unique<ListBuilder>(messages), std::make_unique<QVR::CNotifyAsync>(driver.window()));
        std::vector<bool> current;
        // Set before the start because the driver's thread calls it without a lock. It runs before
        // the message enters the log, so once wait(3) has seen three entries, all three values are
        // in the vector and can be read here.
        driver.onComplete = [&](QVR::CMFPMsg&) {
            current.push_back(sender->HasCurrentRequest());
        };
        EXPECT_TRUE(sender->HasCurrentRequest()); // from Init, the queued start message included
        driver.start(sender);
        driver.log.wait(3);
        // The request stops being current before the last completion runs, not after it. A driver
        // that asks inside that completion already gets false.
        EXPECT_EQ(current, (std::vector<bool>{true, true, false}));
        driver.releaseSender();
    }
    SyncDriver driver;
    auto sender = MakeSender<QVR::CMFPMsgSenderXmlHttp>(std::make_unique<ListBuilder>(messages),
                                                        std::make_unique<QVR::CNotifySync>(driver));
    std::vector<bool> current;
    driver.onComplete = [&](QVR::CMFPMsg&) {
        current.push_back(sender->HasCurrentRequest());
    };
    EXPECT_TRUE(sender->HasCurrentRequest());
    sender->Send();
    // The synchronous sender keeps to the same order, although its completions run inside Send on
    // this thread.
    EXPECT_EQ(current, (std::vector<bool>{true, true, false}));
    EXPECT_FALSE(sender->HasCurrentRequest());
}

TEST_F(Senders, CancelWithAForeignCookieIsIgnored) {
    WindowDriver driver;
    auto sender = MakeSender<QVR::CMFPMsgSenderXmlHttpAsync>(
        std::make_unique<ListBuilder>(Messages(u"https://copier1/", {u"One", u"Two"})),
        std::make_unique<QVR::CNotifyAsync>(driver.window()));
    // Cookies are positive, which leaves 0 as a value that matches no sender.
    EXPECT_GT(sender->GetCookie(), 0);
    driver.start(sender);
    // Neither call may stop the sender. Both are made right after the start, while messages are
    // still to be sent, so a wrongly accepted cookie would show as a failed result below.
    sender->Cancel(sender->GetCookie() + 1);
    sender->Cancel(0);
    const auto got = driver.log.wait(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].code, 0);
    EXPECT_EQ(got[1].code, 0);
    driver.releaseSender();
}

TEST_F(Senders, CancelWithTheOwnCookieLetsTheExchangeEndAndReportsTheRest) {
    // first is the result of the exchange that was running when Cancel came, rest the result of
    // the messages not yet posted.
    struct Case {
        const char* reply;
        LONG first;
        LONG rest;
    };
    // The running exchange keeps its own result. If it succeeded, the rest gets 12017 for the
    // cancellation; if it failed, the rest gets the code of that failure, as with 503 and 12002.
    for (const Case& c :
         {Case{R"([{"path": "/qvr.html", "delay": 0.8}])", 0, 12017},
          Case{R"([{"path": "/qvr.html", "delay": 0.8, "status": 503, "reason": "Busy"}])", 503, 503},
          // Silent: the exchange spends the time budget (the default 5000 ms).
          Case{R"([{"path": "/qvr.html", "silent": true}])", 12002, 12002}}) {
        SCOPED_TRACE(c.reply);
        sim_->script("copier1", c.reply);
        seen_ = sim_->requests().size();
        // The messages below carry a password, which keeps the 503 from being posted again over
        // http; the single request counted at the end relies on that.
        WindowDriver driver;
        auto sender = MakeSender<QVR::CMFPMsgSenderXmlHttpAsync>(
            std::make_unique<ListBuilder>(
                Messages(u"https://copier1/", {u"One", u"Two", u"Three"}, u"a", u"b")),
            std::make_unique<QVR::CNotifyAsync>(driver.window()));
        driver.start(sender);
        // Cancel must fall into the first exchange. The wait makes sure that the request has
        // arrived, and the delayed or silent reply keeps the exchange open meanwhile.
        ASSERT_TRUE(sim_->waitForRequests(seen_ + 1, 10s));
        // The cookie is read through the sender, so this has to come before the references are
        // dropped.
        sender->Cancel(sender->GetCookie());
        driver.releaseSender();
        sender = nullptr; // the running exchange keeps it alive
        // The default wait of 30 seconds leaves room for the silent case, which first uses up its
        // 5000 ms.
        const auto got = driver.log.wait(3);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].code, c.first);
        EXPECT_EQ(got[1].code, c.rest);
        EXPECT_EQ(got[2].code, c.rest);
        EXPECT_EQ(got[2].failed, 1);
        EXPECT_EQ(received().size(), 1u);
    }
}

TEST_F(Senders, TwoAsynchronousSendersForTwoCopiersAtOnce) {
    // The delay keeps each exchange open long enough for the other sender to start. It applies to
    // all three requests of each copier.
    sim_->script("copier1", R"([{"path": "/qvr.html", "delay": 0.3, "times": "always"}])");
    sim_->script("copier2", R"([{"path": "/qvr.html", "delay": 0.3, "times": "always"}])");
    WindowDriver first, second;
    auto one = MakeSender<QVR::CMFPMsgSenderXmlHttpAsync>(
        std::make_unique<ListBuilder>(Messages(u"https://copier1/", {u"A1", u"A2", u"A3"})),
        std::make_unique<QVR::CNotifyAsync>(first.window()));
    auto two = MakeSender<QVR::CMFPMsgSenderXmlHttpAsync>(
        std::make_unique<ListBuilder>(Messages(u"https://copier2/", {u"B1", u"B2", u"B3"})),
        std::make_unique<QVR::CNotifyAsync>(second.window()));
    // Cancel tells senders apart by cookie, so two that live at the same time must not share one.
    EXPECT_NE(one->GetCookie(), two->GetCookie());
    first.start(one);
    second.start(two);
    // Waiting for one after the other loses nothing, because each log keeps its entries while the
    // other is waited for.
    const auto a = first.log.wait(3), b = second.log.wait(3);
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(a[i].code, 0);
        EXPECT_EQ(b[i].code, 0);
        EXPECT_EQ(a[i].thread, first.thread());
        EXPECT_EQ(b[i].thread, second.thread());
    }
    // The two ran side by side: the copiers' requests interleave.
    const auto requests = received();
    ASSERT_EQ(requests.size(), 6u);
    // If the second sender waited for the first, the first two requests would both be for copier1.
    EXPECT_NE(requests[0].copier, requests[1].copier);
    first.releaseSender();
    second.releaseSender();
}

TEST_F(Senders, ADriverReleasingItsSenderInsideACompletion) {
    // Sequence numbers start at 1. Releasing at 1 leaves two messages to go, releasing at 3
    // happens inside the last completion.
    for (const LONG at : {1, 3}) {
        SCOPED_TRACE(at);
        WindowDriver driver;
        auto sender = MakeSender<QVR::CMFPMsgSenderXmlHttpAsync>(
            std::make_unique<ListBuilder>(Messages(u"https://copier1/", {u"One", u"Two", u"Three"})),
            std::make_unique<QVR::CNotifyAsync>(driver.window()));
        // Set before the start, or the first completion could be over before the driver knows that
        // it should let go.
        driver.releaseSenderAt(at);
        driver.start(sender);
        // Leaves the driver as the holder of the reference that is dropped inside the completion,
        // so the sender must keep itself alive until it has reported the remaining messages.
        sender = nullptr;
        const auto got = driver.log.wait(3);
        ASSERT_EQ(got.size(), 3u);
        for (const auto& c : got)
            EXPECT_EQ(c.code, 0);
    }
}

} // namespace
