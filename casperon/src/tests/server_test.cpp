// The registration switches and the registry values of the server's registration.
#include <gtest/gtest.h>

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

bool IsHostId(const std::string& id) {
    if (id.size() != 12)
        return false;
    for (std::size_t i = 0; i < id.size(); i += 2)
        if (id.substr(i, 2) == "ff")
            return false;
    return id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(HostId, FromTheMacInLowerCase) {
    EXPECT_EQ(HostIdFromMac("00:1A:2B:3C:4D:FF"), "001a2b3c4dff");
    EXPECT_FALSE(HostIdFromMac("00:1A:2B"));
    EXPECT_FALSE(HostIdFromMac("00:1A:2B:3C:4D:ZZ"));
    const std::string made = MakeHostId();
    EXPECT_EQ(HostIdFromMac(made), made);
}

TEST(HostId, RandomOnesHaveNoFfByte) {
    for (int i = 0; i < 200; ++i) {
        const std::string id = RandomHostId();
        EXPECT_TRUE(IsHostId(id)) << id;
    }
}

TEST(HostId, RegistrationKeepsAnIdAndUnregistrationKeepsIt) {
    testing::ClearRegistryKeys();
    ASSERT_TRUE(RegisterHostValues());
    const auto made = QVR::ReadRegistryString(HKEY_LOCAL_MACHINE, kSdkKey, "HostID");
    ASSERT_TRUE(made);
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
