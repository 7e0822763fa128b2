// The validator base without an agent: the two class settings, the error entries and the record's text,
// the HRESULTs of the session's codes, and the library's two exception classes.
#include <gtest/gtest.h>

#include <cstring>

#include "com/bstr.h"
#include "com/taskmem.h"
#include "errors/hr_string_id_exception.h"
#include "errors/se_exception.h"
#include "os/library.h"
#include "registry/registry.h"
#include "snmp/snmp_status.h"
#include "support/pellwick_fixture.h"
#include "validation/record_error_infos.h"
#include "validation/validation_record.h"
#include "validators/validator_base.h"
#include "xml/document.h"

namespace {

using namespace pellwick;
using namespace pellwick::testing;

// The same identifier in two notations: the calls take kValidator, the settings are written below
// kKey. They have to change together.
constexpr CLSID kValidator{0x5A1D3C77, 0x1B2E, 0x4F60, {0x9A, 0x11, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71}};
const std::string kKey = "CLSID\\{5A1D3C77-1B2E-4F60-9A11-2C3D4E5F6071}";

TEST(ValidatorBase, NotValidatedTypeUpTo2046Characters) {
    std::string pattern = "untouched";
    // Needs a registry in which nothing has been written below kKey yet, so it stands before the
    // first WriteClassesValue.
    EXPECT_EQ(CValidatorBase::GetNotValidatedType(kValidator, pattern), E_FAIL); // no key
    // Three kinds of answer: 0 with the whole pattern, 1 with an empty one, and E_FAIL. The
    // lengths sit on both sides of each border, so 2046 is the last that is returned, 2047 still
    // answers 1 and 2048 fails.
    const std::pair<std::size_t, long> lengths[] = {{0, 1}, {1, 0}, {2046, 0}, {2047, 1}, {2048, E_FAIL}};
    for (const auto& [length, answer] : lengths) {
        WriteClassesValue(kKey + "\\NotValidatedType", std::string(length, 'K'));
        pattern.clear();
        EXPECT_EQ(CValidatorBase::GetNotValidatedType(kValidator, pattern), answer) << length;
        EXPECT_EQ(pattern.size(), answer == 0 ? length : 0) << length;
    }
}

TEST(ValidatorBase, TheDriverOfCopierProgId) {
    // Starts with a value other than GUID_NULL, so the comparison after the refused call shows
    // that GetCopierClsid clears its output.
    CLSID copier{1, 2, 3, {4}};
    EXPECT_FALSE(GetCopierClsid(kValidator, &copier));
    EXPECT_EQ(copier, GUID_NULL);
    WriteClassesValue(kKey + "\\CopierProgID", "XBSDK.CprCgr");
    // The setting now names a ProgID, but that ProgID has no CLSID yet. RegisterCprCgr(true) below
    // supplies the second half of the lookup.
    EXPECT_FALSE(GetCopierClsid(kValidator, &copier)); // not registered
    EXPECT_EQ(copier, GUID_NULL);
    RegisterCprCgr(true);
    EXPECT_TRUE(GetCopierClsid(kValidator, &copier));
    // The identifier that RegisterCprCgr writes as a string, here in binary form.
    EXPECT_EQ(copier, (CLSID{0x144F3B7A, 0xA5DA, 0x4C99, {0x96, 0xD6, 0x70, 0x0E, 0x4E, 0x88, 0x8E, 0x61}}));
    WriteClassesValue(kKey + "\\CopierProgID", std::string(260, 'X'));
    EXPECT_FALSE(GetCopierClsid(kValidator, &copier));
    // Takes the ProgID away again, as the registry is shared with whatever runs next.
    RegisterCprCgr(false);
}

TEST(ValidatorBase, EntriesCarryTheMessageWithItsInsert) {
    tessaly::xml::Document entry;
    ASSERT_TRUE(entry.loadXml(CValidatorBase::FormatErrorInfo(hr(0x8215070E), "XBSDK.SnmpValidatorLgcy",
                                                              IID_IValidator, "10.0.0.5")));
    const tessaly::xml::Node root = entry.documentElement();
    // The children come in a fixed order: code, source, interface, message. The code is printed in
    // lower case with eight digits, which is the form EntryCodes returns and the tests compare
    // with.
    EXPECT_EQ(root.childAt(0).text(), "0x8215070e");
    EXPECT_EQ(root.childAt(1).text(), "XBSDK.SnmpValidatorLgcy");
    EXPECT_EQ(root.childAt(2).text(), "{6E73C323-5EF1-42AE-905D-984A3C369920}");
    EXPECT_EQ(root.childAt(3).text(), "Device 10.0.0.5 is not valid according to this validator.");
    ASSERT_TRUE(entry.loadXml(CValidatorBase::FormatErrorInfo(hr(0x82150417), "s", GUID_NULL, "")));
    EXPECT_EQ(entry.documentElement().childAt(3).text(), "Validation canceled.");
}

TEST(ValidatorBase, AddErrorInfoExtendsOrReplacesTheText) {
    // The first entry goes into a record without text, the second into the document made by the
    // first. The ampersand in the second has to be escaped: left bare, the text would not parse
    // and EntryCodes would return an empty list.
    const std::string first = CValidatorBase::FormatErrorInfo(hr(0x82150415), "s", GUID_NULL, "");
    const std::string second = CValidatorBase::FormatErrorInfo(hr(0x8215070E), "s", GUID_NULL, "a&b");
    ValidationRecord record{};
    ASSERT_TRUE(CValidatorBase::AddErrorInfo(&record, first));
    ASSERT_TRUE(CValidatorBase::AddErrorInfo(&record, second));
    EXPECT_EQ(EntryCodes(record), (std::vector<std::string>{"0x82150415", "0x8215070e"}));
    EXPECT_EQ(record.textLength % 2, 0u);
    // Length in bytes: two for each UTF-16 unit plus two for one closing zero, so 100 units give
    // 202. It is therefore even.
    EXPECT_EQ(record.textLength, 2 * tessaly::com::toUtf16(RecordXml(record)).size() + 2);

    // An element that does not parse leaves the record as it was.
    const std::string before = RecordXml(record);
    EXPECT_FALSE(CValidatorBase::AddErrorInfo(&record, "<ErrorInfo><HR>"));
    EXPECT_EQ(RecordXml(record), before);

    // A text that is no ErrorInfos document (what a validator kept) is replaced.
    for (const std::string kept :
         {"not xml at all", "<mfp-description><serviceURL>x</serviceURL></mfp-description>"}) {
        // One text is no XML at all, the other parses but has a different root. Both have to give
        // way to a document that holds just the new entry.
        ASSERT_TRUE(QVR::SetRecordText(record, kept));
        ASSERT_TRUE(CValidatorBase::AddErrorInfo(&record, second));
        EXPECT_EQ(EntryCodes(record), std::vector<std::string>{"0x8215070e"}) << kept;
    }
    QVR::FreeValidationRecord(&record);
}

TEST(ValidatorBase, TheHResultsOfTheSessionsCodes) {
    const std::pair<int, HRESULT> codes[] = {
        {0, S_OK},
        {1, hr(0x8215070F)},
        {2, hr(0x82150710)},
        {3, hr(0x82150711)},
        {4, hr(0x82150712)},
        {5, hr(0x82150713)},
        {60, hr(0x82150715)},
        {101, hr(0x82150717)},
        {102, hr(0x82150718)},
        {103, hr(0x82150719)},
        {20002, hr(0x8215021A)},
        {104, hr(0x82150717)}, // a library code the system has no text for
        {112, 112},            // one it has a text for: the code itself
    };
    // Codes 101 and 104 share one result, so the mapping cannot be turned round to find the
    // session's code.
    for (const auto& [status, result] : codes)
        EXPECT_EQ(SnmpStatusToHResult(status), result) << status;
}

TEST(Exceptions, TheMessageOfAnIdOrInvalidMessageId) {
    // The text follows the id alone; the HRESULT is only carried along, as the id 0 with E_ABORT
    // shows. Describe() puts nothing in place of %1.
    const QVR::CHrStringIDException known(0x82150700, hr(0x82150700));
    EXPECT_EQ(known.Describe(), "Fail to use Gorrisant.dll to find all IP address.");
    EXPECT_EQ(known.Error(), hr(0x82150700));
    EXPECT_EQ(QVR::CHrStringIDException(0, E_ABORT).Describe(), "invalid message id");
    EXPECT_EQ(QVR::CHrStringIDException(0x82150706, E_FAIL).Describe(), "Validate() method fail at IP %1");
}

TEST(Exceptions, ALibraryFailureKeepsTheLoadersText) {
    EXPECT_EQ(QVR::CSEException().Describe(), "Unknown C-style exception");
    // Stands outside the try block, as the failure is expected from symbol() and not from the
    // constructor.
    tessaly::os::DelayLoadedLibrary missing("libtessaly-not-there.so");
    try {
        missing.symbol("SnmpInitialize");
        FAIL() << "the library loaded";
    } catch (const tessaly::os::LibraryError& failure) {
        const QVR::CSEException e(failure);
        EXPECT_EQ(e.Describe(), "The module libtessaly-not-there.so was not found.");
        EXPECT_EQ(e.Code(), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    }
}

} // namespace
