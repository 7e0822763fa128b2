// The profile upkeep where the PC's address moves: a network namespace of the test's own holds the PC's
// address, and Casperon and the simulated copiers run in it, so that the host address Casperon takes and the
// copiers it pings are the namespace's. The tray's network-change thread watches the namespace; the UI port's
// test double records the address-change questions and gives their "Yes".
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pc_network.h"
#include "testsupport/netns.h"
#include "testsupport/process.h"
#include "tray/headless_ui.h"
#include "tray/system_tray.h"
#include "upkeep_fixture.h"

namespace quarrine::testing {

// The UI port's test double: the questions asked, and their "Yes" to give.
class QuestionsUi : public HeadlessUi {
public:
    using HeadlessUi::HeadlessUi;
    void AskAddressChange(const std::string& question, std::chrono::milliseconds stay,
                          std::chrono::milliseconds slide, std::function<void()> yes) override {
        const std::lock_guard lock(lock_);
        questions_.push_back(question + " / " + std::to_string(stay.count()) + " / " +
                             std::to_string(slide.count()));
        yes_ = std::move(yes);
    }
    std::vector<std::string> Questions() {
        const std::lock_guard lock(lock_);
        return questions_;
    }
    void Yes() {
        const std::lock_guard lock(lock_);
        yes_();
    }

private:
    std::mutex lock_;
    std::vector<std::string> questions_;
    std::function<void()> yes_;
};

class PcNetworkUpkeep : public Upkeep {
protected:
    static constexpr std::chrono::milliseconds kSettle{300};

    void SetUp() override {
        std::string reason;
        ns = PcNetwork("10.217.1.5/24", reason);
        if (!ns)
            GTEST_SKIP() << "network namespaces cannot be made here: " << reason;
        Upkeep::SetUp();
        if (HasFatalFailure())
            return;
        // Started by the test, not by the bus, so that it runs in the namespace.
        ::setenv("TESSALY_EVENTLOG", log.c_str(), 1);
        casperonProcess = ns->inside([] {
            return std::make_unique<tessaly::testing::Subprocess>(
                std::vector<std::string>{CASPERON_EXECUTABLE, "/Embedding"});
        });
        ASSERT_TRUE(casperon::testing::Eventually(
            [&] { return casperon::testing::ServerPid() == casperonProcess->pid(); }));
        auto port = std::make_unique<QuestionsUi>(app->Logger());
        ui = port.get();
        app->SetUi(std::move(port));
    }
    void TearDown() override {
        if (!ns)
            return;
        app->Tray().StopNetworkChangeThread();
        app->Tray().DestroyWindow();
        Upkeep::TearDown();
        ::unsetenv("TESSALY_EVENTLOG");
    }
    std::unique_ptr<tessaly::testing::CopierSimulator>
    StartSimulator(const fs::path& where, std::vector<std::string> names) override {
        return ns->inside(
            [&] { return std::make_unique<tessaly::testing::CopierSimulator>(where, std::move(names)); });
    }
    // The tray's thread, started inside the namespace so that it watches the namespace's addresses.
    void StartWatch() {
        app->Tray().SetNetworkSettleWait(kSettle);
        ASSERT_EQ(ns->inside([&] { return app->Tray().StartNetworkChangeThread(); }), S_OK);
    }
    // How often the thread logged that it settled on the address: its line holds the stamp, the indent and
    // the address (empty when there is none).
    std::size_t SettledOn(const std::string& address) const {
        const std::string line = "      " + address + "\n";
        const std::string text = UpkeepLog();
        std::size_t n = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    }
    // Moves the PC's address.
    void MoveAddress(const std::string& from, const std::string& to) const {
        ns->ip({"addr", "del", from, "dev", "v0"});
        ns->ip({"addr", "add", to, "dev", "v0"});
    }
    // Moves it and serves the apartment until the thread has settled on that address once more.
    bool Move(const std::string& from, const std::string& to, const std::string& settled) {
        const std::size_t before = SettledOn(settled);
        MoveAddress(from, to);
        return casperon::testing::Eventually([&] { return SettledOn(settled) > before; },
                                             std::chrono::seconds(60));
    }
    std::string PrevNetworkId() {
        std::string recorded;
        EXPECT_TRUE(app->UpdatePrevNetworkId(false, recorded));
        return recorded;
    }

    std::unique_ptr<tessaly::net::testing::NetworkNamespace> ns;
    std::unique_ptr<tessaly::testing::Subprocess> casperonProcess;
    QuestionsUi* ui = nullptr;
};

} // namespace quarrine::testing
