// Character-set names, the code page a page declares, and values converted into it.
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "com/comerror.h"
#include "dom_fixture.h"
#include "messaging/charset.h"
#include "os/code_page.h"
#include "os/folders.h"

namespace {

using messaging_test::ParseDocument;
using messaging_test::Select;

// Pins the table's shape: 13 groups, 126 names in all, and the first and last code pages. A change
// to the table must change these numbers too.
TEST(BuildCharsetTable, TheTableHoldsThirteenGroupsOf126UpperCaseNames) {
    const auto groups = QVR::CharsetGroups();
    ASSERT_EQ(groups.size(), 13u);
    std::size_t names = 0;
    for (const auto& group : groups) {
        names += group.names.size();
        for (const auto name : group.names) {
            // Looking each name up again catches a name placed in two groups with different code
            // pages, since a lookup returns only one.
            EXPECT_EQ(QVR::BuildCharsetTable(name), group.codePage) << name;
            for (const char c : name)
                EXPECT_FALSE(c >= 'a' && c <= 'z') << name;
        }
    }
    EXPECT_EQ(names, 126u);
    EXPECT_EQ(groups.front().codePage, 28605u);
    EXPECT_EQ(groups.back().codePage, 950u);
}

// A result of 0 means the name is not in the table. ISO-8859-10 must not match through its prefix
// ISO-8859-1, nor XL1 through its ending L1. Punctuation counts as well: ISO8859_3 is found,
// ISO8859-3 is not.
TEST(BuildCharsetTable, NamesAreComparedWholeWithoutCase) {
    const struct {
        const char* name;
        UINT codePage;
    } rows[] = {
        {"Shift_JIS", 932},
        {"x-sjis", 932},
        {"ISO-8859-15", 28605},
        {"ISO-8859-1", 28591},
        {"iso-8859-1", 28591},
        {"ISO-8859-10", 0},
        {"EUC-CN", 51936},
        {"GB2312", 51936},
        {"Big5", 950},
        {"windows-1252", 0},
        {"UTF-8", 0},
        {"L1", 28591},
        {"XL1", 0},
        {"ISO8859_3", 28593},
        {"ISO8859-3", 0},
        {"", 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(QVR::BuildCharsetTable(row.name), row.codePage) << row.name;
}

// Either kind of quote and spaces around the equals sign are accepted. A character-set name in the
// version value, an attribute name that merely ends in encoding, and a value without its closing
// quote must not be taken.
TEST(DeclaredEncoding, TheEncodingPseudoAttributeIsTaken) {
    const struct {
        const char* declaration;
        const char* encoding; // nullptr: none
    } rows[] = {
        {R"(version="1.0" encoding="Shift_JIS")", "Shift_JIS"},
        {R"(version='1.0' encoding = 'ISO-8859-1' standalone="yes")", "ISO-8859-1"},
        {R"(version="1.0")", nullptr},
        {R"(version="1.0" standalone="no")", nullptr},
        {R"(version="ISO-8859-1" encoding="UTF-8")", "UTF-8"},
        {R"(version="1.0" myencoding="L1")", nullptr},
        {R"(version="1.0" encoding="Big5)", nullptr},
        {"", nullptr},
    };
    for (const auto& row : rows) {
        const auto encoding = QVR::DeclaredEncoding(row.declaration);
        if (row.encoding)
            EXPECT_EQ(encoding, std::optional<std::string>(row.encoding)) << row.declaration;
        else
            EXPECT_FALSE(encoding.has_value()) << row.declaration;
    }
}

// Lets a test go from the text of a page to the code page found from its COPIER element.
class DescriptionCodePage : public ::testing::Test {
protected:
    static UINT of(std::string_view page) {
        const auto document = ParseDocument(page);
        return QVR::CodePageOfDescription(Select(document, "COPIER"));
    }
};

// UTF-8 is not a table name, yet both of its spellings give CP_UTF8 here, as does a page without a
// declaration. A charset attribute or a comment holding a known name does not count as a
// declaration.
TEST_F(DescriptionCodePage, TheDeclarationNamesTheCodePage) {
    const struct {
        const char* page;
        UINT codePage;
    } rows[] = {
        {R"(<?xml version="1.0" encoding="ISO-8859-1"?><COPIER/>)", 28591},
        {R"(<?xml version="1.0" encoding="Shift_JIS"?><COPIER/>)", 932},
        {R"(<?xml version="1.0" encoding="utf-8"?><COPIER/>)", CP_UTF8},
        {R"(<?xml version="1.0" encoding="UTF8"?><COPIER/>)", CP_UTF8},
        {R"(<?xml version="1.0"?><COPIER/>)", CP_UTF8},
        {R"(<COPIER charset="ISO-8859-1"/>)", CP_UTF8},
        {R"(<!-- ISO-8859-1 --><COPIER/>)", CP_UTF8},
    };
    for (const auto& row : rows)
        EXPECT_EQ(of(row.page), row.codePage) << row.page;
}

// Loads real Shift_JIS bytes from disk, so the parser itself has to decode them by the
// declaration.
TEST_F(DescriptionCodePage, APageLoadedFromItsShiftJisBytesKeepsItsDeclaration) {
    const tessaly::os::PrivateTempFolder folder;
    const auto file = folder.path() / "copier_xml.html";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the document loads the file.
    std::ofstream(file, std::ios::binary) << tessaly::os::convertCodePage(
        R"(<?xml version="1.0" encoding="Shift_JIS"?><COPIER><NAME>東京</NAME></COPIER>)", CP_UTF8, 932);
    CComPtr<IXMLDOMDocument> document;
    ASSERT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                              reinterpret_cast<void**>(&document)),
              S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    ASSERT_EQ(document->load(CComVariant(file.u16string().c_str()), &loaded), S_OK);
    ASSERT_EQ(loaded, VARIANT_TRUE);
    const auto name = Select(document, "COPIER/NAME");
    CComBSTR text;
    name->get_text(&text);
    EXPECT_EQ(text.view(), u"東京");
    // Asked from a nested element, not the root, so the declaration has to be reached from further
    // down the tree.
    EXPECT_EQ(QVR::CodePageOfDescription(name), 932u);
}

// The language is changed between calls in one process, so a result remembered from the first call
// would fail the later checks.
TEST_F(DescriptionCodePage, ANameOutsideTheTableGivesTheCodePageOfTheUILanguage) {
    const char* page = R"(<?xml version="1.0" encoding="ISO-8859-10"?><COPIER/>)";
    ::setenv("LANGUAGE", "ru_RU", 1);
    EXPECT_EQ(of(page), 1251u);
    ::setenv("LANGUAGE", "ja_JP", 1);
    EXPECT_EQ(of(page), 932u);
    ::setenv("LANGUAGE", "en_US", 1);
    // windows-1252 is not in the table either, so 1252 comes from en_US and not from the declared
    // name.
    EXPECT_EQ(of(R"(<?xml version="1.0" encoding="windows-1252"?><COPIER/>)"), 1252u);
    ::unsetenv("LANGUAGE");
}

// Both cases must throw ComError with E_POINTER. ADD_FAILURE is reached only when the call returns
// normally.
TEST_F(DescriptionCodePage, ADocumentNodeOrAnEmptyDocumentHasNone) {
    const auto document = ParseDocument("<COPIER/>");
    try {
        QVR::CodePageOfDescription(document);
        ADD_FAILURE() << "a document node has no owner document";
    } catch (const tessaly::com::ComError& e) {
        EXPECT_EQ(e.hr(), E_POINTER);
    }
    const auto root = Select(document, "COPIER");
    CComPtr<IXMLDOMNode> removed;
    // COPIER is the document's only child, so removing it leaves the document empty while root
    // still refers to the detached element.
    ASSERT_EQ(document->removeChild(root, &removed), S_OK);
    try {
        QVR::CodePageOfDescription(root);
        ADD_FAILURE() << "the document has no first child";
    } catch (const tessaly::com::ComError& e) {
        EXPECT_EQ(e.hr(), E_POINTER);
    }
}

// The input literals are UTF-8, which serves as the ANSI code page here. Empty input gives an
// empty string, which differs from the missing value that reports failure.
TEST(ConvertAnsiToCodePage, ValuesTheCodePageHoldsAreConverted) {
    EXPECT_EQ(QVR::ConvertAnsiToCodePage("Büro", 28591), std::optional<std::string>("B\xFCro"));
    EXPECT_EQ(QVR::ConvertAnsiToCodePage("東京", 932), std::optional<std::string>("\x93\x8C\x8B\x9E"));
    EXPECT_EQ(QVR::ConvertAnsiToCodePage("Привет", 28595),
              std::optional<std::string>("\xBF\xE0\xD8\xD2\xD5\xE2"));
    EXPECT_EQ(QVR::ConvertAnsiToCodePage("Привет", CP_UTF8), std::optional<std::string>("Привет"));
    EXPECT_EQ(QVR::ConvertAnsiToCodePage("", 932), std::optional<std::string>(""));
}

TEST(ConvertAnsiToCodePage, ACharacterTheCodePageLacksOrBytesNotValidFail) {
    EXPECT_FALSE(QVR::ConvertAnsiToCodePage("Привет", 28591));
    EXPECT_FALSE(QVR::ConvertAnsiToCodePage("€", 28591));
    // Input must be valid even when the target is UTF-8 as well; the bytes are not passed through
    // unchecked.
    EXPECT_FALSE(QVR::ConvertAnsiToCodePage("\xFF\xFE", CP_UTF8)) << "not valid in the ANSI code page";
    EXPECT_FALSE(QVR::ConvertAnsiToCodePage("a", 12345)) << "a code page unknown here";
}

TEST(ConvertAnsiToCodePage, TheLimitsAreRefused) {
    // Fewer than 4095 UTF-16 units, at most 2047 bytes after the conversion.
    EXPECT_TRUE(QVR::ConvertAnsiToCodePage(std::string(2047, 'a'), 28591));
    // One byte over the limit: 2048 letters are well below the unit limit, so only the byte limit
    // can refuse them.
    EXPECT_FALSE(QVR::ConvertAnsiToCodePage(std::string(2048, 'a'), 28591));
    EXPECT_FALSE(QVR::ConvertAnsiToCodePage(std::string(2048, 'a'), CP_UTF8))
        << "UTF-8 fails for length only";
    std::string units4094, units4095;
    for (int i = 0; i < 4094; ++i)
        units4094 += "\xC3\xA9"; // é: one unit, one byte in 28591, two in UTF-8
    units4095 = units4094 + "\xC3\xA9";
    // 4094 units pass the unit limit, but one byte each makes 4094 bytes, above 2047.
    EXPECT_FALSE(QVR::ConvertAnsiToCodePage(units4094, 28591)) << "4094 bytes there";
    EXPECT_FALSE(QVR::ConvertAnsiToCodePage(units4095, CP_UTF8));
    // 1023 characters of two bytes make 2046 bytes, which fit. One more makes 2048, so a limit
    // counted in characters instead of bytes would wrongly let it through.
    const std::string japanese1023 = [] {
        std::string s;
        for (int i = 0; i < 1023; ++i)
            s += "東"; // two bytes in Shift_JIS
        return s;
    }();
    EXPECT_EQ(QVR::ConvertAnsiToCodePage(japanese1023, 932)->size(), 2046u);
    EXPECT_FALSE(QVR::ConvertAnsiToCodePage(japanese1023 + "東", 932));
}

} // namespace
