// Sinks of another process on a document object's connection point, fired from a worker thread.
#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

#include <glib.h>

#include "TestItem_proxy.h"
#include "com/remoting/bus.h"
#include "objects/document_fixture.h"
#include "testsupport/process.h"

namespace testobjects {
namespace {

using tessaly::testing::Subprocess;

class RemoteSinks : public DocumentFixture {
protected:
    void SetUp() override {
        tessaly::com::remoting::registerTestItemMarshalers();
        DocumentFixture::SetUp();
        Load(R"(<root><item id="a"/></root>)");
        ASSERT_EQ(Create("/root/item", FALSE, item), S_OK);
        name = std::string("org.tessaly.Test.") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(tessaly::com::remoting::publishObject(item, IID_IUnknown, name), S_OK);
    }
    void TearDown() override {
        child.reset();
        EXPECT_EQ(tessaly::com::remoting::revokePublished(name), S_OK);
        // The bus tells this process that the child has gone, which drops the child's references.
        EXPECT_TRUE(Eventually([&] { return tessaly::com::remoting::externalCount(item) == 0; }));
        item.Release();
        DocumentFixture::TearDown();
    }

    void Start(const char* mode) {
        child = std::make_unique<Subprocess>(std::vector<std::string>{SINK_PROCESS, mode, name});
    }
    // Serves this apartment until done answers true; false when it never does.
    static bool Eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 1000; ++i) {
            if (done())
                return true;
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            g_usleep(10000);
        }
        return false;
    }
    bool Registered() const { return !Xml("/root/item/events/event/registration").empty(); }
    // Fires value from a worker thread in the multi-threaded apartment while this apartment serves.
    HRESULT FireFromWorker(LONG value) {
        CTestItem* target = Item(item);
        std::atomic<bool> done{false};
        HRESULT fired = E_FAIL;
        std::thread worker([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            fired = target->Fire_OnPing(value);
            CoUninitialize();
            done = true;
        });
        Eventually([&] { return done.load(); });
        worker.join();
        return fired;
    }
    // What the child printed until it ended, killed unless it failed.
    std::string Finish(int sig = SIGTERM) {
        child->signal(sig);
        const auto result = child->finish(std::chrono::seconds(60));
        EXPECT_EQ(result.exitCode, 128 + sig) << result.err;
        return result.out;
    }

    CComPtr<IUnknown> item;
    std::string name;
    std::unique_ptr<Subprocess> child;
};

TEST_F(RemoteSinks, AnotherProcessAdvisesReceivesAndUnadvises) {
    Start("once");
    ASSERT_TRUE(Eventually([&] { return Registered(); })) << Finish();
    EXPECT_EQ(FireFromWorker(1), S_OK);
    // The child unadvises after its event; its registration leaves the document.
    ASSERT_TRUE(Eventually([&] { return !Registered(); }));
    EXPECT_EQ(FireFromWorker(2), S_OK);
    EXPECT_EQ(Finish(), "1\n");
}

TEST_F(RemoteSinks, AKilledProcessesSinkIsSkipped) {
    CComObject<Sink>* local = nullptr;
    ASSERT_EQ(CComObject<Sink>::CreateInstance(&local), S_OK);
    const CComPtr<IDispatch> held(local);
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(item->QueryInterface(&container), S_OK);
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID__ITestItemEvents, &point), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(held, &cookie), S_OK);
    Start("stay");
    ASSERT_TRUE(Eventually([&] { return Xml("/root/item/events/event/registration[2]") != ""; })) << Finish();
    EXPECT_EQ(Finish(SIGKILL), "");
    // The dead sink, the last one reached, answers nothing to the firer; the live one still gets the event.
    EXPECT_EQ(FireFromWorker(7), S_OK);
    EXPECT_EQ(local->values, std::vector<LONG>{7});
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

} // namespace
} // namespace testobjects
