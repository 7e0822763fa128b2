// The registration switches and the registry values of the server's registration.
#include <gtest/gtest.h>

#include <set>
#include <system_error>

#include "document/application_document.h"
#include "framework/registry_string.h"
#include "registry_values.h"
#include "server/command_line.h"
#include "server/host_id.h"

namespace casperon {
namespace {

struct SwitchCase {
    const char* line;
    ServerSwitch expected;
};

class Switches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(Switches, FirstWholePieceDecides) {
    EXPECT_EQ(ParseServerSwitch(GetParam().line), GetParam().expected) << GetParam().line;
}

// The cases fit a piece that starts after a '-' or '/' and runs to the end of the line, compared
// without regard to case. In "/RegServer /UnregServer" the first piece is longer than its switch,
// so the second one matches; an X or a blank at the end likewise turns "/RegServer" into Run.
INSTANTIATE_TEST_SUITE_P(CommandLines, Switches,
                         ::testing::Values(SwitchCase{"-RegServer", ServerSwitch::RegServer},
                                           SwitchCase{"/regserver", ServerSwitch::RegServer},
                                           SwitchCase{"x -REGSERVER", ServerSwitch::RegServer},
                                           SwitchCase{"/UnregServer", ServerSwitch::UnregServer},
                                           SwitchCase{"/RegServer /UnregServer", ServerSwitch::UnregServer},
                                           SwitchCase{"/RegServerX", ServerSwitch::Run},
                                           SwitchCase{"/Embedding", ServerSwitch::Run},
                                           SwitchCase{"/RegServer ", ServerSwitch::Run},
                                           SwitchCase{"", ServerSwitch::Run}));

TEST(Switches, ArgumentsJoinIntoOneLine) {
    EXPECT_EQ(ParseServerSwitch(JoinArguments({"/RegServer", "/UnregServer"})), ServerSwitch::UnregServer);
    EXPECT_EQ(ParseServerSwitch(JoinArguments({"-regserver"})), ServerSwitch::RegServer);
}

// The length is checked first, so each step of two reads a whole byte. Only aligned pairs count:
// "0ff000000000" passes, because its bytes are 0f, f0 and zeros.
bool IsHostId(const std::string& id) {
    if (id.size() != 12)
        return false;
    for (std::size_t i = 0; i < id.size(); i += 2)
        if (id.substr(i, 2) == "ff")
            return false;
    return id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

tessaly::net::Adapter MakeAdapter(const char* mac, bool physical) {
    tessaly::net::Adapter adapter;
    adapter.mac = mac;
    adapter.physical = physical;
    return adapter;
}

// A MAC may contain the byte ff, unlike a random id. Too few bytes or a digit outside hex gives no
// id at all.
TEST(HostId, FromTheMacInLowerCase) {
    EXPECT_EQ(HostIdFromMac("00:1A:2B:3C:4D:FF"), "001a2b3c4dff");
    EXPECT_FALSE(HostIdFromMac("00:1A:2B"));
    EXPECT_FALSE(HostIdFromMac("00:1A:2B:3C:4D:ZZ"));
}

// The first adapter is skipped as not physical, the second supplies the id and the third is never
// reached.
TEST(HostId, IsTheMacOfTheFirstPhysicalAdapter) {
    const std::vector<tessaly::net::Adapter> adapters{MakeAdapter("02:00:00:00:00:10", false),
                                                      MakeAdapter("00:1A:2B:3C:4D:5E", true),
                                                      MakeAdapter("00:1A:2B:3C:4D:5F", true)};
    EXPECT_EQ(MakeHostId([&] { return adapters; }), "001a2b3c4d5e");
    // Registration keeps an id that is already there, so an old one would hide the adapter's.
    testing::ClearRegistryKeys();
    ASSERT_TRUE(RegisterHostValues([&] { return adapters; }));
    EXPECT_EQ(QVR::ReadRegistryString(HKEY_LOCAL_MACHINE, kSdkKey, "HostID"), "001a2b3c4d5e");
}

// Having no physical adapter and failing to list them must both end in a random id, so the
// exception may not leave MakeHostId. Twenty rounds with two inventories make 40 ids; asking for
// more than 30 different ones leaves room for chance repeats.
TEST(HostId, WithoutAPhysicalAdapterIsRandom) {
    const auto virtualOnly = [] {
        return std::vector{MakeAdapter("02:00:00:00:00:10", false)};
    };
    const auto unavailable = []() -> std::vector<tessaly::net::Adapter> {
        throw std::system_error(std::make_error_code(std::errc::permission_denied));
    };
    std::set<std::string> made;
    for (int i = 0; i < 20; ++i)
        for (const AdapterInventory& inventory :
             {AdapterInventory(virtualOnly), AdapterInventory(unavailable)})
            made.insert(MakeHostId(inventory));
    EXPECT_GT(made.size(), 30u);
    EXPECT_EQ(made.count("020000000010"), 0u);
}

// A uniform random byte is ff once in 256 times, so the 1200 bytes drawn here would show four or
// five of them if they were not excluded.
TEST(HostId, RandomOnesHaveNoFfByte) {
    for (int i = 0; i < 200; ++i) {
        const std::string id = RandomHostId();
        EXPECT_TRUE(IsHostId(id)) << id;
    }
}

// The steps build on each other: the first registration fills empty keys, the second must leave
// the changed values alone, and unregistration removes the code page value while the id stays for
// a later registration.
TEST(HostId, RegistrationKeepsAnIdAndUnregistrationKeepsIt) {
    testing::ClearRegistryKeys();
    ASSERT_TRUE(RegisterHostValues());
    const auto made = QVR::ReadRegistryString(HKEY_LOCAL_MACHINE, kSdkKey, "HostID");
    ASSERT_TRUE(made);
    // Twelve digits without colons pass as a MAC too, so this checks the form of the stored id.
    EXPECT_TRUE(HostIdFromMac(*made)) << *made;
    EXPECT_EQ(QVR::ReadRegistryString(HKEY_LOCAL_MACHINE, kSdkKey, "DisplayCodePageDlg"), "TRUE");

    testing::SetRegistryString(HKEY_LOCAL_MACHINE, kSdkKey, "HostID", "0a0b0c0d0e0f");
    testing::SetRegistryString(HKEY_LOCAL_MACHINE, kSdkKey, "DisplayCodePageDlg", "FALSE");
    ASSERT_TRUE(RegisterHostValues());
    EXPECT_EQ(QVR::ReadRegistryString(HKEY_LOCAL_MACHINE, kSdkKey, "HostID"), "0a0b0c0d0e0f");
    EXPECT_EQ(QVR::ReadRegistryString(HKEY_LOCAL_MACHINE, kSdkKey, "DisplayCodePageDlg"), "FALSE");

    UnregisterHostValues();
    EXPECT_EQ(QVR::ReadRegistryString(HKEY_LOCAL_MACHINE, kSdkKey, "HostID"), "0a0b0c0d0e0f");
    EXPECT_FALSE(QVR::ReadRegistryString(HKEY_LOCAL_MACHINE, kSdkKey, "DisplayCodePageDlg"));
}

} // namespace
} // namespace casperon
