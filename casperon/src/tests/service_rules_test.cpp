// Rules of the FTP receive service that need no server: the port check (in a network namespace of the test's
// own, where fixed ports are free) and the opcode texts of the profiles.
#include <gtest/gtest.h>

#include <sched.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "XBSDKLib.h"
#include "com/runtime.h"
#include "service/port_check.h"
#include "service/profile_rewrite.h"

namespace casperon {
namespace {

TEST(ServiceRules, ThePortMustBe21OrFrom1025To65535AndFree) {
    std::map<LONG, bool> checked;
    bool isolated = true;
    std::thread inside([&] {
        // The namespace belongs to this thread alone.
        if (::unshare(CLONE_NEWNET) != 0) {
            isolated = false;
            return;
        }
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        for (const LONG port : {21, 1025, 4687, 65535, 0, 20, 80, 1024, 65536, -1})
            checked[port] = TestPort(port);
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(4687);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1);
        checked[-4687] = TestPort(4687);
        ::close(listener);
        checked[-4688] = TestPort(4687);
        CoUninitialize();
    });
    inside.join();
    if (!isolated)
        GTEST_SKIP() << "no network namespace can be made here";
    const std::map<LONG, bool> expected{{21, true},     {1025, true}, {4687, true},   {65535, true},
                                        {0, false},     {20, false},  {80, false},    {1024, false},
                                        {65536, false}, {-1, false},  {-4687, false}, {-4688, true}};
    EXPECT_EQ(checked, expected);
}

TEST(ServiceRules, OpcodeTextsAreReadExactly) {
    const std::pair<const char16_t*, LONG> cases[] = {
        {u"NOOP", qvrProfileOpcode_Noop},   {u"ADD", qvrProfileOpcode_Add},
        {u"UPDATE", qvrProfileOpcode_Upd},  {u"DELETE", qvrProfileOpcode_Del},
        {u"update", qvrProfileOpcode_Noop}, {u"", qvrProfileOpcode_Noop},
        {u"ADD ", qvrProfileOpcode_Noop},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(OpcodeFromText(text), value) << tessaly::com::toUtf8(text);
}

} // namespace
} // namespace casperon
