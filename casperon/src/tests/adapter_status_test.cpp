// The media state texts of the nic elements and the comparison of MAC addresses.
#include <gtest/gtest.h>

#include "adapters/adapter_status.h"

namespace casperon {
namespace {

TEST(AdapterStatus, TextsBothWaysAndEveryOtherValue) {
    // Values outside the three states, here -1 and 2, are written as empty text, which differs
    // from the word written for qvrAdapterStatus_Unknown.
    const std::pair<LONG, std::string_view> written[] = {
        {qvrAdapterStatus_Connected, "connected"},
        {qvrAdapterStatus_Disconnected, "disconnected"},
        {qvrAdapterStatus_Unknown, "unknown"},
        {-1, ""},
        {2, ""},
    };
    for (const auto& [value, text] : written)
        EXPECT_EQ(AdapterStatusText(value), text) << value;
    // Reading is exact: a capital letter, a trailing space or empty text all give
    // qvrAdapterStatus_Unknown. The value 2 therefore doesn't survive a round trip, as it is
    // written empty and read as unknown.
    const std::pair<std::string_view, QvrAdapterStatus> read[] = {
        {"connected", qvrAdapterStatus_Connected},
        {"disconnected", qvrAdapterStatus_Disconnected},
        {"unknown", qvrAdapterStatus_Unknown},
        {"Connected", qvrAdapterStatus_Unknown},
        {"", qvrAdapterStatus_Unknown},
        {"connected ", qvrAdapterStatus_Unknown},
    };
    for (const auto& [text, value] : read)
        EXPECT_EQ(AdapterStatusOf(text), value) << text;
}

TEST(AdapterStatus, MacAddressesMatchWithoutColonsAndCase) {
    EXPECT_TRUE(SameMacAddress("02:00:00:00:AB:10", "02000000ab10"));
    EXPECT_TRUE(SameMacAddress("02000000AB10", "02:00:00:00:ab:10"));
    EXPECT_FALSE(SameMacAddress("02:00:00:00:AB:10", "02000000ab11"));
    // Colons are skipped but hyphens are not, so the same digits differ here.
    EXPECT_FALSE(SameMacAddress("02:00:00:00:AB:10", "02-00-00-00-AB-10"));
    EXPECT_FALSE(SameMacAddress("", "02000000ab10"));
    // Without its colon the second text is empty too, and two empty texts are equal.
    EXPECT_TRUE(SameMacAddress("", ":"));
}

} // namespace
} // namespace casperon
