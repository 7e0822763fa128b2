// The periodic run waits while a client program of the copiers runs: each tick of timer 1 is logged but
// repairs nothing, and the first tick after the program ended repairs. The presence test looks at every
// process it can see, so the case runs in a PID namespace of its own (with its own bus, Casperon and
// copiers), where no other program of the machine shows.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "os/process.h"
#include "serving.h"
#include "testsupport/process.h"
#include "tray/system_tray.h"
#include "upkeep_fixture.h"

namespace quarrine::testing {
namespace {

constexpr char kOuterNamespace[] = "QUARRINE_TEST_OUTER_PID_NAMESPACE";
constexpr char kUnshare[] = "/usr/bin/unshare";

std::string PidNamespace() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/ns/pid", ec).string();
}

// A program running under that name: a copy of sleep, so that its kernel name, its executable and its
// first argument all carry the name.
class ClientProgram {
public:
    ClientProgram(const fs::path& folder, const std::string& name) : file_(folder / name) {
        fs::copy_file("/bin/sleep", file_, fs::copy_options::overwrite_existing);
        fs::permissions(file_, fs::perms::owner_all);
        process_.emplace(std::vector<std::string>{file_.string(), "600"});
    }
    ~ClientProgram() { End(); }
    ClientProgram(const ClientProgram&) = delete;
    ClientProgram& operator=(const ClientProgram&) = delete;

    void End() {
        process_.reset();
        fs::remove(file_);
    }

private:
    fs::path file_;
    std::optional<tessaly::testing::Subprocess> process_;
};

std::size_t Occurrences(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
        ++count;
    return count;
}

using ClientProgramsInOwnPids = Upkeep;

// Run only by ClientPrograms.ATickRepairsNothingWhileBexalonOrTolvaneRuns, in its namespace.
TEST_F(ClientProgramsInOwnPids, DISABLED_ATickRepairsNothingWhileOneRuns) {
    const char* outer = std::getenv(kOuterNamespace);
    ASSERT_TRUE(outer && PidNamespace() != outer) << "runs only in a PID namespace of its own";
    WriteSettings("<EnableMeasures>TRUE</EnableMeasures><periodicProfileUpdate>1000</periodicProfileUpdate>"
                  "<AutoProfileAddDelete>FALSE</AutoProfileAddDelete>"
                  "<AutoProfileRegistration>FALSE</AutoProfileRegistration>");
    ASSERT_TRUE(app->Tray().Create("Quarrine", kIconStopped));
    app->Server().SetPort(FreePort());
    constexpr char kTick[] = "OnTimer called for periodic profile update";
    constexpr char kRun[] = "Periodic Update Finished";
    bool started = false;
    for (const std::string program : {"Bexalon", "Tolvane"}) {
        SCOPED_TRACE(program);
        ClientProgram client(simFolder.path(), program);
        ASSERT_TRUE(Eventually([&] { return tessaly::os::isProcessRunning(program); }));
        // The profile named after the program waits to be saved.
        ASSERT_NO_FATAL_FAILURE(Document(Copier(Address("good"), "g", {{program, "ADD"}}),
                                         quellin::testing::CopiersXml("xbtools_Copiers", {"g"}) +
                                             quellin::testing::CopiersXml("DeletedCopiers", {})));
        // Start sets timer 1 to the configured interval.
        if (!started) {
            ASSERT_EQ(app->Tray().OnStartQuarrine(), S_OK) << UpkeepLog();
            started = true;
        }
        const std::size_t ticks = Occurrences(UpkeepLog(), kTick);
        const std::size_t runs = Occurrences(UpkeepLog(), kRun);
        const std::size_t posts = Posted("good").size();
        ASSERT_TRUE(Eventually([&] { return Occurrences(UpkeepLog(), kTick) >= ticks + 2; },
                               std::chrono::seconds(30)))
            << UpkeepLog();
        EXPECT_EQ(Occurrences(UpkeepLog(), kRun), runs) << UpkeepLog();
        EXPECT_EQ(Posted("good").size(), posts);

        client.End();
        ASSERT_FALSE(tessaly::os::isProcessRunning(program));
        ASSERT_TRUE(
            Eventually([&] { return Occurrences(UpkeepLog(), kRun) > runs; }, std::chrono::seconds(60)))
            << UpkeepLog();
        const auto posted = Posted("good");
        ASSERT_EQ(posted.size(), posts + 1) << UpkeepLog();
        EXPECT_EQ(posted.back(), "ADD " + program);
    }
    app->Tray().DestroyWindow();
}

TEST(ClientPrograms, ATickRepairsNothingWhileBexalonOrTolvaneRuns) {
    const auto probe =
        tessaly::testing::runProcess({kUnshare, "--pid", "--fork", "--mount-proc", "/bin/true"});
    if (probe.exitCode != 0)
        GTEST_SKIP() << "no PID namespace can be made here: " << probe.err;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec) << ec.message();
    const auto run = tessaly::testing::runProcess(
        {"/usr/bin/env", std::string(kOuterNamespace) + "=" + PidNamespace(), kUnshare, "--pid", "--fork",
         "--mount-proc", TESSALY_TEST_ENV, "--bus", "--", self.string(), "--gtest_also_run_disabled_tests",
         "--gtest_filter=ClientProgramsInOwnPids.*"},
        std::chrono::seconds(600));
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out << run.err;
}

} // namespace
} // namespace quarrine::testing
