// A naming object made in this process, after InitNew, with the prefix Image, and a folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Zephrani.h"
#include "com/comptr.h"

namespace zephrani::testing {

struct Generated {
    HRESULT hr;
    std::string path;
    std::string name;
};

class ScanFilerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Generated Generate(const std::filesystem::path& directory, const char16_t* extension);
    Generated Generate2(const std::filesystem::path& directory, const char16_t* extension,
                        const char16_t* list);
    // RenameFile with no list, RenameFile2 with one: the result and the new path.
    Generated Rename(const std::filesystem::path& target, const char16_t* list = nullptr);
    static void Touch(const std::filesystem::path& path, const std::string& content = "");
    static std::string Content(const std::filesystem::path& path);

    std::filesystem::path folder;
    CComPtr<IScanFiler> filer;
    CComPtr<IConfigure> configure;
};

} // namespace zephrani::testing
