/*
 * Registers component categories and classes through ICatRegister and reads them back through
 * ICatInformation, two interfaces obtained from one manager object. The fixture enters a
 * multithreaded apartment before creating the manager and leaves it after letting go of both
 * pointers. Classes get fresh GUIDs and a key in the registry, so the tests can compare exact sets
 * of classes without meeting ids from elsewhere.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "com/category.h"
#include "com/comptr.h"
#include "com/guidtext.h"
#include "com/runtime.h"
#include "com/taskmem.h"
#include "registry/registry.h"

namespace {

// The two ids differ only in their last byte, 0x50 against 0x51, so a comparison that stopped
// short would mix them up.
constexpr CATID CATID_Validators{
    0x5A3F0C11, 0x2B6D, 0x4E8A, {0x9C, 0x41, 0x7D, 0x0E, 0x62, 0x18, 0xA4, 0x50}};
constexpr CATID CATID_Flows{0x5A3F0C11, 0x2B6D, 0x4E8A, {0x9C, 0x41, 0x7D, 0x0E, 0x62, 0x18, 0xA4, 0x51}};

class Categories : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(info.CoCreateInstance(CLSID_StdComponentCategoriesMgr), S_OK);
        ASSERT_EQ(info->QueryInterface(&reg), S_OK);
    }
    // The pointers are released by hand because the members are destroyed only after TearDown,
    // when the apartment is already gone.
    void TearDown() override {
        info.Release();
        reg.Release();
        CoUninitialize();
    }

    // A class known to the class database.
    CLSID newClass() {
        CLSID clsid;
        CoCreateGuid(&clsid);
        HKEY key = nullptr;
        // The bare CLSID key is enough to make the class known; no server is registered under it.
        EXPECT_EQ(
            RegCreateKey(HKEY_CLASSES_ROOT, (u"CLSID\\" + tessaly::com::formatGuid16(clsid)).c_str(), &key),
            ERROR_SUCCESS);
        RegCloseKey(key);
        return clsid;
    }

    // Reads the enumerator to its end one id at a time, which is why no fetched count is needed.
    // The enumerator is left at the end, so each one is drained once.
    std::vector<GUID> drain(IEnumGUID* e) {
        std::vector<GUID> all;
        GUID g;
        while (e->Next(1, &g, nullptr) == S_OK)
            all.push_back(g);
        return all;
    }

    CComPtr<ICatInformation> info;
    CComPtr<ICatRegister> reg;
};

} // namespace

TEST_F(Categories, DescriptionsByLocale) {
    CATEGORYINFO category{CATID_Validators, 0x409, {}};
    const std::u16string text = u"COM classes Implement IValidator";
    // The terminator is copied too: 32 characters plus one make 33 units, or 66 bytes.
    std::memcpy(category.szDescription, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    ASSERT_EQ(reg->RegisterCategories(1, &category), S_OK);

    LPOLESTR description = nullptr;
    ASSERT_EQ(info->GetCategoryDesc(CATID_Validators, 0x409, &description), S_OK);
    EXPECT_EQ(std::u16string_view(description), text);
    // The returned text belongs to the caller and is freed after each successful call.
    CoTaskMemFree(description);
    // Another locale falls back to the one there is.
    ASSERT_EQ(info->GetCategoryDesc(CATID_Validators, 0x407, &description), S_OK);
    EXPECT_EQ(std::u16string_view(description), text);
    CoTaskMemFree(description);
    EXPECT_EQ(info->GetCategoryDesc(CATID_Flows, 0x409, &description), CAT_E_CATIDNOEXIST);

    CComPtr<IEnumCATEGORYINFO> all;
    ASSERT_EQ(info->EnumCategories(0x409, &all), S_OK);
    CATEGORYINFO listed{};
    // Only the first entry is read, so this holds as long as no other category is listed ahead of
    // it.
    ASSERT_EQ(all->Next(1, &listed, nullptr), S_OK);
    EXPECT_EQ(listed.catid, CATID_Validators);
    EXPECT_EQ(std::u16string_view(listed.szDescription), text);

    CATID id = CATID_Validators;
    ASSERT_EQ(reg->UnRegisterCategories(1, &id), S_OK);
    EXPECT_EQ(info->GetCategoryDesc(CATID_Validators, 0x409, &description), CAT_E_CATIDNOEXIST);
}

TEST_F(Categories, ClassesOfCategories) {
    const CLSID validator = newClass(), flow = newClass(), both = newClass();
    CATID v = CATID_Validators, f = CATID_Flows, vf[] = {CATID_Validators, CATID_Flows};
    // The setup is: validator implements v; flow implements f and requires v; both implements v
    // and f and requires nothing.
    ASSERT_EQ(reg->RegisterClassImplCategories(validator, 1, &v), S_OK);
    ASSERT_EQ(reg->RegisterClassImplCategories(flow, 1, &f), S_OK);
    ASSERT_EQ(reg->RegisterClassImplCategories(both, 2, vf), S_OK);
    ASSERT_EQ(reg->RegisterClassReqCategories(flow, 1, &v), S_OK);

    CComPtr<IEnumGUID> classes;
    // A required count of ULONG(-1) means that the classes' own requirements are ignored.
    ASSERT_EQ(info->EnumClassesOfCategories(1, &v, ULONG(-1), nullptr, &classes), S_OK);
    auto found = drain(classes);
    // The ids are random, so the order of enumeration cannot be predicted and both sides are
    // sorted.
    std::sort(found.begin(), found.end());
    std::vector<CLSID> expected{validator, both};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);

    classes.Release();
    // A class must implement each listed category: validator lacks f and flow lacks v, which
    // leaves one.
    ASSERT_EQ(info->EnumClassesOfCategories(2, vf, ULONG(-1), nullptr, &classes), S_OK);
    EXPECT_EQ(drain(classes), std::vector<CLSID>{both});

    // A class that requires a category the caller does not offer is left out.
    classes.Release();
    // A required count of 0 offers nothing, unlike ULONG(-1). Flow implements f but requires v, so
    // it drops out.
    ASSERT_EQ(info->EnumClassesOfCategories(1, &f, 0, nullptr, &classes), S_OK);
    EXPECT_EQ(drain(classes), std::vector<CLSID>{both});

    EXPECT_EQ(info->IsClassOfCategories(both, 2, vf, ULONG(-1), nullptr), S_OK);
    // S_FALSE is a success code, so the answer has to be compared with S_OK and not tested with
    // SUCCEEDED.
    EXPECT_EQ(info->IsClassOfCategories(validator, 2, vf, ULONG(-1), nullptr), S_FALSE);
    CLSID unknown;
    CoCreateGuid(&unknown);
    // A class without a key is an error, not merely a class outside the category.
    EXPECT_EQ(info->IsClassOfCategories(unknown, 1, &v, ULONG(-1), nullptr), REGDB_E_CLASSNOTREG);

    CComPtr<IEnumGUID> ofClass;
    ASSERT_EQ(info->EnumImplCategoriesOfClass(both, &ofClass), S_OK);
    EXPECT_EQ(drain(ofClass).size(), 2u);
    ASSERT_EQ(reg->UnRegisterClassImplCategories(both, 1, &f), S_OK);
    // Only v is left on the class, so asking for v and f together now fails.
    EXPECT_EQ(info->IsClassOfCategories(both, 2, vf, ULONG(-1), nullptr), S_FALSE);
    classes.Release();
    EXPECT_EQ(info->EnumClassesOfCategories(1, nullptr, ULONG(-1), nullptr, &classes), E_POINTER);
}
