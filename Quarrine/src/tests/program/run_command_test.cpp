// The README's run command for this tree's preset on a machine without a session bus, in a network namespace
// of the test's own (it serves the fixed port 4687): a private bus, Casperon and Quarrine with the default
// FTP service of a fresh data root, curl uploading with the default account, and SIGTERM ending everything it
// started.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "framework/folders.h"
#include "standin_service.h"
#include "testsupport/process.h"

namespace quarrine {
namespace {

namespace fs = std::filesystem;

// Inside the namespace: the run command in the background, curl once it says the service runs and until it
// has uploaded, then SIGTERM.
constexpr const char* kScript = R"(
set -u
ip link set lo up
"$1/scripts/run" "$3" > "$TESSALY_ROOT/run.log" 2>&1 &
run=$!
uploaded=no
for i in $(seq 1 600); do
  if grep -q "the scan receiving service runs" "$TESSALY_ROOT/run.log" &&
     curl -sS --max-time 5 -T "$2" -u anonymous: ftp://127.0.0.1:4687/ 2>/dev/null; then
    uploaded=yes
    break
  fi
  sleep 0.1
done
echo "uploaded $uploaded"
kill -TERM "$run"
wait "$run"
echo "ended $?"
)";

// The processes of this data root in another network namespace (the run's) that still run.
std::vector<std::string> ProcessesOfTheRun() {
    const std::string mark = std::string("TESSALY_ROOT=") + std::getenv("TESSALY_ROOT");
    std::error_code ec;
    const fs::path ours = fs::read_symlink("/proc/self/ns/net", ec);
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            fs::read_symlink(entry.path() / "ns" / "net", ec) == ours)
            continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        if (text.find(mark + '\0') == std::string::npos && !text.ends_with(mark))
            continue;
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        found.push_back(pid + " " + name);
    }
    return found;
}

TEST(RunCommand, WithoutASessionBusTheServiceRunsOnAPrivateOneUntilSigterm) {
    if (tessaly::testing::runProcess({"unshare", "-rn", "true"}).exitCode != 0)
        GTEST_SKIP() << "no network namespace can be made here";
    // The ProgIDs that Casperon's FTP service names, as the account and filter classes register them.
    ASSERT_NO_FATAL_FAILURE(casperon::testing::RegisterServiceParts(CASPERON_STANDIN_PROPERTIES));
    const fs::path scan = fs::path(std::getenv("TESSALY_ROOT")) / "scan.pdf";
    std::ofstream(scan) << "a scanned page";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const auto ran = tessaly::testing::runProcess(
        {"unshare", "-rn", "bash", "-c", kScript, "run", TESSALY_SOURCE_DIR, scan.string(), TESSALY_PRESET},
        std::chrono::seconds(280));
    std::ifstream log(fs::path(std::getenv("TESSALY_ROOT")) / "run.log");
    const std::string output((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(ran.out.find("uploaded yes"), std::string::npos) << ran.out << ran.err << output;
    EXPECT_NE(output.find("the scan receiving service runs: ftp://"), std::string::npos) << output;
    EXPECT_TRUE(fs::exists(fs::path(QVR::GetFtpRootFolder()) / "scan.pdf"));
    EXPECT_NE(ran.out.find("ended "), std::string::npos) << ran.out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!ProcessesOfTheRun().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto left = ProcessesOfTheRun();
    EXPECT_TRUE(left.empty()) << left.front();
}

} // namespace
} // namespace quarrine
