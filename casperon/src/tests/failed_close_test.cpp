// A save whose final close of the data file fails is a failed save. The close of the data file's temporary
// file is made to fail here, as a file system that reports a failed write-back only at the close does.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "XBSDKLib.h"
#include "persistence_fixture.h"

namespace {

std::atomic<bool> failDataFileClose{false};
std::atomic<int> failedCloses{0};

bool IsDataFileTemporary(int fd) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    return length > 0 &&
           std::string(target, static_cast<std::size_t>(length)).find("/.XbTool.dat.") != std::string::npos;
}

} // namespace

// Every close of the process comes here; the armed one closes and then reports EIO.
extern "C" [[gnu::visibility("default")]] int close(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "close"));
    const bool fail = failDataFileClose && IsDataFileTemporary(fd);
    const int result = real(fd);
    if (!fail)
        return result;
    ++failedCloses;
    errno = EIO;
    return -1;
}

namespace casperon {
namespace {

using FailedClose = testing::PersistenceTest;

TEST_F(FailedClose, OfTheDataFileFailsTheSaveAndKeepsTheOldFile) {
    const auto file = Path("XbTool.dat");
    Append(u"<marker>old</marker>");
    ASSERT_EQ(persistence->Save(CComBSTR(file.string()), false), S_OK);
    const std::string old = testing::ReadBytes(file);
    Append(u"<marker>new</marker>");
    failDataFileClose = true;
    const HRESULT saved = persistence->Save(CComBSTR(file.string()), false);
    const HRESULT withBackup = persistence->SaveWithBackup(CComBSTR(file.string()), false);
    failDataFileClose = false;
    EXPECT_EQ(failedCloses, 2);
    EXPECT_TRUE(FAILED(saved)) << std::hex << saved;
    EXPECT_EQ(withBackup, TLB_QVR_E_SAVEFAILED);
    EXPECT_TRUE(testing::ReadBytes(file) == old);
    EXPECT_EQ(Events(), (std::vector<int>{2, 2}));
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().find(".XbTool.dat."), std::string::npos) << entry.path();
}

} // namespace
} // namespace casperon
