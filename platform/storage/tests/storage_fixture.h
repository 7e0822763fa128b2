// Helpers of the compound-file tests: paths in the test's own folder and files written through the API.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "com/bstr.h"
#include "com/comptr.h"
#include "storage/compound_file.h"

namespace tessaly::storage::testing {

// {3D86E3EF-59B5-4E9D-9223-F4F3DE3BCC9C}
constexpr CLSID documentClass{0x3D86E3EF, 0x59B5, 0x4E9D, {0x92, 0x23, 0xF4, 0xF3, 0xDE, 0x3B, 0xCC, 0x9C}};

inline std::string tempPath(const std::string& name) {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder ? folder : "/tmp") + "/" + name;
}

inline std::u16string ole(const std::string& text) {
    return com::toUtf16(text);
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Writes a compound file with one class and the given streams; fails the test on any error.
inline void writeDocfile(const std::string& path, const CLSID& clsid,
                         const std::vector<std::pair<std::string, std::string>>& streams) {
    CComPtr<IStorage> storage;
    ASSERT_EQ(
        StgCreateDocfile(ole(path).c_str(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, &storage),
        S_OK);
    ASSERT_EQ(storage->SetClass(clsid), S_OK);
    for (const auto& [name, bytes] : streams) {
        CComPtr<IStream> stream;
        ASSERT_EQ(storage->CreateStream(ole(name).c_str(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE, 0,
                                        0, &stream),
                  S_OK);
        ULONG written = 0;
        ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
        ASSERT_EQ(written, bytes.size());
    }
    ASSERT_EQ(storage->Commit(STGC_OVERWRITE), S_OK);
}

// The whole content of a stream read through the API.
inline std::string readStream(IStream* stream) {
    std::string out;
    char chunk[1000];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0)
        out.append(chunk, got);
    return out;
}

inline std::string documentText(std::size_t size) {
    std::string text = "<casperon version=\"8.3.0\">";
    while (text.size() + 11 < size)
        text += "<a>xyz</a>";
    text.resize(size - 11, ' ');
    return text + "</casperon>";
}

} // namespace tessaly::storage::testing
