// The library as a module: its class list as registration writes it into the test's data root and
// unregistration removes it, its class objects, its entry points and how long it must stay loaded.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "com/comptr.h"
#include "com/guidtext.h"
#include "com/runtime.h"
#include "framework/registry_string.h"
#include "os/event_source.h"
#include "testsupport/loaded_module.h"
#include "testsupport/registry_keys.h"

namespace quellin {
namespace {

using tessaly::testing::KeyExists;

// The tests load the built library and check it from outside: through the registry keys that a run
// of the registration tool leaves, and through the entry points for class objects and unloading.
// The class table drives both the registration test and the class-object test. Its served flag
// matters only to the latter, because a class may be registered in full and still be refused when
// its class object is asked for. The fixture enters a single-threaded apartment before it loads
// the library and lets go of the library before it leaves the apartment.
struct ClassRow {
    const CLSID* clsid;
    const char* name; // the coclass
    bool served;      // whether the library serves objects of it
};

// The module's class list, in its order.
constexpr ClassRow kClasses[] = {{&CLSID_VarnoXBCopiers, "VarnoXBCopiers", true},
                                 {&CLSID_VarnoXBCopier, "VarnoXBCopier", true},
                                 {&CLSID_CprCgr, "CprCgr", false}};

// An optional without a value equals no string, so a value reported as absent fails a comparison
// instead of passing as empty text.
std::optional<std::string> Read(const std::string& key, const char* name = "") {
    return QVR::ReadRegistryString(HKEY_CLASSES_ROOT, key, name);
}

// Runs the registration tool on the library file; the callers take a result of 0 as success.
int Register(bool unregister = false) {
    return tessaly::testing::RunRegistrationTool(QUELLIN_REGSVR, QUELLIN_LIBRARY, unregister);
}

class Module : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        module.emplace(QUELLIN_LIBRARY);
        ASSERT_TRUE(module->loaded());
        getClassObject = module->getClassObject;
        canUnloadNow = module->canUnloadNow;
    }
    void TearDown() override {
        // The library goes first, while COM is still initialised on this thread.
        module.reset();
        CoUninitialize();
    }

    std::optional<tessaly::testing::LoadedModule> module;
    // Both pointers lead into the loaded library, so they must not be called once the module has
    // been reset.
    HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
};

TEST_F(Module, RegistrationWritesEachClassItsProgIdsAndItsEventSourceAndUnregistrationTakesThemAway) {
    ASSERT_EQ(Register(), 0);
    for (const ClassRow& row : kClasses) {
        SCOPED_TRACE(row.name);
        const std::string key = "CLSID\\" + tessaly::com::formatGuid(*row.clsid);
        const std::string guid = tessaly::com::formatGuid(*row.clsid);
        const std::string description = std::string(row.name) + " Class";
        // For the row CprCgr this gives "XBSDK.CprCgr" and "XBSDK.CprCgr.1"; the event source uses
        // the versioned form as its name.
        const std::string progId = std::string("XBSDK.") + row.name, versioned = progId + ".1";
        EXPECT_EQ(Read(key), description);
        EXPECT_EQ(Read(key + "\\ProgID"), versioned);
        EXPECT_EQ(Read(key + "\\VersionIndependentProgID"), progId);
        EXPECT_EQ(Read(key + "\\InprocServer32"), QUELLIN_LIBRARY);
        EXPECT_EQ(Read(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
        EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, key + "\\Programmable"));
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key + "\\TypeLib"));
        EXPECT_EQ(Read(versioned), description);
        EXPECT_EQ(Read(versioned + "\\CLSID"), guid);
        EXPECT_EQ(Read(progId), description);
        EXPECT_EQ(Read(progId + "\\CLSID"), guid);
        // CurVer leads from the version-independent name to the versioned one, and both names
        // carry the same class id.
        EXPECT_EQ(Read(progId + "\\CurVer"), versioned);
        EXPECT_TRUE(tessaly::os::isEventSourceRegistered(versioned));
        EXPECT_EQ(tessaly::testing::EventSourceTypesSupported(versioned), 7u);
    }

    ASSERT_EQ(Register(true), 0);
    for (const ClassRow& row : kClasses) {
        const std::string progId = std::string("XBSDK.") + row.name;
        for (const std::string& key :
             {"CLSID\\" + tessaly::com::formatGuid(*row.clsid), progId, progId + ".1"})
            EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key)) << key;
        EXPECT_FALSE(tessaly::os::isEventSourceRegistered(progId + ".1"));
    }
    // The parent key is shared with every other registered class, so unregistration may remove
    // only the library's own subkeys.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID"));
}

TEST_F(Module, TheServedClassesHaveOneCachedClassObjectThatOnlyMakesDocumentBoundObjects) {
    for (const ClassRow& row : kClasses) {
        SCOPED_TRACE(row.name);
        CComPtr<IUnknown> first, second, plain;
        if (!row.served) {
            // The pointer starts as a non-null dummy, so finding null afterwards proves that the
            // refusing call cleared it.
            void* object = reinterpret_cast<void*>(1);
            EXPECT_EQ(getClassObject(*row.clsid, IID_IUnknown, &object), CLASS_E_CLASSNOTAVAILABLE);
            EXPECT_EQ(object, nullptr);
            continue;
        }
        ASSERT_EQ(getClassObject(*row.clsid, IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&first)),
                  S_OK);
        ASSERT_EQ(getClassObject(*row.clsid, IID_IUnknown, reinterpret_cast<void**>(&second)), S_OK);
        // COM compares objects by their IUnknown identity, so this holds although the two pointers
        // were requested through different interfaces.
        EXPECT_TRUE(first.IsEqualObject(second));
        // The refusal concerns the interface, not the class: CoCreateInstance relies on
        // IClassFactory, so objects cannot be made that way without a document.
        EXPECT_EQ(getClassObject(*row.clsid, IID_IClassFactory, reinterpret_cast<void**>(&plain)),
                  E_NOINTERFACE);
    }
    constexpr CLSID unknown{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(unknown, IID_IUnknown, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    // A served class is used here, so the null out pointer is the only thing that can cause the
    // refusal.
    EXPECT_EQ(getClassObject(CLSID_VarnoXBCopiers, IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(Module, TheLibraryExportsItsFourEntryPointsAndStaysWhileAClassObjectIsHeld) {
    for (const char* name :
         {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"})
        EXPECT_NE(module->symbol(name), nullptr) << name;
    // This is the baseline: the library is loaded but the test holds no object of it, so a later
    // S_FALSE must come from the class object.
    EXPECT_EQ(canUnloadNow(), S_OK);
    for (const CLSID* clsid : {&CLSID_VarnoXBCopiers, &CLSID_VarnoXBCopier}) {
        CComPtr<IUnknown> factory;
        ASSERT_EQ(getClassObject(*clsid, IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        EXPECT_EQ(canUnloadNow(), S_FALSE);
        // Releasing inside the loop lets the next line check that the answer returns to S_OK, so
        // each class starts again from the baseline.
        factory.Release();
        EXPECT_EQ(canUnloadNow(), S_OK);
    }
}

} // namespace
} // namespace quellin
