// The error information a failed IVarnoCasperon::CreateInstance leaves on the thread.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "com/combstr.h"
#include "com/comptr.h"
#include "com/errorinfo.h"

namespace casperon::testing {

// The application's source, and the creation's text before the cause's text. Call it inside
// ASSERT_NO_FATAL_FAILURE.
inline void ExpectCreationErrorChain(std::string_view cause) {
    CComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    CComBSTR source, description;
    info->GetSource(&source);
    info->GetDescription(&description);
    EXPECT_EQ(source.utf8(), "XBSDK.VarnoCasperon.1");
    const std::string text = description.utf8();
    const auto creation = text.find("IVarnoCasperon::CreateInstance Failed!");
    const auto found = text.find(cause);
    ASSERT_NE(creation, std::string::npos) << text;
    ASSERT_NE(found, std::string::npos) << text;
    EXPECT_LT(creation, found) << text;
}

} // namespace casperon::testing
