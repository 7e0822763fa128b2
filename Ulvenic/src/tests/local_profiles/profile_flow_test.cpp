// The flow routines of the profile collections on documents of the test: the default flow of a new profile,
// the copy of a copied profile's flow, and the flow a profile names. A flows collection is never asked for
// a flow that no live object holds.
#include <gtest/gtest.h>

#include <regex>
#include <utility>

#include "XBSDKLib.h"
#include "com/guidtext.h"
#include "framework/attributes.h"
#include "profile_flow/profile_flow.h"
#include "ulvenic_fixture.h"

namespace ulvenic::testing {
namespace {

// Composes small XML documents from strings, loads them through the fixture, and runs
// SetDefaultFlow, CloneProfileFlow and FindProfileFlow on the loaded root. Load has to come first,
// since the helpers and the calls under test work on root. The three routines share one result
// scheme: 1 when a flow was set, copied or found, 0 when there is nothing to do, -1 when the call
// fails and leaves error codes behind. Clone tests work on a detached profile copy and a flows
// source that refuses, so the document itself should stay as loaded.
constexpr char kA[] = "{00000000-0000-0000-0000-00000000000A}";
constexpr char kB[] = "{00000000-0000-0000-0000-00000000000B}";

// The id is written twice, as the attribute and as the text of the Name property, so a test can
// tell a new id from content that was carried over. The last_used value "t" is no timestamp, which
// makes a rewritten one visible. Arguments are pasted as raw XML, so the caller escapes them.
std::string Flow(const std::string& id, const std::string& count, const std::string& isDefault = "false",
                 const std::string& revoked = "false") {
    return R"(<flow progid="Kortaval.TestFlow" id=")" + id + R"(" defaultflow=")" + isDefault +
           R"(" deleteonrevoke=")" + revoked + R"(" last_used="t"><flowdata><prop name="Name">)" + id +
           R"(</prop></flowdata><count persist="false">)" + count + "</count></flow>";
}

// An empty flow still yields a value element, only without text; a profile that lacks the element
// has to be written out by hand. The name lands unescaped between double quotes.
std::string Profile(const std::string& name, const std::string& flow) {
    return R"(<profile name=")" + name + R"("><properties><property name="flow"><value>)" + flow +
           "</value></property></properties></profile>";
}

// Flows come first in the arguments but last in the document.
std::string Document(const std::string& flows, const std::string& profiles) {
    return "<casperon><profiledata>" + profiles + "</profiledata><flows>" + flows + "</flows></casperon>";
}

class ProfileFlows : public UlvenicTest {
protected:
    CComPtr<IXMLDOMNode> Node(const std::string& xpath) {
        CComPtr<IXMLDOMNode> node;
        // selectSingleNode answers S_FALSE when nothing matches, so comparing with S_OK also
        // catches an expression that finds no node.
        EXPECT_EQ(root->selectSingleNode(CComBSTR(std::string_view(xpath)), &node), S_OK) << xpath;
        return node;
    }
    // A detached copy of the profile, as a copy is made before it joins the document.
    CComPtr<IXMLDOMNode> CopyOf(const std::string& name) {
        CComPtr<IXMLDOMNode> copy;
        // The deep clone brings the properties along; without them the copy would have no flow
        // value to read or rewrite.
        EXPECT_EQ(Node("//profile[@name='" + name + "']")->cloneNode(VARIANT_TRUE, &copy), S_OK);
        return copy;
    }
    static std::string FlowValue(IXMLDOMNode* profile) { return ProfileFlowId(profile).utf8(); }
    static std::string Text(IXMLDOMNode* node, const char* xpath) {
        CComPtr<IXMLDOMNode> found;
        CComBSTR text;
        if (node->selectSingleNode(CComBSTR(std::string_view(xpath)), &found) != S_OK || !found)
            return "<none>";
        found->get_text(&text);
        return text.utf8();
    }

    // A flows source that counts its uses and gives no collection.
    int asked = 0;
    // The lambda holds the fixture's this pointer, so the source must not outlive the test. The
    // count runs on over all calls within one test and starts at 0 in the next, which gets a fresh
    // fixture.
    FlowsSource Refusing() {
        return [this](CComPtr<IVarnoXBFlows>&) {
            ++asked;
            return false;
        };
    }
};

TEST_F(ProfileFlows, TheFirstDefaultFlowInDocumentOrderWins) {
    // Three flows: kA is no default, kB and {C} both are. Taking the first flow would give kA and
    // taking the last default {C}; only the first default gives kB.
    Load(Document(Flow(kA, "0") + Flow(kB, "0", "true") + Flow("{C}", "0", "true"), Profile("p", "")));
    CComBSTR id;
    EXPECT_EQ(SetDefaultFlow(root, Node("//profile"), &id), 1);
    EXPECT_EQ(id.utf8(), kB);
    EXPECT_EQ(FlowValue(Node("//profile")), kB);
}

TEST_F(ProfileFlows, WithoutADefaultFlowNothingChanges) {
    Load(Document(Flow(kA, "0"), Profile("p", kA)));
    // The result 0 is no error, and the profile keeps the kA it already had instead of being
    // emptied.
    EXPECT_EQ(SetDefaultFlow(root, Node("//profile")), 0);
    EXPECT_EQ(FlowValue(Node("//profile")), kA);
}

TEST_F(ProfileFlows, AProfileWithoutAFlowValueCannotTakeTheDefault) {
    // The properties element is empty, so there is no value element to write the default into,
    // although kA would qualify.
    Load(Document(Flow(kA, "0", "true"), R"(<profile name="p"><properties/></profile>)"));
    EXPECT_EQ(SetDefaultFlow(root, Node("//profile")), -1);
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x82151003"}));
}

TEST_F(ProfileFlows, AnIdleFlowIsCopiedUnderANewIdWithoutAskingTheFlowsCollection) {
    // A count of "0" and an empty count both have to be treated as idle.
    for (const char* count : {"0", ""}) {
        Load(Document(Flow(kA, count, "true", "true"), Profile("p", kA)));
        // Taken before the call, to show afterwards that the source element was only read.
        const std::string source = Xml("//flow");
        const auto profile = CopyOf("p");
        CComPtr<IXMLDOMNode> copy;
        CComBSTR id;
        ASSERT_EQ(CloneProfileFlow(root, profile, Refusing(), copy, &id), 1) << count;
        ASSERT_TRUE(copy);
        EXPECT_TRUE(tessaly::com::parseGuid(id.view()));
        EXPECT_NE(id.utf8(), kA);
        // The call also rewrites the flow value of the profile it was given, so the detached
        // profile and the new flow agree on the id.
        EXPECT_EQ(FlowValue(profile), id.utf8());
        EXPECT_EQ(QVR::GetAttributeValue(copy, "id"), id.utf8());
        // The source has "true" for both flags, so "false" here means they were reset. A copy that
        // kept defaultflow would be a second default in the document.
        EXPECT_EQ(QVR::GetAttributeValue(copy, "defaultflow"), "false");
        EXPECT_EQ(QVR::GetAttributeValue(copy, "deleteonrevoke"), "false");
        // Month, day and four-digit year, then a 24-hour time. The source's "t" cannot match, so
        // the call must have written a new stamp.
        EXPECT_TRUE(std::regex_match(
            QVR::GetAttributeValue(copy, "last_used"),
            std::regex(R"((0[1-9]|1[0-2])/(0[1-9]|[12]\d|3[01])/\d{4} ([01]\d|2[0-3]):[0-5]\d:[0-5]\d)")));
        // Holds for the pass with the empty count too: the copy gets an explicit "0".
        EXPECT_EQ(Text(copy, "count"), "0");
        EXPECT_EQ(Text(copy, "flowdata/prop"), kA) << "the rest is copied as it is";
        CComPtr<IXMLDOMNode> parent;
        copy->get_parentNode(&parent);
        EXPECT_FALSE(parent) << "the caller adds the copy";
        EXPECT_EQ(Xml("//flow"), source);
        EXPECT_EQ(asked, 0);
    }
}

TEST_F(ProfileFlows, TwoCopiesGetTwoIds) {
    Load(Document(Flow(kA, "0"), Profile("p", kA)));
    CComPtr<IXMLDOMNode> first, second;
    CComBSTR one, two;
    // Neither copy joins the document between the two calls, so the second call cannot avoid the
    // first id by looking for it there.
    ASSERT_EQ(CloneProfileFlow(root, CopyOf("p"), Refusing(), first, &one), 1);
    ASSERT_EQ(CloneProfileFlow(root, CopyOf("p"), Refusing(), second, &two), 1);
    EXPECT_NE(one.utf8(), two.utf8());
}

TEST_F(ProfileFlows, AProfileWithoutAFlowGetsNoCopy) {
    Load(Document(Flow(kA, "0"), Profile("p", "")));
    CComPtr<IXMLDOMNode> copy;
    EXPECT_EQ(CloneProfileFlow(root, CopyOf("p"), Refusing(), copy), 0);
    EXPECT_FALSE(copy);
}

TEST_F(ProfileFlows, ALiveFlowThatCannotBePersistedIsNotCopiedAndKeepsItsMark) {
    // A count of "2" marks the flow as live, so the flows source is asked; deleteonrevoke is
    // "true" to have a mark that could get lost.
    Load(Document(Flow(kA, "2", "false", "true"), Profile("p", kA)));
    const std::string source = Xml("//flow");
    const auto profile = CopyOf("p");
    CComPtr<IXMLDOMNode> copy;
    EXPECT_EQ(CloneProfileFlow(root, profile, Refusing(), copy), -1);
    // The second code also ends the list when the flow element is missing; the first one tells the
    // causes apart.
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x82151000", "0x82151002"}));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(copy);
    EXPECT_EQ(Xml("//flow"), source);
}

TEST_F(ProfileFlows, AFlowIdWithoutItsElementIsNotCopied) {
    // The profile names kB while the document holds only kA.
    Load(Document(Flow(kA, "0"), Profile("p", kB)));
    CComPtr<IXMLDOMNode> copy;
    EXPECT_EQ(CloneProfileFlow(root, CopyOf("p"), Refusing(), copy), -1);
    const std::string description = TakeErrorDescription();
    EXPECT_EQ(ErrorCodesIn(description), (std::vector<std::string>{"0x82151001", "0x82151002"}));
    EXPECT_NE(description.find(kB), std::string::npos);
}

TEST_F(ProfileFlows, TheFlowOfAProfileIsFoundByItsNameTakenLiterally) {
    // The name has both kinds of quote, so no single XPath literal can hold it. Its tail, if
    // pasted into an expression, would reach for the first flow, kA; the profile's own flow is kB,
    // so the result shows which reading was used.
    const std::string quoted = R"(it's "x"] | //flow[1)";
    std::string escaped;
    // Only the double quote needs escaping, because Profile puts the name between double quotes.
    for (const char c : quoted)
        escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
    Load(Document(Flow(kA, "0") + Flow(kB, "0"), Profile(escaped, kB) + Profile("plain", "")));
    CComPtr<IXMLDOMNode> flow;
    CComBSTR id;
    EXPECT_EQ(FindProfileFlow(root, tessaly::com::toUtf16(quoted), flow, &id), 1);
    EXPECT_EQ(id.utf8(), kB);
    EXPECT_EQ(QVR::GetAttributeValue(flow, "id"), kB);
    // The found id stays owned by the test: the call overwrites its out parameter without freeing it.
    const CComBSTR found(std::move(id));
    // Starts as a non-null value, and flow still holds kB's element from the first call, so
    // finding both null shows that a result of 0 clears its outputs.
    BSTR none = found;
    EXPECT_EQ(FindProfileFlow(root, u"plain", flow, &none), 0);
    EXPECT_FALSE(flow);
    EXPECT_FALSE(none);
}

TEST_F(ProfileFlows, AMissingProfileOrFlowIsReportedWithItsExpression) {
    Load(Document(Flow(kA, "0"), Profile("lost", kB)));
    CComPtr<IXMLDOMNode> flow;
    EXPECT_EQ(FindProfileFlow(root, u"nobody", flow), -1);
    std::string description = TakeErrorDescription();
    // The first code names the lookup that missed, 0x8215100b for the profile and 0x8215100c for
    // the flow; 0x8215100d follows in either case.
    EXPECT_EQ(ErrorCodesIn(description), (std::vector<std::string>{"0x8215100b", "0x8215100d"}));
    EXPECT_NE(description.find("profile[@name='nobody']"), std::string::npos) << description;
    EXPECT_EQ(FindProfileFlow(root, u"lost", flow), -1);
    description = TakeErrorDescription();
    EXPECT_EQ(ErrorCodesIn(description), (std::vector<std::string>{"0x8215100c", "0x8215100d"}));
    EXPECT_NE(description.find(kB), std::string::npos);
}

} // namespace
} // namespace ulvenic::testing
