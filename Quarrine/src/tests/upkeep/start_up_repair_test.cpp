// The start-up's profile repair in the program's own process: a start with /usedefault loads the FTP
// service from the data file at its first idle moment and repairs the profiles of the AvailableScanners
// copiers, then of DeletedCopiers, before the server starts.
#include <csignal>

#include "program_upkeep.h"
#include "serving.h"

namespace quarrine::testing {
namespace {

constexpr char kSettings[] =
    "<EnableMeasures>TRUE</EnableMeasures><AutoProfileAddDelete>FALSE</AutoProfileAddDelete>"
    "<DiscardedScannerTimeout>5</DiscardedScannerTimeout>";

class StartUpRepair : public ProgramUpkeep {
protected:
    void SetUp() override {
        ProgramUpkeep::SetUp();
        if (HasFatalFailure())
            return;
        // The removed copier takes the profile forms.
        sim->script("refusing", "[]");
    }

    // The data file: the good copier listed with a profile to add, the removed one with a profile to delete,
    // and the FTP service on a free port.
    void MakeDataFile() {
        ASSERT_NO_FATAL_FAILURE(Document(Copier(Address("good"), "g", {{"Front", "ADD"}}) +
                                             Copier(Address("refusing"), "r", {{"Gone", "DELETE"}}),
                                         quellin::testing::CopiersXml("xbtools_Copiers", {"g"}) +
                                             quellin::testing::CopiersXml("DeletedCopiers", {"r"})));
        CComPtr<IVarnoXBServices> services;
        ASSERT_EQ(application->get_Services(&services), S_OK);
        CComPtr<IVarnoXBService> service;
        ASSERT_EQ(services->get_Item(CComVariant(u"ftp"), &service), S_OK);
        const std::string port = "<property name=\"port\" type=\"INTEGER\"";
        std::string xml = DocumentXml();
        const auto value = xml.find("<value>", xml.find(port));
        ASSERT_NE(value, std::string::npos) << xml;
        const auto end = xml.find("</value>", value);
        xml.replace(value, end - value, "<value>" + std::to_string(FreePort()));
        ASSERT_NO_FATAL_FAILURE(RestoreDocument(tessaly::com::toUtf16(xml)));
        ASSERT_EQ(application->Save(CComVariant((folder / "XbTool.dat").u16string().c_str()), VARIANT_TRUE),
                  S_OK);
    }
    void Start() {
        running = std::make_unique<tessaly::testing::Subprocess>(std::vector<std::string>{
            "/usr/bin/env", "LD_LIBRARY_PATH=" + tessaly::os::installationFolder().string(),
            "TESSALY_EVENTLOG=" + log.string(), (program.folder() / "Quarrine").string(), "/usedefault"});
    }
};

TEST_F(StartUpRepair, TheLoadingRepairsAvailableScannersThenDeletedCopiersBeforeTheStart) {
    WriteSettings(kSettings);
    ASSERT_NO_FATAL_FAILURE(MakeDataFile());
    Start();
    ASSERT_TRUE(ProgramLogged("OnStartQuarrine -- Measure Enabled")) << ProgramLog();
    const std::string text = ProgramLog();
    const auto available = text.find("CProfileUpdate::Initialize(xbtools_Copiers) - Start");
    const auto deleted = text.find("CProfileUpdate::Initialize(DeletedCopiers) - Start");
    const auto loaded = text.find("finished loading from XBSDK.");
    ASSERT_NE(available, std::string::npos) << text;
    ASSERT_NE(deleted, std::string::npos) << text;
    EXPECT_LT(available, deleted);
    EXPECT_LT(deleted, loaded);
    EXPECT_EQ(Posted("good"), std::vector<std::string>{"ADD Front"});
    EXPECT_EQ(Posted("refusing"), std::vector<std::string>{"DELETE Gone"});
    EXPECT_NE(text.find("Removed the copier from deleted copier list"), std::string::npos) << text;
    EXPECT_EQ(CountOf(Collection(u"DeletedCopiers")), 0);
    EXPECT_EQ(Of(Address("good"), "@failcount"), "0");
    EXPECT_EQ(Of(Address("good"), "profiles/profile[@name='Front']/@opcode"), "NOOP");
}

// The repair runs only while profile updating is on and the automatic add and delete is off.
TEST_F(StartUpRepair, NoRepairWhenUpdatingIsOffOrAddAndDeleteIsOn) {
    struct Case {
        const char* what;
        std::string settings;
        const char* started; // the line that shows the start went on
    };
    const Case cases[] = {
        {"profile updating off", std::string(kSettings) + "<profileUpdate enable=\"False\"/>",
         "OnStartQuarrine -- Measure Enabled"},
        {"automatic add and delete on",
         "<EnableMeasures>TRUE</EnableMeasures><AutoProfileAddDelete>TRUE</AutoProfileAddDelete>"
         "<AutoProfileRegistration>FALSE</AutoProfileRegistration><DiscardedScannerTimeout>5"
         "</DiscardedScannerTimeout>",
         "(CSystemTray::AutoRegisterProfiles() - Start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSettings(c.settings);
        ASSERT_NO_FATAL_FAILURE(MakeDataFile());
        const std::size_t good = Posted("good").size();
        const std::size_t removed = Posted("refusing").size();
        Start();
        ASSERT_TRUE(ProgramLogged(c.started)) << ProgramLog();
        EXPECT_EQ(ProgramLog().find("CProfileUpdate::Initialize(DeletedCopiers) - Start"), std::string::npos)
            << ProgramLog();
        EXPECT_EQ(Posted("good").size(), good);
        EXPECT_EQ(Posted("refusing").size(), removed);
        running->signal(SIGTERM);
        EXPECT_FALSE(running->finish(std::chrono::seconds(20)).timedOut);
        running.reset();
        std::filesystem::remove(program.folder() / "FTPLogger.txt");
    }
}

// Without the copier collection neither repair binds: nothing is posted and the start goes on.
TEST_F(StartUpRepair, WithoutTheCopierCollectionNothingIsRepairedAndTheStartGoesOn) {
    WriteSettings(kSettings);
    ASSERT_NO_FATAL_FAILURE(MakeDataFile());
    const auto unregistered = tessaly::testing::runProcess({TESSALY_REGSVR, "/u", "/s", QUELLIN_LIBRARY});
    ASSERT_EQ(unregistered.exitCode, 0) << unregistered.err;
    Start();
    ASSERT_TRUE(ProgramLogged("OnStartQuarrine -- Measure Enabled")) << ProgramLog();
    const std::string text = ProgramLog();
    EXPECT_NE(text.find("Failed to get copier collection [xbtools_Copiers] from casperon"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Failed to get copier collection [DeletedCopiers] from casperon"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("CProfileUpdate::RepairProfiles() - Start"), std::string::npos) << text;
    EXPECT_NE(text.find("finished loading from XBSDK."), std::string::npos) << text;
    EXPECT_TRUE(Posted("good").empty());
    EXPECT_TRUE(Posted("refusing").empty());
}

} // namespace
} // namespace quarrine::testing
