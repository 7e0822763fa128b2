// The checks every copier-driver library passes as a module, as one table: a row names the library, its
// classes and what registration writes for them, and the copier element a driver of its first class binds
// to. A test program instantiates the checks with its library's row (INSTANTIATE_TEST_SUITE_P on
// DriverModule).
#pragma once

#include <dlfcn.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/guidtext.h"
#include "com/runtime.h"
#include "framework/registry_string.h"
#include "os/event_source.h"
#include "registry/registry.h"
#include "testsupport/process.h"
#include "testsupport/registry_keys.h"
#include "xml/dom.h"

namespace mirelto::testing {

// Loads a driver library directly with dlopen and tests it through its exported functions, while a
// separate tool process does the registering. The row supplies all that differs between libraries,
// and the fixture opens the library and finds its entry points before each test and closes it
// afterwards. Registry checks derive every key from a class's name and CLSID, run the tool and
// read the result back. The lifetime checks create a driver from the row's copier element and need
// every COM pointer released before the library closes.
struct DriverModuleRow {
    struct Class {
        CLSID clsid;
        std::string name; // "Mirelto": its description "Mirelto Class", its ProgID "XBSDK.Mirelto"
    };
    // Becomes part of the test's name through PrintRow, so it must be unique among the rows and
    // consist of letters, digits and underscores, as GoogleTest demands.
    std::string what;
    // Used to load the library, passed to the registration tool and compared with the
    // InprocServer32 value, so it must be written exactly as registration stores it.
    std::string library;
    std::string regsvr;
    // Must not be empty: the tests take the first entry for the stray key and for creating a
    // driver.
    std::vector<Class> classes;
    // Whether each class has an event-log source of its versioned ProgID.
    bool eventSources = false;
    // The type library's key under HKEY_CLASSES_ROOT and its text, none when empty.
    std::string typeLibrary;
    // Compared with the text of the "1.0" subkey, and only when typeLibrary is set.
    std::string typeLibraryText;
    // A class the library does not serve.
    CLSID foreign;
    // The copier element a driver of the first class binds to.
    std::string copierXml;
};

// GoogleTest finds this by argument-dependent lookup and uses it in messages; without it a row
// would be printed as raw bytes.
inline void PrintTo(const DriverModuleRow& row, std::ostream* out) {
    *out << row.what;
}

// Name generator to pass as the last argument of INSTANTIATE_TEST_SUITE_P, so that tests are named
// after the library and not numbered.
inline std::string PrintRow(const ::testing::TestParamInfo<DriverModuleRow>& info) {
    return info.param.what;
}

class DriverModule : public ::testing::TestWithParam<DriverModuleRow> {
protected:
    void SetUp() override {
        // S_OK and not merely success: S_FALSE would mean that COM was already initialized on this
        // thread, left over from something else.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // RTLD_NOW resolves the functions at once, so an undefined one fails here with a message
        // and not in the middle of a test. RTLD_LOCAL keeps the library's symbols from serving
        // others loaded later.
        library = dlopen(GetParam().library.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        getClassObject =
            reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(library, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllCanUnloadNow"));
        ASSERT_TRUE(getClassObject && canUnloadNow);
    }
    // Runs after a failed SetUp too, hence the null check. A test's local COM pointers are gone by
    // now, which matters because their code may be unmapped by dlclose.
    void TearDown() override {
        if (library)
            dlclose(library);
        CoUninitialize();
    }

    // Returns the tool's exit code, 0 for success. The tool runs as a process of its own, so
    // registering does not touch the library instance loaded here.
    int RunRegistrationTool(bool unregister = false) const {
        std::vector<std::string> argv{GetParam().regsvr, "/s"};
        if (unregister)
            argv.push_back("/u");
        argv.push_back(GetParam().library);
        return tessaly::testing::runProcess(argv).exitCode;
    }
    // An empty name reads the key's default value. The optional result lets a missing value fail a
    // comparison with a string instead of passing as empty text.
    static std::optional<std::string> Read(const std::string& key, const char* name = "") {
        return QVR::ReadRegistryString(HKEY_CLASSES_ROOT, key, name);
    }
    static std::string ClassKey(const DriverModuleRow::Class& c) {
        return "CLSID\\" + tessaly::com::formatGuid(c.clsid);
    }

    // A driver of the first class bound to the row's copier element, in a document of its own.
    void CreateDriver(IVarnoXBClassFactory* factory, REFIID iid, void** driver) const {
        // Local to this call, so after it returns the driver has to live on whatever references it
        // took itself. The caller must wrap the call in ASSERT_NO_FATAL_FAILURE, since the
        // assertions here only leave this function.
        CComPtr<IXMLDOMDocument> document;
        ASSERT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                                  reinterpret_cast<void**>(&document)),
                  S_OK);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        ASSERT_EQ(document->loadXML(CComBSTR(std::string_view(GetParam().copierXml)), &loaded), S_OK);
        ASSERT_EQ(loaded, VARIANT_TRUE);
        CComPtr<IXMLDOMElement> copier;
        ASSERT_EQ(document->get_documentElement(&copier), S_OK);
        // The copier element is passed as the context node, and the XPath self::node() selects
        // that same element.
        ASSERT_EQ(
            factory->CreateInstance(nullptr, copier, CComBSTR(u"self::node()"), nullptr, FALSE, iid, driver),
            S_OK);
    }

    void* library = nullptr;
    HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
};

// Runs in three stages that build on each other: register and read back, register again over a
// stray key, then unregister. It ends with the classes unregistered.
TEST_P(DriverModule, RegistrationWritesTheClassesTheirCategoryAndWhatTheRowNames) {
    const DriverModuleRow& row = GetParam();
    ASSERT_EQ(RunRegistrationTool(), 0);
    for (const auto& c : row.classes) {
        SCOPED_TRACE(c.name);
        const std::string key = ClassKey(c), guid = tessaly::com::formatGuid(c.clsid);
        // For the class "Mirelto" these are "Mirelto Class", "XBSDK.Mirelto" and
        // "XBSDK.Mirelto.1".
        const std::string description = c.name + " Class", progId = "XBSDK." + c.name,
                          versioned = progId + ".1";
        EXPECT_EQ(Read(key), description);
        EXPECT_EQ(Read(key + "\\ProgID"), versioned);
        EXPECT_EQ(Read(key + "\\VersionIndependentProgID"), progId);
        EXPECT_EQ(Read(key + "\\InprocServer32"), row.library);
        EXPECT_EQ(Read(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
        EXPECT_TRUE(tessaly::testing::KeyExists(HKEY_CLASSES_ROOT, key + "\\Programmable"));
        EXPECT_TRUE(tessaly::testing::KeyExists(
            HKEY_CLASSES_ROOT, key + "\\Implemented Categories\\{1E0C7927-68C2-4F45-9825-07E8D7BA5630}"));
        // Holds for every row, including those that register a type library: the class key does
        // not point to it.
        EXPECT_FALSE(tessaly::testing::KeyExists(HKEY_CLASSES_ROOT, key + "\\TypeLib"));
        EXPECT_EQ(Read(versioned), description);
        EXPECT_EQ(Read(versioned + "\\CLSID"), guid);
        EXPECT_EQ(Read(progId), description);
        EXPECT_EQ(Read(progId + "\\CLSID"), guid);
        EXPECT_EQ(Read(progId + "\\CurVer"), versioned);
        EXPECT_EQ(tessaly::os::isEventSourceRegistered(versioned), row.eventSources);
        // A source that is not registered must have no such value at all, which is the nullopt
        // case.
        EXPECT_EQ(tessaly::testing::EventSourceTypesSupported(versioned),
                  row.eventSources ? std::optional<DWORD>(7) : std::nullopt);
    }
    if (!row.typeLibrary.empty()) {
        EXPECT_EQ(Read(row.typeLibrary + "\\1.0"), row.typeLibraryText);
        EXPECT_EQ(Read(row.typeLibrary + "\\1.0\\0\\linux"), row.library);
    }

    // Registering again re-creates the class keys: a stray subkey goes.
    const std::string stray = ClassKey(row.classes.front()) + "\\Stray";
    // The subkey is planted under the first class only, and its handle is closed before the tool
    // runs again. It can vanish only if registration deletes the class key before writing it.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, CComBSTR(std::string_view(stray)), &key), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RunRegistrationTool(), 0);
    EXPECT_FALSE(tessaly::testing::KeyExists(HKEY_CLASSES_ROOT, stray));

    ASSERT_EQ(RunRegistrationTool(true), 0);
    for (const auto& c : row.classes) {
        const std::string progId = "XBSDK." + c.name;
        // All three keys of a class must go: its CLSID key and both ProgIDs, the one with version
        // and the one without.
        for (const std::string& gone : {ClassKey(c), progId, progId + ".1"})
            EXPECT_FALSE(tessaly::testing::KeyExists(HKEY_CLASSES_ROOT, gone)) << gone;
        EXPECT_FALSE(tessaly::os::isEventSourceRegistered(progId + ".1"));
    }
    if (!row.typeLibrary.empty()) {
        EXPECT_FALSE(tessaly::testing::KeyExists(HKEY_CLASSES_ROOT, row.typeLibrary));
    }
    // The shared parent key must survive; unregistering may remove only the library's own keys
    // beneath it.
    EXPECT_TRUE(tessaly::testing::KeyExists(HKEY_CLASSES_ROOT, "CLSID"));
}

TEST_P(DriverModule, OneClassObjectForEachClassThatOnlyCreatesDocumentBoundDrivers) {
    std::vector<CComPtr<IUnknown>> objects;
    for (const auto& c : GetParam().classes) {
        SCOPED_TRACE(c.name);
        CComPtr<IUnknown> first, second, plain;
        ASSERT_EQ(getClassObject(c.clsid, IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&first)), S_OK);
        ASSERT_EQ(getClassObject(c.clsid, IID_IUnknown, reinterpret_cast<void**>(&second)), S_OK);
        // Two requests, even for different interfaces, must lead to one object. IsEqualObject
        // compares the IUnknown identity, as the interface pointers themselves may differ.
        EXPECT_TRUE(first.IsEqualObject(second));
        // The standard factory interface is refused, because a driver cannot be created without a
        // copier element to bind to.
        EXPECT_EQ(getClassObject(c.clsid, IID_IClassFactory, reinterpret_cast<void**>(&plain)),
                  E_NOINTERFACE);
        EXPECT_EQ(getClassObject(c.clsid, IID_IUnknown, nullptr), E_POINTER);
        for (const auto& other : objects)
            EXPECT_FALSE(first.IsEqualObject(other)) << "each class its own class object";
        // Holding the earlier class objects keeps their addresses taken, so a later one cannot
        // look equal through reuse of freed memory.
        objects.push_back(first);
    }
    // Starts as a non-null dummy so that the check below proves the failing call cleared it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(GetParam().foreign, IID_IUnknown, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
}

// dlsym knows only symbol names as the linker sees them, so the C++ operator is looked up in its
// mangled form.
TEST_P(DriverModule, TheLibraryExportsItsEntryPointsAndTheDiscoveryRecordsAssignment) {
    for (const char* name : {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                             "DllUnregisterServer", "_ZN11CDiscoverIPaSERKS_"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
}

// DllCanUnloadNow must go S_OK, S_FALSE, S_FALSE, S_OK as the factory is taken, replaced by a
// driver and the driver released.
TEST_P(DriverModule, TheLibraryStaysWhileAClassObjectOrADriverIsHeld) {
    EXPECT_EQ(canUnloadNow(), S_OK);
    CComPtr<IVarnoXBClassFactory> factory;
    ASSERT_EQ(getClassObject(GetParam().classes.front().clsid, IID_IVarnoXBClassFactory,
                             reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    CComPtr<IVarnoXBCopier> driver;
    ASSERT_NO_FATAL_FAILURE(CreateDriver(factory, IID_IVarnoXBCopier, reinterpret_cast<void**>(&driver)));
    // Released before the next check, so that the driver alone accounts for the S_FALSE.
    factory.Release();
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "a driver holds the library";
    driver.Release();
    EXPECT_EQ(canUnloadNow(), S_OK);
}

} // namespace mirelto::testing
