// Names of new profiles: the trimming order, the length from the template and the reserved characters.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com/bstr.h"
#include "profile_creation/profile_names.h"
#include "profile_creation/template_profile.h"
#include "ulvenic_fixture.h"

namespace ulvenic::testing {
namespace {

using ProfileNames = UlvenicTest;

struct NormaliseRow {
    std::u16string name;
    std::u16string normalised; // empty: refused
};

TEST_F(ProfileNames, NormalisingTrimsEachRunOnceInItsOrder) {
    const NormaliseRow rows[] = {
        {u"Scans", u"Scans"},
        {u" \t x", u" x"}, // space, tab, space and x: the leading spaces, then the leading tab
        {u"x\t ", u"x"},   // x, tab and space: the trailing space, then the trailing tab
        {u"x \t", u"x "},  // x, space and tab: the tab goes, the space before it stays
        {u"\t x", u" x"},  // no leading space, so the tab goes and the space stays
        {u"  Front desk  ", u"Front desk"},
        {u"a\tb", u"a\tb"}, // a tab inside stays
        {u"   ", u""},      // blanks only
        {u" \t", u""},
        {u"\t\t", u""},
        {u"", u""},
        {u"B\u00FCro \u65E5\u672C", u"B\u00FCro \u65E5\u672C"}, // non-ASCII kept whole
        {u" \u00C9t\u00E9 ", u"\u00C9t\u00E9"},
    };
    for (const NormaliseRow& row : rows) {
        CComBSTR normalised;
        const CComBSTR name(std::u16string_view(row.name));
        EXPECT_EQ(NormaliseProfileName(name, &normalised), !row.normalised.empty())
            << tessaly::com::toUtf8(row.name);
        EXPECT_EQ(std::u16string(normalised.view()), row.normalised) << tessaly::com::toUtf8(row.name);
    }
    CComBSTR normalised;
    EXPECT_FALSE(NormaliseProfileName(nullptr, &normalised));
    EXPECT_FALSE(NormaliseProfileName(CComBSTR(u"Scans"), nullptr));
}

TEST_F(ProfileNames, TheLengthComesFromTheTemplate) {
    const LONG longest = GetMaxNameLength();
    EXPECT_EQ(longest, 36);
    EXPECT_TRUE(CheckProfileName(std::u16string(36, u'n'), longest));
    EXPECT_EQ(ErrorCodes(), std::vector<std::string>{});
    EXPECT_FALSE(CheckProfileName(std::u16string(37, u'n'), longest));
    const ErrorText error = TakeError();
    EXPECT_EQ(ErrorCodesIn(error.description), std::vector<std::string>{"0x82151004"});
    EXPECT_NE(error.description.find("Profile name is too long or has illegal character."),
              std::string::npos);
    EXPECT_FALSE(CheckProfileName(u"", longest));
    EXPECT_EQ(ErrorCodes(), std::vector<std::string>{"0x82151004"});
    EXPECT_TRUE(CheckProfileName(u"\u65E5\u672C\u8A9E", 3)) << "counted in UTF-16 units";
}

TEST_F(ProfileNames, EachReservedCharacterIsRefused) {
    for (const char16_t reserved : std::u16string_view(u"?;,!*|<>&\"#'")) {
        const std::u16string name = u"Scan" + std::u16string(1, reserved) + u"s";
        EXPECT_FALSE(CheckProfileName(name, 36)) << tessaly::com::toUtf8(name);
        EXPECT_EQ(ErrorCodes(), std::vector<std::string>{"0x82151004"});
    }
    for (const char16_t allowed : std::u16string_view(u" \t-_.()[]{}@$%^+=~/\\:")) {
        const std::u16string name = u"Scan" + std::u16string(1, allowed) + u"s";
        EXPECT_TRUE(CheckProfileName(name, 36)) << tessaly::com::toUtf8(name);
    }
}

} // namespace
} // namespace ulvenic::testing
