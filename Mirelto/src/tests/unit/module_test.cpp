// The driver library as a module: what registration writes into the test's data root and unregistration
// removes, its one class object, and how long it must stay loaded.
#include <dlfcn.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "com/comptr.h"
#include "com/guidtext.h"
#include "com/runtime.h"
#include "copier_elements.h"
#include "framework/registry_string.h"
#include "os/event_source.h"
#include "registry/registry.h"
#include "testsupport/process.h"

namespace mirelto {
namespace {

constexpr char kClassKey[] = "CLSID\\{6949D4E8-7DE0-42D1-8B53-ED991DBE3CAD}";
constexpr char kCategory[] = "{1E0C7927-68C2-4F45-9825-07E8D7BA5630}";
constexpr char kCprSoapGuid[] = "{633C601E-E6CC-4406-A176-576066A00F43}";

int RunRegistrationTool(bool unregister = false) {
    std::vector<std::string> argv{MIRELTO_REGSVR, "/s"};
    if (unregister)
        argv.push_back("/u");
    argv.push_back(MIRELTO_LIBRARY);
    return tessaly::testing::runProcess(argv).exitCode;
}

bool KeyExists(HKEY root, const std::string& key) {
    HKEY opened = nullptr;
    if (RegOpenKeyEx(root, CComBSTR(std::string_view(key)), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

std::optional<std::string> Read(const std::string& key, const char* name = "") {
    return QVR::ReadRegistryString(HKEY_CLASSES_ROOT, key, name);
}

std::optional<DWORD> TypesSupported(const std::string& source) {
    HKEY key = nullptr;
    const std::string path = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + source;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, CComBSTR(std::string_view(path)), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return std::nullopt;
    DWORD value = 0, type = 0, size = sizeof value;
    const LSTATUS status =
        RegQueryValueEx(key, u"TypesSupported", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_DWORD ? std::optional<DWORD>(value) : std::nullopt;
}

class Module : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        library = dlopen(MIRELTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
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

    void* library = nullptr;
    HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
};

TEST_F(Module, RegistrationWritesTheClassesTheirCategoryAndTheirEventSources) {
    const struct {
        std::string key, guid, name, progId;
    } classes[] = {{kClassKey, testing::kMireltoGuid, "Mirelto", "XBSDK.Mirelto"},
                   {std::string("CLSID\\") + kCprSoapGuid, kCprSoapGuid, "CprSOAP", "XBSDK.CprSOAP"}};
    ASSERT_EQ(RunRegistrationTool(), 0);
    for (const auto& c : classes) {
        SCOPED_TRACE(c.name);
        const std::string description = c.name + " Class", versioned = c.progId + ".1";
        EXPECT_EQ(Read(c.key), description);
        EXPECT_EQ(Read(c.key + "\\ProgID"), versioned);
        EXPECT_EQ(Read(c.key + "\\VersionIndependentProgID"), c.progId);
        EXPECT_EQ(Read(c.key + "\\InprocServer32"), MIRELTO_LIBRARY);
        EXPECT_EQ(Read(c.key + "\\InprocServer32", "ThreadingModel"), "Apartment");
        EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, c.key + "\\Programmable"));
        EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, c.key + "\\Implemented Categories\\" + kCategory));
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, c.key + "\\TypeLib"));
        EXPECT_EQ(Read(versioned), description);
        EXPECT_EQ(Read(versioned + "\\CLSID"), c.guid);
        EXPECT_EQ(Read(c.progId), description);
        EXPECT_EQ(Read(c.progId + "\\CLSID"), c.guid);
        EXPECT_EQ(Read(c.progId + "\\CurVer"), versioned);
        EXPECT_TRUE(tessaly::os::isEventSourceRegistered(versioned));
        EXPECT_EQ(TypesSupported(versioned), 7u);
    }

    ASSERT_EQ(RunRegistrationTool(true), 0);
    for (const auto& c : classes) {
        for (const std::string& key : {c.key, c.progId, c.progId + ".1"})
            EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key)) << key;
        EXPECT_FALSE(tessaly::os::isEventSourceRegistered(c.progId + ".1"));
    }
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID"));
}

TEST_F(Module, OneClassObjectThatOnlyCreatesDocumentBoundDrivers) {
    CComPtr<IUnknown> first, second, plain;
    ASSERT_EQ(getClassObject(CLSID_Mirelto, IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&first)),
              S_OK);
    ASSERT_EQ(getClassObject(CLSID_Mirelto, IID_IUnknown, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_TRUE(first.IsEqualObject(second));
    EXPECT_EQ(getClassObject(CLSID_Mirelto, IID_IClassFactory, reinterpret_cast<void**>(&plain)),
              E_NOINTERFACE);
    CComPtr<IUnknown> soap;
    ASSERT_EQ(getClassObject(CLSID_CprSOAP, IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&soap)), S_OK);
    EXPECT_FALSE(soap.IsEqualObject(first)) << "each class its own class object";
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(CLSID_CprCgr, IID_IUnknown, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(getClassObject(CLSID_Mirelto, IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(Module, TheLibraryExportsItsEntryPointsAndTheDiscoveryRecordsAssignment) {
    for (const char* name : {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                             "DllUnregisterServer", "_ZN11CDiscoverIPaSERKS_"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
}

TEST_F(Module, TheLibraryStaysWhileAClassObjectOrADriverIsHeld) {
    EXPECT_EQ(canUnloadNow(), S_OK);
    CComPtr<IVarnoXBClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_Mirelto, IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);

    CComPtr<IXMLDOMDocument> document;
    ASSERT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                              reinterpret_cast<void**>(&document)),
              S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    ASSERT_EQ(document->loadXML(CComBSTR(std::string_view(
                                    testing::CopierXml("192.0.2.7", testing::PageText("copier_utf8.xml")))),
                                &loaded),
              S_OK);
    CComPtr<IXMLDOMElement> copier;
    ASSERT_EQ(document->get_documentElement(&copier), S_OK);
    CComPtr<IVarnoXBCopier> driver;
    ASSERT_EQ(factory->CreateInstance(nullptr, copier, CComBSTR(u"self::node()"), nullptr, FALSE,
                                      IID_IVarnoXBCopier, reinterpret_cast<void**>(&driver)),
              S_OK);
    factory.Release();
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "a driver holds the library";
    driver.Release();
    EXPECT_EQ(canUnloadNow(), S_OK);
}

} // namespace
} // namespace mirelto
