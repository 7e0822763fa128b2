// ErrorInfo elements whose texts hold XML's special characters and characters XML cannot carry, and the
// ErrorInfos text of a record in and out.
#include <gtest/gtest.h>

#include <cstring>

#include "com/taskmem.h"
#include "validation/record_error_infos.h"
#include "xml/document.h"

namespace {

constexpr IID kValidator{0x6E73C323, 0x5EF1, 0x42AE, {0x90, 0x5D, 0x98, 0x4A, 0x3C, 0x36, 0x99, 0x20}};

TEST(ErrorInfoElement, ChildrenInOrderAndEveryTextEscaped) {
    // \x01 is valid UTF-8 but no XML character, and \xFF is not UTF-8 at all; both must come back
    // as U+FFFD. The blank after \xFF also ends the escape, which would otherwise take in the
    // letters "ca" as hex digits.
    const std::string description = "Device of model Varno <KV-RP30> & \"co\" 'x' \x01 \xFF can not";
    const std::string text =
        QVR::ErrorInfoElement(static_cast<HRESULT>(0x4215070D), "A&B <src>", kValidator, description);
    // Parsing the element back proves that it is well-formed and resolves the references, so the
    // texts below are compared in their unescaped form.
    tessaly::xml::Document document;
    ASSERT_TRUE(document.loadXml(text)) << text;
    const tessaly::xml::Node root = document.documentElement();
    EXPECT_EQ(root.name(), "ErrorInfo");
    const char* names[] = {"HR", "Source", "GUID", "Description", "HelpFile", "HelpContextID"};
    // The loop reads children by index, so a wrong count has to end the test here.
    ASSERT_EQ(root.childCount(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(root.childAt(i).name(), names[i]);
    EXPECT_EQ(root.childAt(0).text(), "0x4215070d");
    EXPECT_EQ(root.childAt(1).text(), "A&B <src>");
    EXPECT_EQ(root.childAt(2).text(), "{6E73C323-5EF1-42AE-905D-984A3C369920}");
    EXPECT_EQ(root.childAt(3).text(),
              "Device of model Varno <KV-RP30> & \"co\" 'x' \xEF\xBF\xBD \xEF\xBF\xBD can not");
    EXPECT_EQ(root.childAt(4).text(), "");
    EXPECT_EQ(root.childAt(5).text(), "");
    // The quotes are references too, not only what well-formedness needs.
    EXPECT_NE(text.find("&quot;co&quot; &apos;x&apos;"), std::string::npos);
}

TEST(ErrorInfoElement, CodesAreLowerCaseWithoutPadding) {
    // This HRESULT is negative. It must be narrowed to 32 unsigned bits before printing, or a
    // 64-bit long would show leading f digits.
    EXPECT_NE(
        QVR::ErrorInfoElement(static_cast<HRESULT>(0x82150417), "s", GUID_NULL, "")
            .find("<HR>0x82150417</HR><Source>s</Source><GUID>{00000000-0000-0000-0000-000000000000}</GUID>"
                  "<Description></Description>"),
        std::string::npos);
    EXPECT_NE(QVR::ErrorInfoElement(E_INVALIDARG, "s", GUID_NULL, "").find("<HR>0x80070057</HR>"),
              std::string::npos);
    EXPECT_NE(QVR::ErrorInfoElement(1, "s", GUID_NULL, "").find("<HR>0x1</HR>"), std::string::npos);
}

TEST(RecordText, Utf16WithItsTerminator) {
    ValidationRecord record{};
    // A record without text gives no value at all, which differs from an empty string.
    EXPECT_FALSE(QVR::RecordText(record));
    ASSERT_TRUE(QVR::SetRecordText(record, "<ErrorInfos>\xC3\xA9</ErrorInfos>"));
    // The units are 12 for the opening tag, 1 for the accented letter (two bytes in UTF-8) and 13
    // for the closing tag, so 26 units and the terminator make 54 bytes.
    EXPECT_EQ(record.textLength, 2u * 26 + 2);
    // The length includes the terminator, so the closing zero character is compared too.
    EXPECT_EQ(std::memcmp(record.text, u"<ErrorInfos>\u00E9</ErrorInfos>", record.textLength), 0);
    EXPECT_EQ(QVR::RecordText(record), "<ErrorInfos>\xC3\xA9</ErrorInfos>");
    // Replaced, never extended.
    ASSERT_TRUE(QVR::SetRecordText(record, "x"));
    // One character and the terminator, two bytes each.
    EXPECT_EQ(record.textLength, 4u);
    EXPECT_EQ(QVR::RecordText(record), "x");
    // The record is a plain struct, so the last text is released by hand; the second SetRecordText
    // has already freed the first.
    CoTaskMemFree(record.text);
}

} // namespace
