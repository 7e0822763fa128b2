// The property object's values: round trips through Value with the stored text in the document, validation
// by type and the access rules, each refusal with both of its error entries.
#include <string>

#include <gtest/gtest.h>

#include "com/combstr.h"
#include "com/comsafearray.h"
#include "com/comvariant.h"
#include "com/date.h"
#include "ulvenic_fixture.h"

namespace ulvenic::testing {
namespace {

// One property p of the given attributes under /casperon/object/properties.
class PropertyValue : public UlvenicTest {
protected:
    // The value is put into the document as it is, so it has to be given in its stored form and as
    // valid XML. The collection is kept in the fixture, where a test can compare it with the
    // property's parent.
    CComPtr<IVarnoXBProperty> Property(const std::string& attributes, const std::string& value = "") {
        Load("<casperon><object><properties><property name=\"p\" " + attributes + "><value>" + value +
             "</value></property></properties></object></casperon>");
        properties = Properties("/casperon/object/properties");
        return Item(properties, u"p");
    }
    // The stored text of the property's value.
    std::string Stored() const { return Xml("/casperon/object/properties/property/value/text()"); }
    // Expects a string and gives an empty text for anything else, so a wrong type is reported
    // without reading the wrong union member.
    static std::string Text(IVarnoXBProperty* property) {
        CComVariant value;
        EXPECT_EQ(property->get_Value(&value), S_OK);
        EXPECT_EQ(value.vt, VT_BSTR);
        return value.vt == VT_BSTR ? CComBSTR(tessaly::com::view(value.bstrVal)).utf8() : "";
    }

    CComPtr<IVarnoXBProperties> properties;
};

// The text is what is written, stored is what the document then holds, and read is what comes
// back. The last is a field of its own because a CHAR gives back less than was written.
struct RoundTrip {
    const char* name;
    const char* type;
    const char* text;
    const char* stored;
    const char* read;
};

class StoredForm : public PropertyValue, public ::testing::WithParamInterface<RoundTrip> {};

// One stored form for every name: "%" and "'" first, then the URL escaping of a path segment.
TEST_P(StoredForm, IsWrittenAndReadBack) {
    const RoundTrip& row = GetParam();
    // Each row runs under both names, and a rule that depended on the name would fail for one of
    // them. The name is added to the messages to tell which.
    for (const char* name : {"transfer_service_user", "host"}) {
        Load(std::string("<casperon><object><properties><property name=\"") + name + "\" type=\"" + row.type +
             "\"><value/></property></properties></object></casperon>");
        const auto collection = Properties("/casperon/object/properties");
        const auto property = Item(collection, tessaly::com::toUtf16(name).c_str());
        ASSERT_EQ(property->put_Value(CComVariant(CComBSTR(std::string_view(row.text)))), S_OK) << name;
        EXPECT_EQ(Stored(), row.stored) << name;
        EXPECT_EQ(Text(property), row.read) << name;
    }
}

// The text %41 is stored as %2541: its percent sign is escaped once and not again by the URL
// escaping, and reading gives %41 rather than A. Characters beyond ASCII are escaped by their
// UTF-8 bytes. A CHAR is stored whole, but only its first character is read, so %41bc gives % and
// a first character of two bytes comes back complete. The literal before "ber" is split because b
// and e are hex digits and would otherwise be taken into the escape. An empty type behaves like
// STRING.
INSTANTIATE_TEST_SUITE_P(
    Texts, StoredForm,
    ::testing::Values(RoundTrip{"percentBeforeHexDigits", "STRING", "%41", "%2541", "%41"},
                      RoundTrip{"percentAtTheEnd", "STRING", "50%", "50%25", "50%"},
                      RoundTrip{"apostrophe", "STRING", "'", "%27", "'"},
                      RoundTrip{"segmentCharacters", "STRING", "a b/c?#", "a%20b%2Fc%3F%23", "a b/c?#"},
                      RoundTrip{"beyondAscii", "STRING", "B\xC3\xBCro", "B%C3%BCro", "B\xC3\xBCro"},
                      RoundTrip{"charApostrophe", "CHAR", "'", "%27", "'"},
                      RoundTrip{"charKeptWhole", "CHAR", "%41bc", "%2541bc", "%"},
                      RoundTrip{"charBeyondAscii", "CHAR",
                                "\xC3\xBC"
                                "ber",
                                "%C3%BCber", "\xC3\xBC"},
                      RoundTrip{"ipAnyText", "IP", "no address", "no%20address", "no address"},
                      RoundTrip{"untyped", "", "a b", "a%20b", "a b"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PropertyValue, ATextWrittenElsewhereReadsThroughTheStoredForm) {
    // Under any name a "%" followed by two hex digits is an escape.
    const auto property = Property(R"(type="STRING")", "%41%2");
    // %41 becomes A, while %2 lacks its second digit and stays as it is.
    EXPECT_EQ(Text(property), "A%2");
}

TEST_F(PropertyValue, AStringPassedByReferenceIsStoredAsAString) {
    const auto property = Property(R"(type="STRING")");
    CComBSTR text(u"%41 b");
    // A plain VARIANT has no destructor, so the string it points to is freed once, by text, which
    // has to live through the call.
    VARIANT byReference;
    byReference.vt = VT_BYREF | VT_BSTR;
    byReference.pbstrVal = &text;
    ASSERT_EQ(property->put_Value(byReference), S_OK);
    // The reference is followed first and the string then treated like any other: the percent sign
    // becomes %25 and the space %20.
    EXPECT_EQ(Stored(), "%2541%20b");
    EXPECT_EQ(Text(property), "%41 b");
}

TEST_F(PropertyValue, TheLengthBoundIsOnTheTextBeforeItsStoredForm) {
    // The apostrophe is one character but takes three in its stored form, so a bound checked after
    // escaping would refuse it.
    const auto property = Property(R"(type="STRING" maxlength="1")");
    ASSERT_EQ(property->put_Value(CComVariant(u"'")), S_OK);
    EXPECT_EQ(Stored(), "%27");
}

// The bounds are written as attributes, and the length is that of the text before escaping.
struct LengthRow {
    const char* name;
    const char* bounds;
    std::size_t length;
    const char* specific; // the refusal's first entry; null: accepted
};

class StringLength : public PropertyValue, public ::testing::WithParamInterface<LengthRow> {};

TEST_P(StringLength, IsBoundByMaxlengthAndMinlength) {
    const LengthRow& row = GetParam();
    const auto property = Property(std::string(R"(type="STRING" )") + row.bounds, "old");
    // The letter x needs no escaping, so the stored text is as long as the one written and their
    // sizes can be compared.
    const std::u16string text(row.length, u'x');
    const HRESULT hr = property->put_Value(CComVariant(CComBSTR(std::u16string_view(text))));
    if (!row.specific) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(Stored().size(), row.length);
        return;
    }
    EXPECT_EQ(hr, TLB_QVR_E_INVALIDPROPTYPE);
    // The specific code for the broken bound comes first, and the general one for an invalid value
    // follows. The caller gets the general one as its result.
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{row.specific, "0x82150316"}));
    EXPECT_EQ(Stored(), "old");
}

// Without maxlength, or with an empty one, 9999 characters are accepted and 10000 refused. A
// maxlength of 0 is a real bound that lets only the empty text through, and a word without digits
// refuses a single character just as 0 does. The minimum is inclusive: with minlength 3, three
// characters pass and two do not.
INSTANTIATE_TEST_SUITE_P(
    Rows, StringLength,
    ::testing::Values(LengthRow{"defaultMaximum", "", 9999, nullptr},
                      LengthRow{"beyondTheDefaultMaximum", "", 10000, "0x82150307"},
                      LengthRow{"emptyMaximumIsTheDefault", R"(maxlength="")", 9999, nullptr},
                      LengthRow{"maximumZero", R"(maxlength="0")", 1, "0x82150307"},
                      LengthRow{"maximumZeroEmpty", R"(maxlength="0")", 0, nullptr},
                      LengthRow{"maximumWithoutDigits", R"(maxlength="ten")", 1, "0x82150307"},
                      LengthRow{"atTheMinimum", R"(minlength="3")", 3, nullptr},
                      LengthRow{"belowTheMinimum", R"(minlength="3")", 2, "0x82150308"}),
    [](const auto& row) { return std::string(row.param.name); });

// Values of the types whose stored text is their conversion's.
TEST_F(PropertyValue, DecimalIsStoredAndReadBack) {
    const auto property = Property(R"(type="DECIMAL")");
    ASSERT_EQ(property->put_Value(CComVariant(1.25)), S_OK);
    EXPECT_EQ(Stored(), "1.25");
    CComVariant value;
    ASSERT_EQ(property->get_Value(&value), S_OK);
    EXPECT_EQ(value.vt, VT_R8);
    // 1.25 has an exact binary form, so the doubles can be compared directly.
    EXPECT_EQ(value.dblVal, 1.25);
    // A number given as text is converted too, and the document holds the text of the number.
    ASSERT_EQ(property->put_Value(CComVariant(u"-0.5")), S_OK);
    EXPECT_EQ(Stored(), "-0.5");
}

TEST_F(PropertyValue, DateIsStoredAndReadBack) {
    const auto property = Property(R"(type="DATE")");
    CComVariant date;
    // The type is set by hand because a double passed to the constructor would make a VT_R8 and
    // not a date.
    date.vt = VT_DATE;
    // The result is dereferenced without a check, which relies on this fixed text being a valid
    // date.
    date.date = *tessaly::com::parseDate("2024-05-06 07:08:09");
    ASSERT_EQ(property->put_Value(date), S_OK);
    // The space and the colons are kept, whereas a STRING would have its space written as %20.
    EXPECT_EQ(Stored(), "2024-05-06 07:08:09");
    CComVariant value;
    ASSERT_EQ(property->get_Value(&value), S_OK);
    EXPECT_EQ(value.vt, VT_DATE);
    EXPECT_EQ(value.date, date.date);
    // A date given as text is stored as the one date text, not in the stored form of strings.
    ASSERT_EQ(property->put_Value(CComVariant(u"5/6/2024 7:08 PM")), S_OK);
    // The month is read first, so 5/6 is the sixth of May, and 7:08 PM becomes 19:08 with the
    // seconds filled in.
    EXPECT_EQ(Stored(), "2024-05-06 19:08:00");
}

TEST_F(PropertyValue, IpIsStoredAndReadBackAsText) {
    const auto property = Property(R"(type="IP")");
    ASSERT_EQ(property->put_Value(CComVariant(u"192.168.1.20")), S_OK);
    // An address in dotted form has no character that needs escaping, so the stored text equals
    // the one given.
    EXPECT_EQ(Stored(), "192.168.1.20");
    EXPECT_EQ(Text(property), "192.168.1.20");
}

TEST_F(PropertyValue, HexBinaryIsStoredAndReadBack) {
    const auto property = Property(R"(type="HEXBINARY")");
    CComSafeArray<BYTE> bytes(3);
    // The first byte is zero, so code that treated the bytes as a text ending at zero would lose
    // all three.
    bytes[0] = 0x00;
    bytes[1] = 0x7F;
    bytes[2] = 0xAB;
    CComVariant value;
    value.vt = VT_ARRAY | VT_UI1;
    // Detach hands the array over to the variant, which frees it at the end. If both kept it, it
    // would be freed twice.
    value.parray = bytes.Detach();
    ASSERT_EQ(property->put_Value(value), S_OK);
    // Two capital hex digits for each byte, with the leading zero kept: 0x00 gives 00 and 0x7F
    // gives 7F.
    EXPECT_EQ(Stored(), "007FAB");
    CComVariant read;
    ASSERT_EQ(property->get_Value(&read), S_OK);
    ASSERT_EQ(read.vt, VT_ARRAY | VT_UI1);
    // The size is asserted because the next line reads the third byte straight from the array's
    // memory.
    ASSERT_EQ(read.parray->rgsabound[0].cElements, 3u);
    EXPECT_EQ(static_cast<const BYTE*>(read.parray->pvData)[2], 0xAB);
}

TEST_F(PropertyValue, AnIntegerGivenAsTextIsStoredAsItsNumber) {
    const auto property = Property(R"(type="INTEGER")");
    ASSERT_EQ(property->put_Value(CComVariant(u" 12")), S_OK);
    // The text is turned into a number first, so the leading space is gone from the document.
    EXPECT_EQ(Stored(), "12");
    CComVariant value;
    ASSERT_EQ(property->get_Value(&value), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 12);
}

// Values their type refuses: 0x82150316 twice, and nothing changes.
struct RefusalRow {
    // The value is given by a function, so each row builds its variant when the test runs and no
    // row has to hold an array.
    const char* name;
    const char* type;
    CComVariant (*value)();
};

class TypeRefusal : public PropertyValue, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(TypeRefusal, ReportsTheTypeTwiceAndChangesNothing) {
    // The element starts with persist false because a successful write would set it to true.
    // Comparing the whole element then shows that neither the text nor the attribute was touched.
    const auto property = Property(std::string("type=\"") + GetParam().type + "\" persist=\"false\"", "old");
    const std::string before = Xml("/casperon/object/properties/property");
    EXPECT_EQ(property->put_Value(GetParam().value()), TLB_QVR_E_INVALIDPROPTYPE);
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x82150316", "0x82150316"}));
    EXPECT_EQ(Xml("/casperon/object/properties/property"), before);
}

// TIME and DATETIME refuse even a text that looks right for them. INTEGER, BOOLEAN, DECIMAL and
// DATE refuse words they cannot convert. HEXBINARY takes its bytes as an array by value, so both
// the hex text 0A and an array passed by reference are refused. The last row is the reverse case,
// an array given to a STRING.
INSTANTIATE_TEST_SUITE_P(Rows, TypeRefusal,
                         ::testing::Values(RefusalRow{"time", "TIME",
                                                      [] {
                                                          return CComVariant(u"10:00");
                                                      }},
                                           RefusalRow{"dateTime", "DATETIME",
                                                      [] {
                                                          return CComVariant(u"2024-05-06 10:00:00");
                                                      }},
                                           RefusalRow{"integerWord", "INTEGER",
                                                      [] {
                                                          return CComVariant(u"many");
                                                      }},
                                           RefusalRow{"booleanWord", "BOOLEAN",
                                                      [] {
                                                          return CComVariant(u"perhaps");
                                                      }},
                                           RefusalRow{"decimalWord", "DECIMAL",
                                                      [] {
                                                          return CComVariant(u"half");
                                                      }},
                                           RefusalRow{"dateWord", "DATE",
                                                      [] {
                                                          return CComVariant(u"soon");
                                                      }},
                                           RefusalRow{"hexBinaryText", "HEXBINARY",
                                                      [] {
                                                          return CComVariant(u"0A");
                                                      }},
                                           RefusalRow{"hexBinaryArrayByReference", "HEXBINARY",
                                                      [] {
                                                          // The variant holds only the address of this pointer
                                                          // and is used after the lambda has returned, so the
                                                          // pointer has to be static.
                                                          static SAFEARRAY* bytes =
                                                              SafeArrayCreateVector(VT_UI1, 0, 1);
                                                          CComVariant value;
                                                          value.vt = VT_BYREF | VT_ARRAY | VT_UI1;
                                                          value.pparray = &bytes;
                                                          return value;
                                                      }},
                                           RefusalRow{"stringArray", "STRING",
                                                      [] {
                                                          CComVariant value;
                                                          value.vt = VT_ARRAY | VT_UI1;
                                                          // Here the variant owns the array and frees it when
                                                          // it is destroyed.
                                                          value.parray = SafeArrayCreateVector(VT_UI1, 0, 1);
                                                          return value;
                                                      }}),
                         [](const auto& row) { return std::string(row.param.name); });

// The access attribute alone decides.
TEST_F(PropertyValue, AReadOnlyPropertyIsReadButNotWritten) {
    const auto property = Property(R"(type="STRING" access="READONLY")", "kept");
    EXPECT_EQ(property->put_Value(CComVariant(u"new")), TLB_QVR_E_WRONG_ACCESS);
    // Two entries for one refusal: first that the property is read only, then the general one for
    // invalid access, which matches the returned result.
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x82150314", "0x82150304"}));
    EXPECT_EQ(Stored(), "kept");
    EXPECT_EQ(Text(property), "kept");
}

TEST_F(PropertyValue, AWriteOnlyPropertyIsWrittenButNotRead) {
    const auto property = Property(R"(type="STRING" access="WRITEONLY")", "old");
    CComVariant value;
    // The mirror image of the read-only case: the read is refused with a first entry of its own,
    // and the write below goes through.
    EXPECT_EQ(property->get_Value(&value), TLB_QVR_E_WRONG_ACCESS);
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x82150315", "0x82150304"}));
    EXPECT_EQ(property->put_Value(CComVariant(u"new")), S_OK);
    EXPECT_EQ(Stored(), "new");
}

TEST_F(PropertyValue, TheOtherAttributesOfTheElement) {
    const auto property =
        Property(R"(type="INTEGER" status="NOSET" option="OPTIONAL" persist="true" access="READWRITE")", "5");
    CComBSTR name;
    ASSERT_EQ(property->get_Name(&name), S_OK);
    EXPECT_EQ(name.utf8(), "p");
    QvrPropStatus status{};
    ASSERT_EQ(property->get_Status(&status), S_OK);
    // The attribute says NOSET, while the constant is spelled NOTSET. The text in the document has
    // to keep its own spelling.
    EXPECT_EQ(status, qvrPropStatus_NOTSET);
    LONG options = 0;
    ASSERT_EQ(property->get_Options(&options), S_OK);
    EXPECT_EQ(options, 105);
    QvrPropType type{};
    ASSERT_EQ(property->get_Type(&type), S_OK);
    EXPECT_EQ(type, qvrPropType_Integer);
    CComPtr<IDispatch> parent;
    ASSERT_EQ(property->get_Parent(&parent), S_OK);
    // The parent of a property is its collection and not the object above that. As with any COM
    // objects, identity is compared through IUnknown.
    EXPECT_TRUE(CComPtr<IUnknown>(properties).IsEqualObject(parent));
    EXPECT_EQ(property->get_Value(nullptr), E_POINTER);
    EXPECT_EQ(ErrorCodes(), std::vector<std::string>{}) << "a null pointer is not reported";
}

TEST_F(PropertyValue, TheDefaultIsNeitherUnescapedNorAccessChecked) {
    // Loaded directly because Property writes no default element. Read through Value, a%27b would
    // come back as a'b, and with this access the read would be refused altogether.
    Load(R"(<casperon><object><properties><property name="p" type="STRING" access="WRITEONLY">)"
         R"(<value>v</value><default>a%27b</default></property></properties></object></casperon>)");
    const auto property = Item(Properties("/casperon/object/properties"), u"p");
    CComVariant value;
    ASSERT_EQ(property->get_Default(&value), S_OK);
    EXPECT_EQ(CComBSTR(tessaly::com::view(value.bstrVal)).utf8(), "a%27b");
}

TEST_F(PropertyValue, ARemovedElementFailsEveryCall) {
    const auto property = Property(R"(type="STRING")", "v");
    CComPtr<IXMLDOMNode> element;
    // The node is needed twice: to find the parent, since only a parent can remove its child, and
    // as the child to be removed.
    ASSERT_EQ(document->selectSingleNode(CComBSTR(u"/casperon/object/properties/property"), &element), S_OK);
    CComPtr<IXMLDOMNode> parent;
    ASSERT_EQ(element->get_parentNode(&parent), S_OK);
    // Both removed and element still hold the node, so it goes on existing. The calls below fail
    // because it no longer belongs to the document, not because it was freed.
    CComPtr<IXMLDOMNode> removed;
    ASSERT_EQ(parent->removeChild(element, &removed), S_OK);
    CComVariant value;
    EXPECT_EQ(property->get_Value(&value), TLB_QVR_E_INVALID_OBJ);
    // A single entry here, unlike the refusals by type or access, which report two.
    EXPECT_EQ(ErrorCodes(), std::vector<std::string>{"0x82150300"});
    // The same result for writing and for the attributes shows that the element is checked in each
    // of these calls, not only when a value is read.
    EXPECT_EQ(property->put_Value(CComVariant(u"x")), TLB_QVR_E_INVALID_OBJ);
    CComBSTR name;
    EXPECT_EQ(property->get_Name(&name), TLB_QVR_E_INVALID_OBJ);
    QvrPropType type{};
    EXPECT_EQ(property->get_Type(&type), TLB_QVR_E_INVALID_OBJ);
}

TEST_F(PropertyValue, ErrorTextsNameTheClass) {
    const auto property = Property(R"(type="STRING" access="READONLY")");
    ASSERT_EQ(property->put_Value(CComVariant(u"x")), TLB_QVR_E_WRONG_ACCESS);
    // Taken directly after the failing call, before another call can replace the error.
    const ErrorText error = TakeError();
    EXPECT_EQ(error.source, "XBSDK.VarnoXBProperty.1");
    // Both entries are in the one description, each as its text followed by its code. Only their
    // presence is checked, so the text around them may change.
    EXPECT_NE(error.description.find("Property is read only. (0x82150314)"), std::string::npos);
    EXPECT_NE(error.description.find("Invalid Access. (0x82150304)"), std::string::npos);
}

} // namespace
} // namespace ulvenic::testing
