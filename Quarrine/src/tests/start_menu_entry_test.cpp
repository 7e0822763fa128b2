// The desktop program: where TolvanePath puts it, and its entry in the product's Start-menu folder.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "framework/folders.h"
#include "os/folders.h"
#include "registry_values.h"
#include "settings/desktop_program.h"
#include "shell/start_menu_entry.h"
#include "test_files.h"

namespace quarrine {
namespace {

namespace fs = std::filesystem;
using casperon::testing::SetRegistryString;

// Each test starts with no registry values under the Varnolabs key, an existing program folder
// without the program in it, and an empty menu folder. Tests then add just the values and entries
// their case needs.
class DesktopProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // TearDown removes only folders, so registry values left by an earlier test have to go
        // here; otherwise the cases that expect an unset value could fail.
        RegDeleteTree(HKEY_LOCAL_MACHINE, CComBSTR(std::string_view("SOFTWARE\\Varnolabs")));
        installed = tessaly::os::dataRoot() / "opt" / "bin";
        fs::create_directories(installed);
        // The last part of this folder, Tessaly, is the text expected before the arrow in the
        // entry's name.
        menu = tessaly::os::knownFolder(tessaly::os::KnownFolder::Programs) / "Tessaly";
        fs::create_directories(menu);
    }
    void TearDown() override {
        fs::remove_all(menu);
        fs::remove_all(tessaly::os::dataRoot() / "opt");
    }
    void SetTolvanePath(const std::string& value) {
        SetRegistryString(HKEY_LOCAL_MACHINE, kQvrSettingsKey, "TolvanePath", value);
    }
    void SetProgramFolder(const std::string& value) {
        SetRegistryString(HKEY_LOCAL_MACHINE, QVR::installSettingsKey, "ProgramFolder", value);
    }
    // The name and exec go into the file unescaped, so callers pass text that is already valid in
    // a desktop entry.
    void WriteEntry(const std::string& file, const std::string& name, const std::string& exec) {
        QVR::testing::writeFile(menu / file,
                                "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n");
    }
    // FindStartMenuEntry with room for size bytes.
    HRESULT Find(std::size_t& size) {
        // The old text is there so that an empty result proves the call cleared it. The size is
        // both input and output: room on entry, bytes needed on return.
        text = "left over";
        return FindStartMenuEntry(text, size);
    }

    fs::path installed;
    fs::path menu;
    std::string text;
};

TEST_F(DesktopProgram, TheFolderAndPathComeFromTolvanePath) {
    EXPECT_EQ(GetTolvaneFolder(), std::nullopt) << "not registered";
    EXPECT_EQ(GetTolvanePath(), std::nullopt);
    EXPECT_FALSE(IsTolvaneInstalled());
    SetTolvanePath((installed / "Tolvane.bin").string());
    EXPECT_EQ(GetTolvaneFolder(), installed.string() + "/");
    EXPECT_EQ(GetTolvanePath(), (installed / "Tolvane").string())
        << "the program's own name, not the value's";
    EXPECT_FALSE(IsTolvaneInstalled()) << "no such file";
    // An empty file is enough, since the check is for presence and not content.
    QVR::testing::writeFile(installed / "Tolvane", "");
    EXPECT_TRUE(IsTolvaneInstalled());
}

// The folder in deep is 255 bytes: two slashes and 253 letters. Adding the 7 of Tolvane makes a
// path of 262, over the limit, while the registered value itself has only 256.
TEST_F(DesktopProgram, TextsBeyondTheirLimitsAreRefusedNotCut) {
    SetTolvanePath("Tolvane");
    EXPECT_EQ(GetTolvaneFolder(), std::nullopt) << "no folder in the value";
    const std::string deep = "/" + std::string(253, 'd') + "/";
    SetTolvanePath(deep + "T");
    EXPECT_EQ(GetTolvaneFolder(), deep);
    EXPECT_EQ(GetTolvanePath(), std::nullopt) << "the folder fits, the path would not";
    // Four letters T bring the value to 259 bytes, the longest accepted; the next case has five.
    SetTolvanePath(deep + std::string(259 - deep.size(), 'T'));
    EXPECT_EQ(GetTolvaneFolder(), deep) << "259 bytes";
    SetTolvanePath(deep + std::string(260 - deep.size(), 'T'));
    EXPECT_EQ(GetTolvaneFolder(), std::nullopt) << "260 bytes";
}

TEST_F(DesktopProgram, TheEntryIsNamedFolderArrowNameWithTheSizeItNeeds) {
    SetTolvanePath((installed / "Tolvane").string());
    SetProgramFolder(menu.string());
    WriteEntry("a-other.desktop", "Other", "/usr/bin/other");
    // The argument after the program's path must not prevent the match.
    WriteEntry("settings.desktop", "Tolvane Settings", (installed / "Tolvane").string() + " %U");
    const std::string expected = "Tessaly->Tolvane Settings";
    // Too little room: the name has 25 bytes and needs 26 with its terminator. The failed call
    // leaves 26 in size, which the next call passes back as exactly enough.
    std::size_t size = 10;
    EXPECT_EQ(Find(size), 4);
    EXPECT_EQ(size, expected.size() + 1);
    EXPECT_EQ(text, "");
    EXPECT_EQ(Find(size), 0);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(size, expected.size() + 1);
    size = 100;
    EXPECT_EQ(Find(size), 0);
    EXPECT_EQ(size, expected.size() + 1) << "the size it needs, also with more room";
}

TEST_F(DesktopProgram, AFolderWhoseEntriesStartOtherProgramsHasNone) {
    SetTolvanePath((installed / "Tolvane").string());
    SetProgramFolder(menu.string());
    WriteEntry("other.desktop", "Other", "/usr/bin/other");
    // File names are compared exactly.
    WriteEntry("cased.desktop", "Cased", (installed / "tolvane").string());
    // There is ample room, so the result 2 can only mean that no entry matched.
    std::size_t size = 260;
    EXPECT_EQ(Find(size), 2);
    EXPECT_EQ(text, "");
}

TEST_F(DesktopProgram, WithoutProgramFolderOrItsFolderOrTheProgramTheAnswerSaysWhy) {
    std::size_t size = 260;
    // TolvanePath is missing here too, so the 3 shows that ProgramFolder is judged first.
    EXPECT_EQ(Find(size), 3) << "no ProgramFolder";
    SetProgramFolder(menu.string());
    EXPECT_EQ(Find(size), E_FAIL) << "no TolvanePath";
    SetTolvanePath((installed / "Tolvane").string());
    SetProgramFolder((menu / "missing").string());
    EXPECT_EQ(Find(size), E_FAIL) << "a folder that is not there";
    EXPECT_EQ(text, "");
}

} // namespace
} // namespace quarrine
