// Compound files written here are read by another implementation of the format: python3-olefile.
#include <gtest/gtest.h>

#include "storage_fixture.h"
#include "testsupport/process.h"

namespace tessaly::storage::testing {
namespace {

// Prints four lines that the test compares as one string, so a change to a print or its order must
// be matched there. With -c, sys.argv[0] is "-c" and the two paths start at index 1.
constexpr const char* reader = R"(
import sys, olefile
path, expected = sys.argv[1], open(sys.argv[2], 'rb').read()
ole = olefile.OleFileIO(path)
entry = ole.direntries[ole._find('CONTENTS')]
print(ole.root.clsid)
print(ole.listdir(streams=True, storages=True))
print('mini' if entry.size < ole.minisectorcutoff else 'regular', ole.minisectorcutoff)
print(ole.openstream('CONTENTS').read() == expected)
)";

class ReadByOlefile : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ReadByOlefile, RootClassAndOneContentsStream) {
    const std::size_t size = GetParam();
    const std::string path = tempPath("olefile.dat"), expected = tempPath("expected.xml");
    // The text is exactly size bytes: for 4095 it is padded or cut to 4084 before the 11-byte
    // closing tag.
    const std::string text = documentText(size);
    writeBytes(expected, text);
    writeDocfile(path, documentClass, {{"CONTENTS", text}});

    const auto result = tessaly::testing::runProcess({TESSALY_PYTHON, "-c", reader, path, expected});
    // Stops here if Python or the script fails, showing its stderr instead of a mismatch of
    // output.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, std::string("3D86E3EF-59B5-4E9D-9223-F4F3DE3BCC9C\n"
                                      "[['CONTENTS']]\n") +
                              (size < 4096 ? "mini" : "regular") + " 4096\nTrue\n");
}

// 4095 and 4096 straddle the strict comparison: the first must be a mini stream, the second a
// regular one.
INSTANTIATE_TEST_SUITE_P(BelowAndAboveTheMiniStreamCutoff, ReadByOlefile,
                         ::testing::Values(1000, 4095, 4096, 50000));

} // namespace
} // namespace tessaly::storage::testing
