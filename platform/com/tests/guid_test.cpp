/*
 * Checks GUID text in both directions and the generation of new GUIDs. Formatting gives braces and
 * upper case; parsing takes either case but no other deviation.
 */
#include <gtest/gtest.h>

#include <set>

#include "com/bstr.h"
#include "com/guidtext.h"
#include "com/taskmem.h"

using tessaly::com::formatGuid;
using tessaly::com::parseGuid;

namespace {
constexpr GUID sample{0xB35E79E5, 0x0BD6, 0x4C75, {0xAA, 0x64, 0x30, 0x9C, 0xFF, 0xB5, 0x90, 0x70}};
}

TEST(Guid, FormatsRegistryFormUpperCase) {
    EXPECT_EQ(formatGuid(sample), "{B35E79E5-0BD6-4C75-AA64-309CFFB59070}");
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(sample, &text), S_OK);
    EXPECT_EQ(std::u16string_view(text), u"{B35E79E5-0BD6-4C75-AA64-309CFFB59070}");
    CoTaskMemFree(text);
    // The text has 38 characters and needs 39 with its terminator, so this buffer is one short and
    // the result is 0.
    OLECHAR small[38];
    EXPECT_EQ(StringFromGUID2(sample, small, 38), 0);
}

TEST(Guid, ParsesEitherCase) {
    EXPECT_EQ(parseGuid("{b35e79e5-0bd6-4c75-aa64-309cffb59070}"), sample);
    CLSID clsid;
    EXPECT_EQ(CLSIDFromString(u"{B35E79E5-0BD6-4C75-AA64-309CFFB59070}", &clsid), S_OK);
    EXPECT_EQ(clsid, sample);
}

TEST(Guid, RejectsMalformedText) {
    // Each entry breaks one aspect of the form, such as the braces, the digit count, a separator
    // or a digit. Some keep the right total length, so checking the length alone would not reject
    // them.
    const char16_t* bad[] = {
        u"",
        u"B35E79E5-0BD6-4C75-AA64-309CFFB59070",
        u"{B35E79E5-0BD6-4C75-AA64-309CFFB5907}",
        u"{B35E79E5-0BD6-4C75-AA64-309CFFB590700}",
        u"{B35E79E5+0BD6-4C75-AA64-309CFFB59070}",
        u"{B35E79E5-0BD6-4C75-AA64-309CFFB5907G}",
        u"{B35E79E50BD6-4C75-AA64-309CFFB59070-}",
        u"{ B35E79E5-0BD6-4C75-AA64-309CFFB5907}",
    };
    for (const char16_t* text : bad) {
        // Starting from a valid id proves that a failed parse clears the output.
        CLSID clsid = sample;
        EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING) << tessaly::com::toUtf8(text);
        EXPECT_EQ(clsid, CLSID_NULL);
        IID iid;
        EXPECT_EQ(IIDFromString(text, &iid), CO_E_IIDSTRING);
    }
}

TEST(Guid, NewGuidsAreVersionFourAndDistinct) {
    std::set<GUID> seen;
    for (int i = 0; i < 100; ++i) {
        GUID g;
        ASSERT_EQ(CoCreateGuid(&g), S_OK);
        // The version is in the top four bits of Data3, and the variant, binary 10, in the top two
        // bits of Data4[0].
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}
