// The property element: the keyword tables, the options word, typed reads, writes by type and the object
// values they name.
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "com/combstr.h"
#include "com/comsafearray.h"
#include "com/date.h"
#include "framework/application_object.h"
#include "framework/attributes.h"
#include "property_element/keyword_tables.h"
#include "property_element/object_value.h"
#include "property_element/property_element.h"
#include "property_element/select_attribute_value.h"
#include "test_thing.h"
#include "ulvenic_fixture.h"

namespace ulvenic::testing {
namespace {

// Text to number, searched from the last pair; text no pair has gives the table's own number.
struct TextRow {
    // The row points to a shared table, so one test body serves the option, status and type
    // keywords.
    const KeywordTable* table;
    const char* text;
    LONG number;
};

class TextToNumber : public ::testing::TestWithParam<TextRow> {};

TEST_P(TextToNumber, TakesTheLastPairWithTheText) {
    // The text is added to the message because the generated test names carry only a row index.
    EXPECT_EQ(GetParam().table->Number(GetParam().text), GetParam().number) << GetParam().text;
}

// Case counts: "true" and "TRUE" both give 8, but "optional" has no pair and gives 0. The number
// for unknown text belongs to the table: 0 for options and types, 1 for statuses. A 0 from the
// option table can thus mean REQUIRED, false or an unknown word. In the status table the keyword
// for 4 is NOSET, while the text "NOTSET" gives 1, the same as empty text.
INSTANTIATE_TEST_SUITE_P(
    Rows, TextToNumber,
    ::testing::Values(
        TextRow{&PropertyOptionKeywords, "REQUIRED", 0}, TextRow{&PropertyOptionKeywords, "OPTIONAL", 1},
        TextRow{&PropertyOptionKeywords, "WRITEONLY", 32}, TextRow{&PropertyOptionKeywords, "READONLY", 64},
        TextRow{&PropertyOptionKeywords, "READWRITE", 96}, TextRow{&PropertyOptionKeywords, "LINKED", 128},
        TextRow{&PropertyOptionKeywords, "true", 8}, TextRow{&PropertyOptionKeywords, "TRUE", 8},
        TextRow{&PropertyOptionKeywords, "false", 0}, TextRow{&PropertyOptionKeywords, "optional", 0},
        TextRow{&PropertyOptionKeywords, "", 0}, TextRow{&PropertyStatusKeywords, "OK", 0},
        TextRow{&PropertyStatusKeywords, "BADOPTION", 3}, TextRow{&PropertyStatusKeywords, "NOSET", 4},
        TextRow{&PropertyStatusKeywords, "STALE", 6}, TextRow{&PropertyStatusKeywords, "NOTSET", 1},
        TextRow{&PropertyStatusKeywords, "", 1}, TextRow{&PropertyTypeKeywords, "STRING", 0},
        TextRow{&PropertyTypeKeywords, "DATETIME", 6}, TextRow{&PropertyTypeKeywords, "HEXBINARY", 9},
        TextRow{&PropertyTypeKeywords, "OBJECT", 10}, TextRow{&PropertyTypeKeywords, "integer", 0},
        TextRow{&PropertyTypeKeywords, "", 0}));

// Number to text, searched from the last pair: a number two keywords share gives the later one.
struct NumberRow {
    const KeywordTable* table;
    LONG number;
    const char* text;
};

class NumberToText : public ::testing::TestWithParam<NumberRow> {};

TEST_P(NumberToText, TakesTheLastPairWithTheNumber) {
    // An unknown number gives an empty text and not an error.
    EXPECT_EQ(GetParam().table->Text(GetParam().number), GetParam().text) << GetParam().number;
}

// REQUIRED and false share the number 0, yet the text is "FALSE", so text turned into a number and
// back need not be the same. The number is looked up as a whole and not split into bits: 105 is 1
// + 8 + 96, each of which has a keyword, but the sum has none and gives "".
INSTANTIATE_TEST_SUITE_P(Rows, NumberToText,
                         ::testing::Values(NumberRow{&PropertyOptionKeywords, 0, "FALSE"},
                                           NumberRow{&PropertyOptionKeywords, 8, "TRUE"},
                                           NumberRow{&PropertyOptionKeywords, 1, "OPTIONAL"},
                                           NumberRow{&PropertyOptionKeywords, 32, "WRITEONLY"},
                                           NumberRow{&PropertyOptionKeywords, 64, "READONLY"},
                                           NumberRow{&PropertyOptionKeywords, 96, "READWRITE"},
                                           NumberRow{&PropertyOptionKeywords, 128, "LINKED"},
                                           NumberRow{&PropertyOptionKeywords, 105, ""},
                                           NumberRow{&PropertyStatusKeywords, 4, "NOSET"},
                                           NumberRow{&PropertyStatusKeywords, 6, "STALE"},
                                           NumberRow{&PropertyStatusKeywords, 7, ""},
                                           NumberRow{&PropertyStatusKeywords, -1, ""},
                                           NumberRow{&PropertyTypeKeywords, 0, "STRING"},
                                           NumberRow{&PropertyTypeKeywords, 10, "OBJECT"},
                                           NumberRow{&PropertyTypeKeywords, 11, ""}));

// A test with one property element, its attributes and children as given.
class PropertyElement : public UlvenicTest {
protected:
    // The document also holds a thing with the id "ftp", which the object tests refer to. The
    // property text goes into the XML as it is, so it has to be well formed, with markup
    // characters already escaped.
    CComPtr<IXMLDOMNode> Element(const std::string& property) {
        Load("<casperon><things><thing id=\"ftp\"/></things><properties>" + property +
             "</properties></casperon>");
        CComPtr<IXMLDOMNode> element;
        EXPECT_EQ(document->selectSingleNode(CComBSTR(u"/casperon/properties/property"), &element), S_OK);
        return element;
    }
    // The whole element is serialized, so comparisons also cover the order of the attributes and
    // anything a write should have left alone.
    std::string ElementXml() const { return Xml("/casperon/properties/property"); }
    // The root serves for both parts of the owner. The Resolve tests pass a separate object as the
    // first part, so that they can recognise it as the parent.
    ValueOwner Owner() const { return ValueOwner{root, root}; }
};

struct OptionsRow {
    // Attribute text that is pasted into the start tag, so a row can leave attributes out
    // altogether.
    const char* attributes;
    LONG word;
};

// The fixture already derives from a test class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second test base.
class OptionsWord : public PropertyElement, public ::testing::WithParamInterface<OptionsRow> {};

TEST_P(OptionsWord, OrsTheThreeAttributesThroughOneTable) {
    const auto element = Element(std::string("<property name=\"p\" ") + GetParam().attributes + "/>");
    EXPECT_EQ(PropertyOptionsWord(element), GetParam().word) << GetParam().attributes;
    // No row expects -1, so an options word that is never written fails the comparison. The null
    // pointers show that the other outs may be omitted.
    LONG options = -1;
    ReadPropertyElement(element, &options, nullptr, nullptr, nullptr, Owner());
    EXPECT_EQ(options, GetParam().word);
}

// The first row gives 1 | 8 | 96 = 105 and the last 1 | 8 | 128 = 137. An attribute is not limited
// to its own keywords: persist="READONLY" gives 64, because the lookup does not depend on the
// attribute's name. A value is looked up whole, so "OPTIONAL REQUIRED" is one unknown word and
// adds 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, OptionsWord,
    ::testing::Values(OptionsRow{R"(option="OPTIONAL" persist="true" access="READWRITE")", 105},
                      OptionsRow{R"(persist="false" access="READONLY")", 64},
                      OptionsRow{R"(access="LINKED")", 128}, OptionsRow{R"(persist="READONLY")", 64},
                      OptionsRow{R"(option="optional")", 0}, OptionsRow{R"(option="OPTIONAL REQUIRED")", 0},
                      OptionsRow{R"(option="OPTIONAL" persist="TRUE" access="LINKED")", 137}));

// A typed read of value and default texts.
struct ReadRow {
    const char* name;
    const char* type;
    const char* value;
    const char* defaultText;
    VARTYPE valueType;
    const char* valueText; // the value as a string, for the types that have one
    // The default has its own expected type because the two are not always read alike: a BOOLEAN
    // value arrives as VT_I2 and its default as VT_BOOL.
    VARTYPE defaultType;
    const char* defaultValueText;
};

class TypedRead : public PropertyElement, public ::testing::WithParamInterface<ReadRow> {};

// Empty variants and those that cannot become a string, such as arrays, both give "". The tests
// therefore compare the variant's type as well, since the text alone does not tell these cases
// apart.
std::string TextOf(const VARIANT& value) {
    CComVariant text;
    if (value.vt == VT_EMPTY || FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)))
        return "";
    return CComBSTR(tessaly::com::view(text.bstrVal)).utf8();
}

TEST_P(TypedRead, GivesTheValueAndTheDefaultByType) {
    const ReadRow& row = GetParam();
    const auto element = Element(std::string("<property name=\"p\" type=\"") + row.type + "\"><value>" +
                                 row.value + "</value><default>" + row.defaultText + "</default></property>");
    CComVariant defaultValue;
    // The type numbers in the table tests end at 10, so 99 can only remain if the read did not set
    // the type.
    QvrPropType type = static_cast<QvrPropType>(99);
    const CComVariant value = ReadPropertyElement(element, nullptr, nullptr, &defaultValue, &type, Owner());
    EXPECT_EQ(value.vt, row.valueType);
    EXPECT_EQ(TextOf(value), row.valueText);
    EXPECT_EQ(defaultValue.vt, row.defaultType);
    EXPECT_EQ(TextOf(defaultValue), row.defaultValueText);
    // The expected type comes from the keyword table, so the row with "integer" in lower case
    // expects the number of STRING.
    EXPECT_EQ(type, static_cast<QvrPropType>(PropertyTypeKeywords.Number(row.type)));
}

// BOOLEAN knows 1, 0 and three spellings of each word, so "tRUE" gives VT_EMPTY; an empty default
// is false, but an empty value is VT_EMPTY. Numbers are read from the start of the text: "
// -42abc" gives -42, "x1" gives 0, and 99999999999 is held at 2147483647. A CHAR value is
// unescaped and then cut to one character, so "%27xyz" gives an apostrophe, while the default is
// only cut, so "%27" gives "%". HEXBINARY needs pairs of hex digits, and empty text gives an
// array, not VT_EMPTY.
INSTANTIATE_TEST_SUITE_P(
    Rows, TypedRead,
    ::testing::Values(
        ReadRow{"booleanTrue", "BOOLEAN", "true", "TRUE", VT_I2, "-1", VT_BOOL, "-1"},
        ReadRow{"booleanTrueMixed", "BOOLEAN", "True", "1", VT_I2, "-1", VT_BOOL, "-1"},
        ReadRow{"booleanOne", "BOOLEAN", "1", "true", VT_I2, "-1", VT_BOOL, "-1"},
        ReadRow{"booleanFalse", "BOOLEAN", "false", "FALSE", VT_I2, "0", VT_BOOL, "0"},
        ReadRow{"booleanFalseMixed", "BOOLEAN", "False", "0", VT_I2, "0", VT_BOOL, "0"},
        ReadRow{"booleanZero", "BOOLEAN", "0", "false", VT_I2, "0", VT_BOOL, "0"},
        ReadRow{"booleanWord", "BOOLEAN", "yes", "yes", VT_EMPTY, "", VT_EMPTY, ""},
        ReadRow{"booleanUpperOther", "BOOLEAN", "tRUE", "FaLsE", VT_EMPTY, "", VT_EMPTY, ""},
        ReadRow{"booleanEmpty", "BOOLEAN", "", "", VT_EMPTY, "", VT_BOOL, "0"},
        ReadRow{"stringKeepsItsStoredForm", "STRING", "a%27b", "c%27d", VT_BSTR, "a%27b", VT_BSTR, "c%27d"},
        ReadRow{"stringEmpty", "STRING", "", "", VT_BSTR, "", VT_BSTR, ""},
        ReadRow{"lowerCaseTypeIsString", "integer", "12", "", VT_BSTR, "12", VT_BSTR, ""},
        ReadRow{"decimalLeadingNumber", "DECIMAL", " 1.5e1xyz", "-0.25", VT_R8, "15", VT_R8, "-0.25"},
        ReadRow{"decimalNoNumber", "DECIMAL", "abc", "", VT_R8, "0", VT_R8, "0"},
        ReadRow{"integerLeadingDigits", "INTEGER", "  -42abc", "+7", VT_I4, "-42", VT_I4, "7"},
        ReadRow{"integerNoNumber", "INTEGER", "x1", "", VT_I4, "0", VT_I4, "0"},
        ReadRow{"integerHeldTo32Bits", "INTEGER", "99999999999", "-99999999999", VT_I4, "2147483647", VT_I4,
                "-2147483648"},
        ReadRow{"charUnescapedThenCut", "CHAR", "%27xyz", "%27", VT_BSTR, "'", VT_BSTR, "%"},
        ReadRow{"charWide", "CHAR", "B%C3%BCro",
                "\xC3\xBC"
                "ber",
                VT_BSTR, "B", VT_BSTR, "\xC3\xBC"},
        ReadRow{"charEmpty", "CHAR", "", "", VT_BSTR, "", VT_BSTR, ""},
        ReadRow{"date", "DATE", "2024-05-06 07:08:09", "2024-05-06", VT_DATE, "2024-05-06 07:08:09", VT_DATE,
                "2024-05-06"},
        ReadRow{"dateNoDate", "DATE", "soon", "", VT_EMPTY, "", VT_EMPTY, ""},
        ReadRow{"ip", "IP", "10.0.0.1", "no address", VT_BSTR, "10.0.0.1", VT_BSTR, "no address"},
        ReadRow{"hexBinary", "HEXBINARY", "0aFF", "", VT_ARRAY | VT_UI1, "", VT_ARRAY | VT_UI1, ""},
        ReadRow{"hexBinaryOdd", "HEXBINARY", "ABC", "0G", VT_EMPTY, "", VT_EMPTY, ""},
        ReadRow{"time", "TIME", "10:00", "10:00", VT_EMPTY, "", VT_EMPTY, ""},
        ReadRow{"dateTime", "DATETIME", "2024-05-06 07:08:09", "", VT_EMPTY, "", VT_EMPTY, ""},
        ReadRow{"objectWithoutText", "OBJECT", "", "", VT_DISPATCH, "", VT_DISPATCH, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PropertyElement, HexBinaryReadsItsBytes) {
    // Two digits make one byte and their case does not matter, so the six digits give three bytes.
    const auto element = Element(R"(<property name="p" type="HEXBINARY"><value>0aFF10</value></property>)");
    const CComVariant value = ReadPropertyElement(element, nullptr, nullptr, nullptr, nullptr, Owner());
    // This check and the count below are fatal, because the code after them reads through the
    // array pointer and would otherwise touch memory that is not there.
    ASSERT_EQ(value.vt, VT_ARRAY | VT_UI1);
    const auto* bytes = static_cast<const BYTE*>(value.parray->pvData);
    ASSERT_EQ(value.parray->rgsabound[0].cElements, 3u);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(bytes[2], 0x10);
}

TEST_F(PropertyElement, WithoutATypeTheValueIsEmptyAndTheTypeOutStays) {
    const auto element =
        Element(R"(<property name="p" status="NOSET"><value>12</value><default>3</default></property>)");
    // The 7 is there to be wiped: a read without a type must not leave an old default in the
    // caller's variant.
    CComVariant defaultValue(7);
    QvrPropType type = static_cast<QvrPropType>(99);
    QvrPropStatus status = qvrPropStatus_OK;
    // The status is read even though there is no type to interpret the value by; the keyword NOSET
    // comes back as qvrPropStatus_NOTSET.
    const CComVariant value = ReadPropertyElement(element, nullptr, &status, &defaultValue, &type, Owner());
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(defaultValue.vt, VT_EMPTY) << "the default out is cleared";
    EXPECT_EQ(type, static_cast<QvrPropType>(99));
    EXPECT_EQ(status, qvrPropStatus_NOTSET);
    // The variable still holds NOTSET from the first read, so the new number shows that a missing
    // attribute also sets the status.
    ReadPropertyElement(Element(R"(<property name="p"/>)"), nullptr, &status, nullptr, nullptr, Owner());
    EXPECT_EQ(status, qvrPropStatus_NOTSUPPORTED) << "no status attribute";
}

// A write by type into an element without a type (inferred) or with one.
struct WriteRow {
    const char* name;
    const char* type; // empty: no type attribute
    CComVariant value;
    // The expected type attribute after the write: the inferred keyword if there was none,
    // otherwise the text that was already there.
    const char* storedType;
    const char* storedText;
};

class TypedWrite : public PropertyElement, public ::testing::WithParamInterface<WriteRow> {};

TEST_P(TypedWrite, StoresTheTextOfTheValueByType) {
    const WriteRow& row = GetParam();
    // Leaving the attribute out is different from writing it empty, and only the former is used
    // here to have the type inferred.
    const std::string type = *row.type ? std::string(" type=\"") + row.type + "\"" : "";
    const auto element = Element("<property name=\"p\"" + type + "/>");
    // The two nullopt arguments leave option and status alone, and the last null pointer means
    // that no particular class is expected of an object.
    ASSERT_TRUE(WritePropertyElement(element, row.value, std::nullopt, std::nullopt, true, nullptr));
    EXPECT_EQ(QVR::GetAttributeValue(element, "type"), row.storedType);
    // The element starts without children, so the write has to create the value element itself.
    EXPECT_EQ(Xml("/casperon/properties/property/value"),
              std::string("<value>") + row.storedText + "</value>");
    EXPECT_EQ(QVR::GetAttributeValue(element, "persist"), "true");
}

// The caller owns the returned array. The bytes are copied straight into its storage, which is
// contiguous and has one element per byte.
SAFEARRAY* Bytes(std::initializer_list<BYTE> bytes) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), static_cast<BYTE*>(array->pvData));
    return array;
}

// The variant takes over the new array and frees it when it is destroyed.
CComVariant ByteArray(std::initializer_list<BYTE> bytes) {
    CComVariant value;
    value.vt = VT_ARRAY | VT_UI1;
    value.parray = Bytes(bytes);
    return value;
}

CComVariant Date(const char* text) {
    CComVariant value;
    value.vt = VT_DATE;
    // The result is dereferenced unchecked, so the text passed in has to be one that parseDate
    // accepts.
    value.date = *tessaly::com::parseDate(text);
    return value;
}

// Without a type, integers of either size give INTEGER and booleans BOOLEAN, but 1.5 is stored as
// STRING, not DECIMAL. An existing type attribute is not corrected, even if it is no keyword, as
// "integer" shows. The stored text has a fixed form: lower case for booleans, upper case for hex
// digits. A CHAR is stored in full as "abc", although a read cuts it to one character.
INSTANTIATE_TEST_SUITE_P(
    Rows, TypedWrite,
    ::testing::Values(WriteRow{"integerInferred", "", CComVariant(42), "INTEGER", "42"},
                      WriteRow{"shortInferred", "", CComVariant(static_cast<SHORT>(-3)), "INTEGER", "-3"},
                      WriteRow{"doubleIsAString", "", CComVariant(1.5), "STRING", "1.5"},
                      WriteRow{"booleanInferred", "", CComVariant(true), "BOOLEAN", "true"},
                      WriteRow{"stringInferred", "", CComVariant(u"a b"), "STRING", "a b"},
                      WriteRow{"unknownTypeStays", "integer", CComVariant(12), "integer", "12"},
                      WriteRow{"integerFromText", "INTEGER", CComVariant(u"12"), "INTEGER", "12"},
                      WriteRow{"booleanFromNumber", "BOOLEAN", CComVariant(0), "BOOLEAN", "false"},
                      WriteRow{"decimal", "DECIMAL", CComVariant(1.25), "DECIMAL", "1.25"},
                      WriteRow{"decimalFromText", "DECIMAL", CComVariant(u"-2.5"), "DECIMAL", "-2.5"},
                      WriteRow{"date", "DATE", Date("2024-05-06 07:08:09"), "DATE", "2024-05-06 07:08:09"},
                      WriteRow{"ip", "IP", CComVariant(u"10.1.2.3"), "IP", "10.1.2.3"},
                      WriteRow{"hexBinary", "HEXBINARY", ByteArray({0x0A, 0xFF}), "HEXBINARY", "0AFF"},
                      WriteRow{"char", "CHAR", CComVariant(u"abc"), "CHAR", "abc"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PropertyElement, OptionStatusAndPersistAreWrittenAsGiven) {
    const auto element =
        Element(R"(<property name="p" option="REQUIRED" type="STRING"><value>x</value></property>)");
    // Option 0 leaves "REQUIRED" in the attribute, though the option table's text for 0 is
    // "FALSE". The attributes that were missing are appended after the existing ones, status
    // before persist.
    ASSERT_TRUE(WritePropertyElement(element, CComVariant(u"y"), 0, qvrPropStatus_NOTSET, false, nullptr));
    EXPECT_EQ(ElementXml(),
              R"(<property name="p" option="REQUIRED" type="STRING" status="NOSET" persist="false">)"
              "<value>y</value></property>");
    // With no status given, the NOSET of the first write stays, while option and persist are
    // replaced where they stand.
    ASSERT_TRUE(
        WritePropertyElement(element, CComVariant(u"z"), qvrPropOpt_Optional, std::nullopt, true, nullptr));
    EXPECT_EQ(ElementXml(),
              R"(<property name="p" option="OPTIONAL" type="STRING" status="NOSET" persist="true">)"
              "<value>z</value></property>");
}

// Writes that cannot be made change nothing, not even persist.
struct RefusedRow {
    const char* name;
    const char* type;
    // A function and not a stored variant, so the value is made while the test runs and not when
    // the rows are set up.
    CComVariant (*value)();
};

class RefusedWrite : public PropertyElement, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(RefusedWrite, LeavesTheElementAsItWas) {
    const RefusedRow& row = GetParam();
    // The old element has a persist flag, a reference and a text, so a write that stopped halfway
    // would leave a visible trace in one of them.
    const auto element = Element(std::string("<property name=\"p\" type=\"") + row.type +
                                 "\" persist=\"false\"><value objectref=\"r\">old</value></property>");
    const std::string before = ElementXml();
    // Option, status and persist would each change the element if written, so the value has to be
    // converted before the first attribute is touched.
    EXPECT_FALSE(WritePropertyElement(element, row.value(), 1, qvrPropStatus_OK, true, nullptr));
    EXPECT_EQ(ElementXml(), before);
}

// Some types cannot be written at all, others need a suitable value. TIME and DATETIME are refused
// whatever the text looks like, and INTEGER takes text only if it converts to a number.
INSTANTIATE_TEST_SUITE_P(Rows, RefusedWrite,
                         ::testing::Values(RefusedRow{"time", "TIME",
                                                      [] {
                                                          return CComVariant(u"10:00");
                                                      }},
                                           RefusedRow{"dateTime", "DATETIME",
                                                      [] {
                                                          return CComVariant(u"2024-05-06");
                                                      }},
                                           RefusedRow{"integerFromWord", "INTEGER",
                                                      [] {
                                                          return CComVariant(u"many");
                                                      }},
                                           RefusedRow{"hexBinaryFromText", "HEXBINARY",
                                                      [] {
                                                          // "0A" would be readable as a stored HEXBINARY text,
                                                          // but a write wants the bytes in an array.
                                                          return CComVariant(u"0A");
                                                      }},
                                           RefusedRow{"objectWithoutMarker", "OBJECT",
                                                      [] {
                                                          // The variant takes its own reference to the object
                                                          // before the temporary pointer from Make gives up
                                                          // its one at the end of the statement.
                                                          return CComVariant(StrayObject::Make().p);
                                                      }},
                                           RefusedRow{"objectFromText", "OBJECT",
                                                      [] {
                                                          // The text is the id of a thing in the document, yet
                                                          // an id alone does not stand in for an object.
                                                          return CComVariant(u"ftp");
                                                      }}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PropertyElement, SelectAttributeValueTellsAMissingAttributeFromAnEmptyOne) {
    const auto element = Element(R"(<property name="" type="STRING"/>)");
    CComBSTR text;
    CComPtr<IXMLDOMNode> attribute;
    // An attribute that is present but empty counts as found: the result is true and the text has
    // length 0.
    EXPECT_TRUE(SelectAttributeValue(element, u"name", &text, &attribute));
    EXPECT_EQ(text.Length(), 0u);
    ASSERT_TRUE(attribute);
    // The out arguments are emptied between calls. This frees the earlier string, and a result
    // left over from one call cannot pass for that of the next.
    text.Empty();
    EXPECT_TRUE(SelectAttributeValue(element, u"type", &text, nullptr));
    EXPECT_EQ(text.utf8(), "STRING");
    text.Empty();
    attribute.Release();
    // For a missing attribute the result is false and both outs stay null, which is how a caller
    // tells it from an empty one.
    EXPECT_FALSE(SelectAttributeValue(element, u"access", &text, &attribute));
    EXPECT_FALSE(text);
    EXPECT_FALSE(attribute);
    // The attribute exists, but with nowhere to put the text or the node the answer is still
    // false. A null element or name gives the same answer below.
    EXPECT_FALSE(SelectAttributeValue(element, u"name", nullptr, nullptr)) << "no out";
    EXPECT_FALSE(SelectAttributeValue(nullptr, u"name", &text, nullptr));
    EXPECT_FALSE(SelectAttributeValue(element, nullptr, &text, nullptr));
}

// The thing bound to the id's element.
CComPtr<IDispatch> Thing(IXMLDOMNode* context, const char16_t* path) {
    CComPtr<IVarnoXBClassFactory> factory;
    // The class object is asked for its own factory interface, because the creation call has to
    // carry the context node and the path along with the interface wanted.
    EXPECT_EQ(CoGetClassObject(CLSID_TestThing, CLSCTX_INPROC_SERVER, nullptr, IID_IVarnoXBClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    CComPtr<IDispatch> thing;
    EXPECT_EQ(factory->CreateInstance(nullptr, context, CComBSTR(path), nullptr, FALSE, IID_IDispatch,
                                      reinterpret_cast<void**>(&thing)),
              S_OK);
    return thing;
}

TEST_F(PropertyElement, AnObjectIsStoredByItsMarkerIdAndClass) {
    const auto element = Element(R"(<property name="p"/>)");
    const CComPtr<IDispatch> thing = Thing(root, u"/casperon/things/thing[@id='ftp']");
    // The thing was found by the id ftp. In the stored reference the token %id% takes the place of
    // that id, and the id itself becomes the text of the value element.
    ASSERT_TRUE(
        WritePropertyElement(element, CComVariant(thing.p), std::nullopt, std::nullopt, true, nullptr));
    EXPECT_EQ(ElementXml(),
              R"(<property name="p" persist="true" type="OBJECT">)"
              R"(<value objectref="/casperon/things/thing[@id='%id%']" progid="Ulvenic.TestThing.1">)"
              "ftp</value></property>");
    // Another expected class refuses it; a null object empties the text and keeps the reference.
    const CLSID other = CLSID_VarnoXBProperty;
    // The object's class is compared with the expected one when a class is passed; the same object
    // was accepted above with a null pointer.
    EXPECT_FALSE(
        WritePropertyElement(element, CComVariant(thing.p), std::nullopt, std::nullopt, true, &other));
    // The cast makes this a null object and not some other null, so the write takes the path for
    // objects. The reference and progid survive, and only the id is removed.
    ASSERT_TRUE(WritePropertyElement(element, CComVariant(static_cast<IDispatch*>(nullptr)), std::nullopt,
                                     std::nullopt, true, nullptr));
    EXPECT_EQ(Xml("/casperon/properties/property/value"),
              R"(<value objectref="/casperon/things/thing[@id='%id%']" progid="Ulvenic.TestThing.1"/>)");
}

// What an OBJECT value element resolves to: the path the thing was bound to, or no object.
struct ResolveRow {
    const char* name;
    // The complete value element, with the class in progid, the path in objectref and the id as
    // its text.
    const char* value;
    const char* path; // null: no object
};

class Resolve : public PropertyElement, public ::testing::WithParamInterface<ResolveRow> {};

TEST_P(Resolve, CreatesTheClassOfTheProgIdAtThePath) {
    // The property has no type attribute here, since the value element is passed to the resolver
    // directly.
    const auto element = Element(std::string("<property name=\"p\">") + GetParam().value + "</property>");
    CComPtr<IXMLDOMNode> value;
    ASSERT_EQ(element->selectSingleNode(CComBSTR(u"value"), &value), S_OK);
    // CreateInstance returns the object with a reference count of zero. The smart pointer two
    // lines down takes the first reference and destroys the object when it goes out of scope.
    CComObject<StrayObject>* owner = nullptr;
    CComObject<StrayObject>::CreateInstance(&owner);
    const CComPtr<IDispatch> held(owner);
    const CComPtr<IDispatch> object = ResolveObjectValue(ValueOwner{held, root}, value);
    // Rows without a path end here, because the checks that follow call into the object.
    if (!GetParam().path) {
        EXPECT_FALSE(object);
        return;
    }
    ASSERT_TRUE(object);
    DISPPARAMS none{};
    CComVariant path;
    // The thing reports the path it was bound to, which shows how the resolver filled in the
    // token.
    ASSERT_EQ(object->Invoke(thingPathId, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &path, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(CComBSTR(tessaly::com::view(path.bstrVal)).utf8(), GetParam().path);
    CComPtr<IDispatch> parent;
    // The new object has to know its owner. The owner passed in is not the root, so a resolver
    // that used the document node as the parent would be noticed.
    ASSERT_EQ(QVR::ReadParentProperty(object, 0, parent), S_OK);
    EXPECT_TRUE(CComPtr<IDispatch>(held).IsEqualObject(parent)) << "the owner is the parent";
}

// The id replaces each token, so two tokens give "ftp|/casperon/things/thing[@id='ftp']". A
// reference without a token still gives an object, but with an empty path. Ids with an apostrophe
// or a quote give no object: put in place, the first would read [@id='x' or '1'='1'], which is
// true for every thing. An id that matches no element gives none either, nor does an unknown
// progid. The property bag can be created by the standard activation call, but it cannot be bound
// to a path in this way.
INSTANTIATE_TEST_SUITE_P(
    Rows, Resolve,
    ::testing::Values(
        ResolveRow{
            "idInPlaceOfTheToken",
            R"(<value progid="Ulvenic.TestThing.1" objectref="/casperon/things/thing[@id='%id%']">ftp</value>)",
            "/casperon/things/thing[@id='ftp']"},
        ResolveRow{
            "everyToken",
            R"(<value progid="Ulvenic.TestThing.1" objectref="%id%|/casperon/things/thing[@id='%id%']">ftp</value>)",
            "ftp|/casperon/things/thing[@id='ftp']"},
        ResolveRow{"noTokenGivesTheEmptyPath",
                   R"(<value progid="Ulvenic.TestThing.1" objectref="/casperon/things/thing">ftp</value>)",
                   ""},
        ResolveRow{
            "idWithAnApostrophe",
            R"(<value progid="Ulvenic.TestThing.1" objectref="/casperon/things/thing[@id='%id%']">x' or '1'='1</value>)",
            nullptr},
        ResolveRow{
            "idWithAQuote",
            R"(<value progid="Ulvenic.TestThing.1" objectref="/casperon/things/thing[@id='%id%']">f"tp</value>)",
            nullptr},
        ResolveRow{
            "elementOfNoThing",
            R"(<value progid="Ulvenic.TestThing.1" objectref="/casperon/things/thing[@id='%id%']">none</value>)",
            nullptr},
        ResolveRow{"unknownProgId",
                   R"(<value progid="No.Such.1" objectref="/casperon/things/thing">ftp</value>)", nullptr},
        ResolveRow{
            "classWithoutDocumentFactory",
            R"(<value progid="XBSDK.VarnoXBPropertyBag.1" objectref="/casperon/things/thing">ftp</value>)",
            nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace ulvenic::testing
