// The change notifications of a property: the walk up the Parent chain from its collection, switched by the
// element's notifybeforechange and notifyafterchange.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com/combstr.h"
#include "com/comvariant.h"
#include "test_parent.h"
#include "ulvenic_fixture.h"

namespace ulvenic::testing {
namespace {

// Property p below the collection, whose parent is a, whose parent is b.
class Notifications : public UlvenicTest {
protected:
    // Loads one property p and builds the chain from the top down: b comes first because a takes
    // it as its parent, and the property last because its collection takes a. The switches and the
    // further attributes are joined as they are, so a non-empty third argument has to begin with a
    // space. The value goes in as stored text, for example old%20one.
    void Make(const std::string& switches, const std::string& value = "old", const std::string& more = "") {
        Load("<casperon><object><properties><property name=\"p\" type=\"STRING\" " + switches + more +
             "><value>" + value + "</value></property></properties></object></casperon>");
        b = TestParent::Make("b", journal, nullptr, &bObject);
        a = TestParent::Make("a", journal, b, &aObject);
        property = Item(Properties("/casperon/object/properties", a), u"p");
    }
    std::string Element() const { return Xml("/casperon/object/properties/property"); }
    // A value that is no string gives an empty text, so a comparison with the expected text fails
    // instead of reading the wrong union member.
    std::string Read() const {
        CComVariant value;
        EXPECT_EQ(property->get_Value(&value), S_OK);
        return value.vt == VT_BSTR ? CComBSTR(tessaly::com::view(value.bstrVal)).utf8() : "";
    }

    // Shared by a and b, so the order of its entries is the order of the calls across both
    // objects. It is declared before them and therefore destroyed after them.
    std::vector<std::string> journal;
    // Not owning: aObject and bObject point into the objects held by a and b, and the next Make
    // replaces them.
    TestParent* aObject = nullptr;
    TestParent* bObject = nullptr;
    CComPtr<IDispatch> a, b;
    CComPtr<IVarnoXBProperty> property;
};

constexpr const char* bothOn = R"(notifybeforechange="true" notifyafterchange="true")";

TEST_F(Notifications, BeforeCarriesTheNewStoredValueAndAfterTheOld) {
    Make(bothOn, "old%20one");
    ASSERT_EQ(property->put_Value(CComVariant(u"new one")), S_OK);
    // Each entry shows the value in its stored form, so the space of "new one" appears as %20. The
    // walk before the change reaches b before the walk after it starts at a.
    EXPECT_EQ(journal, (std::vector<std::string>{"a:before:p=new%20one", "b:before:p=new%20one",
                                                 "a:after:p=old%20one", "b:after:p=old%20one"}));
    EXPECT_EQ(Read(), "new one");
}

TEST_F(Notifications, ANotifiedObjectSeesTheOldValueBeforeAndTheNewAfter) {
    Make(bothOn);
    std::vector<std::string> seen;
    // Only a gets this callback, so the two entries in seen are its own two notifications, one on
    // either side of the write.
    aObject->during = [&] {
        seen.push_back(Read());
    };
    ASSERT_EQ(property->put_Value(CComVariant(u"new")), S_OK);
    EXPECT_EQ(seen, (std::vector<std::string>{"old", "new"}));
}

TEST_F(Notifications, AnythingButSOkBeforeRefusesTheChange) {
    // S_FALSE counts as success for SUCCEEDED, so this row shows that the answer is compared with
    // S_OK itself.
    for (const HRESULT answer : {S_FALSE, E_FAIL}) {
        // A new chain for every answer. The journal is not renewed by Make, which is why the loop
        // clears it at its end.
        Make(bothOn);
        aObject->before = answer;
        const std::string before = Element();
        EXPECT_EQ(property->put_Value(CComVariant(u"new")), E_INVALIDARG);
        EXPECT_EQ(journal, std::vector<std::string>{"a:before:p=new"}) << "the walk ends at the refusal";
        // The whole element is compared, so a changed or added attribute would show as well as a
        // changed value.
        EXPECT_EQ(Element(), before);
        EXPECT_EQ(ErrorCodes(), std::vector<std::string>{}) << "a refusal is not reported";
        journal.clear();
    }
}

TEST_F(Notifications, AFailingAfterChangeKeepsTheNewValue) {
    Make(bothOn);
    aObject->after = S_FALSE;
    // The value is already written when the second walk runs, so the failure is returned as E_FAIL
    // without taking the write back. The walk stops at a, and b hears nothing of it.
    EXPECT_EQ(property->put_Value(CComVariant(u"new")), E_FAIL);
    EXPECT_EQ(Read(), "new");
    EXPECT_EQ(journal, (std::vector<std::string>{"a:before:p=new", "b:before:p=new", "a:after:p=old"}));
}

TEST_F(Notifications, TheSameValueAgainIsAnnouncedBeforeOnlyAndWritten) {
    Make(bothOn, "same", R"( persist="false")");
    ASSERT_EQ(property->put_Value(CComVariant(u"same")), S_OK);
    EXPECT_EQ(journal, (std::vector<std::string>{"a:before:p=same", "b:before:p=same"}));
    // The text is the same before and after, so the switched persist attribute is the sign that
    // the write took place.
    EXPECT_NE(Element().find(R"(persist="true")"), std::string::npos);
}

TEST_F(Notifications, WritingTurnsPersistFalseToTrue) {
    Make("", "8080", R"( persist="false")");
    ASSERT_EQ(property->put_Value(CComVariant(u"4687")), S_OK);
    EXPECT_NE(Element().find(R"(persist="true")"), std::string::npos);
    EXPECT_EQ(Element().find(R"(persist="false")"), std::string::npos);
}

// The result and the stored flag are separate because a call can fail after its write: yesAfter
// returns E_FAIL and still leaves "new" in the document.
struct SwitchRow {
    const char* name;
    const char* switches;
    HRESULT result;
    bool stored;
    std::vector<std::string> journal;
};

class Switches : public Notifications, public ::testing::WithParamInterface<SwitchRow> {};

TEST_P(Switches, DecideWhetherTheWalkRuns) {
    Make(GetParam().switches);
    EXPECT_EQ(property->put_Value(CComVariant(u"new")), GetParam().result);
    EXPECT_EQ(Read(), GetParam().stored ? "new" : "old");
    EXPECT_EQ(journal, GetParam().journal);
}

// A missing switch is off, 1 and 0 work like true and false, and case does not matter. Anything
// else is an error, the empty text included. A bad notifybeforechange stops the call with the old
// value in place, while a bad notifyafterchange only shows once the new value is stored. The row
// names become parts of test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Rows, Switches,
    ::testing::Values(SwitchRow{"missing", "", S_OK, true, {}},
                      SwitchRow{
                          "false", R"(notifybeforechange="false" notifyafterchange="false")", S_OK, true, {}},
                      SwitchRow{"number",
                                R"(notifybeforechange="1" notifyafterchange="0")",
                                S_OK,
                                true,
                                {"a:before:p=new", "b:before:p=new"}},
                      SwitchRow{"mixedCase",
                                R"(notifybeforechange="TRUE" notifyafterchange="True")",
                                S_OK,
                                true,
                                {"a:before:p=new", "b:before:p=new", "a:after:p=old", "b:after:p=old"}},
                      SwitchRow{"yesBefore", R"(notifybeforechange="yes")", E_INVALIDARG, false, {}},
                      SwitchRow{"emptyBefore", R"(notifybeforechange="")", E_INVALIDARG, false, {}},
                      SwitchRow{"yesAfter", R"(notifyafterchange="yes")", E_FAIL, true, {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Notifications, AWriteOnlyPropertyAnnouncesAnEmptyOldValue) {
    Make(bothOn, "old", R"( access="WRITEONLY")");
    ASSERT_EQ(property->put_Value(CComVariant(u"new")), S_OK);
    // The new value is announced as usual, but the old one of a property that may not be read is
    // given as empty.
    EXPECT_EQ(journal, (std::vector<std::string>{"a:before:p=new", "b:before:p=new", "a:after:p=<empty>",
                                                 "b:after:p=<empty>"}));
}

} // namespace
} // namespace ulvenic::testing
