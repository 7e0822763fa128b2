// The properties collection: Count, Item by position and by name, the snapshot enumerator, Parent and the
// summary errors of each operation.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com/combstr.h"
#include "com/comvariant.h"
#include "test_parent.h"
#include "ulvenic_fixture.h"

namespace ulvenic::testing {
namespace {

// Runs one collection over a small document whose items each test chooses, and compares its
// answers with the XML behind it. Operations work on the live element, while an enumerator keeps
// the items it was created with. A reported failure leaves a chain of codes, the cause first and
// the operation's own summary last: 0x8215103f for the count, 0x8215103e for an item, 0x82151040
// for the enumerator. The third item is named "1", so looking up by position and by name give
// different results for the same digit.
constexpr const char* threeItems = R"(<property name="host" type="STRING"><value>h</value></property>)"
                                   R"(<property name="port" type="INTEGER"><value>21</value></property>)"
                                   R"(<property name="1" type="STRING"><value>one</value></property>)";

// Holds the collection under test in a shared member, which Make fills and the other helpers use.
// A test that skips Make has to fill it itself before calling them.
class PropertiesCollection : public UlvenicTest {
protected:
    // The items are pasted in as raw XML, so quotes inside a name must already be written as
    // entities. A further call replaces both the document and the collection, which lets a test
    // try several documents in a loop.
    void Make(const std::string& items) {
        Load("<casperon><object><properties>" + items + "</properties></object></casperon>");
        properties = Properties("/casperon/object/properties");
    }
    static std::string NameOf(IVarnoXBProperty* property) {
        CComBSTR name;
        EXPECT_EQ(property->get_Name(&name), S_OK);
        return name.utf8();
    }
    // Releases the old property first, so a null pointer afterwards belongs to this lookup and not
    // to the one before.
    HRESULT ItemAt(const CComVariant& index, CComPtr<IVarnoXBProperty>& property) {
        property.Release();
        return properties->get_Item(index, &property);
    }
    // Asks for the enumerator as IUnknown, the type get__NewEnum hands out, then queries for
    // IEnumVARIANT. Each call makes a new enumerator with its own snapshot.
    CComPtr<IEnumVARIANT> Enumerator() {
        CComPtr<IUnknown> unknown;
        EXPECT_EQ(properties->get__NewEnum(&unknown), S_OK);
        CComPtr<IEnumVARIANT> items;
        EXPECT_EQ(unknown->QueryInterface(&items), S_OK);
        return items;
    }

    CComPtr<IVarnoXBProperties> properties;
};

// The count covers child nodes, not just property elements: three properties and one comment give
// 4. A position can therefore land on a node that can't be turned into a property.
TEST_F(PropertiesCollection, CountsEveryChildNode) {
    Make(std::string(threeItems) + "<!--a comment-->");
    LONG count = 0;
    ASSERT_EQ(properties->get_Count(&count), S_OK);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(properties->get_Count(nullptr), E_POINTER);
    // The null pointer is reported as well as returned: first E_POINTER as the cause, then the
    // summary code for the count.
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x80004003", "0x8215103f"}));
}

// The name becomes part of the generated test's name, so it has to be unique and made of letters,
// digits or underscores.
struct PositionRow {
    const char* name;
    CComVariant index;
    const char* item; // null: out of range
};

// Joins the collection helpers with the parameter source, so the test body can use both Make and
// GetParam.
class ItemByPosition : public PropertiesCollection, public ::testing::WithParamInterface<PositionRow> {};

// Positions start at 1, so with three items 1 to 3 are valid while 0, -1 and 4 are out of range. A
// failed lookup must leave the property null and report the cause ahead of the item summary.
TEST_P(ItemByPosition, CountsFromOne) {
    Make(threeItems);
    CComPtr<IVarnoXBProperty> property;
    const HRESULT hr = ItemAt(GetParam().index, property);
    if (!GetParam().item) {
        EXPECT_EQ(hr, TLB_QVR_E_PROPS_ITEM_IDX_OUTRANGE);
        EXPECT_FALSE(property);
        EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x8215103b", "0x8215103e"}));
        return;
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(NameOf(property), GetParam().item);
}

// Indexes that are not strings are converted to a whole number first: 1.6 rounds to 2 and finds
// port, and an empty variant becomes 0, which is out of range.
INSTANTIATE_TEST_SUITE_P(Rows, ItemByPosition,
                         ::testing::Values(PositionRow{"first", CComVariant(1), "host"},
                                           PositionRow{"last", CComVariant(3), "1"},
                                           PositionRow{"zero", CComVariant(0), nullptr},
                                           PositionRow{"negative", CComVariant(-1), nullptr},
                                           PositionRow{"countPlusOne", CComVariant(4), nullptr},
                                           PositionRow{"roundedUp", CComVariant(1.6), "port"},
                                           PositionRow{"short", CComVariant(static_cast<SHORT>(2)), "port"},
                                           PositionRow{"empty", CComVariant(), nullptr}),
                         [](const auto& row) { return std::string(row.param.name); });

// The number asked for must appear in the description, so an error seen in a log shows which
// position was wanted.
TEST_F(PropertiesCollection, TheIndexOfAnOutOfRangeItemIsInItsText) {
    Make(threeItems);
    CComPtr<IVarnoXBProperty> property;
    ASSERT_EQ(ItemAt(CComVariant(7), property), TLB_QVR_E_PROPS_ITEM_IDX_OUTRANGE);
    const std::string description = TakeErrorDescription();
    EXPECT_NE(description.find("Get item of Porperties collection by index 7 out of range."),
              std::string::npos)
        << description;
}

// A string is taken as a name even when it looks like a number: "1" finds the third item, whereas
// the number 1 finds host.
TEST_F(PropertiesCollection, AStringIndexIsAName) {
    Make(threeItems);
    CComPtr<IVarnoXBProperty> property;
    ASSERT_EQ(ItemAt(CComVariant(u"1"), property), S_OK);
    EXPECT_EQ(NameOf(property), "1");
    ASSERT_EQ(ItemAt(CComVariant(u"port"), property), S_OK);
    EXPECT_EQ(NameOf(property), "port");
    CComVariant byReference;
    CComVariant name(u"host");
    // Scripting clients may pass a variant that points to another variant, so the lookup has to
    // follow the reference before it decides between name and position.
    byReference.vt = VT_BYREF | VT_VARIANT;
    byReference.pvarVal = &name;
    ASSERT_EQ(ItemAt(byReference, property), S_OK) << "a name passed by reference";
    EXPECT_EQ(NameOf(property), "host");
    // The variable called name was declared later and is destroyed first. Resetting the tag keeps
    // the destructor of byReference from dealing with a pointer to a variant that no longer
    // exists.
    byReference.vt = VT_EMPTY;
}

// "2" fails although there is a second item, because strings never fall back to positions. "Host"
// fails on letter case, and "Link" fails because the leniency for absent names covers the exact
// spelling "link". The last name holds XPath syntax and must be compared as plain text, matching
// nothing.
TEST_F(PropertiesCollection, AnAbsentNameFails) {
    Make(threeItems);
    CComPtr<IVarnoXBProperty> property;
    for (const char16_t* name : {u"2", u"Host", u"Link", u"", u"host\"]|//*[\""}) {
        EXPECT_EQ(ItemAt(CComVariant(name), property), TLB_QVR_E_PROPS_FAIL_ITEM_BY_NAME);
        EXPECT_FALSE(property);
        EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x8215103c", "0x8215103e"}));
    }
    ASSERT_EQ(properties->get_Item(CComVariant(u"scan box"), &property), TLB_QVR_E_PROPS_FAIL_ITEM_BY_NAME);
    EXPECT_NE(TakeErrorDescription().find("Fail to get item of Properties collection by name: scan box."),
              std::string::npos);
}

// For these two names absence is an expected state: the answer is S_FALSE with a null property.
// Callers must test the pointer or compare with S_OK, since SUCCEEDED is true here.
TEST_F(PropertiesCollection, LinkAndHttpsEnabledMayBeAbsent) {
    Make(threeItems);
    for (const char16_t* name : {u"link", u"HTTPSEnabled"}) {
        // Clears the thread's error object, so finding none after the lookup proves that the
        // lookup itself set nothing.
        SetErrorInfo(0, nullptr);
        CComPtr<IVarnoXBProperty> property;
        EXPECT_EQ(ItemAt(CComVariant(name), property), S_FALSE);
        EXPECT_FALSE(property);
        CComPtr<IErrorInfo> info;
        EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE) << "nothing is reported";
    }
}

// The second name holds both kinds of quote, which no single XPath 1.0 literal can express, so
// putting the name between quotes is not enough to find it. Writing through the found objects
// shows that they, too, reach their own elements.
TEST_F(PropertiesCollection, NamesWithQuotesFindTheirProperty) {
    Make(R"(<property name="a&quot;b" type="STRING"><value>double</value></property>)"
         R"(<property name="a'b&quot;c" type="STRING"><value>both</value></property>)");
    for (const char16_t* name : {u"a\"b", u"a'b\"c"}) {
        CComPtr<IVarnoXBProperty> property;
        ASSERT_EQ(ItemAt(CComVariant(name), property), S_OK);
        EXPECT_EQ(NameOf(property), tessaly::com::toUtf8(name));
        ASSERT_EQ(property->put_Value(CComVariant(u"changed")), S_OK);
    }
    EXPECT_EQ(Xml("/casperon/object/properties/property[1]/value"), "<value>changed</value>");
    EXPECT_EQ(Xml("/casperon/object/properties/property[2]/value"), "<value>changed</value>");
}

// Each variant adds a fourth node that can't become a property: a comment, an element with no
// name, one with an empty name and one without a value child. Such a node fails only its own
// position, but it fails the enumerator as a whole, because the snapshot builds its items up
// front. The chain has three codes, ending in the summary of the operation called.
TEST_F(PropertiesCollection, ANodeThatIsNoNamedPropertyFailsItsItem) {
    for (const char* item : {"<!--a comment-->", R"(<property type="STRING"><value/></property>)",
                             R"(<property name="" type="STRING"><value/></property>)",
                             R"(<property name="novalue" type="STRING"/>)"}) {
        Make(std::string(threeItems) + item);
        CComPtr<IVarnoXBProperty> property;
        EXPECT_EQ(ItemAt(CComVariant(4), property), TLB_QVR_E_FAIL_CREATE_PROPS_OBJ_FROM_NODE) << item;
        EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x82151041", "0x8215103d", "0x8215103e"}));
        CComPtr<IUnknown> enumerator;
        EXPECT_EQ(properties->get__NewEnum(&enumerator), TLB_QVR_E_FAIL_CREATE_PROPS_OBJ_FROM_NODE) << item;
        EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x82151041", "0x8215103d", "0x82151040"}));
        EXPECT_FALSE(enumerator);
    }
}

// Two lookups give distinct COM objects over the same element. A value written through one is read
// through the other, so a property must not keep a private copy of its value.
TEST_F(PropertiesCollection, TwoItemsOfOneNameAreTwoViewsOfOneElement) {
    Make(threeItems);
    CComPtr<IVarnoXBProperty> first, second;
    ASSERT_EQ(ItemAt(CComVariant(u"host"), first), S_OK);
    ASSERT_EQ(ItemAt(CComVariant(1), second), S_OK);
    EXPECT_FALSE(CComPtr<IUnknown>(first).IsEqualObject(second));
    ASSERT_EQ(first->put_Value(CComVariant(u"copier.local")), S_OK);
    CComVariant value;
    ASSERT_EQ(second->get_Value(&value), S_OK);
    EXPECT_EQ(CComBSTR(tessaly::com::view(value.bstrVal)).utf8(), "copier.local");
}

// The enumerator is taken before a copy of host is appended. It still yields three names, while
// one made afterwards yields four.
TEST_F(PropertiesCollection, TheEnumeratorIsASnapshot) {
    Make(threeItems);
    const CComPtr<IEnumVARIANT> items = Enumerator();
    CComPtr<IXMLDOMNode> collection, added, appended;
    ASSERT_EQ(document->selectSingleNode(CComBSTR(u"/casperon/object/properties"), &collection), S_OK);
    ASSERT_EQ(document->selectSingleNode(CComBSTR(u"/casperon/object/properties/property"), &added), S_OK);
    CComPtr<IXMLDOMNode> copy;
    ASSERT_EQ(added->cloneNode(VARIANT_TRUE, &copy), S_OK);
    ASSERT_EQ(collection->appendChild(copy, &appended), S_OK);
    EXPECT_EQ(EnumeratedNames(items), (std::vector<std::string>{"host", "port", "1"}));
    EXPECT_EQ(EnumeratedNames(Enumerator()), (std::vector<std::string>{"host", "port", "1", "host"}));
    // Reset and Skip; a clone shares the snapshot and starts where its original stands.
    ASSERT_EQ(items->Reset(), S_OK);
    ASSERT_EQ(items->Skip(1), S_OK);
    CComPtr<IEnumVARIANT> clone;
    ASSERT_EQ(items->Clone(&clone), S_OK);
    EXPECT_EQ(EnumeratedNames(clone), (std::vector<std::string>{"port", "1"}));
    // At most two items remain after the earlier Skip(1), so skipping five runs past the end and
    // answers S_FALSE.
    EXPECT_EQ(items->Skip(5), S_FALSE);
}

// No items is a valid state: the count is 0, the enumerator is created and yields nothing, and
// position 1 is out of range. The count starts at -1 so that a call that wrote nothing would be
// noticed.
TEST_F(PropertiesCollection, AnEmptyCollection) {
    Make("");
    LONG count = -1;
    ASSERT_EQ(properties->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    CComPtr<IVarnoXBProperty> property;
    EXPECT_EQ(ItemAt(CComVariant(1), property), TLB_QVR_E_PROPS_ITEM_IDX_OUTRANGE);
    EXPECT_EQ(EnumeratedNames(Enumerator()), std::vector<std::string>{});
}

// The properties element itself is passed as the context node, so the collection must find its
// children relative to that node. Make isn't used here, which leaves the shared member empty and
// ready to receive the new object.
TEST_F(PropertiesCollection, AnEmptyPathWorksOnTheContextNode) {
    Load(std::string("<casperon><object><properties>") + threeItems + "</properties></object></casperon>");
    CComPtr<IXMLDOMNode> element;
    ASSERT_EQ(document->selectSingleNode(CComBSTR(u"/casperon/object/properties"), &element), S_OK);
    CComPtr<IVarnoXBClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_VarnoXBProperties, CLSCTX_INPROC_SERVER, nullptr,
                               IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, element, CComBSTR(u""), nullptr, FALSE, IID_IVarnoXBProperties,
                                      reinterpret_cast<void**>(&properties)),
              S_OK);
    LONG count = 0;
    ASSERT_EQ(properties->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);
    CComPtr<IVarnoXBProperty> property;
    ASSERT_EQ(ItemAt(CComVariant(u"port"), property), S_OK);
    CComVariant value;
    ASSERT_EQ(property->get_Value(&value), S_OK);
    EXPECT_EQ(value.lVal, 21);
    EXPECT_EQ(EnumeratedNames(Enumerator()), (std::vector<std::string>{"host", "port", "1"}));
}

// The removed element is still kept alive by the variable removed, yet the operations fail. What
// counts is whether the element is in the document, not whether it exists in memory. The lost
// element is the first code, followed by the summary of the operation called.
TEST_F(PropertiesCollection, AMissingElementFailsEveryOperation) {
    Make(threeItems);
    CComPtr<IXMLDOMNode> object, element, removed;
    ASSERT_EQ(document->selectSingleNode(CComBSTR(u"/casperon/object"), &object), S_OK);
    ASSERT_EQ(document->selectSingleNode(CComBSTR(u"/casperon/object/properties"), &element), S_OK);
    ASSERT_EQ(object->removeChild(element, &removed), S_OK);
    LONG count = 0;
    EXPECT_EQ(properties->get_Count(&count), TLB_QVR_E_INVALIDOBJ);
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x82150305", "0x8215103f"}));
    CComPtr<IVarnoXBProperty> property;
    EXPECT_EQ(ItemAt(CComVariant(u"host"), property), TLB_QVR_E_INVALIDOBJ);
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x82150305", "0x8215103e"}));
    CComPtr<IUnknown> enumerator;
    EXPECT_EQ(properties->get__NewEnum(&enumerator), TLB_QVR_E_INVALIDOBJ);
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x82150305", "0x82151040"}));
}

// Having no parent is answered with S_FALSE and a null pointer. A parent passed at creation is
// compared by COM identity, not by raw pointer.
TEST_F(PropertiesCollection, ParentIsTheCreatorsParentOrNone) {
    Make(threeItems);
    CComPtr<IDispatch> parent;
    EXPECT_EQ(properties->get_Parent(&parent), S_FALSE);
    EXPECT_FALSE(parent);
    EXPECT_EQ(properties->get_Parent(nullptr), E_POINTER);
    std::vector<std::string> journal;
    const CComPtr<IDispatch> owner = TestParent::Make("owner", journal);
    const auto owned = Properties("/casperon/object/properties", owner);
    ASSERT_EQ(owned->get_Parent(&parent), S_OK);
    EXPECT_TRUE(CComPtr<IUnknown>(owner).IsEqualObject(parent));
}

// A property refuses to be created without a parent, or with one that isn't a properties
// collection, and answers E_FAIL in both cases. The path matches three elements, and the first in
// document order, host, is the one bound.
TEST_F(PropertiesCollection, APropertyIsMadeOnlyUnderACollection) {
    Make(threeItems);
    CComPtr<IVarnoXBClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_VarnoXBProperty, CLSCTX_INPROC_SERVER, nullptr, IID_IVarnoXBClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    std::vector<std::string> journal;
    const CComPtr<IDispatch> other = TestParent::Make("other", journal);
    // Both entries are cast to IUnknown pointers because a braced list in a range loop needs one
    // common type.
    for (IUnknown* parent : {static_cast<IUnknown*>(nullptr), static_cast<IUnknown*>(other.p)}) {
        CComPtr<IVarnoXBProperty> property;
        EXPECT_EQ(factory->CreateInstance(nullptr, root, CComBSTR(u"/casperon/object/properties/property"),
                                          parent, FALSE, IID_IVarnoXBProperty,
                                          reinterpret_cast<void**>(&property)),
                  E_FAIL);
        EXPECT_FALSE(property);
    }
    CComPtr<IVarnoXBProperty> property;
    ASSERT_EQ(factory->CreateInstance(nullptr, root, CComBSTR(u"/casperon/object/properties/property"),
                                      properties, FALSE, IID_IVarnoXBProperty,
                                      reinterpret_cast<void**>(&property)),
              S_OK);
    EXPECT_EQ(NameOf(property), "host");
}

// A path that matches nothing is refused at creation with E_INVALIDARG, whereas an element lost
// later gives TLB_QVR_E_INVALIDOBJ from the operations.
TEST_F(PropertiesCollection, AMissingElementFailsTheCreation) {
    Load("<casperon/>");
    CComPtr<IVarnoXBProperties> made;
    EXPECT_EQ(MakeProperties("/casperon/nothing", nullptr, made), E_INVALIDARG);
    EXPECT_FALSE(made);
}

} // namespace
} // namespace ulvenic::testing
