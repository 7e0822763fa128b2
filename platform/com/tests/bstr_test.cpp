/*
 * Checks that BSTRs carry their own length, so embedded nulls, odd byte counts and zero-filled
 * allocations survive, and that UTF-8 and UTF-16 convert both ways with malformed input replaced.
 * Each string is allocated and freed within its own test. The last two tests look at large strings
 * after they are freed and depend on the build: reuse of the memory is checked only without
 * sanitizers, poisoning only with the address sanitizer.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "com/bstr.h"
#include "com/sanitizers.h"

#ifdef TESSALY_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

using tessaly::com::allocBstr;
using tessaly::com::toUtf16;
using tessaly::com::toUtf8;
using tessaly::com::view;

TEST(Bstr, NullIsDistinctFromEmpty) {
    BSTR null = SysAllocString(nullptr);
    BSTR empty = SysAllocString(u"");
    EXPECT_EQ(null, nullptr);
    ASSERT_NE(empty, nullptr);
    // The length functions accept null and report 0, so only the pointer itself tells a null
    // string from an empty one.
    EXPECT_EQ(SysStringLen(null), 0u);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], u'\0');
    SysFreeString(null);
    SysFreeString(empty);
}

TEST(Bstr, KeepsEmbeddedNul) {
    const char16_t text[] = {u'a', u'\0', u'b'};
    BSTR b = SysAllocStringLen(text, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(SysStringByteLen(b), 6u);
    EXPECT_EQ(view(b), std::u16string_view(text, 3));
    // A terminator follows the counted units, so b[3] can be read although the length is 3.
    EXPECT_EQ(b[3], u'\0');
    BSTR copy = SysAllocStringLen(b, SysStringLen(b));
    EXPECT_EQ(view(copy), view(b));
    SysFreeString(copy);
    SysFreeString(b);
}

TEST(Bstr, LengthWithoutTextIsZeroed) {
    BSTR b = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(b, nullptr);
    // The view is given its length because a plain literal would end at its first null.
    EXPECT_EQ(view(b), std::u16string_view(u"\0\0\0\0", 4));
    // The string is replaced through the pointer, so b is freed once, by its new value.
    ASSERT_TRUE(SysReAllocString(&b, u"xyz"));
    EXPECT_EQ(view(b), u"xyz");
    SysFreeString(b);
}

TEST(Bstr, ByteLengthKeepsOddCounts) {
    BSTR b = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(b), 3u);
    // Whole units are counted, rounding down: 3 bytes / 2 = 1.
    EXPECT_EQ(SysStringLen(b), 1u);
    SysFreeString(b);
}

TEST(Utf, RoundTripsAndReplacesMalformedInput) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(toUtf8(c.utf16), c.utf8) << c.utf8;
    }
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    EXPECT_EQ(toUtf16("a\xFF"
                      "b"),
              u"a\uFFFDb");
    // A three-byte sequence cut short yields one replacement character for each of its two bytes.
    EXPECT_EQ(toUtf16("\xE2\x82"), u"\uFFFD\uFFFD");
    EXPECT_EQ(toUtf16("\xC0\x80"), u"\uFFFD\uFFFD"); // overlong
    // A lone surrogate has no UTF-8 form and becomes U+FFFD, which is EF BF BD.
    EXPECT_EQ(toUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Bstr, FromUtf8) {
    BSTR b = allocBstr(std::string_view("d\xC3\xA9j\xC3\xA0"));
    EXPECT_EQ(view(b), u"d\u00E9j\u00E0");
    SysFreeString(b);
}

// A large string's memory serves the thread's next string of about its size once it is freed, holding only
// what the new string holds.
TEST(Bstr, ALargeFreedStringsMemoryIsUsedAgainAsNew) {
    if (tessaly::com::kAddressSanitizer || tessaly::com::kThreadSanitizer)
        GTEST_SKIP() << "sanitizer builds give freed strings back to the heap";
    constexpr UINT units = 50 * 1024;
    const std::u16string text(units, u'x');
    BSTR first = SysAllocStringLen(text.data(), units);
    ASSERT_NE(first, nullptr);
    SysFreeString(first);
    // Kept for strings: other memory of the same size is not taken from it.
    void* other = std::malloc(2 * units + 8);
    // Asking for 51192 units after freeing 51200 shows that a near size is enough for reuse, and
    // asking without text shows that the old x's are cleared.
    BSTR zeroed = SysAllocStringLen(nullptr, units - 8);
    std::free(other);
    ASSERT_EQ(zeroed, first);
    EXPECT_EQ(SysStringLen(zeroed), units - 8);
    EXPECT_EQ(view(zeroed), std::u16string(units - 8, u'\0'));
    EXPECT_EQ(zeroed[units - 8], u'\0');
    SysFreeString(zeroed);
    BSTR bytes = SysAllocStringByteLen("odd", 3);
    // An odd 102399 bytes still fit the kept block, which the three-byte string allocated just
    // before did not take.
    BSTR large = SysAllocStringByteLen(nullptr, 2 * units - 1);
    EXPECT_EQ(large, first);
    EXPECT_EQ(SysStringByteLen(large), 2 * units - 1);
    SysFreeString(bytes);
    SysFreeString(large);
    // Far smaller strings take memory of their own.
    BSTR small = SysAllocStringLen(text.data(), units / 4);
    EXPECT_NE(small, first);
    SysFreeString(small);
}

// The address sanitizer still sees a large string used after it was freed.
TEST(Bstr, ALargeFreedStringIsNotToBeTouchedUnderTheAddressSanitizer) {
#ifdef TESSALY_ADDRESS_SANITIZER
    BSTR text = SysAllocStringLen(nullptr, 50 * 1024);
    SysFreeString(text);
    EXPECT_TRUE(__asan_address_is_poisoned(text + 100));
#else
    GTEST_SKIP() << "only the address sanitizer sees it";
#endif
}
