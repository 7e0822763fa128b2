// Casperon told to end (SIGTERM, or the session manager's EndSession) while an asynchronous Add of its copier
// collection is still being validated, against a simulated copier that never answers its page (the HTTP
// client's time-out set far beyond the test): the log-off runs, the data file is saved whole, and the process
// ends by itself, cleanly, although the validation's workers still run.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "com/comobject.h"
#include "copier_event_sink.h"
#include "data_files.h"
#include "hub_server.h"
#include "process/saved_contents.h"
#include "profile_copiers.h"
#include "session_manager/session_manager.h"
#include "testsupport/peers.h"

namespace quellin::testing {
namespace {

namespace fs = std::filesystem;
namespace peers = tessaly::net::testing;
using CopiersSink = mirelto::testing::EventSink<&DIID__IVarnoXBCopiersEvents>;

// Far longer than any end may take: the page request stays unanswered for as long as the server lives.
constexpr char kConfig[] =
    "<casperon><protocols><ping><timeout>500</timeout></ping><snmp><valquerytimeout>1000"
    "</valquerytimeout></snmp><http><timeout>120000</timeout></http></protocols></casperon>\n";

class EndWithAnAddInFlight : public ProfileCopiers, public ::testing::WithParamInterface<bool> {
protected:
    // The validators and their manager registered; the copier of the user's list and the silent one
    // simulated, the silent one with an SNMP agent so that its validation gets as far as its page; the
    // server installed with its casperon.config and started by the test, which so has its exit status, in a
    // session whose manager it takes as its own.
    void SetUp() override {
        ProfileCopiers::SetUp();
        manager = std::make_unique<tessaly::testing::SessionManager>();
        for (const char* library : {PELLWICK_LIBRARY, ISMEREL_LIBRARY}) {
            const auto registered = tessaly::testing::runProcess({TESSALY_REGSVR, "/s", library});
            ASSERT_EQ(registered.exitCode, 0) << library << registered.err;
        }
        ASSERT_NO_FATAL_FAILURE(Simulate({{"mine", "127.0.0.1"}, {"silent", "127.0.0.2"}}));
        sim->script("silent", R"([{"path": "/copier_xml.html", "silent": true, "times": "always"}])");
        const int port = peers::freeUdpPort();
        agent = std::make_unique<peers::SnmpAgent>(simFolder.path(), "127.0.0.1", port);
        ::setenv("TESSALY_TEST_SNMP_AGENTS", ("127.0.0.2:161=127.0.0.1:" + std::to_string(port)).c_str(), 1);
        ::setenv("TESSALY_EVENTLOG", log.c_str(), 1);
        server = std::make_unique<tessaly::testing::Subprocess>(std::vector<std::string>{
            InstallServer(fs::path(std::getenv("TESSALY_ROOT")) / "installed", kConfig).string(),
            "/Embedding"});
        ::unsetenv("TESSALY_EVENTLOG");
        ASSERT_TRUE(
            casperon::testing::Eventually([&] { return casperon::testing::ServerPid() == server->pid(); }));
        ASSERT_TRUE(casperon::testing::Eventually([&] { return manager->registeredApp() == "casperon"; }));
    }
    void TearDown() override {
        ProfileCopiers::TearDown();
        server.reset();
        manager.reset();
        agent.reset();
        ::unsetenv("TESSALY_TEST_SNMP_AGENTS");
    }

    // Whether the silent copier has been asked for its page.
    bool PageAsked() const {
        for (const auto& request : sim->requests())
            if (request.copier == "silent" && request.path == "/copier_xml.html")
                return true;
        return false;
    }

    std::unique_ptr<peers::SnmpAgent> agent;
    std::unique_ptr<tessaly::testing::SessionManager> manager;
    std::unique_ptr<tessaly::testing::Subprocess> server;
};

TEST_P(EndWithAnAddInFlight, TheServerEndsCleanlyWithItsDataFileWhole) {
    WriteSettings("<EnableMeasures>TRUE</EnableMeasures><AutoProfileAddDelete>TRUE</AutoProfileAddDelete>");
    ASSERT_NO_FATAL_FAILURE(
        Document(CopierWithProfiles("127.0.0.1", "M1", "ONLINE", {{"Alpha", "NOOP"}}),
                 CopiersXml("xbtools_myCopiers", {"M1"}) + CopiersXml("xbtools_Copiers", {"M1"})));
    CComPtr<IVarnoXBCopiers> all = Collection(u"xbtools_Copiers");
    ASSERT_TRUE(all);
    CComObject<CopiersSink>* sink = nullptr;
    ASSERT_EQ(CComObject<CopiersSink>::CreateInstance(&sink), S_OK);
    const CComPtr<IDispatch> held(sink);
    ASSERT_EQ(mirelto::testing::AdviseCopierEvents(all, sink, DIID__IVarnoXBCopiersEvents), S_OK);
    LONG cookie = 0;
    ASSERT_EQ(all->Add(CComVariant(u"127.0.0.2"), VARIANT_TRUE, VARIANT_FALSE, &cookie), S_OK)
        << casperon::testing::ErrorText();
    ASSERT_TRUE(casperon::testing::Eventually([&] { return PageAsked(); }, std::chrono::seconds(60)))
        << "the silent copier's page was never asked";

    // The test's references are held through the end, as a client's are while its session ends.
    const bool sessionEnd = GetParam();
    if (sessionEnd)
        manager->emit("EndSession");
    else
        server->signal(SIGTERM);
    // The session's end cuts a clean-up short after its own bound (the process then ends by SIGALRM); an end
    // that waited on the validation would not be done before the test's time-out.
    const auto told = std::chrono::steady_clock::now();
    const auto result = server->finish(std::chrono::seconds(90));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - told);
    EXPECT_FALSE(result.timedOut) << "the server did not end";
    // The bus has let go of the ended server's names before another server starts.
    EXPECT_TRUE(casperon::testing::Eventually([] { return casperon::testing::ServerPid() <= 0; }));
    EXPECT_EQ(result.exitCode, 0) << "after " << took.count() << " ms " << result.err;
    if (sessionEnd) {
        EXPECT_EQ(manager->response(), std::make_pair(true, std::string()));
    }
    casperon::testing::Eventually([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(sink->events, std::vector<std::string>{}) << "the Add answered before the end";
    all.Release();
    application.Release();

    // The log-off's deletion and its save, as another reader sees the file: the copier of the user's list
    // with its deleted profile to be added again, nothing of the Add.
    EXPECT_EQ(Posted(), std::vector<std::string>{"mine https DELETE Alpha"});
    EXPECT_EQ(Log().find("XBTool.dat file save is failed"), std::string::npos) << Log();
    ASSERT_TRUE(fs::exists(folder / "XbTool.dat"));
    EXPECT_FALSE(fs::exists(folder / "XbTool.dat.bak"));
    const fs::path contents = simFolder.path() / "contents.xml";
    casperon::testing::SavedContents(folder / "XbTool.dat", contents);
    EXPECT_EQ(casperon::testing::Lint(
                  contents, "concat(count(/casperon/copierdata/copier), '|', "
                            "/casperon/copierdata/copier/@ip, '|', "
                            "/casperon/copierdata/copier/profiles/profile[@name='Alpha']/@opcode, '|', "
                            "count(/casperon/copiers[@name='xbtools_Copiers']/copieritem), '|', "
                            "/casperon/copiers[@name='xbtools_myCopiers']/copieritem/@id)"),
              "1|127.0.0.1|ADD|1|M1\n");
}

INSTANTIATE_TEST_SUITE_P(Ends, EndWithAnAddInFlight, ::testing::Values(false, true),
                         [](const auto& end) { return end.param ? "EndSession" : "Sigterm"; });

} // namespace
} // namespace quellin::testing
