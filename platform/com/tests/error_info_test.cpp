/*
 * Sets and fetches COM error objects to show that each thread has one slot of its own, which
 * fetching empties. The slot keeps its own reference, so callers release theirs right after
 * setting.
 */
#include <gtest/gtest.h>

#include <thread>

#include "com/errorinfo.h"

namespace {

// Returns one reference that the caller must release: QueryInterface adds it, and the one held
// through create is dropped here.
IErrorInfo* makeError(const char16_t* description) {
    ICreateErrorInfo* create = nullptr;
    EXPECT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(description));
    IErrorInfo* info = nullptr;
    EXPECT_EQ(create->QueryInterface(&info), S_OK);
    create->Release();
    return info;
}

} // namespace

TEST(ErrorInfo, GetTakesTheObjectAway) {
    IErrorInfo* info = makeError(u"broken");
    ASSERT_EQ(SetErrorInfo(0, info), S_OK);
    info->Release();

    IErrorInfo* got = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
    BSTR text = nullptr;
    got->GetDescription(&text);
    EXPECT_EQ(tessaly::com::view(text), u"broken");
    SysFreeString(text);
    got->Release();

    // A second fetch finds nothing and also overwrites the stale pointer in got with null.
    EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
    EXPECT_EQ(got, nullptr);
}

TEST(ErrorInfo, IsPerThread) {
    IErrorInfo* info = makeError(u"here");
    SetErrorInfo(0, info);
    info->Release();
    std::thread other([] {
        IErrorInfo* got = nullptr;
        EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
        IErrorInfo* mine = makeError(u"there");
        SetErrorInfo(0, mine); // released when the thread ends
        mine->Release();
    });
    other.join();
    IErrorInfo* got = nullptr;
    // The first thread's error is still there after another thread set its own and ended.
    ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
    got->Release();
}

TEST(ErrorInfo, NullClears) {
    IErrorInfo* info = makeError(u"x");
    SetErrorInfo(0, info);
    info->Release();
    SetErrorInfo(0, nullptr);
    IErrorInfo* got = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
}
