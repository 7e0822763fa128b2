// The library as its clients meet it: its registration through regsvr32, the resource library it chooses
// when it loads, and renames by several processes at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "com/combstr.h"
#include "framework/registry_string.h"
#include "naming/name_base.h"
#include "os/folders.h"
#include "os/locale_dates.h"
#include "testsupport/process.h"

namespace zephrani::testing {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::runProcess;

constexpr char kClassKey[] = "CLSID\\{FA049010-520A-11D3-8979-000000000000}";
constexpr char kProductKey[] = "Software\\VarnoLabs\\Dovrentis";
// The locale lies in the default value of a subkey, so tests write it with an empty value name;
// the folders are named values of kProductKey itself.
constexpr char kLocaleKey[] = "Software\\VarnoLabs\\Dovrentis\\ResourceLocale";

// A read that yields nothing becomes "<missing>", so a failed comparison prints that instead of
// stopping the test.
std::string Value(const std::string& key, const char* name = "") {
    return QVR::ReadRegistryString(HKEY_CLASSES_ROOT, key, name).value_or("<missing>");
}

// A failure to open the key, whatever its cause, counts as absence.
bool KeyExists(HKEY root, const std::string& key) {
    HKEY opened = nullptr;
    if (RegOpenKey(root, CComBSTR(key), &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

// Creates the key first and closes it, then writes the value by path. An ASSERT in a helper ends
// the helper but not its caller, so tests wrap the call in ASSERT_NO_FATAL_FAILURE.
void SetMachineValue(const std::string& key, const char* name, const std::string& value) {
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, CComBSTR(key), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &opened, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(opened);
    ASSERT_TRUE(QVR::WriteRegistryString(HKEY_LOCAL_MACHINE, key, name, value));
}

// Starts each test with no product settings in the registry, the library registered, and an empty
// folder named after the test. The library itself is exercised in child processes, which load it
// anew and so read the settings the test has just written.
class ZephraniModule : public ::testing::Test {
protected:
    void SetUp() override {
        // A ResourceLocale or folder left by an earlier test would otherwise decide the language
        // of this one. The result is not checked, since the key may not exist yet.
        RegDeleteTree(HKEY_LOCAL_MACHINE, u"Software\\VarnoLabs\\Dovrentis");
        // Registered for each test, because the registration test ends with the library
        // unregistered.
        ASSERT_NO_FATAL_FAILURE(Regsvr(false));
        folder = fs::temp_directory_path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        // The probe works in "names", apart from the language modules and the go file, so a
        // listing of it shows the renamed files alone.
        fs::create_directories(folder / "names");
    }
    void TearDown() override { fs::remove_all(folder); }

    // Returns void because ASSERT_EQ needs it; a failure is passed on by ASSERT_NO_FATAL_FAILURE
    // in the caller. Regsvr's output is printed with a nonzero exit code.
    static void Regsvr(bool unregister) {
        std::vector<std::string> argv{REGSVR32};
        if (unregister)
            argv.push_back("/u");
        argv.push_back(ZEPHRANI_LIBRARY);
        const auto result = runProcess(argv);
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    }
    // The language modules of the test, copied into a folder.
    static void LanguageModules(const fs::path& into, std::initializer_list<const char*> names) {
        fs::create_directories(into);
        for (const char* name : names)
            fs::copy_file(fs::path(LANGUAGE_MODULES) / name, into / name);
    }
    // The probe's "name=value" lines.
    std::map<std::string, std::string> Locale() {
        // Each call runs a new process. The probe exits with 0 even when the object cannot be
        // created, so that failure shows in "created" and not in the exit code; the other values
        // are then absent from the map.
        const auto result = runProcess({PROBE, "locale", (folder / "names").string()});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::map<std::string, std::string> values;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);)
            if (const auto eq = line.find('='); eq != std::string::npos)
                values[line.substr(0, eq)] = line.substr(eq + 1);
        return values;
    }
    // The expected month follows today's date, formatted here in the language the probe should
    // have used.
    static std::string Month(tessaly::os::DateLanguage language) {
        return tessaly::os::formatDate("%B", LocalTimeNow(), language);
    }

    fs::path folder;
};

TEST_F(ZephraniModule, RegistrationWritesTheClassItsProgIdsAndTheTypeLibrary) {
    EXPECT_EQ(Value(kClassKey), "ScanFiler Class");
    EXPECT_EQ(Value(std::string(kClassKey) + "\\ProgID"), "Zephrani.ScanFiler.1");
    EXPECT_EQ(Value(std::string(kClassKey) + "\\VersionIndependentProgID"), "Zephrani.ScanFiler");
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, std::string(kClassKey) + "\\Programmable"));
    EXPECT_EQ(Value(std::string(kClassKey) + "\\InprocServer32"), ZEPHRANI_LIBRARY);
    EXPECT_EQ(Value(std::string(kClassKey) + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(Value(std::string(kClassKey) + "\\TypeLib"), "{FA049003-520A-11D3-8979-000000000000}");
    EXPECT_EQ(Value("Zephrani.ScanFiler.1"), "ScanFiler Class");
    EXPECT_EQ(Value("Zephrani.ScanFiler.1\\CLSID"), "{FA049010-520A-11D3-8979-000000000000}");
    EXPECT_EQ(Value("Zephrani.ScanFiler"), "ScanFiler Class");
    EXPECT_EQ(Value("Zephrani.ScanFiler\\CLSID"), "{FA049010-520A-11D3-8979-000000000000}");
    EXPECT_EQ(Value("Zephrani.ScanFiler\\CurVer"), "Zephrani.ScanFiler.1");
    EXPECT_EQ(Value("TypeLib\\{CBC8D3E8-347A-4D9A-FE38-C778144EF2E8}\\1.0"), "Zephrani 1.0 Type Library");
    EXPECT_EQ(Value("Interface\\{FA04900F-520A-11D3-8979-000000000000}"), "IScanFiler");
    EXPECT_EQ(Value("Interface\\{0140E095-632F-4176-FE38-9150B2F76482}"), "IConfigure");
    // Beyond the registry entries, a client can create the object: 0x00000000 is S_OK.
    EXPECT_EQ(Locale()["created"], "0x00000000");

    // The second half undoes the registration and checks that the keys themselves are gone, not
    // just their values.
    ASSERT_NO_FATAL_FAILURE(Regsvr(true));
    for (const char* key : {kClassKey, "Zephrani.ScanFiler", "Zephrani.ScanFiler.1",
                            "TypeLib\\{CBC8D3E8-347A-4D9A-FE38-C778144EF2E8}",
                            "Interface\\{FA04900F-520A-11D3-8979-000000000000}"})
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key)) << key;
    // 0x80040154 is REGDB_E_CLASSNOTREG.
    EXPECT_EQ(Locale()["created"], "0x80040154") << "the class is no longer registered";
}

// SetUp has removed the product key, so no resource folder is configured. "Image" is the module's
// own text; the English library of these tests says "Picture", which tells the two sources apart.
TEST_F(ZephraniModule, WithoutResourceLibrariesTheModulesOwnTextsAndEnglishDatesServe) {
    const auto values = Locale();
    EXPECT_EQ(values.at("prefix"), "Image");
    EXPECT_EQ(values.at("format"), "%m-%d-%Y");
    EXPECT_EQ(values.at("month"), Month(tessaly::os::DateLanguage::English));
}

// 0411 is the Windows language identifier for Japanese. The English library lies in the same
// folder, so the Japanese texts show a choice by locale and not the one library found.
TEST_F(ZephraniModule, ResourceLocale0411LoadsTheJapaneseLibraryAndNamesDatesInJapanese) {
    LanguageModules(folder / "res", {"resSFLJPN.so", "resSFLENU.so"});
    ASSERT_NO_FATAL_FAILURE(SetMachineValue(kProductKey, "DovrentisResources", (folder / "res").string()));
    ASSERT_NO_FATAL_FAILURE(SetMachineValue(kLocaleKey, "", "0411"));
    const auto values = Locale();
    EXPECT_EQ(values.at("prefix"), "画像");
    EXPECT_EQ(values.at("format"), "%Y-%m-%d");
    EXPECT_EQ(values.at("month"), Month(tessaly::os::DateLanguage::Japanese));
}

// The locale still asks for Japanese, but the folder holds the English library alone. Texts and
// month names must fall back together: a Japanese month beside an English prefix would fail here.
TEST_F(ZephraniModule, ResourceLocale0411WithoutAJapaneseLibraryFallsBackToEnglish) {
    LanguageModules(folder / "res", {"resSFLENU.so"});
    ASSERT_NO_FATAL_FAILURE(SetMachineValue(kProductKey, "DovrentisResources", (folder / "res").string()));
    ASSERT_NO_FATAL_FAILURE(SetMachineValue(kLocaleKey, "", "0411"));
    const auto values = Locale();
    EXPECT_EQ(values.at("prefix"), "Picture") << "the English library's text";
    EXPECT_EQ(values.at("format"), "%m-%d-%Y");
    EXPECT_EQ(values.at("month"), Month(tessaly::os::DateLanguage::English));
}

// The path has capitals and a space, and the setting ends in a separator. On a file system that
// tells letter case apart, a path changed to lower case would miss the library and the Japanese
// prefix. The locale is written "411", without the leading zero, and must still mean Japanese.
TEST_F(ZephraniModule, TheResourceFolderBesideDovrentisLocationKeepsItsLetterCase) {
    const fs::path program = folder / "Program Files" / "Dovrentis App";
    LanguageModules(program / "resources", {"resSFLJPN.so"});
    ASSERT_NO_FATAL_FAILURE(SetMachineValue(kProductKey, "DovrentisLocation", program.string() + "/"));
    ASSERT_NO_FATAL_FAILURE(SetMachineValue(kLocaleKey, "", "411"));
    EXPECT_EQ(Locale().at("prefix"), "画像");
}

TEST_F(ZephraniModule, AResourceLocaleThatNamesNoLanguageKeepsTheModuleFromLoading) {
    ASSERT_NO_FATAL_FAILURE(SetMachineValue(kLocaleKey, "", "0"));
    const auto values = Locale();
    // 0x800401F8 is CO_E_DLLNOTFOUND. The probe stops after printing "created", hence no prefix.
    EXPECT_EQ(values.at("created"), "0x800401F8");
    EXPECT_EQ(values.count("prefix"), 0u);
}

// A final line break adds no empty line, so the size is the number of lines the probe printed.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Both processes look for free names under the same base in one folder. If finding a name and
// renaming to it could interleave between them, two files would be given one name and one would be
// lost.
TEST_F(ZephraniModule, TwoProcessesRenamingOntoOneBaseGetDistinctNamesAndReplaceNothing) {
    constexpr int kEach = 25;
    const fs::path names = folder / "names", go = folder / "go";
    // Both start before the go file exists and poll for it, so that their renames overlap once it
    // appears.
    tessaly::testing::Subprocess first({PROBE, "rename", names.string(), std::to_string(kEach), go.string()});
    tessaly::testing::Subprocess second(
        {PROBE, "rename", names.string(), std::to_string(kEach), go.string()});
    std::ofstream(go) << "go";
    std::set<std::string> renamed;
    for (tessaly::testing::Subprocess* probe : {&first, &second}) {
        const auto result = probe->finish(std::chrono::seconds(60));
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto lines = Lines(result.out);
        ASSERT_EQ(lines.size(), std::size_t(kEach)) << result.out;
        for (const std::string& line : lines) {
            // A line is the 10 characters of the result, a space, then the new path from position
            // 11.
            EXPECT_EQ(line.substr(0, 11), "0x00000000 ") << line;
            renamed.insert(line.substr(11));
        }
    }
    EXPECT_EQ(renamed.size(), std::size_t(2 * kEach)) << "every rename got its own name";
    std::set<std::string> contents;
    for (const auto& entry : fs::directory_iterator(names)) {
        // A file outside the set would be one that kept its first name.
        EXPECT_TRUE(renamed.count(entry.path().string())) << entry.path();
        std::ifstream in(entry.path());
        // The probe writes each file's original path into it, and that path holds the process id
        // and an index. So 50 different contents mean that all 50 files survived.
        contents.insert(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    EXPECT_EQ(contents.size(), std::size_t(2 * kEach)) << "no file was replaced";
    EXPECT_TRUE(renamed.count((names / "Image.pdf").string()));
    // The first file takes the bare base and the counter starts at 2, so 50 files end at "Image
    // (50).pdf".
    EXPECT_TRUE(renamed.count((names / ("Image (" + std::to_string(2 * kEach) + ").pdf")).string()));
}

TEST_F(ZephraniModule, ARenameWithoutItsMutexFailsAndRenamesNothing) {
    const fs::path mutex = tessaly::os::runFolder() / "mutex" / "MutexForRename";
    fs::create_directories(mutex.parent_path());
    fs::remove(mutex);
    // A folder stands at the mutex's path, so that the mutex cannot be had there.
    fs::create_directory(mutex);
    // The go file exists before the probe starts, so the probe does not wait.
    std::ofstream(folder / "go") << "go";
    const auto result =
        runProcess({PROBE, "rename", (folder / "names").string(), "1", (folder / "go").string()});
    // Removed before the first assertion, since a failed ASSERT would leave the folder behind to
    // block renames in later tests.
    fs::remove(mutex);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // 0x80004005 is E_FAIL. The probe reports it in its line and still exits with 0.
    EXPECT_EQ(result.out.substr(0, 10), "0x80004005");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder / "names"))
        left.push_back(entry.path().filename().string());
    ASSERT_EQ(left.size(), 1u);
    // The probe names its first file "<process id>-0.pdf".
    EXPECT_NE(left[0].find("-0.pdf"), std::string::npos) << "the file keeps its name";
}

} // namespace
} // namespace zephrani::testing
