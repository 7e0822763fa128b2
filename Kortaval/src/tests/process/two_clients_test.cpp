// Handlers of one flow held by two client processes share its one flow object, and the release of either
// never revokes it under the other.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "flows_fixture.h"
#include "os/named_mutex.h"
#include "testsupport/process.h"

namespace kortaval::testing {
namespace {

namespace fs = std::filesystem;
using TwoClients = FlowsProcess;

// The tests hold one flow from this process and from a second client process, and check that both
// reach the same flow object and that its count and registration follow the releases. The client
// gets the flow's identifier, a ready file that it makes once it holds its handler, and a go file
// to wait for, or "-" for none. Waiting for a file polls every 10 ms for up to 30 seconds and
// looks once more at the end, so one that arrives at the deadline still counts.
bool Appears(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
        g_usleep(10000);
    return fs::exists(file);
}

TEST_F(TwoClients, TheLastReleaseAnywhereRevokesTheSharedFlowObject) {
    CComPtr<IVarnoXBFlow> mine;
    ASSERT_EQ(New(mine), S_OK);
    const std::u16string id = IdOf(mine);
    const std::string instance = InstanceOf(mine);
    const fs::path root = std::getenv("TESSALY_ROOT"), ready = root / "ready", go = root / "go";
    tessaly::testing::Subprocess other({FLOW_CLIENT, tessaly::com::toUtf8(id), ready.string(), go.string()});
    ASSERT_TRUE(Appears(ready));
    EXPECT_EQ(Select(FlowPath(id) + u"/count"), "2");

    CComPtr<IVarnoXBRegisterInternal> registry;
    ASSERT_EQ(application->QueryInterface(&registry), S_OK);
    // Our handler goes first while the client still has its own, so the count falls from 2 to 1
    // and the object must stay registered.
    mine.Release();
    EXPECT_EQ(Eventually(FlowPath(id) + u"/count", "1"), "1");
    EXPECT_EQ(registry->IsXBObjectRegistered(CComBSTR(id)), S_OK);

    // Written only after the checks above, since the client may finish and release its handler
    // from here on.
    std::ofstream(go) << "go\n";
    const auto result = other.finish(std::chrono::seconds(30));
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    // The second line is the client's work after our release: S_OK, on the same instance as
    // before.
    EXPECT_EQ(result.out, instance + "\n0x00000000 " + instance + "\n");
    EXPECT_EQ(Eventually(FlowPath(id) + u"/count", "0"), "0");
    EXPECT_EQ(registry->IsXBObjectRegistered(CComBSTR(id)), S_FALSE);
    const auto calls = Calls();
    ASSERT_FALSE(calls.empty());
    // rfind with position 0 gives 0 only if the line begins with this text.
    EXPECT_EQ(calls.back().rfind("Execute\t" + instance + "\t/scan/second.pdf\t", 0), 0u) << calls.back();
}

TEST_F(TwoClients, TheOtherClientsReleaseLeavesOurHandlerWorking) {
    CComPtr<IVarnoXBFlow> mine;
    ASSERT_EQ(New(mine), S_OK);
    const std::u16string id = IdOf(mine);
    const fs::path ready = fs::path(std::getenv("TESSALY_ROOT")) / "ready";
    // With "-" the client does not wait, so it has ended by the time runProcess returns.
    const auto result =
        tessaly::testing::runProcess({FLOW_CLIENT, tessaly::com::toUtf8(id), ready.string(), "-"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, InstanceOf(mine) + "\n");
    EXPECT_EQ(Eventually(FlowPath(id) + u"/count", "1"), "1");
    EXPECT_EQ(mine->Execute(CComBSTR(u"/scan/mine.pdf"), CComBSTR(u""), 0, 0, VARIANT_FALSE, nullptr), S_OK);
    CComPtr<IVarnoXBRegisterInternal> registry;
    ASSERT_EQ(application->QueryInterface(&registry), S_OK);
    EXPECT_EQ(registry->IsXBObjectRegistered(CComBSTR(id)), S_OK);
}

TEST_F(TwoClients, AHandlerLoadsOnlyWhileNoOtherProcessHoldsTheDocumentMutex) {
    CComPtr<IVarnoXBFlow> mine;
    ASSERT_EQ(New(mine), S_OK);
    const std::string id = tessaly::com::toUtf8(IdOf(mine));
    const fs::path ready = fs::path(std::getenv("TESSALY_ROOT")) / "ready";
    tessaly::os::NamedMutex mutex("VarnoXBMutexXML");
    // Declared outside the block so that the client outlives the lock and can be collected after
    // it is let go.
    std::optional<tessaly::testing::Subprocess> other;
    {
        const tessaly::os::NamedMutexLock held(mutex);
        ASSERT_TRUE(held.owned());
        other.emplace(std::vector<std::string>{FLOW_CLIENT, id, ready.string(), "-"});
        // Nothing is asked of the server meanwhile: it waits on the mutex in the handler's load.
        g_usleep(500000);
        EXPECT_FALSE(fs::exists(ready));
    }
    // The client can finish only now; waiting for it inside the block would run into the timeout.
    const auto result = other->finish(std::chrono::seconds(30));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, InstanceOf(mine) + "\n");
}

} // namespace
} // namespace kortaval::testing
