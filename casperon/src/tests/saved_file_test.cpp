// The saved data file, byte for byte: the large document and a set of small ones (the filters, characters
// that need escaping, namespaces, nodes made through the DOM rather than parsed, objects of the save walk
// that change the copy, and documents whose text no longer parses) against the files the save wrote before
// it worked on the engine's nodes.
#include <fstream>
#include <map>
#include <sstream>

#include <glib.h>
#include <gtest/gtest.h>

#include "XBSDKLib.h"
#include "com/comvariant.h"
#include "framework/build_date.h"
#include "large_document.h"
#include "persistence_fixture.h"
#include "saved_mark.h"

namespace casperon {
namespace {

const std::filesystem::path kExpected = CASPERON_SAVED_FIXTURES;

// GLib takes the length apart from the pointer, so zero bytes in a file count too. The result is
// 64 lower-case hex digits, the form digests.txt must use for a match.
std::string Sha256(std::string_view bytes) {
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                                reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string text(digest);
    g_free(digest);
    return text;
}

// Opens in binary mode so that line ends and other bytes arrive unchanged. A file that can't be
// opened is reported by name but does not stop the caller: the result is then empty text.
std::string ReadExpected(const std::string& name) {
    std::ifstream in(kExpected / name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// "@BUILD_DATE@" in an expected text stands for the build date; whether there was one.
bool ReplaceBuildDate(std::string& text) {
    const std::string placeholder = "@BUILD_DATE@";
    const auto at = text.find(placeholder);
    if (at == std::string::npos)
        return false;
    text.replace(at, placeholder.size(), QVR::BuildDate());
    return true;
}

struct Digests {
    std::string file;
    std::string contents;
};

// "name sha256-of-the-file sha256-of-its-CONTENTS" per line.
std::map<std::string, Digests> ExpectedDigests() {
    std::map<std::string, Digests> digests;
    std::istringstream lines(ReadExpected("digests.txt"));
    for (std::string name, file, contents; lines >> name >> file >> contents;)
        digests[name] = {file, contents};
    return digests;
}

// "MARK" in a case's content stands for the GUID of the class whose objects the save walk makes.
std::u16string WithMarkClass(std::u16string content) {
    // The search includes the quotes but the replacement covers the four letters from at + 1, so
    // GUID='MARK' keeps its quotes around the new GUID. The position need not move on, since the
    // text put in no longer matches.
    for (std::size_t at = 0; (at = content.find(u"'MARK'", at)) != std::u16string::npos;)
        content.replace(at + 1, 4, testing::kSavedMarkGuid);
    return content;
}

// A change made through the DOM after the content is in place: such nodes are not what a parse makes.
struct Edit {
    // What text means depends on the kind: the character data for the text, CDATA and comment
    // kinds, the tag for AppendElement and the value for SetAttribute, which alone uses name.
    enum Kind { SetText, AppendText, AppendCData, AppendComment, AppendElement, SetAttribute } kind;
    // XPath of one node that must exist when the edit's turn comes, so a later edit can address an
    // element that an earlier one appended.
    const char16_t* path;
    std::u16string text;
    const char16_t* name = u"";
};

// The name is the test's suffix, the stem of the expected file (.xml, or .corrupt when parses is
// false) and the key in digests.txt, so it may hold only letters, digits and underscores.
struct SavedCase {
    const char* name;
    const char16_t* content;
    std::vector<Edit> edits;
    bool parses = true; // false: the save goes to the recovery file
};

class SavedFile : public testing::PersistenceTest, public ::testing::WithParamInterface<SavedCase> {
protected:
    void Apply(const Edit& edit) {
        CComPtr<IXMLDOMNode> node;
        ASSERT_EQ(document->root()->selectSingleNode(CComBSTR(edit.path), &node), S_OK);
        ASSERT_TRUE(node) << tessaly::com::toUtf8(edit.path);
        IXMLDOMDocument2* dom = document->document();
        CComPtr<IXMLDOMNode> made;
        // Setting text or an attribute changes the found node itself and returns. The other kinds
        // leave their new node in made, which keeps it alive past the case's own pointer, for the
        // one appendChild after the switch.
        switch (edit.kind) {
        case Edit::SetText:
            ASSERT_EQ(node->put_text(CComBSTR(edit.text)), S_OK);
            return;
        case Edit::SetAttribute: {
            CComQIPtr<IXMLDOMElement> element(node);
            ASSERT_EQ(element->setAttribute(CComBSTR(edit.name), CComVariant(CComBSTR(edit.text))), S_OK);
            return;
        }
        case Edit::AppendText: {
            CComPtr<IXMLDOMText> text;
            ASSERT_EQ(dom->createTextNode(CComBSTR(edit.text), &text), S_OK);
            made = text;
            break;
        }
        case Edit::AppendCData: {
            CComPtr<IXMLDOMCDATASection> section;
            ASSERT_EQ(dom->createCDATASection(CComBSTR(edit.text), &section), S_OK);
            made = section;
            break;
        }
        case Edit::AppendComment: {
            CComPtr<IXMLDOMComment> comment;
            ASSERT_EQ(dom->createComment(CComBSTR(edit.text), &comment), S_OK);
            made = comment;
            break;
        }
        case Edit::AppendElement: {
            CComPtr<IXMLDOMElement> element;
            // The name may carry a prefix that nothing declares, as p:q does in undeclared_prefix;
            // the DOM has to take it here, and the save is where it fails.
            ASSERT_EQ(dom->createElement(CComBSTR(edit.text), &element), S_OK);
            made = element;
            break;
        }
        }
        CComPtr<IXMLDOMNode> appended;
        ASSERT_EQ(node->appendChild(made, &appended), S_OK);
    }
};

// Builds the document, saves it and compares the outcome. A case that parses must give the
// expected XML and, when no build date is in it, the expected digest for the whole file. A case
// that doesn't must fail the save, leave no data file and put the expected bytes in the recovery
// file.
TEST_P(SavedFile, IsTheFileTheSaveWroteBefore) {
    const SavedCase& c = GetParam();
    // Has to be registered before the save and stay so until it returns, because the walk makes
    // its objects by this class's GUID; leaving the test takes the class away again.
    const testing::SavedMarkClass marks;
    ASSERT_TRUE(marks.registered());
    Append(WithMarkClass(c.content));
    for (const Edit& edit : c.edits)
        Apply(edit);
    // Taken after the edits and before the save, so the last check isolates what the save itself
    // did to the live document.
    const std::string before = Xml();
    const auto file = Path("XbTool.dat");
    if (!c.parses) {
        EXPECT_EQ(persistence->Save(CComBSTR(file.string()), false), TLB_QVR_E_SAVEFAILED);
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(testing::ReadBytes(DocumentPersistence::RecoveryPath(file)),
                  ReadExpected(std::string(c.name) + ".corrupt"));
        return;
    }
    ASSERT_EQ(persistence->Save(CComBSTR(file.string()), false), S_OK);
    // The objects of the save walk stamp their elements with the build date.
    std::string expected = ReadExpected(std::string(c.name) + ".xml");
    const bool stamped = ReplaceBuildDate(expected);
    // The XML held in the file is compared as text first, which shows where a difference lies; the
    // digest then covers the bytes around it too.
    EXPECT_EQ(testing::ReadDataFile(file), expected);
    if (!stamped) {
        // A stamped file's bytes vary with the build date, so it has no fixed digest. A name
        // absent from digests.txt gives an empty digest, which equals no hash and fails the test.
        EXPECT_EQ(Sha256(testing::ReadBytes(file)), ExpectedDigests()[c.name].file);
    }
    EXPECT_EQ(Xml(), before) << "the save changes only its copy";
}

// Of the control characters below the space, XML 1.0 allows just tab, line feed and carriage
// return, so the DOM can hold this text while no parse accepts it.
const std::u16string kControl = u"a\u0001b";

// The whole text has to parse, filtered parts included: control_removed and control_not_persisted
// put the bad character under removeonsave='true' or persist='false', and the save still has to
// fail. The filters case sets persist='False' and removeonsave='TRUE' beside the lower-case
// spellings and nests filtered elements in one another. In dom_edits, l receives a blank and then
// x, two adjacent texts that a parse would make one. The last argument names each test after its
// case, as in Documents/SavedFile.IsTheFileTheSaveWroteBefore/filters.
INSTANTIATE_TEST_SUITE_P(
    Documents, SavedFile,
    ::testing::Values(
        SavedCase{"empty", u"", {}},
        SavedCase{"flows", u"<flows name='flows'><flow id='1'>scan</flow></flows>", {}},
        SavedCase{
            "runtime",
            u"<services><property persist='false'><value>secret</value><default>d</default></property>"
            u"<sinks removeonsave='true'><sink cookie='1'/></sinks><nic removeonsave='true'/></services>",
            {}},
        SavedCase{
            "filters",
            u"<services><properties>"
            u"<property name='a' persist='false'><value>secret</value><default>d</default></property>"
            u"<property name='b' persist='false'>mixed<value>v</value><default><inner>i</inner>dd</default>"
            u"</property>"
            u"<property name='c' persist='False'><value>kept</value></property>"
            u"<property name='d' persist='false'><value><![CDATA[cdata]]></value><value><!--only a comment-->"
            u"</value><value/><default persist='false'>own</default></property>"
            u"<property name='e'><value persist='false' a='1'>own<x>y</x></value><value>stays</value>"
            u"</property>"
            u"<deep persist='false'><l1><l2><l3>t</l3></l2></l1></deep>"
            u"</properties>"
            u"<sinks removeonsave='true'><sink cookie='1'/></sinks>"
            u"<keep><nic removeonsave='true'><x removeonsave='true'/></nic><nic removeonsave='TRUE'/></keep>"
            u"<p persist='false'><events removeonsave='true'/>text</p>"
            u"<q removeonsave='true' persist='false'>gone</q>"
            u"</services>",
            {}},
        SavedCase{
            "characters",
            u"<copierdata><copier name='a&amp;b &lt;c&gt; &quot;q&quot;' note=\"it's\">"
            u"<value>x &lt; y &amp;&amp; z &gt; w ]]&gt;</value><value>\u00e9\u6f22\U0001F600</value>"
            u"<value attr='tab&#9;nl&#10;cr&#13;'>line1&#10;line2&#13;end</value></copier></copierdata>",
            {}},
        SavedCase{"structure",
                  u"<copierdata xmlns:a='urn:a'><a:copier a:id='1'><?pi data?><!-- comment -->"
                  u"<x xmlns='urn:d'><y/></x></a:copier><s xml:space='preserve'>  <t> </t></s>"
                  u"<e></e><f/></copierdata>",
                  {}},
        SavedCase{"dom_edits",
                  u"<a><b>x</b></a><c>t</c><d xml:space='preserve'/><e/><f/><g/>"
                  u"<h xml:space='preserve'><i/></h><j xml:space='preserve'><k xml:space='default'/></j>"
                  u"<l/><m>one</m>",
                  {{Edit::SetText, u"/casperon/profiledata", u" "},
                   {Edit::AppendText, u"/casperon/a", u"  "},
                   {Edit::AppendText, u"/casperon/c", u" "},
                   {Edit::AppendText, u"/casperon/d", u" \n "},
                   {Edit::AppendText, u"/casperon/e", u""},
                   {Edit::SetAttribute, u"/casperon/e", u"a\tb\nc\rd<&>\"'", u"v"},
                   {Edit::AppendCData, u"/casperon/f", u"a]]>b"},
                   {Edit::AppendComment, u"/casperon/g", u"note"},
                   {Edit::AppendText, u"/casperon/h/i", u"  "},
                   {Edit::AppendText, u"/casperon/j/k", u" "},
                   {Edit::AppendText, u"/casperon/l", u" "},
                   {Edit::AppendText, u"/casperon/l", u"x"},
                   {Edit::AppendText, u"/casperon/m", u"two"}}},
        SavedCase{"control_text", u"", {{Edit::SetText, u"/casperon/profiledata", kControl}}, false},
        SavedCase{"control_attribute",
                  u"",
                  {{Edit::SetAttribute, u"/casperon/profiledata", u"a\u0002b", u"v"}},
                  false},
        SavedCase{"noncharacter", u"", {{Edit::SetText, u"/casperon/profiledata", u"a\uFFFFb"}}, false},
        SavedCase{
            "control_comment", u"", {{Edit::AppendComment, u"/casperon/profiledata", u"a\u0003b"}}, false},
        SavedCase{"control_removed",
                  u"<nic removeonsave='true'/>",
                  {{Edit::SetText, u"/casperon/nic", kControl}},
                  false},
        SavedCase{"control_not_persisted",
                  u"<property persist='false'><value/></property>",
                  {{Edit::SetText, u"/casperon/property/value", kControl}},
                  false},
        SavedCase{"undeclared_prefix", u"", {{Edit::AppendElement, u"/casperon/profiledata", u"p:q"}}, false},
        SavedCase{"non_ascii_attributes",
                  u"<copierdata><copier name='B\u00fcro \u6f22\U0001F600' note='\u00e9&amp;\u00e8'>"
                  u"<value v='\u00a0'>\u00e9</value></copier></copierdata>",
                  {}},
        SavedCase{"walk_objects",
                  u"<services><service GUID='MARK' notifyonload='true' priority='-30'>"
                  u"<value>before</value><secret persist='false'>s</secret></service>"
                  u"<service GUID='MARK' notifyonload='false'><value>untouched</value></service>"
                  u"<nic removeonsave='true'><n GUID='MARK'/></nic>"
                  u"<property persist='false'><value>v</value><default>d</default></property></services>"
                  u"<flows name='flows'><flow id='1'>scan</flow></flows>",
                  {{Edit::AppendText, u"/casperon/flows", u"  "},
                   {Edit::AppendText, u"/casperon/services/property", u" "}}}),
    [](const auto& test) { return std::string(test.param.name); });

// Elements that name the save walk's class only once the content is in place: the save finds them and makes
// their objects, on its copy.
class NamedLater : public SavedFile {};

// Needs no replacement of MARK: the GUID arrives through the edits, after Append has finished, so
// the element is an ordinary one when the content goes in.
TEST_P(NamedLater, GetsItsObjectOnTheSavedCopy) {
    const testing::SavedMarkClass marks;
    ASSERT_TRUE(marks.registered());
    Append(GetParam().content);
    for (const Edit& edit : GetParam().edits)
        Apply(edit);
    const auto file = Path("XbTool.dat");
    ASSERT_EQ(persistence->Save(CComBSTR(file.string()), false), S_OK);
    const std::string saved = testing::ReadDataFile(file);
    // The service has no value child, so the object leaves two traces, the saved attribute and the
    // single blank; the build date stamp stands between GUID and saved.
    EXPECT_NE(saved.find("<services><service GUID=\"" + tessaly::com::toUtf8(testing::kSavedMarkGuid) +
                         "\" compile_stamp=\"" + QVR::BuildDate() +
                         "\" saved=\"yes\"> </service></services>"),
              std::string::npos)
        << saved;
    // The live document must not have the attribute: Xml answers with this error text when its
    // path finds nothing.
    EXPECT_EQ(Xml(u"/casperon/services/service/@saved"), "<Error>The node doesn't exist.</Error>");
}

// Both routes must end in the same saved element. In the second the order of the edits counts,
// since the path of the GUID edit finds nothing until the service element has been appended.
INSTANTIATE_TEST_SUITE_P(
    Documents, NamedLater,
    ::testing::Values(
        SavedCase{"AGuidSetOnAnElement",
                  u"<copierdata><copier name='c'><value>v</value></copier></copierdata><services><service/>"
                  u"</services>",
                  {{Edit::SetAttribute, u"/casperon/services/service",
                    std::u16string(testing::kSavedMarkGuid), u"GUID"}}},
        SavedCase{"AnElementAppendedThenGivenAGuid",
                  u"<copierdata><copier name='c'><value>v</value></copier></copierdata><services/>",
                  {{Edit::AppendElement, u"/casperon/services", u"service"},
                   {Edit::SetAttribute, u"/casperon/services/service",
                    std::u16string(testing::kSavedMarkGuid), u"GUID"}}}),
    [](const auto& test) { return std::string(test.param.name); });

using LargeDocument = testing::PersistenceTest;

// Compares by digest alone. The contents come first: if they match and the file digest doesn't,
// the difference lies in the bytes around the XML.
TEST_F(LargeDocument, IsSavedAsBefore) {
    ASSERT_EQ(document->ReplaceContent(tessaly::com::toUtf16(testing::LargeDocumentText())), S_OK);
    const auto file = Path("XbTool.dat");
    ASSERT_EQ(persistence->Save(CComBSTR(file.string()), false), S_OK);
    const Digests expected = ExpectedDigests()["large"];
    EXPECT_EQ(Sha256(testing::ReadDataFile(file)), expected.contents);
    EXPECT_EQ(Sha256(testing::ReadBytes(file)), expected.file);
}

} // namespace
} // namespace casperon
