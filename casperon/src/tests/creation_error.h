// The error information a failed call leaves on the thread: its ErrorInfos chain and the chain of a failed
// IVarnoCasperon::CreateInstance.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "com/combstr.h"
#include "com/comptr.h"
#include "com/errorinfo.h"

namespace casperon::testing {

struct ChainEntry {
    std::string source, guid, description;
};

// The text of the element name in an ErrorInfo entry, its entities replaced.
inline std::string ChildText(std::string_view entry, std::string_view name) {
    const std::string open = "<" + std::string(name) + ">", close = "</" + std::string(name) + ">";
    const auto start = entry.find(open);
    if (start == std::string_view::npos)
        return {};
    const auto end = entry.find(close, start);
    std::string text(entry.substr(start + open.size(), end - start - open.size()));
    for (const auto& [entity, character] :
         {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"}, std::pair{"&quot;", "\""}, std::pair{"&apos;", "'"},
          std::pair{"&amp;", "&"}})
        for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::string_view(entity).size(), character);
    return text;
}

// The entries of the ErrorInfos chain in the thread's error information, oldest first; none without one. The
// thread's error information is taken.
inline std::vector<ChainEntry> ErrorChain() {
    CComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK)
        return {};
    CComBSTR description;
    info->GetDescription(&description);
    const std::string text = description.utf8();
    std::vector<ChainEntry> entries;
    for (auto start = text.find("<ErrorInfo>"); start != std::string::npos;
         start = text.find("<ErrorInfo>", start + 1)) {
        const std::string_view entry =
            std::string_view(text).substr(start, text.find("</ErrorInfo>", start) - start);
        entries.push_back(
            {ChildText(entry, "Source"), ChildText(entry, "GUID"), ChildText(entry, "Description")});
    }
    return entries;
}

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
