/*
 * Prepares the registry and the servers for each test and makes sure that the legacy flow server
 * is gone afterwards. SetUp clears the registry key, registers the server and the naming library,
 * and only then starts the base fixture. TearDown runs the base first, because the server lives as
 * long as its flow objects do. Get and Text read an option and check the result on the way.
 */
#include "draventh_fixture.h"

#include <chrono>
#include <csignal>

#include "com/bstr.h"
#include "registry/registry.h"
#include "testsupport/bus_daemon.h"
#include "testsupport/process.h"

namespace draventh::testing {

void DraventhFlows::Register(const char* flag) {
    const auto server = tessaly::testing::runProcess({DRAVENTH_EXECUTABLE, flag});
    ASSERT_EQ(server.exitCode, 0) << server.err;
    const auto library = tessaly::testing::runProcess({REGSVR32, ZEPHRANI_LIBRARY});
    ASSERT_EQ(library.exitCode, 0) << library.err;
}

void DraventhFlows::SetUp() {
    RegDeleteTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\VarnoLabs\\Ferravel\\QVR");
    ASSERT_NO_FATAL_FAILURE(Register());
    ASSERT_NO_FATAL_FAILURE(FlowsProcess::SetUp());
}

// Casperon's end releases the flow objects; Draventh ends when the last one goes, or is ended.
void DraventhFlows::TearDown() {
    FlowsProcess::TearDown();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Zero means that no server is running, as in a test that made no legacy flow, and then there
    // is nothing to wait for.
    pid_t pid = kortaval::testing::ServerOf(CLSID_VarnoFlowLgcy);
    while (pid > 0 && !tessaly::testing::processGone(pid) && std::chrono::steady_clock::now() < deadline)
        g_usleep(10000);
    if (pid > 0 && !tessaly::testing::processGone(pid)) {
        ADD_FAILURE() << "Draventh did not end with its last flow object";
        ::kill(pid, SIGTERM);
    }
}

CComVariant DraventhFlows::Get(IVarnoXBFlow* flow, const char16_t* key, HRESULT expected) {
    CComVariant value;
    EXPECT_EQ(flow->get_Property(CComBSTR(key), &value), expected) << tessaly::com::toUtf8(key);
    return value;
}

std::u16string DraventhFlows::Text(const CComVariant& value) {
    EXPECT_EQ(value.vt, VT_BSTR);
    return value.vt == VT_BSTR ? std::u16string(tessaly::com::view(value.bstrVal)) : u"<no text>";
}

} // namespace draventh::testing
