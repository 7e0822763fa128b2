// A program that links the proxy libraries of its interfaces and names none of them: its interfaces cross
// apartments all the same, and so do those of an in-process server it loads, whose worker thread calls the
// program's callback.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "XBSDKDiscovery.h"
#include "apartments.h"
#include "com/comptr.h"
#include "com/git.h"
#include "com/runtime.h"
#include "discoverycallbacks.h"
#include "discoveryserver/discoveryserver.h"
#include "sampleserver.h"
#include "testsupport/process.h"

using namespace tessaly::com::remoting;
using tessaly::com::view;
using tessaly::com::testing::inMta;
using tessaly::com::testing::StaThread;
using tessaly::com::testing::threadId;

namespace {

// Looks for the library among the files this process has mapped. The leading slash pins the start
// of the file name, so asking for "x.so" does not find "/lib/libx.so".
bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find("/" + library) != std::string::npos;
}

} // namespace

TEST(NamedNoProxies, AProgramsOwnInterfacesCrossApartments) {
    // Comes before this test makes any COM call, so a proxy library loaded on demand by one of the
    // calls below cannot make it pass.
    EXPECT_TRUE(mapped(SAMPLE_PROXIES));
    StaThread owner;
    CComPtr<ISampleServer> object;
    CComPtr<IGlobalInterfaceTable> git;
    DWORD cookie = 0;
    owner.run([&] {
        object = sample::newServer(u"owner: ");
        ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&git)),
                  S_OK);
        ASSERT_EQ(git->RegisterInterfaceInGlobal(object, IID_ISampleServer, &cookie), S_OK);
    });
    // An ASSERT inside a lambda leaves the lambda and not the test, so the cookie, still 0 after a
    // failed registration, decides here whether to go on.
    ASSERT_NE(cookie, 0u);
    // The object was made in the owner's apartment, so the table hands out a proxy here; the
    // "owner: " in the answer comes from the object itself.
    inMta([&] {
        CComPtr<ISampleServer> proxy;
        ASSERT_EQ(git->GetInterfaceFromGlobal(cookie, IID_ISampleServer, reinterpret_cast<void**>(&proxy)),
                  S_OK);
        CComBSTR answer;
        EXPECT_EQ(proxy->Echo(CComBSTR(u"crossed"), &answer), S_OK);
        EXPECT_EQ(view(answer), u"owner: crossed");
    });
    owner.run([&] {
        git->RevokeInterfaceFromGlobal(cookie);
        object.Release();
    });
}

// The events of a discovery reach the caller's apartment from the server's worker thread, in the order the
// worker sent them, while the caller serves its queue.
TEST(NamedNoProxies, ACallbackHandedToAWorkerOfAnInprocServerIsCalledThere) {
    ASSERT_EQ(tessaly::testing::runProcess({REGSVR, "/s", DISCOVERY_SERVER}).exitCode, 0);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
        // The inner block lets go of the interfaces before CoUninitialize closes the apartment.
        CComPtr<IDiscovererAsync> discoverer;
        ASSERT_EQ(CoCreateInstance(CLSID_TestDiscoverer, nullptr, CLSCTX_INPROC_SERVER, IID_IDiscovererAsync,
                                   reinterpret_cast<void**>(&discoverer)),
                  S_OK);
        CComObject<sample::Callbacks>* sink = nullptr;
        ASSERT_EQ(CComObject<sample::Callbacks>::CreateInstance(&sink), S_OK);
        const CComPtr<IDiscovererCallback> held(sink);
        LONG cookie = 0;
        ASSERT_EQ(discoverer->DiscoverAsync(held, &cookie), S_OK);
        const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
        // The worker's calls come in while the main context is iterated. The list is tested for
        // emptiness first, as back() needs an element.
        while ((sink->events.empty() || sink->events.back().starts_with("complete") == false) &&
               g_get_monotonic_time() < deadline)
            g_main_context_iteration(nullptr, TRUE);
        std::vector<std::string> expected;
        for (LONG i = 1; i <= kTestAddresses; ++i) {
            const std::string address = "10.0.0." + std::to_string(i);
            const std::string suffix = " #" + std::to_string(cookie);
            expected.push_back("progress " + address + " " + std::to_string(i) + "/3" + suffix);
            expected.push_back("found 1" + suffix + " " + address + "=" + address +
                               "/model/(null)/driver//0");
        }
        expected.push_back("complete #" + std::to_string(cookie));
        EXPECT_EQ(sink->events, expected);
        // One thread id per event, all of them this thread's: the worker did not run the sink's
        // methods itself.
        EXPECT_EQ(sink->threads, std::vector<LONG>(expected.size(), threadId()));
    }
    CoUninitialize();
}
