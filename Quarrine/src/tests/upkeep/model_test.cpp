// The Scanner Communication model on its own, with a UI port that records what it was shown, the copier
// sink's dispatch, and the small rules of the upkeep: opcode names and counts that are no numbers.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "application/quarrine_app.h"
#include "com/comobject.h"
#include "com/comvariant.h"
#include "framework/folders.h"
#include "framework/qvr_config.h"
#include "os/folders.h"
#include "os/named_event.h"
#include "registry_values.h"
#include "tray/ui_port.h"
#include "upkeep/copier_sink.h"
#include "upkeep/fail_record.h"
#include "upkeep/profile_update.h"
#include "upkeep/save_dialog.h"

namespace quarrine {
namespace {

namespace fs = std::filesystem;

// Puts what the model shows into one list of short texts, in the order of the calls, so that a
// test can check the sequence as well as the content. The calls that have nothing to do with the
// save dialog do nothing.
class RecordingUi : public UiPort {
public:
    bool ShowIcon(bool, int, const std::string&) override { return true; }
    void SetIconAndTip(int, const std::string&) override {}
    void MessageBox(const std::string& text, const std::string&) override { shown.push_back("box " + text); }
    void ShowShutdownNotice(const std::string&) override {}
    void CloseShutdownNotice() override {}
    void ScanJobNotice(const std::string&) override {}
    // The callback is dropped and never run.
    void AskAddressChange(const std::string&, std::chrono::milliseconds, std::chrono::milliseconds,
                          std::function<void()>) override {}
    void ShowAbout() override {}
    void ShowScanNotifier() override {}
    void ShowSaveDialog(CSaveDialog&, bool toTop) override { shown.push_back(toTop ? "shown top" : "shown"); }
    void SaveDialogChanged(CSaveDialog& dialog) override { shown.push_back("status " + dialog.StatusText()); }
    void SaveDialogRowAdded(CSaveDialog&, const SaveDialogRow& row) override {
        shown.push_back("row " + row.scanner + "|" + row.profile + "|" + row.status);
    }
    void SaveDialogFinished(CSaveDialog& dialog) override {
        shown.push_back("finished " + dialog.StatusText());
    }
    void CloseSaveDialog(CSaveDialog&) override { shown.push_back("closed"); }

    std::vector<std::string> shown;
};

// Gives each test a settings file, a program folder with one desktop entry and a UI that records.
// The dialog and the upkeep object are globals of the process, so TearDown has to clear them for
// the next test.
class Model : public ::testing::Test {
protected:
    void SetUp() override {
        folder = QVR::GetDataFolder();
        fs::create_directories(folder);
        // RunWizard starts as TRUE so that a change to FALSE can be seen. profileSaved is a member
        // because a derived fixture sets it before this runs.
        std::ofstream(folder / "qvr.config")
            << "<qvr><ProfileSaved>" << profileSaved << "</ProfileSaved><RunWizard>TRUE</RunWizard></qvr>";
        programs = tessaly::os::dataRoot() / "programs";
        fs::create_directories(programs);
        std::ofstream(programs / "Brenvik.desktop") << "[Desktop Entry]\nType=Application\nExec=/bin/true\n";
        // The model is to find the program folder through this registry value, which therefore has
        // to point at the folder of the test.
        casperon::testing::SetRegistryString(HKEY_LOCAL_MACHINE, QVR::installSettingsKey, "ProgramFolder",
                                             programs.string());
    }
    void TearDown() override {
        // Also reached when a test has closed the dialog already; the pointer is null then and
        // delete does nothing. The recording UI is a member and is still alive here.
        delete g_pSaveDialog;
        DiscardCurrentUpkeep();
        g_nUpkeepState = 0;
    }
    // A model made current, as an asynchronous run opens it.
    CSaveDialog& Open(int total) {
        // The global is set before Create, so the dialog is already the current one while it is
        // being shown. A successful close empties the global again.
        g_pSaveDialog = new CSaveDialog(ui, total, false);
        g_pSaveDialog->Create(true);
        return *g_pSaveDialog;
    }
    static std::string Setting(const char* name) {
        std::string value;
        QVR::ReadQvrConfigValue(name, value);
        return value;
    }

    RecordingUi ui;
    fs::path folder;
    fs::path programs;
    std::string profileSaved = "FALSE";
};

// Runs a total of 3 with one saved row, one failed row and one operation that never reports, so
// that the total, the rows and the saved rows are three different numbers.
TEST_F(Model, TheFirstSavedRowSettlesTheSetupFlowAndTheSummaryCountsSavedRows) {
    CSaveDialog& dialog = Open(3);
    EXPECT_TRUE(tessaly::os::NamedEvent::exists(kScannerCommunication));
    EXPECT_FALSE(dialog.DetailsShown());
    EXPECT_EQ(dialog.StatusText(), "Updating profile data");
    dialog.StepProgress("Front");
    EXPECT_EQ(dialog.StatusText(), "Updating profile Front ");
    EXPECT_EQ(dialog.Progress(), 1);
    // A Noop result counts as saved.
    dialog.AddProfileResult("", "192.0.2.7", "Front", "No Operation is Performed", true, CComVariant());
    // The first saved row does three things at once: it marks a profile as saved, switches the
    // wizard off and removes the desktop entry.
    EXPECT_EQ(Setting("ProfileSaved"), "TRUE");
    EXPECT_EQ(Setting("RunWizard"), "FALSE");
    EXPECT_FALSE(fs::exists(programs / "Brenvik.desktop"));
    dialog.AddProfileResult("Copier 5", "192.0.2.8", "Back", "Failed 902-refused", false, CComVariant());
    EXPECT_EQ(dialog.SavedRows(), 1);
    EXPECT_EQ(dialog.FailedRows(), 1);
    ASSERT_EQ(dialog.ResultRows().size(), 2u);
    EXPECT_EQ(dialog.ResultRows()[0].scanner, "192.0.2.7") << "the address stands for an empty name";
    EXPECT_EQ(dialog.ResultRows()[1].scanner, "Copier 5");

    EXPECT_FALSE(dialog.OnClose()) << "Close is disabled during the run";
    // Moves the bar from 1 to the full 3 although only two rows came in. The summary does not
    // follow the bar: it counts the saved rows against the total, hence 1 of 3.
    dialog.FillProgress();
    dialog.Finish();
    EXPECT_EQ(dialog.Progress(), 3);
    EXPECT_EQ(dialog.StatusText(), "Finished 1 of 3 operations successfully.");
    EXPECT_TRUE(dialog.CloseEnabled());
    EXPECT_TRUE(dialog.DetailsShown());
    // Set to a value other than 0 so that the reset made by closing can be seen.
    g_nUpkeepState = 2;
    EXPECT_TRUE(dialog.OnClose());
    EXPECT_FALSE(g_pSaveDialog);
    EXPECT_EQ(g_nUpkeepState, 0);
    // The named event lives as long as the dialog: present after Open, gone after the close.
    EXPECT_FALSE(tessaly::os::NamedEvent::exists(kScannerCommunication));
    EXPECT_EQ(ui.shown.back(), "closed");
    EXPECT_EQ(ui.shown.front(), "status Updating profile data") << "then shown at the top";
}

// The full bar must not be taken for success: with no row added, the summary says 0 of 2.
TEST_F(Model, ARunWithoutResultsShowsNoneOfItsTotalAsDone) {
    CSaveDialog& dialog = Open(2);
    dialog.FillProgress();
    dialog.Finish();
    EXPECT_EQ(dialog.StatusText(), "Finished 0 of 2 operations successfully.");
    EXPECT_FALSE(dialog.DetailsShown()) << "no failed row";
}

// Sets the value before the base writes the file. It is in lower case, so the test also shows that
// the setting is not compared by case.
class ModelProfileSaved : public Model {
protected:
    void SetUp() override {
        profileSaved = "true";
        Model::SetUp();
    }
};

TEST_F(ModelProfileSaved, WithProfileSavedTheFirstSavedRowChangesNothing) {
    CSaveDialog& dialog = Open(1);
    dialog.AddProfileResult("c", "192.0.2.7", "Front", "Added", true, CComVariant());
    EXPECT_EQ(Setting("RunWizard"), "TRUE");
    EXPECT_TRUE(fs::exists(programs / "Brenvik.desktop"));
}

// 70000 does not fit into sixteen bits. It is held at 65535; cutting off the upper bits would have
// left 4464.
TEST_F(Model, CellsAreCutToTheirLimitAndTheRangeToSixteenBits) {
    CSaveDialog& dialog = Open(70000);
    EXPECT_EQ(dialog.ProgressRange(), 0xFFFF);
    // Both texts, 600 and 520 characters long, end up with 513, so the limit is the same for the
    // two cells.
    dialog.AddProfileResult(std::string(600, 'n'), "", "p", std::string(520, 's'), false, CComVariant());
    EXPECT_EQ(dialog.ResultRows()[0].scanner.size(), 513u);
    EXPECT_EQ(dialog.ResultRows()[0].status.size(), 513u);
}

TEST_F(Model, EnterClosesOnlyAFinishedRunAndDoesNothingWithoutOne) {
    CSaveDialog& dialog = Open(1);
    // At this point the run is unfinished and there is no upkeep object, so Enter leaves the
    // dialog open.
    dialog.OnEnter();
    EXPECT_TRUE(g_pSaveDialog) << "no current upkeep object";
    CQuarrineApp app;
    // The upkeep object refers to the app of this test body, so it must be gone before the body
    // ends. Enter on the finished run discards it together with the dialog.
    MakeCurrentUpkeep(std::make_unique<CLoggedProfileUpdate>(app, nullptr, nullptr));
    dialog.Finish();
    g_pSaveDialog->OnEnter();
    EXPECT_FALSE(g_pSaveDialog);
    EXPECT_FALSE(g_pProfileUpdate);
}

TEST(UpkeepRules, OpcodeNamesAndCounts) {
    EXPECT_EQ(CSystemTray::GetOpcodeName(qvrProfileOpcode_Noop), "NOOP");
    EXPECT_EQ(CSystemTray::GetOpcodeName(qvrProfileOpcode_Add), "ADD");
    EXPECT_EQ(CSystemTray::GetOpcodeName(qvrProfileOpcode_Upd), "UPDATE");
    EXPECT_EQ(CSystemTray::GetOpcodeName(qvrProfileOpcode_Del), "DELETE");
    // A value outside the four opcodes gives an empty name.
    EXPECT_EQ(CSystemTray::GetOpcodeName(static_cast<QvrProfileOpcode>(9)), "");
    // The leading digits count and the rest is ignored: "12x" gives 12, while a text that does not
    // start with a number gives 0.
    const std::pair<const char*, long> counts[] = {{"", 0}, {"abc", 0}, {"7", 7}, {"12x", 12}, {"-", 0}};
    for (const auto& [text, count] : counts)
        EXPECT_EQ(DecimalCount(text), count) << text;
}

TEST(CopierSink, ItsDispatchNamesAndArgumentsAreChecked) {
    const CComPtr<CCopierSink> sink = CCopierSink::Create();
    // Each name is looked up on its own and gets its own id, although IDispatch normally takes the
    // names after the first as those of arguments.
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"Save Complete"), const_cast<LPOLESTR>(u"Save Error")};
    DISPID ids[2] = {};
    EXPECT_EQ(sink->GetIDsOfNames(IID_NULL, names, 2, 0, ids), S_OK);
    EXPECT_EQ(ids[0], 10);
    EXPECT_EQ(ids[1], 9);
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Nothing")};
    EXPECT_EQ(sink->GetIDsOfNames(IID_NULL, unknown, 1, 0, ids), DISP_E_UNKNOWNNAME);

    DISPPARAMS none{};
    EXPECT_EQ(sink->Invoke(42, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    // An event known to the sink, unlike 42, and accepted without arguments; id 9 further down
    // refuses the same empty list.
    EXPECT_EQ(sink->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
    // An error event without an error object is refused; one without arguments too.
    VARIANT args[2];
    // Dispatch arguments are stored last one first. So args[1] is the first argument, the profile
    // name, and args[0] is the error object, left empty here.
    VariantInit(&args[0]);
    args[1].vt = VT_BSTR;
    args[1].bstrVal = SysAllocString(u"Front");
    DISPPARAMS error{args, nullptr, 2, 0};
    EXPECT_EQ(sink->Invoke(9, IID_NULL, 0, DISPATCH_METHOD, &error, nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(sink->Invoke(9, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    // The caller still owns the string after Invoke and frees it.
    SysFreeString(args[1].bstrVal);
    // A completion without a current upkeep object is noted and otherwise ignored.
    VARIANT cookie;
    cookie.vt = VT_I4;
    cookie.lVal = 7;
    DISPPARAMS complete{&cookie, nullptr, 1, 0};
    EXPECT_EQ(sink->Invoke(10, IID_NULL, 0, DISPATCH_METHOD, &complete, nullptr, nullptr, nullptr), S_OK);
    // The cookie is remembered even though no upkeep object was there to be told, and only this
    // one: 8 stays unknown.
    EXPECT_TRUE(sink->HasCompleted(7));
    EXPECT_FALSE(sink->HasCompleted(8));
}

} // namespace
} // namespace quarrine
