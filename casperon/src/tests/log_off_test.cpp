// The log-off against the stand-in copier collection library, loaded in this process.
#include "server/log_off.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "application/varno_casperon.h"
#include "com/comobject.h"
#include "com_fixture.h"
#include "data_files.h"
#include "framework/folders.h"
#include "os/named_event.h"
#include "standin_collections.h"

namespace casperon {
namespace {

namespace fs = std::filesystem;

// Handled: a (online, deletes), d (communication error, nothing to delete), h (never finishes).
// Skipped: b (blocked), c (offline), e (no profiles).
constexpr char16_t kCopiers[] = uR"(<casperon version="1"><profiledata/><copiers name="xbtools_myCopiers">)"
                                uR"(<copier name="a" status="0" profiles="2" todel="true"/>)"
                                uR"(<copier name="b" blocked="true" status="0" profiles="2" todel="true"/>)"
                                uR"(<copier name="c" status="1" profiles="2" todel="true"/>)"
                                uR"(<copier name="d" status="2" profiles="1" todel="false"/>)"
                                uR"(<copier name="e" status="0" profiles="0" todel="true"/>)"
                                uR"(<copier name="h" status="0" profiles="1" todel="true" hang="true"/>)"
                                uR"(</copiers></casperon>)";

// Gives each test a new application whose document holds kCopiers, and a data folder without a
// saved file. The tests then write the settings, call LogOff and judge it by the file it leaves.
class LogOffTest : public testing::ApartmentTest {
protected:
    void SetUp() override {
        testing::ApartmentTest::SetUp();
        testing::ClearRegistryKeys();
        testing::RegisterStandInCollections();
        folder = QVR::GetDataFolder();
        // Checked before the removals: with an empty folder the names below would be relative to
        // the current directory.
        ASSERT_FALSE(folder.empty());
        // The tests ask whether these files exist, so one left by an earlier run would falsify the
        // answer.
        fs::remove(folder / "XbTool.dat");
        fs::remove(folder / "XbTool.dat.bak");
        application = std::make_unique<CComObjectGlobal<CVarnoCasperon>>();
        ASSERT_EQ(application->Document().ReplaceContent(kCopiers), S_OK);
    }
    // The application goes before the base class tears down the apartment it was created in. The
    // settings file goes too, so that it does not reach the next test.
    void TearDown() override {
        application.reset();
        fs::remove(folder / "qvr.config");
        testing::ApartmentTest::TearDown();
    }
    // Opening truncates the file, so a second call replaces the earlier settings. The temporary
    // stream closes at the end of the statement, so the text is complete on disk before LogOff
    // runs.
    void WriteSettings(std::string_view elements) {
        std::ofstream(folder / "qvr.config") << "<qvr>" << elements << "</qvr>";
    }
    // Returns the copier's tag from its start up to, but without, "/>", or an empty string if the
    // name is not found. It relies on name being the first attribute, on double quotes and on the
    // element having no children.
    std::string Copier(const std::string& saved, std::string_view name) {
        const std::string start = "<copier name=\"" + std::string(name) + "\"";
        const auto at = saved.find(start);
        return at == std::string::npos ? std::string() : saved.substr(at, saved.find("/>", at) - at);
    }

    fs::path folder;
    std::unique_ptr<CComObjectGlobal<CVarnoCasperon>> application;
};

TEST_F(LogOffTest, DeletesFromTheHandledCopiersWaitsAndSavesWithoutBackup) {
    WriteSettings("<EnableMeasures>true</EnableMeasures><AutoProfileAddDelete>True</AutoProfileAddDelete>");
    // Two seconds limit the wait: a finishes within them, h does not, and the save must happen all
    // the same.
    LogOff(application.get(), std::chrono::seconds(2));
    EXPECT_TRUE(EndingSession());
    ASSERT_TRUE(fs::exists(folder / "XbTool.dat"));
    EXPECT_FALSE(fs::exists(folder / "XbTool.dat.bak"));
    const std::string saved = testing::ReadDataFile(folder / "XbTool.dat");
    // The save came after the deletion finished.
    EXPECT_NE(Copier(saved, "a").find(R"(deletions="1")"), std::string::npos) << saved;
    EXPECT_NE(Copier(saved, "a").find(R"(deleted="true")"), std::string::npos) << saved;
    // The deletion on h was started, so it is counted, but it did not finish, so the deleted mark
    // is missing.
    EXPECT_NE(Copier(saved, "h").find(R"(deletions="1")"), std::string::npos) << saved;
    EXPECT_EQ(Copier(saved, "h").find("deleted"), std::string::npos) << saved;
    // d stands in this list although it is handled: with todel="false" no deletion is started on
    // it, so it shows no count either.
    for (const char* skipped : {"b", "c", "d", "e"})
        EXPECT_EQ(Copier(saved, skipped).find("deletions"), std::string::npos) << skipped << ": " << saved;
}

// The first case leaves AutoProfileAddDelete out, the second sets EnableMeasures to FALSE. The
// session is marked as ending in both, but no file is written.
TEST_F(LogOffTest, NothingIsDeletedOrSavedUnlessBothSettingsAreTrue) {
    for (const char* settings :
         {"<EnableMeasures>TRUE</EnableMeasures>",
          "<EnableMeasures>FALSE</EnableMeasures><AutoProfileAddDelete>TRUE</AutoProfileAddDelete>"}) {
        WriteSettings(settings);
        LogOff(application.get(), std::chrono::seconds(2));
        EXPECT_TRUE(EndingSession());
        EXPECT_FALSE(fs::exists(folder / "XbTool.dat")) << settings;
    }
}

// The two exists checks show that asking does not itself create an event. Each held event is
// closed at the end of its loop pass, so the second name is tested alone, and the last check sees
// both gone.
TEST(DesktopPrograms, ArePresentWhileTheirEventIsHeldAndTheTestCreatesNone) {
    EXPECT_FALSE(DesktopProgramRunning());
    EXPECT_FALSE(tessaly::os::NamedEvent::exists("Tessaly"));
    EXPECT_FALSE(tessaly::os::NamedEvent::exists("CQVRPropertySheet"));
    for (const char* name : {"Tessaly", "CQVRPropertySheet"}) {
        tessaly::os::NamedEvent held(name);
        EXPECT_TRUE(DesktopProgramRunning()) << name;
    }
    EXPECT_FALSE(DesktopProgramRunning());
}

} // namespace
} // namespace casperon
