// The standalone runner: settings file and service element in, hand-off file out.
#include <csignal>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "framework/folders.h"
#include "testsupport/process.h"

using namespace ftptest;

namespace {

// Waits (bounded) until the runner has written path.
void AwaitFile(const std::string& path) {
    // Polls 500 times at 10 ms, about 5 s, and then returns without reporting a failure. Callers
    // must check the file themselves or fail on reading it.
    for (int i = 0; i < 500 && !Exists(path); ++i)
        usleep(10000);
}

// Stops the runner as the service manager does; it must end cleanly.
void Stop(tessaly::testing::Subprocess& server) {
    // SIGTERM asks for an orderly end, and an exit code of 0 shows that the runner handled it; a
    // process killed by the signal would not exit normally.
    server.signal(SIGTERM);
    auto end = server.finish(std::chrono::seconds(30));
    EXPECT_EQ(end.exitCode, 0) << end.err;
}

} // namespace

// Port 0 lets the system choose a free port, so the test learns the real one from port_file. The
// log, the home folder and the hand-off file lie in the same temporary folder, which keeps runs
// apart.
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
    AwaitFile(dir + "/port");
    const int port = std::stoi(ReadFile(dir + "/port"));
    WriteFile(dir + "/scan.tif", "scan");
    // The URL ends in a slash, so curl appends the local file name and uploads to /scan.tif.
    auto r = tessaly::testing::runProcess({"curl", "-sS", "-u", "scanner:secret", "-T", dir + "/scan.tif",
                                           "ftp://127.0.0.1:" + std::to_string(port) + "/"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Waiting before the stop lets the entry come from the client's own QUIT, which is the first
    // field of the line expected below.
    AwaitFile(dir + "/handoff");
    Stop(server);
    EXPECT_EQ(ReadFile(dir + "/home/scan.tif"), "scan");
    // The fields are separated by tabs: the event, the account, a field that is empty here, and
    // the local path of the uploaded file.
    EXPECT_EQ(ReadFile(dir + "/handoff"), "QUIT\tscanner\t\t" + dir + "/home/scan.tif\n");
    // Read only after Stop has seen the process end, because this marker belongs to the shutdown.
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

namespace {

// Name and password are percent-encoded here: "scan%20desk" stands for "scan desk" and "p%25w" for
// "p%w". The home path is pasted in unescaped, so it must hold no XML special characters. Without
// withTypeFiltering the typefiltering element is left out altogether, not left empty.
std::string ServiceXml(const std::string& home, bool withTypeFiltering) {
    return "<service serviceID=\"ftp\"><properties>"
           "<property name=\"port\"><value>0</value></property>"
           "<property name=\"prevport\"><value>4687</value></property>"
           "<property name=\"backward_compatible\"><value>false</value></property>"
           "<property name=\"keeporiginal\"><value>false</value></property></properties>"
           "<users><user name=\"scan%20desk\" password=\"p%25w\"><directorylist>"
           "<directory name=\"" +
           home +
           "\" alias=\"/\" allowcreatedir=\"false\" allowdelete=\"false\" allowdownload=\"true\" "
           "allowrename=\"false\" allowupload=\"true\"/></directorylist></user></users>"
           "<ipfiltering><allowediplist><ip>127.0.0.1</ip></allowediplist></ipfiltering>" +
           (withTypeFiltering ? "<typefiltering><allowedextlist><fileext>TIF</fileext></allowedextlist>"
                                "</typefiltering>"
                              : "") +
           "</service>";
}

// Expects a path with a slash; without one, rfind returns npos and the whole text comes back
// unchanged.
std::string Folder(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

} // namespace

// The log settings are looked up beside the program under its own name plus ".config". The test
// therefore runs a copy of the runner in a folder of its own, where it can place such a file
// without touching the build folder.
TEST(Runner, ServesTheServiceElementWithTheLogOfItsProgramSettingsFile) {
    const std::string dir = TempFolder("runner");
    for (const auto* sub : {"/home", "/logs", "/bin"})
        mkdir((dir + sub).c_str(), 0700);
    const std::string program = dir + "/bin/quarrine-ftpd";
    std::filesystem::copy_file(QUARRINE_FTPD, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    WriteFile(dir + "/bin/quarrine-ftpd.config",
              "<quarrine><FTPLogger enabled=\"true\"><LogFolderPath>" + dir +
                  "/logs</LogFolderPath><LogFileName>ftp.txt</LogFileName><PrevLogFileName>prev.txt"
                  "</PrevLogFileName><LoggerSize/></FTPLogger></quarrine>");
    // No port, account or log setting is given here: the port and the account come from the
    // service element, the log from the program's settings file.
    WriteFile(dir + "/ftpd.conf", "listen_address = 127.0.0.1\nlogin_failure_delay_ms = 0\nport_file = " +
                                      dir + "/port\nhandoff_file = " + dir + "/handoff\n");
    WriteFile(dir + "/service.xml", ServiceXml(dir + "/home", true));
    // The copy finds the build's shared libraries through the library path rather than its own folder.
    tessaly::testing::Subprocess server({"/usr/bin/env", "LD_LIBRARY_PATH=" + Folder(QUARRINE_FTPD), program,
                                         dir + "/ftpd.conf", "--service", dir + "/service.xml"});
    AwaitFile(dir + "/port");
    // Stops the test if the runner never came up; std::stoi would throw on text without digits.
    ASSERT_TRUE(Exists(dir + "/port"));
    const std::string base = "ftp://127.0.0.1:" + std::to_string(std::stoi(ReadFile(dir + "/port"))) + "/";
    WriteFile(dir + "/scan.tif", "scan");
    WriteFile(dir + "/tool.exe", "tool");
    // curl splits the -u value at the first colon and sends both parts as they are, so the log-in
    // works only if the runner has decoded the percent-encoded name and password.
    auto ok =
        tessaly::testing::runProcess({"curl", "-sS", "-u", "scan desk:p%w", "-T", dir + "/scan.tif", base});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    // The filter lists only TIF. The lower-case scan.tif above passes it, so the comparison
    // ignores case, while tool.exe is turned away and must leave no file behind.
    auto refused =
        tessaly::testing::runProcess({"curl", "-sS", "-u", "scan desk:p%w", "-T", dir + "/tool.exe", base});
    EXPECT_NE(refused.exitCode, 0) << "the extension filter of the service element applies";
    AwaitFile(dir + "/handoff");
    Stop(server);
    EXPECT_EQ(ReadFile(dir + "/home/scan.tif"), "scan");
    EXPECT_FALSE(Exists(dir + "/home/tool.exe"));
    // The search text starts at the tab before the account name, so the event field is left open
    // here.
    EXPECT_NE(ReadFile(dir + "/handoff").find("\tscan desk\t\t" + dir + "/home/scan.tif\n"),
              std::string::npos);
    EXPECT_NE(ReadFile(dir + "/logs/ftp.txt").find("Quarrine Application Start"), std::string::npos);
}

// Two different failures end with the same exit code. An element without typefiltering can be read
// but not loaded and reports the HRESULT, while a path that does not exist reports that it cannot
// be read.
TEST(Runner, RefusesAServiceElementThatLacksARequiredPart) {
    const std::string dir = TempFolder("runner");
    WriteFile(dir + "/ftpd.conf", "listen_address = 127.0.0.1\nport = 0\n");
    WriteFile(dir + "/service.xml", ServiceXml(dir, false));
    auto r =
        tessaly::testing::runProcess({QUARRINE_FTPD, dir + "/ftpd.conf", "--service", dir + "/service.xml"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("service.xml: the service settings cannot be loaded: 0x82150407"), std::string::npos)
        << r.err;
    auto missing = tessaly::testing::runProcess({QUARRINE_FTPD, "--service", dir + "/none.xml"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("none.xml: cannot be read"), std::string::npos) << missing.err;
}

TEST(Runner, WithoutArgumentsReadsTheServiceElementOfTheDataFolder) {
    const std::string data = QVR::GetDataFolder();
    ASSERT_FALSE(data.empty());
    // The text breaks off inside its open elements, so it is not well-formed XML and the load has
    // to fail.
    WriteFile(data + "/ftpservice.xml", "<service><properties>");
    auto r = tessaly::testing::runProcess({QUARRINE_FTPD});
    // The data folder is not a temporary folder of this test, so the broken file is removed as
    // soon as the runner has ended; a later run without arguments would read it again.
    std::filesystem::remove(data + "/ftpservice.xml");
    EXPECT_EQ(r.exitCode, 2) << "a service element that is not XML stops the runner before it listens";
    EXPECT_NE(r.err.find(data + "/ftpservice.xml: the service settings cannot be loaded: 0x82150407"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(std::filesystem::is_directory(QVR::GetFtpRootFolder()));
}
