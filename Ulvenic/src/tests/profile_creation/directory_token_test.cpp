// Writing the tokens of a copier profile's scan directory instruction: one token by its key, and the host and
// flow tokens from the profile's own properties.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "profile/copier_profile.h"
#include "profile/create_profile_object.h"
#include "scan_directory/fix_directory_token.h"
#include "scan_directory/set_directory_token.h"
#include "ulvenic_fixture.h"

namespace ulvenic::testing {
namespace {

// One call and its outcome: value is written for key into text, and set is what the function
// returns. Where set is false, result equals text.
struct SetRow {
    const char* key;
    std::string value;
    std::string text;
    std::string result; // the text afterwards
    bool set;
};

TEST(SetDirectoryToken, ReplacesOnlyTheTokenOfItsKey) {
    // The part before the padding has 20 characters, so this has 514, and the last row adds one
    // more. With BB in place of the padding the result would have just 22, so that row is refused
    // for the length of the text it is given.
    const std::string overlong = "uri:scan/qvr@@f=1@h=" + std::string(494, 'A');
    // Tokens follow the @@ and are separated by @. A key that is missing is appended at the end,
    // as @f=3 after h=AA. A token is recognised by how it starts: flow=3 gives way to f=7, but
    // xh=AA does not count as a token of h. What follows the replaced token, such as a trailing
    // @@, is kept.
    const SetRow rows[] = {
        {"h", "0A0B", "uri:scan/qvr@@f=3@h=", "uri:scan/qvr@@f=3@h=0A0B", true},
        {"h", "AA", "uri:scan/qvr@@", "uri:scan/qvr@@@h=AA", true},
        {"h", "BB", "uri:scan/qvr@@f=1@h=AA", "uri:scan/qvr@@f=1@h=BB", true},
        {"f", "7", "uri:scan/qvr@@flow=3@h=AA", "uri:scan/qvr@@f=7@h=AA", true},
        {"f", "3", "uri:scan/qvr@@h=AA", "uri:scan/qvr@@h=AA@f=3", true},
        {"h", "B", "uri:scan/qvr@@@h=AA@@", "uri:scan/qvr@@@h=B@@", true},
        // the old token's text inside another token stays as it is
        {"h", "BB", "uri:scan/qvr@@f=h=AA@h=AA", "uri:scan/qvr@@f=h=AA@h=BB", true},
        {"h", "BB", "uri:scan/qvr@@h=AA@xh=AA@h=AA", "uri:scan/qvr@@h=BB@xh=AA@h=AA", true},
        // a value that holds another token's text is written as it is
        {"h", "f=9", "uri:scan/qvr@@f=1@h=AA", "uri:scan/qvr@@f=1@h=f=9", true},
        {"h", "BB", overlong + "A", overlong + "A", false},
    };
    for (const SetRow& row : rows) {
        // The function edits its argument in place, so it gets a copy; the row stays intact for
        // the messages.
        std::string text = row.text;
        EXPECT_EQ(SetDirectoryToken(row.key, row.value, text), row.set) << row.text;
        EXPECT_EQ(text, row.result) << row.text;
    }
}

// One profile for each case. Embedded carries its own flow id. Linked refers to the flow property
// of the local profile Scans: the text of its value, flow, stands for %id% in the objectref.
// Dangling refers to a profile that does not exist. Plain, NoValue and NoDirectory each lack
// something that the host token needs, and Long gets its host id in SetUp.
constexpr const char* fixture =
    R"(<casperon>)"
    R"(<profiledata><profile name="Scans"><properties>)"
    R"(<property name="flow" type="OBJECT"><value>{11111111-2222-3333-4444-555555555555}</value></property>)"
    R"(</properties></profile></profiledata>)"
    R"(<copiers><copier><profiles>)"
    R"(<profile name="Embedded"><properties>)"
    R"(<property name="directory" access="READONLY"><value>uri:scan/qvr@@f=@h=</value></property>)"
    R"(<property name="hostid" access="READONLY"><value>0A0B</value></property>)"
    R"(<property name="flow" type="OBJECT"><value>{AAAAAAAA-0000-0000-0000-000000000001}</value></property>)"
    R"(</properties></profile>)"
    R"(<profile name="Linked"><properties>)"
    R"(<property name="directory" access="READONLY"><value>uri:scan/qvr@@f=1@h=AA</value></property>)"
    R"(<property name="hostid" access="READONLY"><value>f=1</value></property>)"
    R"(<property name="flow" access="LINKED"><value objectref=")"
    R"(/casperon/profiledata/profile[@name='Scans']/properties/property[@name='%id%']">flow</value></property>)"
    R"(</properties></profile>)"
    R"(<profile name="Dangling"><properties>)"
    R"(<property name="directory" access="READONLY"><value>uri:scan/qvr@@f=1@h=AA</value></property>)"
    R"(<property name="flow" access="LINKED"><value objectref=")"
    R"(/casperon/profiledata/profile[@name='Gone']/properties/property[@name='%id%']">flow</value></property>)"
    R"(</properties></profile>)"
    R"(<profile name="Plain"><properties>)"
    R"(<property name="directory" access="READONLY"><value>scans</value></property>)"
    R"(<property name="hostid" access="READONLY"><value>0A0B</value></property>)"
    R"(</properties></profile>)"
    R"(<profile name="NoValue"><properties>)"
    R"(<property name="directory" access="READONLY"><value>uri:scan/qvr@@f=@h=</value></property>)"
    R"(<property name="hostid" access="READONLY"/>)"
    R"(</properties></profile>)"
    R"(<profile name="NoDirectory"><properties>)"
    R"(<property name="hostid" access="READONLY"><value>0A0B</value></property>)"
    R"(</properties></profile>)"
    R"(<profile name="Long"><properties>)"
    R"(<property name="directory" access="READONLY"><value>uri:scan/qvr@@f=1@h=</value></property>)"
    R"(<property name="hostid" access="READONLY"><value>)"
    "@HOST@"
    R"(</value></property>)"
    R"(</properties></profile>)"
    R"(</profiles></copier></copiers>)"
    R"(</casperon>)";

class DirectoryTokens : public UlvenicTest {
protected:
    void SetUp() override {
        UlvenicTest::SetUp();
        std::string xml = fixture;
        // Swaps the six characters of the placeholder for 494 letters. With the 20 characters of
        // Long's instruction that makes 514, which is already too many. If the placeholder were
        // dropped from the fixture, find would return npos and replace would throw.
        xml.replace(xml.find("@HOST@"), 6, std::string(494, 'B'));
        Load(xml);
    }
    static std::string Path(const char* profile) {
        return std::string("/casperon/copiers/copier/profiles/profile[@name='") + profile + "']";
    }
    // A name without a match gives a null node, as the result of the selection is not checked.
    CComPtr<IXMLDOMNode> Profile(const char* name) {
        CComPtr<IXMLDOMNode> node;
        root->selectSingleNode(CComBSTR(std::string_view(Path(name))), &node);
        return node;
    }
    // Selects from the root at each call, so it shows what the document holds now and not what a
    // node fetched earlier held.
    std::string Directory(const char* profile) {
        CComPtr<IXMLDOMNode> value;
        const std::string path = Path(profile) + "/properties/property[@name='directory']/value";
        root->selectSingleNode(CComBSTR(std::string_view(path)), &value);
        CComBSTR text;
        if (value)
            value->get_text(&text);
        return text.utf8();
    }
};

TEST_F(DirectoryTokens, TheHostTokenTakesTheHostId) {
    ASSERT_TRUE(FixDirectoryToken(Profile("Embedded"), u"hostid"));
    EXPECT_EQ(Directory("Embedded"), "uri:scan/qvr@@f=@h=0A0B");
    // Linked's host id is f=1, the very text of its flow token, so a replacement that searched for
    // text instead of tokens would go wrong here.
    ASSERT_TRUE(FixDirectoryToken(Profile("Linked"), u"hostid"));
    EXPECT_EQ(Directory("Linked"), "uri:scan/qvr@@f=1@h=f=1") << "the flow token is not touched";
}

TEST_F(DirectoryTokens, TheFlowTokenTakesTheProfilesFlowId) {
    ASSERT_TRUE(FixDirectoryToken(Profile("Embedded"), u"flow"));
    // The empty host token behind the flow token stays empty; each call fills the token of the one
    // property it is given.
    EXPECT_EQ(Directory("Embedded"), "uri:scan/qvr@@f={AAAAAAAA-0000-0000-0000-000000000001}@h=");
    ASSERT_TRUE(FixDirectoryToken(Profile("Linked"), u"flow"));
    EXPECT_EQ(Directory("Linked"), "uri:scan/qvr@@f={11111111-2222-3333-4444-555555555555}@h=AA")
        << "the id of the local profile's flow, not the name of the property";
    // The call succeeds and clears the old 1, so the directory does not keep an id that the
    // profile no longer has.
    ASSERT_TRUE(FixDirectoryToken(Profile("Dangling"), u"flow"));
    EXPECT_EQ(Directory("Dangling"), "uri:scan/qvr@@f=@h=AA") << "a reference that leads nowhere: no flow";
}

// A property that has no token counts as success with nothing to do, unlike the cases of the next
// test, which return false.
TEST_F(DirectoryTokens, OtherPropertiesChangeNothing) {
    EXPECT_TRUE(FixDirectoryToken(Profile("Embedded"), u"directory"));
    EXPECT_EQ(Directory("Embedded"), "uri:scan/qvr@@f=@h=");
}

TEST_F(DirectoryTokens, NothingIsWrittenWhereTheInstructionCannotBeKept) {
    // Pasted between quotes, the sixth name would read [@name='x' or @name='hostid'] and find the
    // host id after all; false shows that it was compared as a whole. The apostrophe in it's would
    // break such an expression.
    const struct {
        const char* profile;
        const char16_t* name;
    } rows[] = {
        {"Plain", u"hostid"},       // no instruction
        {"NoValue", u"hostid"},     // the property has no value
        {"NoDirectory", u"hostid"}, // there is no directory
        {"Embedded", u"absent"},    // there is no such property
        {"Embedded", u"it's"},
        {"Embedded", u"x' or @name='hostid"}, // a name is a literal, never part of the expression
        {"Long", u"hostid"},                  // the instruction would grow beyond its limit
    };
    for (const auto& row : rows) {
        // Compares the whole profile element, so a stray node or attribute would be noticed as
        // well as a changed directory.
        const std::string before = Xml(Path(row.profile));
        EXPECT_FALSE(FixDirectoryToken(Profile(row.profile), row.name)) << row.profile;
        EXPECT_EQ(Xml(Path(row.profile)), before) << row.profile;
    }
    // A null node is answered with false, so a failed lookup can be passed straight on.
    EXPECT_FALSE(FixDirectoryToken(nullptr, u"hostid"));
}

TEST_F(DirectoryTokens, ACopierProfileFixesItsOwnDirectory) {
    CComPtr<IVarnoXBProfile> made;
    ASSERT_EQ(CreateProfileObject(ProfileKind::Copier, nullptr, root,
                                  CComBSTR(std::string_view(Path("Embedded"))), &made),
              S_OK);
    // The cast is not checked at run time; it holds because the object was made with
    // ProfileKind::Copier.
    auto* profile = static_cast<CVarnoXBCopierProfile*>(made.p);
    ASSERT_TRUE(profile->FixOwnDirectoryToken(u"hostid"));
    EXPECT_EQ(Directory("Embedded"), "uri:scan/qvr@@f=@h=0A0B");
    // These pointers keep the element alive after its removal, so the refusal below comes from its
    // no longer being in the document, not from its having been freed.
    CComPtr<IXMLDOMNode> element = Profile("Embedded"), parent, removed;
    element->get_parentNode(&parent);
    ASSERT_EQ(parent->removeChild(element, &removed), S_OK);
    EXPECT_FALSE(profile->FixOwnDirectoryToken(u"hostid")) << "its element is gone";
}

} // namespace
} // namespace ulvenic::testing
