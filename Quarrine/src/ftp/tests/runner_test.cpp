// The standalone runner: settings file in, hand-off file out.
#include <csignal>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "testsupport/process.h"

using namespace ftptest;

TEST(Runner, ServesFromItsSettingsFileAndWritesTheHandOff) {
    const std::string dir = TempFolder("runner");
    mkdir((dir + "/home").c_str(), 0700);
    WriteFile(dir + "/ftpd.conf", "# test server\n"
                                  "listen_address = 127.0.0.1\nport = 0\n"
                                  "login_failure_delay_ms = 0\n"
                                  "log_enabled = true\nlog_default_folder = " +
                                      dir + "\nuser = scanner|secret\ndirectory = scanner|" + dir +
                                      "/home|/|upload,download\nport_file = " + dir +
                                      "/port\nhandoff_file = " + dir + "/handoff\n");
    tessaly::testing::Subprocess server({QUARRINE_FTPD, dir + "/ftpd.conf"});
    for (int i = 0; i < 500 && !Exists(dir + "/port"); ++i)
        usleep(10000);
    const int port = std::stoi(ReadFile(dir + "/port"));
    WriteFile(dir + "/scan.tif", "scan");
    auto r = tessaly::testing::runProcess({"curl", "-sS", "-u", "scanner:secret", "-T", dir + "/scan.tif",
                                           "ftp://127.0.0.1:" + std::to_string(port) + "/"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (int i = 0; i < 500 && !Exists(dir + "/handoff"); ++i)
        usleep(10000);
    server.signal(SIGTERM);
    auto end = server.finish(std::chrono::seconds(30));
    EXPECT_EQ(end.exitCode, 0) << end.err;
    EXPECT_EQ(ReadFile(dir + "/home/scan.tif"), "scan");
    EXPECT_EQ(ReadFile(dir + "/handoff"), "QUIT\tscanner\t\t" + dir + "/home/scan.tif\n");
    EXPECT_NE(ReadFile(dir + "/FTPLogger.txt").find("*** END OF APPLICATION ***"), std::string::npos);
}

TEST(Runner, RefusesABadSettingsFileByLine) {
    const std::string dir = TempFolder("runner");
    WriteFile(dir + "/bad.conf", "port = 21\nkeeporiginal = maybe\n");
    auto r = tessaly::testing::runProcess({QUARRINE_FTPD, dir + "/bad.conf"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("bad.conf:2: setting keeporiginal: invalid value \"maybe\""), std::string::npos)
        << r.err;
}
