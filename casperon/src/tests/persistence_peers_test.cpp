// The data file as other programs see it: read by python3-olefile and xmllint, and left whole when a save in
// another process is limited, denied or killed.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <poll.h>
#include <stdexcept>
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

// The probe's save loop, driven line by line: each save starts when the test lets it.
class SaveLoop {
public:
    explicit SaveLoop(const std::filesystem::path& file) {
        int out[2], in[2];
        if (::pipe(out) != 0 || ::pipe(in) != 0)
            throw std::runtime_error("pipe");
        child_ = ::fork();
        if (child_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(in[0], STDIN_FILENO);
            ::close(out[0]);
            ::close(in[1]);
            ::execl(TESSALY_SAVE_PROBE, TESSALY_SAVE_PROBE, file.c_str(), "loop",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(in[0]);
        output_ = out[0];
        input_ = in[1];
    }
    ~SaveLoop() {
        Kill();
        ::close(output_);
        ::close(input_);
    }
    std::string Line() {
        std::string line;
        for (char c = 0; ::read(output_, &c, 1) == 1 && c != '\n';)
            line += c;
        return line;
    }
    void Go() { ASSERT_EQ(::write(input_, "g", 1), 1); }
    // Lets the next save start and waits until the probe has stopped itself half-way through its first
    // write of the data file.
    bool GoAndStopMidWrite() {
        if (::write(input_, "k", 1) != 1)
            return false;
        for (int tries = 0; tries < 2000; ++tries) {
            int status = 0;
            const pid_t stopped = ::waitpid(child_, &status, WUNTRACED | WNOHANG);
            if (stopped == child_)
                return WIFSTOPPED(status);
            if (stopped != 0)
                return false;
            ::usleep(10000);
        }
        return false;
    }
    void Kill() {
        if (child_ <= 0)
            return;
        ::kill(child_, SIGKILL);
        int status = 0;
        ::waitpid(child_, &status, 0);
        child_ = -1;
    }

private:
    pid_t child_ = -1;
    int output_ = -1, input_ = -1;
};

std::vector<std::string> FilesOf(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each round lets a save of a new generation start and kills the probe half-way through its first write of
// the data file (its temporary file, or the file itself if a save wrote it in place): the file left must be a
// whole one of an earlier generation, and the next load removes what the killed save left.
TEST_F(PersistencePeers, AKilledSaveLeavesAWholeFile) {
    const auto data = Path("data");
    std::filesystem::create_directory(data);
    const auto file = data / "XbTool.dat";
    for (const int killedAt : {2, 3, 5}) {
        SaveLoop loop(file);
        for (int generation = 1; generation < killedAt; ++generation) {
            ASSERT_EQ(loop.Line(), "saving " + std::to_string(generation));
            loop.Go();
            ASSERT_EQ(loop.Line(), std::to_string(generation));
        }
        ASSERT_EQ(loop.Line(), "saving " + std::to_string(killedAt));
        ASSERT_TRUE(loop.GoAndStopMidWrite()) << killedAt;
        loop.Kill();
        // The save was cut off while it wrote the data file.
        EXPECT_EQ(FilesOf(data).size(), 3u) << ::testing::PrintToString(FilesOf(data));

        Reset();
        ASSERT_EQ(persistence->Load(CComBSTR(file.string())), S_OK) << killedAt;
        CComBSTR generation;
        CComPtr<IXMLDOMNodeList> copiers, same;
        ASSERT_EQ(document->document()->selectNodes(CComBSTR(u"//copier"), &copiers), S_OK);
        CComPtr<IXMLDOMNode> first;
        ASSERT_EQ(
            document->document()->selectSingleNode(CComBSTR(u"/casperon/copierdata/@generation"), &first),
            S_OK);
        first->get_text(&generation);
        EXPECT_EQ(std::stoi(generation.utf8()), killedAt - 1);
        ASSERT_EQ(document->document()->selectNodes(
                      CComBSTR(u"//copier[@generation='" + std::u16string(generation.view()) + u"']"), &same),
                  S_OK);
        LONG all = 0, matching = 0;
        copiers->get_length(&all);
        same->get_length(&matching);
        EXPECT_EQ(all, 2000);
        EXPECT_EQ(matching, all);
        EXPECT_EQ(FilesOf(data), (std::vector<std::string>{"XbTool.bak", "XbTool.dat"}));
        std::filesystem::remove(file);
        std::filesystem::remove(data / "XbTool.bak");
    }
}

} // namespace
} // namespace casperon
