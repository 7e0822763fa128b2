// A test in a single-threaded apartment of its own.
#pragma once

#include <gtest/gtest.h>

#include "com/runtime.h"

namespace casperon::testing {

class ApartmentTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
    void TearDown() override { CoUninitialize(); }
};

} // namespace casperon::testing
