/*
 * Loads a test plugin by file name, calls a function from it, and checks the HRESULT and exact
 * text of each lookup failure. A name that climbs out through ".." is reported as a missing
 * module, just like an empty one.
 */
#include <gtest/gtest.h>

#include "os/library.h"

using namespace tessaly::os;

namespace {

TEST(DelayLoadedLibrary, LoadsFromTheInstallationFolderOnFirstUse) {
    DelayLoadedLibrary library(OS_TEST_PLUGIN);
    // The template argument is a function type, so the result is a typed pointer that can be
    // called directly.
    auto* answer = library.function<int()>("tessaly_test_answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
}

TEST(DelayLoadedLibrary, FailuresCarryTheLoadersTexts) {
    const std::string plugin = OS_TEST_PLUGIN;
    const struct {
        std::string file;
        std::string function;
        HRESULT hr;
        std::string text;
    } cases[] = {
        {plugin, "nope", HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND),
         "Function nope was not found in " + plugin},
        {"libmissing.so", "f", HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
         "The module libmissing.so was not found."},
        {"../bin/" + plugin, "tessaly_test_answer", HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
         "The module ../bin/" + plugin + " was not found."},
        {"", "f", HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "The module  was not found."},
    };
    for (const auto& c : cases) {
        // Construction stands outside the try block: even a missing file is reported only at the
        // first symbol lookup.
        DelayLoadedLibrary library(c.file);
        try {
            library.symbol(c.function);
            ADD_FAILURE() << c.file << " " << c.function;
        } catch (const LibraryError& e) {
            EXPECT_EQ(e.hresult(), c.hr) << c.file;
            EXPECT_EQ(e.what(), c.text);
        }
    }
}

} // namespace
