// Share modes across processes: a writer excludes everyone, readers exclude writers; a holder that is killed
// leaves the file as it was and its locks go with it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include "storage_fixture.h"
#include "testsupport/process.h"

namespace tessaly::storage::testing {
namespace {

// Starts the holder and waits until it holds the file.
std::unique_ptr<tessaly::testing::Subprocess> hold(const std::string& mode, const std::string& path) {
    const std::string marker = tempPath("holder-" + mode + ".ready");
    std::filesystem::remove(marker);
    auto holder = std::make_unique<tessaly::testing::Subprocess>(
        std::vector<std::string>{TESSALY_STORAGE_HOLDER, mode, path, marker});
    for (int i = 0; i < 600 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(std::filesystem::exists(marker)) << "the holder did not take the file";
    return holder;
}

HRESULT openForReading(const std::string& path) {
    CComPtr<IStorage> storage;
    return StgOpenStorage(ole(path).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                          &storage);
}

HRESULT createForWriting(const std::string& path) {
    CComPtr<IStorage> storage;
    return StgCreateDocfile(ole(path).c_str(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0,
                            &storage);
}

void killAndReap(std::unique_ptr<tessaly::testing::Subprocess>& holder) {
    holder->signal(SIGKILL);
    holder->finish(std::chrono::seconds(30));
    holder.reset();
}

TEST(Sharing, AWriterExcludesEveryoneUntilItDies) {
    const std::string path = tempPath("shared.dat");
    writeDocfile(path, documentClass, {{"CONTENTS", "the saved document"}});
    const std::string before = readBytes(path);

    auto writer = hold("write", path);
    EXPECT_EQ(openForReading(path), STG_E_SHAREVIOLATION);
    EXPECT_EQ(createForWriting(path), STG_E_SHAREVIOLATION);
    killAndReap(writer);

    EXPECT_EQ(readBytes(path), before); // killed before Commit: the old file stands
    EXPECT_EQ(openForReading(path), S_OK);
    EXPECT_EQ(createForWriting(path), S_OK);
}

TEST(Sharing, ReadersShareAndDenyWriters) {
    const std::string path = tempPath("read-shared.dat");
    writeDocfile(path, documentClass, {{"CONTENTS", "text"}});

    auto reader = hold("read", path);
    EXPECT_EQ(openForReading(path), S_OK);
    EXPECT_EQ(createForWriting(path), STG_E_SHAREVIOLATION);
    killAndReap(reader);
    EXPECT_EQ(createForWriting(path), S_OK);
}

} // namespace
} // namespace tessaly::storage::testing
