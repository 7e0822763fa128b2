// Update Now in the program's own process: through the running server object's UpdateProfileNow and through
// a start with the option /updateprofilenow, headless, with the copiers of the simulator; the Scanner
// Communication rows and summary are the program's log lines, and the headless dialog closes itself.
#include <csignal>

#include "QuarrineInternal_proxy.h"
#include "XBSDKLib_proxy.h"
#include "os/named_event.h"
#include "program_upkeep.h"

namespace quarrine::testing {
namespace {

class ProgramUpdateNow : public ProgramUpkeep {
protected:
    void SetUp() override {
        ProgramUpkeep::SetUp();
        if (HasFatalFailure())
            return;
        tessaly::com::remoting::registerQuarrineInternalMarshalers();
        GVariantBuilder environment;
        g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&environment, "{ss}", "LD_LIBRARY_PATH",
                              tessaly::os::installationFolder().string().c_str());
        GVariant* updated = casperon::testing::CallBus("UpdateActivationEnvironment",
                                                       g_variant_new("(a{ss})", &environment), nullptr);
        ASSERT_NE(updated, nullptr);
        g_variant_unref(updated);
        GVariant* reloaded = casperon::testing::CallBus("ReloadConfig", nullptr, nullptr);
        if (reloaded)
            g_variant_unref(reloaded);
        WriteSettings("<EnableMeasures>TRUE</EnableMeasures><ProfileSaved>FALSE</ProfileSaved>"
                      "<RunWizard>TRUE</RunWizard><DiscardedScannerTimeout>5</DiscardedScannerTimeout>");
        ASSERT_NO_FATAL_FAILURE(Document(Copier(Address("good"), "g", {{"Front", "ADD"}}) +
                                             Copier(Address("refusing"), "r", {{"Back", "ADD"}}),
                                         quellin::testing::CopiersXml("xbtools_Copiers", {"g", "r"})));
        // The program finds the document through the data file.
        ASSERT_EQ(application->Save(CComVariant((folder / "XbTool.dat").u16string().c_str()), VARIANT_TRUE),
                  S_OK);
    }
    void TearDown() override {
        if (const pid_t pid =
                casperon::testing::BusNamePid(tessaly::com::busNameOfClass(CLSID_VarnoXBQuarrine));
            pid > 0) {
            ::kill(pid, SIGTERM);
            EXPECT_TRUE(casperon::testing::Eventually([&] { return casperon::testing::ProcessGone(pid); }));
        }
        ProgramUpkeep::TearDown();
    }
    // The rows, the summary and the close of the run, in the program's log.
    void ExpectTheRun() {
        EXPECT_TRUE(ProgramLogged("UiPort - Scanner Communication finished: Finished 1 of 2 operations "
                                  "successfully."))
            << ProgramLog();
        EXPECT_TRUE(ProgramLogged("UiPort - Scanner Communication closed")) << ProgramLog();
        const std::string text = ProgramLog();
        EXPECT_NE(text.find("| Front | Added"), std::string::npos) << text;
        EXPECT_NE(text.find("| Back | Failed 902-"), std::string::npos) << text;
        EXPECT_EQ(Posted("good"), std::vector<std::string>{"ADD Front"});
        EXPECT_EQ(Posted("refusing"), std::vector<std::string>{"ADD Back"});
        std::string saved;
        QVR::ReadQvrConfigValue("ProfileSaved", saved);
        EXPECT_EQ(saved, "TRUE");
        // The dialog logs its close before it lets the flag go.
        EXPECT_TRUE(casperon::testing::Eventually([] {
            return !tessaly::os::NamedEvent::exists(kScannerCommunication);
        })) << "released at the close";
    }
};

TEST_F(ProgramUpdateNow, TheServerObjectsUpdateProfileNowRunsTheUpdate) {
    CComPtr<IVarnoQuarrine> server;
    ASSERT_EQ(CoCreateInstance(CLSID_VarnoXBQuarrine, nullptr, CLSCTX_LOCAL_SERVER, IID_IVarnoQuarrine,
                               reinterpret_cast<void**>(&server)),
              S_OK);
    EXPECT_EQ(server->UpdateProfileNow(), S_OK);
    ExpectTheRun();
}

TEST_F(ProgramUpdateNow, AStartWithTheOptionRunsTheUpdate) {
    running = std::make_unique<tessaly::testing::Subprocess>(std::vector<std::string>{
        "/usr/bin/env", "LD_LIBRARY_PATH=" + tessaly::os::installationFolder().string(),
        "TESSALY_EVENTLOG=" + log.string(), (program.folder() / "Quarrine").string(), "/updateprofilenow"});
    ExpectTheRun();
}

} // namespace
} // namespace quarrine::testing
