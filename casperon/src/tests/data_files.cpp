/*
 * Writes and reads the test files at two levels: as text in the CONTENTS stream of a compound
 * file, and as plain bytes of the file itself. The storage functions report a failed open or
 * create through gtest, while the byte reader gives an empty string for a file it cannot open. The
 * event-log reader builds on the byte reader and scans its text line by line.
 */
#include "data_files.h"

#include <gtest/gtest.h>

#include "com/combstr.h"
#include "com/comptr.h"
#include "os/atomic_file.h"
#include "storage/compound_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace casperon::testing {

void WriteDataFile(const std::filesystem::path& path, std::string_view contents) {
    CComPtr<IStorage> storage;
    ASSERT_EQ(StgCreateDocfile(CComBSTR(path.string()), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE,
                               0, &storage),
              S_OK);
    CComPtr<IStream> stream;
    ASSERT_EQ(storage->CreateStream(CComBSTR(u"CONTENTS"), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE, 0,
                                    0, &stream),
              S_OK);
    ULONG written = 0;
    ASSERT_EQ(stream->Write(contents.data(), static_cast<ULONG>(contents.size()), &written), S_OK);
    stream.Release();
    ASSERT_EQ(storage->Commit(STGC_OVERWRITE), S_OK);
}

std::string ReadDataFile(const std::filesystem::path& path) {
    CComPtr<IStorage> storage;
    EXPECT_EQ(StgOpenStorage(CComBSTR(path.string()), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                             &storage),
              S_OK);
    // The checks here do not end the function, since it returns a value, so a storage that did not
    // open has to be caught before it is used.
    if (!storage)
        return {};
    CComPtr<IStream> stream;
    EXPECT_EQ(
        storage->OpenStream(CComBSTR(u"CONTENTS"), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream),
        S_OK);
    std::string text;
    char chunk[4096];
    for (ULONG got = 0; stream && stream->Read(chunk, sizeof chunk, &got) == S_OK && got > 0;)
        text.append(chunk, got);
    return text;
}

std::string ReadBytes(const std::filesystem::path& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char chunk[4096];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, static_cast<std::size_t>(got));
    ::close(fd);
    return bytes;
}

void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
    tessaly::os::atomicSave(path, bytes);
}

std::vector<int> EventIds(const std::filesystem::path& log, std::string_view source) {
    std::vector<int> ids;
    const std::string text = ReadBytes(log);
    const std::string marker = "\"source\":\"" + std::string(source) + "\"";
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line(text.data() + start, end - start);
        // The marker "eventId": is 10 characters long, so the number starts at id + 10, and stoi
        // stops at the first character after its digits. A line {"eventId":2,"source":"X"} gives 2
        // for source X.
        if (const auto id = line.find("\"eventId\":");
            line.find(marker) != std::string_view::npos && id != std::string_view::npos)
            ids.push_back(std::stoi(std::string(line.substr(id + 10))));
        start = end + 1;
    }
    return ids;
}

} // namespace casperon::testing
