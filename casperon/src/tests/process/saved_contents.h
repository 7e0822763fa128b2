// A saved data file as other programs read it: its stream CONTENTS through python3-olefile, and XPath
// answers of xmllint on that text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testsupport/process.h"

namespace casperon::testing {

// The text of the stream CONTENTS of a saved data file, also written to contents.
inline std::string SavedContents(const std::filesystem::path& file, const std::filesystem::path& contents) {
    constexpr char kReader[] =
        "import sys, olefile\n"
        "open(sys.argv[2], 'wb').write(olefile.OleFileIO(sys.argv[1]).openstream('CONTENTS').read())\n";
    const auto read =
        tessaly::testing::runProcess({TESSALY_PYTHON, "-c", kReader, file.string(), contents.string()});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    std::ifstream in(contents);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string Lint(const std::filesystem::path& contents, const std::string& xpath) {
    const auto lint = tessaly::testing::runProcess({"xmllint", "--xpath", xpath, contents.string()});
    EXPECT_EQ(lint.exitCode, 0) << lint.err;
    return lint.out;
}

} // namespace casperon::testing
