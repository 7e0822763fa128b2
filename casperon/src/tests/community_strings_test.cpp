// The community strings in the application document.
#include "community/community_strings.h"

#include <gtest/gtest.h>

#include "com/combstr.h"
#include "com/comvariant.h"
#include "com/safearray.h"
#include "com_fixture.h"

namespace casperon {
namespace {

// Pairs a new document with the CommunityStrings that work on it, inside an apartment for each
// test.
class Community : public testing::ApartmentTest {
protected:
    void SetUp() override {
        testing::ApartmentTest::SetUp();
        document = std::make_unique<ApplicationDocument>("3.2.10");
        strings = std::make_unique<CommunityStrings>(*document);
    }
    void TearDown() override {
        // The strings were built on a reference to the document, so they go first, then the
        // document, then the apartment.
        strings.reset();
        document.reset();
        testing::ApartmentTest::TearDown();
    }
    std::string List() const {
        CComBSTR xml;
        document->GetNodeXml(u"/casperon/snmpCommunityStrings", &xml);
        return xml.utf8();
    }
    std::unique_ptr<ApplicationDocument> document;
    std::unique_ptr<CommunityStrings> strings;
};

TEST_F(Community, AddsEachStringOnce) {
    EXPECT_EQ(strings->Add(CComBSTR(u"public"), CComVariant(0)), S_OK);
    // S_FALSE marks a duplicate, which counts within one type: the same text is accepted as a trap
    // in the next call.
    EXPECT_EQ(strings->Add(CComBSTR(u"public"), CComVariant(0)), S_FALSE);
    // The type may be a number in text form; 0, 1 and 2 stand for get, set and trap.
    EXPECT_EQ(strings->Add(CComBSTR(u"public"), CComVariant(u"2")), S_OK);
    EXPECT_EQ(strings->Add(CComBSTR(u"</get>"), CComVariant(1)), S_OK);
    EXPECT_EQ(List(), "<snmpCommunityStrings><get>public</get><trap>public</trap><set>&lt;/get&gt;</set>"
                      "</snmpCommunityStrings>");
}

TEST_F(Community, RefusesBadArguments) {
    EXPECT_EQ(strings->Add(CComBSTR(u""), CComVariant(0)), E_INVALIDARG);
    EXPECT_EQ(strings->Add(nullptr, CComVariant(0)), E_INVALIDARG);
    EXPECT_EQ(strings->Add(CComBSTR(u"x"), CComVariant(3)), E_INVALIDARG);
    // The name of a type is not accepted in place of its number.
    EXPECT_EQ(strings->Add(CComBSTR(u"x"), CComVariant(u"get")), E_INVALIDARG);
    // The type is required here, while an empty value stands for all strings of the type, as the
    // removal test below shows.
    EXPECT_EQ(strings->Remove(CComVariant(), CComVariant()), E_INVALIDARG);
    EXPECT_EQ(strings->Remove(CComVariant(5), CComVariant(0)), E_INVALIDARG);
    EXPECT_EQ(strings->Remove(CComVariant(), CComVariant(0)), E_INVALIDARG); // none matches
    EXPECT_EQ(strings->Get(nullptr, nullptr), E_INVALIDARG);
}

TEST_F(Community, RemovesByValueOrEveryStringOfTheType) {
    // The third value repeats the first and adds nothing, so the get strings are a and b.
    for (const auto* value : {u"a", u"b", u"a"})
        strings->Add(CComBSTR(value), CComVariant(0));
    strings->Add(CComBSTR(u"a"), CComVariant(1));
    EXPECT_EQ(strings->Remove(CComVariant(u"a"), CComVariant(0)), S_OK);
    // Removal stays within its type: the set string a remains.
    EXPECT_EQ(List(), "<snmpCommunityStrings><get>b</get><set>a</set></snmpCommunityStrings>");
    EXPECT_EQ(strings->Remove(CComVariant(), CComVariant(0)), S_OK);
    EXPECT_EQ(List(), "<snmpCommunityStrings><set>a</set></snmpCommunityStrings>");
}

TEST_F(Community, GetAnswersTextsAndTypes) {
    CComVariant texts, types;
    // With no strings the answer is S_FALSE, and both variants stay empty instead of holding
    // arrays of length zero.
    EXPECT_EQ(strings->Get(&texts, &types), S_FALSE);
    EXPECT_EQ(texts.vt, VT_EMPTY);
    EXPECT_EQ(types.vt, VT_EMPTY);
    strings->Add(CComBSTR(u"one"), CComVariant(2));
    strings->Add(CComBSTR(u"two"), CComVariant(0));
    ASSERT_EQ(strings->Get(&texts, &types), S_OK);
    ASSERT_EQ(texts.vt, VT_ARRAY | VT_BSTR);
    ASSERT_EQ(types.vt, VT_ARRAY | VT_I4);
    // The two arrays run in parallel, in the order of the Add calls: index 0 is one with type 2,
    // and index 1 is two with type 0.
    for (LONG index = 0; index < 2; ++index) {
        CComBSTR text;
        // No type has the value -5, so an element that was not written would show up.
        LONG type = -5;
        ASSERT_EQ(SafeArrayGetElement(texts.parray, &index, &text), S_OK);
        ASSERT_EQ(SafeArrayGetElement(types.parray, &index, &type), S_OK);
        EXPECT_EQ(text.utf8(), index == 0 ? "one" : "two");
        EXPECT_EQ(type, index == 0 ? 2 : 0);
    }
}

TEST(CommunityTypes, MapExactly) {
    EXPECT_EQ(CommunityTypeFromName(u"trap"), 2);
    // Names are matched with their case, and -1 stands for no type; in the other direction an
    // unknown number gives an empty result.
    EXPECT_EQ(CommunityTypeFromName(u"Get"), -1);
    EXPECT_FALSE(CommunityNameFromType(3));
    EXPECT_EQ(*CommunityNameFromType(1), u"set");
}

} // namespace
} // namespace casperon
