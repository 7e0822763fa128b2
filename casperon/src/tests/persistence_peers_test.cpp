// The data file as other programs see it: read by python3-olefile and xmllint, and left whole when a save in
// another process is limited, denied or killed.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "XBSDKLib.h"
#include "persistence_fixture.h"
#include "testsupport/process.h"

namespace casperon {
namespace {

using tessaly::testing::runProcess;

using PersistencePeers = testing::PersistenceTest;

constexpr const char* kOleReader = R"(
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
print(ole.root.clsid)
print(ole.listdir(streams=True, storages=True))
open(sys.argv[2], 'wb').write(ole.openstream('CONTENTS').read())
)";

TEST_F(PersistencePeers, OlefileAndXmllintReadTheSavedFile) {
    Append(u"<services><property persist='false'><value>secret</value><default>d</default></property>"
           u"<sinks removeonsave='true'><sink/></sinks></services>");
    const auto file = Path("XbTool.dat"), contents = Path("contents.xml");
    ASSERT_EQ(persistence->SaveWithBackup(CComBSTR(file.string()), false), S_OK);
    const auto read = runProcess({TESSALY_PYTHON, "-c", kOleReader, file.string(), contents.string()});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, "3D86E3EF-59B5-4E9D-9223-F4F3DE3BCC9C\n[['CONTENTS']]\n");
    const auto lint = runProcess(
        {"xmllint", "--xpath", "concat(count(//sinks), '|', //value, '|', //default)", contents.string()});
    ASSERT_EQ(lint.exitCode, 0) << lint.err;
    EXPECT_EQ(lint.out, "0||d\n");
}

struct FailureCase {
    const char* name;
    std::vector<std::string> probe; // after the file name
    bool backup;                    // a .bak from an earlier save exists
    bool backupAfter;
};

class FailedSave : public PersistencePeers, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedSave, LeavesTheOldFileAsItWas) {
    const auto file = Path("data/XbTool.dat"), backup = Path("data/XbTool.bak");
    std::filesystem::create_directory(Path("data"));
    testing::WriteDataFile(file, "<casperon version='3.2.10'><profiledata/></casperon>");
    if (GetParam().backup)
        testing::WriteBytes(backup, "earlier");
    const std::string old = testing::ReadBytes(file);
    if (GetParam().probe.front() == "denied")
        ::chmod(Path("data").c_str(), 0555);
    std::vector<std::string> argv{TESSALY_SAVE_PROBE, file.string()};
    argv.insert(argv.end(), GetParam().probe.begin(), GetParam().probe.end());
    const auto result = runProcess(argv);
    ::chmod(Path("data").c_str(), 0700);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "8215044E\n");
    EXPECT_EQ(testing::ReadBytes(file), old);
    EXPECT_EQ(Events().front(), 2);
    EXPECT_EQ(std::filesystem::exists(backup), GetParam().backupAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedSave,
    ::testing::Values(FailureCase{"SizeLimit", {"size", "65536"}, false, true},
                      FailureCase{"SizeLimitWithBackup", {"size", "65536"}, true, true},
                      FailureCase{"SizeLimitWhileTheSessionEnds", {"size", "65536", "ending"}, false, false},
                      FailureCase{"UnwritableFolder", {"denied"}, false, false},
                      FailureCase{"UnwritableFolderWithBackup", {"denied"}, true, true},
                      FailureCase{"UnwritableFolderWhileTheSessionEnds", {"denied", "ending"}, false, false}),
    [](const auto& test) { return std::string(test.param.name); });

// Starts the probe's save loop, lets it report `saves` saves, then kills it.
void KillAfterSaves(const std::filesystem::path& file, int saves) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::execl(TESSALY_SAVE_PROBE, TESSALY_SAVE_PROBE, file.c_str(), "loop", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    for (int lines = 0; lines < saves;) {
        char c = 0;
        ASSERT_EQ(::read(pipeFds[0], &c, 1), 1);
        lines += c == '\n';
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFds[0]);
}

TEST_F(PersistencePeers, AKilledSaveLeavesAWholeFile) {
    const auto file = Path("XbTool.dat");
    for (const int saves : {1, 2, 3, 5}) {
        KillAfterSaves(file, saves);
        Reset();
        ASSERT_EQ(persistence->Load(CComBSTR(file.string())), S_OK) << saves;
        CComBSTR generation;
        CComPtr<IXMLDOMNodeList> copiers, same;
        ASSERT_EQ(document->document()->selectNodes(CComBSTR(u"//copier"), &copiers), S_OK);
        CComPtr<IXMLDOMNode> first;
        ASSERT_EQ(
            document->document()->selectSingleNode(CComBSTR(u"/casperon/copierdata/@generation"), &first),
            S_OK);
        first->get_text(&generation);
        EXPECT_GE(std::stoi(generation.utf8()), saves);
        ASSERT_EQ(document->document()->selectNodes(
                      CComBSTR(u"//copier[@generation='" + std::u16string(generation.view()) + u"']"), &same),
                  S_OK);
        LONG all = 0, matching = 0;
        copiers->get_length(&all);
        same->get_length(&matching);
        EXPECT_EQ(all, 2000);
        EXPECT_EQ(matching, all);
    }
}

} // namespace
} // namespace casperon
