// Uploads whose client dies: curl killed in the middle of a transfer, again and again. No file may stay under
// the upload's name, and the hand-off reports each as cut off, never as received.
#include <condition_variable>
#include <csignal>
#include <dirent.h>
#include <mutex>
#include <random>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "testsupport/process.h"

using namespace ftptest;
using namespace tessaly::ftp;

namespace {

// Counts the uploads that began.
class BeginSink : public QuietSink {
public:
    void OnFTPBeginDataTransfer(const std::string&, int, bool, const std::string&) override {
        std::lock_guard g(lock_);
        ++begun_;
        changed_.notify_all();
    }
    bool AwaitBegun(int count) {
        std::unique_lock g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(30), [&] { return begun_ >= count; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int begun_ = 0;
};

std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
                names.emplace_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

} // namespace

using CutOffTest = EngineTest;

// A client that ends its upload but dies before it reads the "226": its close resets the control connection.
TEST_F(CutOffTest, AnUploadWhoseEndTheClientNeverReadIsCutOff) {
    {
        RawClient c = LoggedIn();
        auto data = c.OpenPassive(c.Command("PASV"));
        EXPECT_EQ(c.Command("STOR unread.tif"), "150 Connection accepted");
        ASSERT_EQ(write(data.Get(), "tiff", 4), 4);
        data.Reset();
        for (int i = 0; i < 200 && !Exists(home_ + "/unread.tif"); ++i)
            usleep(10000);
        ASSERT_TRUE(Exists(home_ + "/unread.tif"));
        usleep(100000); // the 226 waits unread in this client's socket
    }
    const auto ends = HandOffs(1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].uploads.empty());
    EXPECT_EQ(ends[0].cutOff, std::vector<std::string>{home_ + "/unread.tif"});
    EXPECT_FALSE(Exists(home_ + "/unread.tif"));
}

TEST_F(CutOffTest, AKilledUploadNeverStaysUnderItsNameNorReachesTheHandOffAsReceived) {
    BeginSink sink;
    server_->AddEventSink(&sink);
    const std::string local = TempFolder("killed");
    std::string bytes(4 << 20, '\0');
    std::mt19937 random(7);
    for (auto& b : bytes)
        b = static_cast<char>(random());
    WriteFile(local + "/scan.tif", bytes);
    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
        const std::string name = "killed" + std::to_string(round) + ".tif";
        {
            tessaly::testing::Subprocess curl({"curl", "-sS", "--limit-rate", "2M", "-u", "scanner:secret",
                                               "-T", local + "/scan.tif",
                                               "ftp://127.0.0.1:" + std::to_string(Port()) + "/" + name});
            ASSERT_TRUE(sink.AwaitBegun(round + 1)) << round;
            // The kill lands at another point of the transfer each round.
            usleep(static_cast<useconds_t>(50000 + 40000 * round));
            curl.signal(SIGKILL);
            const auto result = curl.finish(std::chrono::seconds(30));
            EXPECT_EQ(result.exitCode, 128 + SIGKILL) << round << result.err;
        }
        const auto ends = HandOffs(1);
        ASSERT_EQ(ends.size(), 1u) << round;
        EXPECT_EQ(ends[0].cause, SessionEndCause::Dropped);
        EXPECT_TRUE(ends[0].uploads.empty()) << round;
        EXPECT_EQ(ends[0].cutOff, std::vector<std::string>{home_ + "/" + name}) << round;
        EXPECT_FALSE(Exists(home_ + "/" + name)) << round;
        EXPECT_TRUE(NamesIn(home_).empty()) << round << ": " << ::testing::PrintToString(NamesIn(home_));
    }
    server_->RemoveEventSink(&sink);
}

// A client that closes its control connection right after its data connection, at every moment around the
// server's "226": whether its close crosses the "226" or comes before it, the upload is cut off.
TEST_F(CutOffTest, AControlCloseThatCrossesTheLastReplyCutsTheUploadOff) {
    for (int round = 0; round < 40; ++round) {
        const std::string name = "crossed" + std::to_string(round) + ".tif";
        {
            RawClient c = LoggedIn();
            auto data = c.OpenPassive(c.Command("PASV"));
            EXPECT_EQ(c.Command("STOR " + name), "150 Connection accepted");
            ASSERT_EQ(write(data.Get(), "tiff", 4), 4);
            data.Reset();
            usleep(static_cast<useconds_t>(10 * round));
        }
        const auto ends = HandOffs(1);
        ASSERT_EQ(ends.size(), 1u) << round;
        EXPECT_TRUE(ends[0].uploads.empty()) << round;
        EXPECT_EQ(ends[0].cutOff, std::vector<std::string>{home_ + "/" + name}) << round;
        EXPECT_FALSE(Exists(home_ + "/" + name)) << round;
    }
}
