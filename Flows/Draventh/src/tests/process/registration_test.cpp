// /RegServer and /UnregServer: the class database, the session bus's service file and the event source.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "com/combstr.h"
#include "com/registration.h"
#include "draventh_fixture.h"
#include "framework/registry_string.h"
#include "os/event_source.h"

namespace draventh::testing {
namespace {

namespace fs = std::filesystem;
using Registration = DraventhFlows;

// The first three keys are read under HKEY_CLASSES_ROOT, the event source's key under
// HKEY_LOCAL_MACHINE.
constexpr char kClassKey[] = "CLSID\\{9A00C3CE-AC04-4655-8CD2-FF1DC7350133}";
constexpr char kAppIdKey[] = "AppID\\{D0315A5D-2A1D-46FB-B988-AD851D46137E}";
constexpr char kLibraryKey[] = "TypeLib\\{D55B4AEA-D33D-443F-BC40-F33BEDF3AF56}";
constexpr char kSourceKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\XBSDK.VarnoFlowLgcy.1";

// Without a name this reads the key's default value. Where nothing can be read the result is
// "<missing>", so an absent entry shows up as a failed comparison with readable text and the
// checks after it still run.
std::string Value(HKEY root, const std::string& key, const char* name = "") {
    return QVR::ReadRegistryString(root, key, name).value_or("<missing>");
}

// A key that cannot be opened for whatever reason counts as absent. The handle serves only as
// proof and is closed at once.
bool KeyExists(HKEY root, const std::string& key) {
    HKEY opened = nullptr;
    if (RegOpenKey(root, CComBSTR(key), &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

// The session bus finds the services it can start in this folder, one file for each bus name.
// XDG_DATA_HOME must be set before the call, because the path is built straight from what getenv
// returns.
fs::path ServiceFile() {
    return fs::path(std::getenv("XDG_DATA_HOME")) / "dbus-1" / "services" /
           (tessaly::com::busNameOfClass(CLSID_VarnoFlowLgcy) + ".service");
}

// 0xFFFFFFFF means that no number could be read. The type decides that, not the query's result: it
// starts at 0, which is not REG_DWORD, so a query that leaves it untouched ends in the same
// answer.
DWORD Number(HKEY root, const std::string& key, const char16_t* name) {
    HKEY opened = nullptr;
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegOpenKey(root, CComBSTR(key), &opened) != ERROR_SUCCESS)
        return 0xFFFFFFFF;
    RegQueryValueEx(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(opened);
    return type == REG_DWORD ? value : 0xFFFFFFFF;
}

// The body registers nothing itself, so the entries must be in place when it starts.
TEST_F(Registration, RegServerWritesTheClassTheAppIdTheLibraryTheServiceFileAndTheEventSource) {
    const std::string key = kClassKey;
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, key), "VarnoFlowLgcy Class");
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, key + "\\ProgID"), "XBSDK.VarnoFlowLgcy.1");
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, key + "\\VersionIndependentProgID"), "XBSDK.VarnoFlowLgcy");
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, key + "\\LocalServer32"), DRAVENTH_EXECUTABLE);
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, key, "AppID"), "{D0315A5D-2A1D-46FB-B988-AD851D46137E}");
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, key + "\\TypeLib"), "{D55B4AEA-D33D-443F-BC40-F33BEDF3AF56}");
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, key + "\\Programmable"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT,
                          key + "\\Implemented Categories\\{7739B802-B422-4D0F-9E77-D078790E48D2}"));
    // The way back: the class names its ProgID above, and the ProgID must name the same class
    // here, or a lookup by name would end nowhere.
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, "XBSDK.VarnoFlowLgcy.1\\CLSID"),
              "{9A00C3CE-AC04-4655-8CD2-FF1DC7350133}");
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, "XBSDK.VarnoFlowLgcy"), "VarnoFlowLgcy Class");
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, "XBSDK.VarnoFlowLgcy\\CurVer"), "XBSDK.VarnoFlowLgcy.1");
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kAppIdKey), "Draventh");
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, "AppID\\Draventh.EXE", "AppID"),
              "{D0315A5D-2A1D-46FB-B988-AD851D46137E}");
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, std::string(kLibraryKey) + "\\1.0"), "Draventh 1.0 Type Library");
    // A file that cannot be opened reads as empty text, so the search below fails for a missing
    // file too.
    std::ifstream service(ServiceFile());
    const std::string text(std::istreambuf_iterator<char>(service), {});
    // The path stands in quotes of its own, which keep it one word of the command even if it holds
    // blanks.
    EXPECT_NE(text.find("Exec='" + std::string(DRAVENTH_EXECUTABLE) + "' /Embedding"), std::string::npos)
        << text;
    EXPECT_TRUE(tessaly::os::isEventSourceRegistered("XBSDK.VarnoFlowLgcy.1"));
    EXPECT_NE(Value(HKEY_LOCAL_MACHINE, kSourceKey, "EventMessageFile"), "<missing>");
    // 7 is 1 + 2 + 4, the event log's error, warning and information types.
    EXPECT_EQ(Number(HKEY_LOCAL_MACHINE, kSourceKey, u"TypesSupported"), 7u);
}

TEST_F(Registration, UnregServerWithEitherSwitchRemovesAllAndRegServerWritesItAgain) {
    // Each pass ends with the server registered again, so the second spelling also has something
    // to remove.
    for (const char* unregister : {"/UnregServer", "-unregserver"}) {
        // A fatal failure inside Register returns only from Register; the macro makes it end this
        // test as well.
        ASSERT_NO_FATAL_FAILURE(Register(unregister));
        for (const char* gone : {kClassKey, "XBSDK.VarnoFlowLgcy", "XBSDK.VarnoFlowLgcy.1", kAppIdKey,
                                 "AppID\\Draventh.EXE", kLibraryKey})
            EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, gone)) << unregister << " " << gone;
        // The parent key is shared with other applications, so only the server's own subkeys may
        // go.
        EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "AppID"));
        EXPECT_FALSE(tessaly::os::isEventSourceRegistered("XBSDK.VarnoFlowLgcy.1")) << unregister;
        EXPECT_FALSE(fs::exists(ServiceFile())) << unregister;
        CComPtr<IVarnoXBFlow> flow;
        EXPECT_NE(NewLegacy(flow), S_OK) << "the class is gone";
        ASSERT_NO_FATAL_FAILURE(Register("-RegServer"));
        EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kClassKey), "VarnoFlowLgcy Class");
        EXPECT_TRUE(tessaly::os::isEventSourceRegistered("XBSDK.VarnoFlowLgcy.1"));
        EXPECT_TRUE(fs::exists(ServiceFile()));
    }
}

} // namespace
} // namespace draventh::testing
