// OBJECT values, resolved through the test thing class registered by its ProgID, written through the
// objects' marker; and LINKED values, read through the property they refer to.
#include <string>

#include <gtest/gtest.h>

#include "com/combstr.h"
#include "com/comvariant.h"
#include "framework/application_object.h"
#include "test_parent.h"
#include "test_thing.h"
#include "ulvenic_fixture.h"

namespace ulvenic::testing {
namespace {

// Attributes for a value element. The element's text takes the place of %id%, so the text ftp
// leads to /casperon/things/thing[@id='ftp'].
constexpr const char* thingRef =
    R"(progid="Ulvenic.TestThing.1" objectref="/casperon/things/thing[@id='%id%']")";
// The two literals are joined by the compiler, and the space at the end of the first keeps the
// attributes apart. The text scandir leads to the property named scandir in the profile Desk.
constexpr const char* linkRef =
    R"(progid="XBSDK.VarnoXBProperty" )"
    R"(objectref="/casperon/profiledata/profile[@name='Desk']/properties/property[@name='%id%']")";

class ObjectValues : public UlvenicTest {
protected:
    // The copier's properties and the local profile's, in one document.
    void Make(const std::string& copierProperties, const std::string& profileProperties = "") {
        // The profile's properties come first in the document although they are the second
        // argument. The things ftp and other are the two targets that thingRef can reach.
        Load("<casperon><things><thing id=\"ftp\"/><thing id=\"other\"/></things>"
             "<profiledata><profile name=\"Desk\"><properties>" +
             profileProperties + "</properties></profile></profiledata><copier><properties>" +
             copierProperties + "</properties></copier></casperon>");
        copier = Properties("/casperon/copier/properties");
    }
    // Returns the whole value element, not just its text, so that a test also sees whether progid
    // and objectref survived a write.
    std::string Value(const char* name) const {
        return Xml(std::string("/casperon/copier/properties/property[@name='") + name + "']/value");
    }
    static CComVariant Read(IVarnoXBProperty* property) {
        CComVariant value;
        EXPECT_EQ(property->get_Value(&value), S_OK);
        return value;
    }
    // Converting an object to VT_BSTR asks for its default property, so this works for objects as
    // well as for plain values. A failed conversion gives a marker text that no expected value
    // equals.
    static std::string Text(const VARIANT& value) {
        CComVariant text;
        if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)))
            return "<no text>";
        return CComBSTR(tessaly::com::view(text.bstrVal)).utf8();
    }
    // Asks the object for its path through IDispatch, which tells which element it stands for. The
    // pointer must not be null, so tests of a doubtful value assert it first.
    static std::string PathOf(IDispatch* thing) {
        DISPPARAMS none{};
        CComVariant path;
        EXPECT_EQ(
            thing->Invoke(thingPathId, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &path, nullptr, nullptr),
            S_OK);
        return Text(path);
    }

    CComPtr<IVarnoXBProperties> copier;
};

TEST_F(ObjectValues, AnObjectValueResolvesToItsClassAtItsPath) {
    Make(std::string(R"(<property name="transfer_service" type="OBJECT"><value )") + thingRef +
         ">ftp</value></property>");
    const auto property = Item(copier, u"transfer_service");
    const CComVariant value = Read(property);
    // Both checks are assertions because the lines below call through the pointer.
    ASSERT_EQ(value.vt, VT_DISPATCH);
    ASSERT_TRUE(value.pdispVal);
    EXPECT_EQ(Text(value), "ftp") << "its default property";
    EXPECT_EQ(PathOf(value.pdispVal), "/casperon/things/thing[@id='ftp']");
    CComPtr<IDispatch> parent;
    ASSERT_EQ(QVR::ReadParentProperty(value.pdispVal, 0, parent), S_OK);
    // Two interface pointers to one object may differ, so the comparison goes through IUnknown,
    // whose pointer is the identity of a COM object.
    EXPECT_TRUE(CComPtr<IUnknown>(property).IsEqualObject(parent)) << "the property is its parent";
}

TEST_F(ObjectValues, AnIdWithAQuoteResolvesToNoObject) {
    // Put into the path unchanged, this id would give thing[@id='x' or '1'='1'], which is true for
    // both things. The read succeeds and returns an object value with a null pointer instead of
    // either of them.
    Make(std::string(R"(<property name="transfer_service" type="OBJECT"><value )") + thingRef +
         ">x' or '1'='1</value></property>");
    const CComVariant value = Read(Item(copier, u"transfer_service"));
    EXPECT_EQ(value.vt, VT_DISPATCH);
    EXPECT_EQ(value.pdispVal, nullptr);
}

TEST_F(ObjectValues, AnObjectIsWrittenThroughItsMarker) {
    Make(std::string(R"(<property name="transfer_service" type="OBJECT"><value )") + thingRef +
         ">ftp</value></property>" + R"(<property name="other" type="OBJECT"><value )" + thingRef +
         ">other</value></property>");
    // The object to write is read from a second property, so it is one the document itself
    // resolves.
    const CComVariant other = Read(Item(copier, u"other"));
    const auto property = Item(copier, u"transfer_service");
    ASSERT_EQ(property->put_Value(other), S_OK);
    // Only the text changes, from ftp to other. The progid and the objectref stay, and the next
    // read resolves the new id through them.
    EXPECT_EQ(
        Value("transfer_service"),
        R"(<value progid="Ulvenic.TestThing.1" objectref="/casperon/things/thing[@id='%id%']">other</value>)");
    // The variant returned by Read lives until the end of the whole expression, so the object is
    // still held while PathOf calls it.
    EXPECT_EQ(PathOf(Read(property).pdispVal), "/casperon/things/thing[@id='other']");
}

TEST_F(ObjectValues, TheSameObjectAgainIsNoChange) {
    Make(std::string(
             R"(<property name="flow" type="OBJECT" notifybeforechange="true" notifyafterchange="true">)") +
         "<value " + thingRef + ">ftp</value></property>" +
         R"(<property name="other" type="OBJECT"><value )" + thingRef + ">other</value></property>");
    std::vector<std::string> journal;
    // The parent writes into the journal, so the journal has to be declared first and outlive it.
    const CComPtr<IDispatch> owner = TestParent::Make("owner", journal);
    // A second collection on the same element, this time with owner as its parent. The one in
    // copier was made without a parent and would leave the journal empty.
    const auto properties = Properties("/casperon/copier/properties", owner);
    const auto flow = Item(properties, u"flow");
    const CComVariant same = Read(flow);
    ASSERT_EQ(flow->put_Value(same), S_OK);
    // Writing the value just read is announced before the change, but with no difference between
    // old and new there is no entry after it.
    EXPECT_EQ(journal, std::vector<std::string>{"owner:before:flow=<object>"});
    journal.clear();
    ASSERT_EQ(flow->put_Value(Read(Item(properties, u"other"))), S_OK);
    EXPECT_EQ(journal, (std::vector<std::string>{"owner:before:flow=<object>", "owner:after:flow=<object>"}));
    journal.clear();
    ASSERT_EQ(flow->put_Value(CComVariant()), S_OK);
    // An empty variant becomes the null object on its way in, and the entry after the change still
    // carries the object that was there before.
    EXPECT_EQ(journal,
              (std::vector<std::string>{"owner:before:flow=<null object>", "owner:after:flow=<object>"}));
}

TEST_F(ObjectValues, AnObjectWithoutTheMarkerIsRefused) {
    Make(std::string(R"(<property name="transfer_service" type="OBJECT"><value )") + thingRef +
         ">ftp</value></property>");
    const std::string before = Value("transfer_service");
    const auto property = Item(copier, u"transfer_service");
    // The temporary object lives until the end of the statement, which covers the whole call.
    EXPECT_EQ(property->put_Value(CComVariant(StrayObject::Make().p)), TLB_QVR_E_INVALIDPROPTYPE);
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x82150316", "0x82150316"}));
    EXPECT_EQ(Value("transfer_service"), before);
    EXPECT_EQ(property->put_Value(CComVariant(u"ftp")), TLB_QVR_E_INVALIDPROPTYPE) << "text is no object";
}

TEST_F(ObjectValues, AnObjectWithoutAClassIsNotStoredAndChangesNothing) {
    // A successful write would turn persist to true, so starting from false lets the comparison of
    // the whole element catch a write that was only half done.
    Make(std::string(R"(<property name="flow" type="OBJECT" persist="false"><value )") + thingRef +
         ">ftp</value></property>");
    const auto property = Item(copier, u"flow");
    const std::string before = Xml("/casperon/copier/properties/property");
    // This object gets past the check that refuses a stray one with TLB_QVR_E_INVALIDPROPTYPE. It
    // fails later, when it is to be stored, and so with another code.
    EXPECT_EQ(property->put_Value(CComVariant(MarkedObject::Make().p)), E_INVALIDARG);
    EXPECT_EQ(Xml("/casperon/copier/properties/property"), before);
}

TEST_F(ObjectValues, EmptyNullAndZeroAreTheNullObject) {
    const auto empty = [] {
        return CComVariant();
    };
    const auto null = [] {
        CComVariant value;
        value.vt = VT_NULL;
        return value;
    };
    const auto zero = [] {
        return CComVariant(0);
    };
    // The plus turns each lambda into a plain function pointer. Without it the three would have
    // different types and could not share one braced list.
    for (const auto& value : {+empty, +null, +zero}) {
        // Every pass starts again from ftp, so that the null object is a real change each time.
        Make(std::string(R"(<property name="flow" type="OBJECT"><value )") + thingRef +
             ">ftp</value></property>");
        const auto property = Item(copier, u"flow");
        ASSERT_EQ(property->put_Value(value()), S_OK);
        // The null object is stored as an empty text. The attributes stay, so an id written later
        // can still be resolved.
        EXPECT_EQ(Value("flow"), std::string("<value ") + thingRef + "/>");
        const CComVariant read = Read(property);
        EXPECT_EQ(read.vt, VT_DISPATCH);
        EXPECT_EQ(read.pdispVal, nullptr);
    }
}

TEST_F(ObjectValues, ALinkedValueShowsItsTargetAndFollowsItsChanges) {
    // The linked property holds only the name of its target. The text to be shown is in the
    // profile, in its stored form, and %2Fhome%2Fscans reads as /home/scans.
    Make(std::string(R"(<property name="scandir" type="OBJECT" access="LINKED"><value )") + linkRef +
             ">scandir</value></property>",
         R"(<property name="scandir" type="STRING"><value>%2Fhome%2Fscans</value></property>)");
    const auto linked = Item(copier, u"scandir");
    EXPECT_EQ(Text(Read(linked)), "/home/scans");
    // The target is reached through a collection of its own, so the linked property is not told of
    // the write by the test.
    const auto target = Item(Properties("/casperon/profiledata/profile/properties"), u"scandir");
    ASSERT_EQ(target->put_Value(CComVariant(u"/srv/scan box")), S_OK);
    // The same linked object gives the new text, so the link is followed at each read and the
    // first result is not kept.
    EXPECT_EQ(Text(Read(linked)), "/srv/scan box");
}

TEST_F(ObjectValues, ALinkedObjectIsItsTargetsObject) {
    // Two references in a row: the link leads to the profile's property of the same name, and that
    // property's own reference leads to the thing ftp.
    Make(std::string(R"(<property name="transfer_service" type="OBJECT" access="LINKED"><value )") + linkRef +
             ">transfer_service</value></property>",
         std::string(R"(<property name="transfer_service" type="OBJECT"><value )") + thingRef +
             ">ftp</value></property>");
    const CComVariant value = Read(Item(copier, u"transfer_service"));
    ASSERT_EQ(value.vt, VT_DISPATCH);
    ASSERT_TRUE(value.pdispVal);
    EXPECT_EQ(PathOf(value.pdispVal), "/casperon/things/thing[@id='ftp']");
}

struct LinkRow {
    const char* name;
    const char* copier;
    const char* profile;
};

class UnresolvedLink : public ObjectValues, public ::testing::WithParamInterface<LinkRow> {};

TEST_P(UnresolvedLink, ReadsAsEmpty) {
    Make(GetParam().copier, GetParam().profile);
    // Read also expects S_OK, so a link that leads nowhere is an ordinary empty value and no
    // error. An object reference without a target differs from this: it gives VT_DISPATCH with a
    // null pointer.
    const CComVariant value = Read(Item(copier, u"scandir"));
    EXPECT_EQ(value.vt, VT_EMPTY);
}

// In noTarget the profile is empty. In notYetLinked the path still contains %name%, so it matches
// no profile. The path of noToken does match the profile's property, but without %id% it does not
// count as a link. The id of idWithAQuote would make the condition true for every property if it
// were inserted unchanged. In cycle the two properties refer to each other, and the read has to
// end with an empty value instead of running in circles.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnresolvedLink,
    ::testing::Values(
        LinkRow{
            "noTarget",
            R"(<property name="scandir" type="OBJECT" access="LINKED"><value progid="XBSDK.VarnoXBProperty" )"
            R"(objectref="/casperon/profiledata/profile[@name='Desk']/properties/property[@name='%id%']">)"
            R"(missing</value></property>)",
            ""},
        LinkRow{
            "notYetLinked",
            R"(<property name="scandir" type="OBJECT" access="LINKED"><value progid="XBSDK.VarnoXBProperty" )"
            R"(objectref="/casperon/profiledata/profile[@name='%name%']/properties/property[@name='%id%']">)"
            R"(scandir</value></property>)",
            R"(<property name="scandir" type="STRING"><value>x</value></property>)"},
        LinkRow{
            "noToken",
            R"(<property name="scandir" type="OBJECT" access="LINKED"><value progid="XBSDK.VarnoXBProperty" )"
            R"(objectref="/casperon/profiledata/profile/properties/property">scandir</value></property>)",
            R"(<property name="scandir" type="STRING"><value>x</value></property>)"},
        LinkRow{
            "idWithAQuote",
            R"(<property name="scandir" type="OBJECT" access="LINKED"><value progid="XBSDK.VarnoXBProperty" )"
            R"(objectref="/casperon/profiledata/profile/properties/property[@name='%id%']">)"
            R"(x' or '1'='1</value></property>)",
            R"(<property name="scandir" type="STRING"><value>x</value></property>)"},
        LinkRow{
            "cycle",
            R"(<property name="scandir" type="OBJECT" access="LINKED"><value progid="XBSDK.VarnoXBProperty" )"
            R"(objectref="/casperon/profiledata/profile/properties/property[@name='%id%']">)"
            R"(scandir</value></property>)",
            R"(<property name="scandir" type="OBJECT" access="LINKED"><value progid="XBSDK.VarnoXBProperty" )"
            R"(objectref="/casperon/copier/properties/property[@name='%id%']">scandir</value></property>)"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace ulvenic::testing
