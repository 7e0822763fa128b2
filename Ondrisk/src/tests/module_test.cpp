// The driver library as a module: what registration writes into the test's data root and unregistration
// removes, and how long it must stay loaded.
#include <dlfcn.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/runtime.h"
#include "framework/registry_string.h"
#include "os/event_source.h"
#include "os/resource_url.h"
#include "registry/registry.h"
#include "testsupport/process.h"
#include "xml/dom.h"

namespace ondrisk {
namespace {

constexpr char kClsid[] = "{BD02014F-E1AB-4323-AC25-E67B89795924}";
constexpr char kClassKey[] = "CLSID\\{BD02014F-E1AB-4323-AC25-E67B89795924}";
constexpr char kCategory[] = "{1E0C7927-68C2-4F45-9825-07E8D7BA5630}";
constexpr char kLibrary[] = "TypeLib\\{10E0DBB7-660F-4B83-B313-9773F43E7E3F}";

int RunRegistrationTool(bool unregister = false) {
    std::vector<std::string> argv{ONDRISK_REGSVR, "/s"};
    if (unregister)
        argv.push_back("/u");
    argv.push_back(ONDRISK_LIBRARY);
    return tessaly::testing::runProcess(argv).exitCode;
}

bool KeyExists(const std::string& key) {
    HKEY opened = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, CComBSTR(std::string_view(key)), 0, KEY_READ, &opened) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

std::optional<std::string> Read(const std::string& key, const char* name = "") {
    return QVR::ReadRegistryString(HKEY_CLASSES_ROOT, key, name);
}

TEST(OndriskModule, RegistrationWritesTheClassItsCategoryAndTheTypeLibraryButNoEventSource) {
    ASSERT_EQ(RunRegistrationTool(), 0);
    const std::string key = kClassKey;
    EXPECT_EQ(Read(key), "CprMfpif Class");
    EXPECT_EQ(Read(key + "\\ProgID"), "XBSDK.CprMfpif.1");
    EXPECT_EQ(Read(key + "\\VersionIndependentProgID"), "XBSDK.CprMfpif");
    EXPECT_EQ(Read(key + "\\InprocServer32"), ONDRISK_LIBRARY);
    EXPECT_EQ(Read(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_TRUE(KeyExists(key + "\\Programmable"));
    EXPECT_TRUE(KeyExists(key + "\\Implemented Categories\\" + kCategory));
    EXPECT_FALSE(KeyExists(key + "\\TypeLib"));
    EXPECT_EQ(Read("XBSDK.CprMfpif.1"), "CprMfpif Class");
    EXPECT_EQ(Read("XBSDK.CprMfpif.1\\CLSID"), kClsid);
    EXPECT_EQ(Read("XBSDK.CprMfpif"), "CprMfpif Class");
    EXPECT_EQ(Read("XBSDK.CprMfpif\\CLSID"), kClsid);
    EXPECT_EQ(Read("XBSDK.CprMfpif\\CurVer"), "XBSDK.CprMfpif.1");
    EXPECT_EQ(Read(std::string(kLibrary) + "\\1.0"), "Ondrisk 1.0 Type Library");
    EXPECT_EQ(Read(std::string(kLibrary) + "\\1.0\\0\\linux"), ONDRISK_LIBRARY);
    EXPECT_FALSE(tessaly::os::isEventSourceRegistered("XBSDK.CprMfpif.1"));

    // Registering again re-creates the class key: a stray subkey goes.
    HKEY stray = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, CComBSTR(std::string_view(key + "\\Stray")), &stray),
              ERROR_SUCCESS);
    RegCloseKey(stray);
    ASSERT_EQ(RunRegistrationTool(), 0);
    EXPECT_FALSE(KeyExists(key + "\\Stray"));

    ASSERT_EQ(RunRegistrationTool(true), 0);
    for (const std::string& gone :
         {key, std::string("XBSDK.CprMfpif"), std::string("XBSDK.CprMfpif.1"), std::string(kLibrary)})
        EXPECT_FALSE(KeyExists(gone)) << gone;
    EXPECT_TRUE(KeyExists("CLSID"));
}

class LoadedModule : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        library = dlopen(ONDRISK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        getClassObject =
            reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(library, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllCanUnloadNow"));
        ASSERT_TRUE(getClassObject && canUnloadNow);
    }
    void TearDown() override {
        if (library)
            dlclose(library);
        CoUninitialize();
    }

    // A driver bound to a copier element of a document of its own; a DNS name without a cache, so that it
    // binds without asking anyone.
    static void CreateDriver(IVarnoXBClassFactory* factory, REFIID iid, void** driver) {
        CComPtr<IXMLDOMDocument> document;
        ASSERT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                                  reinterpret_cast<void**>(&document)),
                  S_OK);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        ASSERT_EQ(document->loadXML(CComBSTR(std::string_view("<copier ip=\"copier.invalid\" GUID=\"" +
                                                              std::string(kClsid) + "\"/>")),
                                    &loaded),
                  S_OK);
        CComPtr<IXMLDOMElement> copier;
        ASSERT_EQ(document->get_documentElement(&copier), S_OK);
        ASSERT_EQ(
            factory->CreateInstance(nullptr, copier, CComBSTR(u"self::node()"), nullptr, FALSE, iid, driver),
            S_OK);
    }

    void* library = nullptr;
    HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
};

TEST_F(LoadedModule, TheLibraryExportsItsEntryPointsAndTheDiscoveryRecordsAssignment) {
    for (const char* name : {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                             "DllUnregisterServer", "_ZN11CDiscoverIPaSERKS_"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
}

TEST_F(LoadedModule, OneClassObjectForTheDriverOnly) {
    CComPtr<IUnknown> factory;
    EXPECT_EQ(getClassObject(CLSID_CprMfpif, IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(CLSID_Mirelto, IID_IUnknown, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
}

TEST_F(LoadedModule, TheLibraryStaysWhileADriverLives) {
    EXPECT_EQ(canUnloadNow(), S_OK);
    CComPtr<IVarnoXBClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_CprMfpif, IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);

    CComPtr<IVarnoXBCopier> driver;
    ASSERT_NO_FATAL_FAILURE(CreateDriver(factory, IID_IVarnoXBCopier, reinterpret_cast<void**>(&driver)));
    factory.Release();
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "a driver holds the library";
    driver.Release();
    EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(LoadedModule, ANewProfileOfTheDriverIsOneOfTheXmlPageDriver) {
    CComPtr<IVarnoXBClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_CprMfpif, IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    CComPtr<IVarnoXBCopierInternal> driver;
    ASSERT_NO_FATAL_FAILURE(
        CreateDriver(factory, IID_IVarnoXBCopierInternal, reinterpret_cast<void**>(&driver)));
    // The templates new and linked profiles are made from, as the driver names them.
    for (const char16_t* suffix : {u"-EMBED", u"-LINK"}) {
        SCOPED_TRACE(CComBSTR(suffix).utf8());
        CComBSTR url;
        ASSERT_EQ(driver->GetResourceUrl(CComBSTR(suffix), CComBSTR(u"xml"), &url), S_OK);
        EXPECT_EQ(url.utf8(), std::string("res://") + ONDRISK_LIBRARY + "/xml/\"" + kClsid +
                                  CComBSTR(suffix).utf8() + "\"");
        const std::string own = tessaly::os::loadResourceUrl(url.utf8());
        const std::string mirelto = tessaly::os::loadResourceUrl(
            std::string("res://") + MIRELTO_LIBRARY + "/xml/\"{6949D4E8-7DE0-42D1-8B53-ED991DBE3CAD}" +
            CComBSTR(suffix).utf8() + "\"");
        ASSERT_FALSE(mirelto.empty());
        EXPECT_EQ(own, mirelto);
    }
}

} // namespace
} // namespace ondrisk
