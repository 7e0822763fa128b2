// The discovery library's and the validator manager's registration as the class database and the component
// categories manager see it, the categories kept after unregistration, and the legacy validator that
// cannot be made without its driver's ProgID.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "com/bstr.h"
#include "com/category.h"
#include "com/comptr.h"
#include "com/guidtext.h"
#include "com/runtime.h"
#include "com/taskmem.h"
#include "framework/registry_string.h"
#include "os/event_source.h"
#include "registry/registry.h"
#include "support/pellwick_fixture.h"
#include "testsupport/process.h"
#include "validation/discovery_classes.h"

namespace {

using namespace pellwick::testing;

// Each test registers the libraries first and then looks at the result from outside, through the
// registry, the component categories manager and class creation. The last test leaves the classes
// unregistered, so no test may count on what another left behind. RegisterLibraries is wrapped in
// ASSERT_NO_FATAL_FAILURE because a fatal failure inside a helper ends just that helper, not the
// test that called it.
class Module : public ::testing::Test {
protected:
    // S_OK also shows that the thread was not initialised before: a leftover initialisation would
    // give S_FALSE. TearDown balances the call, which keeps this true for the next test.
    void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
    void TearDown() override { CoUninitialize(); }

    // Lists the classes the categories manager enumerates for the category. The order is the
    // enumerator's, so a caller with more than one class to compare must sort.
    static std::vector<CLSID> ClassesOf(REFCATID category) {
        CComPtr<ICatInformation> info;
        EXPECT_EQ(info.CoCreateInstance(CLSID_StdComponentCategoriesMgr), S_OK);
        CComPtr<IEnumGUID> classes;
        const CATID wanted[] = {category};
        // A required count of -1 switches off the filter on required categories; 0 would leave out
        // classes that require a category.
        EXPECT_EQ(info->EnumClassesOfCategories(1, wanted, static_cast<ULONG>(-1), nullptr, &classes), S_OK);
        std::vector<CLSID> all;
        CLSID clsid;
        // Next gives S_FALSE at the end, which stops the loop. The null fetched count is allowed
        // because one element is asked for at a time. The check of classes matters since the
        // EXPECT_EQ above lets the method go on after a failure.
        while (classes && classes->Next(1, &clsid, nullptr) == S_OK)
            all.push_back(clsid);
        return all;
    }
    static std::string Description(REFCATID category) {
        CComPtr<ICatInformation> info;
        EXPECT_EQ(info.CoCreateInstance(CLSID_StdComponentCategoriesMgr), S_OK);
        LPOLESTR text = nullptr;
        if (FAILED(info->GetCategoryDesc(category, 1033, &text)))
            return "(none)";
        const std::string description = tessaly::com::toUtf8(text);
        // The manager allocates the text and the caller owns it, so it is freed once the UTF-8
        // copy has been made.
        CoTaskMemFree(text);
        return description;
    }
    // An absent value gives an empty optional. That is unequal to every string, an empty one
    // included, so a comparison fails for a missing key, and EXPECT_FALSE asks for absence, not
    // for empty text.
    static std::optional<std::string> Value(const std::string& key) {
        return QVR::ReadRegistryString(HKEY_CLASSES_ROOT, key, "");
    }
    static std::string ClassKey(REFCLSID clsid) { return "CLSID\\" + tessaly::com::formatGuid(clsid); }
    static void Unregister() {
        for (const char* library : {PELLWICK_LIBRARY, ISMEREL_LIBRARY})
            EXPECT_EQ(tessaly::testing::runProcess({PELLWICK_REGSVR, "/s", "/u", library}).exitCode, 0);
    }
};

TEST_F(Module, TheClassesAreListedInTheirCategoriesAfterRegistration) {
    ASSERT_NO_FATAL_FAILURE(RegisterLibraries());
    auto validators = ClassesOf(CATID_Validators);
    const auto byText = [](const CLSID& a, const CLSID& b) {
        return tessaly::com::formatGuid(a) < tessaly::com::formatGuid(b);
    };
    // CLSID has no ordering of its own, so both lists are sorted by the GUID's text. Comparing the
    // sorted vectors then ignores the enumeration order but still catches a missing, extra or
    // doubled class.
    std::sort(validators.begin(), validators.end(), byText);
    std::vector<CLSID> expected{CLSID_SnmpValidatorLgcy, CLSID_XmlValidator, CLSID_MfpifValidator};
    std::sort(expected.begin(), expected.end(), byText);
    EXPECT_EQ(validators, expected);
    EXPECT_EQ(ClassesOf(CATID_Discoverers), std::vector<CLSID>{CLSID_SnmpDiscoverer});
    EXPECT_EQ(Description(CATID_Validators), "COM classes Implement IValidator");
    EXPECT_EQ(Description(CATID_Discoverers), "COM classes Implement IDiscoverer");

    const std::string validator = ClassKey(CLSID_SnmpValidatorLgcy);
    const std::pair<std::string, std::string> values[] = {
        {validator, "SnmpValidatorLgcy Class"},
        {validator + "\\ProgID", "XBSDK.SnmpValidatorLgcy.1"},
        {validator + "\\VersionIndependentProgID", "XBSDK.SnmpValidatorLgcy"},
        {validator + "\\InprocServer32", PELLWICK_LIBRARY},
        {validator + "\\CopierProgID", "XBSDK.CprCgr"},
        {validator + "\\NotValidatedType", "\\bKV-RP\\d+"},
        {"XBSDK.SnmpValidatorLgcy", "SnmpValidatorLgcy Class"},
        {"XBSDK.SnmpValidatorLgcy\\CurVer", "XBSDK.SnmpValidatorLgcy.1"},
        {"XBSDK.SnmpDiscoverer.1", "SnmpDiscoverer Class"},
        {"XBSDK.SnmpDiscoverer\\CurVer", "XBSDK.SnmpDiscoverer.1"},
        {ClassKey(CLSID_ValidatorMgr), "ValidatorMgr Class"},
        {"XBSDK.ValidatorMgr\\CurVer", "XBSDK.ValidatorMgr.1"},
    };
    for (const auto& [key, value] : values)
        EXPECT_EQ(Value(key), value) << key;
    for (const CLSID* clsid : {&CLSID_SnmpValidatorLgcy, &CLSID_SnmpDiscoverer, &CLSID_ValidatorMgr})
        EXPECT_EQ(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, ClassKey(*clsid) + "\\InprocServer32",
                                          "ThreadingModel"),
                  "Free");
    // Each validator's priority, driver and refused models.
    struct Validator {
        const CLSID* clsid;
        const char* name;
        DWORD priority;
        const char* driver;
        const char* notValidated;
    };
    // The expected texts are built from the name: XmlValidator gives the class text "XmlValidator
    // Class" and, as ProgID and event source, "XBSDK.XmlValidator.1".
    for (const Validator& v :
         {Validator{&CLSID_SnmpValidatorLgcy, "SnmpValidatorLgcy", 1, "XBSDK.CprCgr", "\\bKV-RP\\d+"},
          Validator{&CLSID_XmlValidator, "XmlValidator", 2, "XBSDK.Mirelto", ""},
          Validator{&CLSID_MfpifValidator, "MfpifValidator", 3, "XBSDK.CprMfpif", ""}}) {
        const std::string key = ClassKey(*v.clsid);
        EXPECT_EQ(Value(key), std::string(v.name) + " Class");
        EXPECT_EQ(Value(key + "\\ProgID"), "XBSDK." + std::string(v.name) + ".1");
        EXPECT_EQ(Value(key + "\\CopierProgID"), v.driver) << v.name;
        EXPECT_EQ(Value(key + "\\NotValidatedType"), v.notValidated) << v.name;
        EXPECT_EQ(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel"),
                  "Free");
        EXPECT_TRUE(tessaly::os::isEventSourceRegistered("XBSDK." + std::string(v.name) + ".1")) << v.name;
        HKEY priority = nullptr;
        // The priority is a DWORD, not text, so it is read with the registry API and its type is
        // checked as well. ASSERT ends the test if the key is missing, before the null handle
        // could be used.
        ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, tessaly::com::toUtf16(key + "\\Priority").c_str(), 0,
                               KEY_READ, &priority),
                  ERROR_SUCCESS);
        DWORD type = 0, number = 0, size = sizeof number;
        EXPECT_EQ(RegQueryValueEx(priority, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size),
                  ERROR_SUCCESS);
        RegCloseKey(priority);
        EXPECT_EQ(type, REG_DWORD);
        EXPECT_EQ(number, v.priority) << v.name;
    }
    // The manager is in no category; every class has its event source.
    EXPECT_FALSE(Value(ClassKey(CLSID_ValidatorMgr) + "\\Implemented Categories\\" +
                       tessaly::com::formatGuid(CATID_Validators)));
    for (const char* source : {"XBSDK.SnmpValidatorLgcy.1", "XBSDK.SnmpDiscoverer.1", "XBSDK.ValidatorMgr.1"})
        EXPECT_TRUE(tessaly::os::isEventSourceRegistered(source)) << source;
}

TEST_F(Module, TheLegacyValidatorNeedsItsDriversProgId) {
    ASSERT_NO_FATAL_FAILURE(RegisterLibraries());
    RegisterCprCgr(false);
    CComPtr<IValidator> validator;
    // Creation must fail here and succeed with the same call after RegisterCprCgr(true), so the
    // driver's registration alone makes the difference. The failed call leaves validator null,
    // which lets the second one reuse it.
    EXPECT_EQ(validator.CoCreateInstance(CLSID_SnmpValidatorLgcy, nullptr, CLSCTX_INPROC_SERVER),
              E_UNEXPECTED);
    RegisterCprCgr(true);
    EXPECT_EQ(validator.CoCreateInstance(CLSID_SnmpValidatorLgcy, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    CComPtr<ISnmpDiscoverer> discoverer;
    EXPECT_EQ(discoverer.CoCreateInstance(CLSID_SnmpDiscoverer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    CComQIPtr<ISupportErrorInfo> support(discoverer);
    ASSERT_TRUE(support);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ISnmpDiscoverer), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDiscovererAsync), S_OK);
    // S_FALSE is the interface's regular answer for "no" and would pass SUCCEEDED, so the exact
    // code is compared.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IValidatorCallback), S_FALSE);
    CComPtr<IValidator> manager;
    EXPECT_EQ(manager.CoCreateInstance(CLSID_ValidatorMgr, nullptr, CLSCTX_INPROC_SERVER), S_OK);
}

TEST_F(Module, TheCategoriesStayAfterUnregistration) {
    ASSERT_NO_FATAL_FAILURE(RegisterLibraries());
    Unregister();
    for (const CLSID* clsid : {&CLSID_SnmpValidatorLgcy, &CLSID_XmlValidator, &CLSID_MfpifValidator,
                               &CLSID_SnmpDiscoverer, &CLSID_ValidatorMgr})
        EXPECT_FALSE(Value(ClassKey(*clsid))) << tessaly::com::formatGuid(*clsid);
    EXPECT_FALSE(Value("XBSDK.SnmpDiscoverer"));
    // ClassesOf itself expects the enumeration to succeed, so an empty list here is a real answer
    // and not a failed query.
    EXPECT_TRUE(ClassesOf(CATID_Validators).empty());
    EXPECT_EQ(Description(CATID_Validators), "COM classes Implement IValidator");
    EXPECT_EQ(Description(CATID_Discoverers), "COM classes Implement IDiscoverer");
    for (const char* source : {"XBSDK.SnmpValidatorLgcy.1", "XBSDK.SnmpDiscoverer.1", "XBSDK.ValidatorMgr.1"})
        EXPECT_FALSE(tessaly::os::isEventSourceRegistered(source)) << source;
}

} // namespace
