// Loading, saving and the text of documents.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "xml/document.h"
#include "xml/error.h"

namespace tessaly::xml {
namespace {

// Takes documents from text or bytes to nodes and back, and checks that nothing is lost, altered
// or wrongly accepted on the way. loadXml and xml() work on UTF-8 text whatever encoding is
// declared, while load and save() work on bytes that follow the declaration. Many tests therefore
// write a document, load the result into a second one and compare what both write. A failed load
// returns false and leaves its details in parseError(), whereas a refused change through the DOM
// throws Error.
TEST(DocumentTest, DeclarationStaysFirstChildAndFirstInText) {
    Document d;
    ASSERT_TRUE(d.loadXml("<casperon><profiledata></profiledata></casperon>"));
    Node pi = d.createProcessingInstruction("xml", "version='1.0' encoding='ISO-8859-1'");
    d.node().insertBefore(pi, d.node().firstChild());

    EXPECT_EQ(d.node().firstChild().type(), NodeType::ProcessingInstruction);
    EXPECT_EQ(d.node().firstChild().name(), "xml");
    EXPECT_EQ(d.xml().rfind("<?xml version='1.0' encoding='ISO-8859-1'?>", 0), 0u) << d.xml();
    EXPECT_NE(d.xml().find("<casperon><profiledata/></casperon>"), std::string::npos) << d.xml();
}

TEST(DocumentTest, LoadedDeclarationIsAProcessingInstruction) {
    Document d;
    // The declared encoding does not affect decoding here; it is only kept as the data of the
    // instruction, with its original quotes.
    ASSERT_TRUE(d.loadXml("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<COPIER/>"));
    const Node first = d.node().firstChild();
    EXPECT_EQ(first.type(), NodeType::ProcessingInstruction);
    EXPECT_EQ(first.name(), "xml");
    EXPECT_EQ(first.text(), "version=\"1.0\" encoding=\"Shift_JIS\"");
    EXPECT_EQ(d.documentElement().name(), "COPIER");
}

TEST(DocumentTest, TextRoundTripIgnoresTheDeclaredEncoding) {
    // The two bytes C3 BC are one UTF-8 character. Were the declared ISO-8859-1 obeyed, they would
    // be read as two characters.
    const std::string text =
        "<?xml version='1.0' encoding='ISO-8859-1'?>\n<casperon><name>B\xC3\xBCro</name></casperon>\n";
    Document d;
    ASSERT_TRUE(d.loadXml(text)) << d.parseError().reason;
    // Even the single quotes of the declaration come back unchanged.
    EXPECT_EQ(d.xml(), text);
    EXPECT_EQ(d.documentElement().text(), "B\xC3\xBCro");

    Document again;
    ASSERT_TRUE(again.loadXml(d.xml()));
    EXPECT_EQ(again.documentElement().text(), "B\xC3\xBCro");
}

TEST(DocumentTest, SavedBytesFollowTheDeclaration) {
    Document d;
    ASSERT_TRUE(d.loadXml("<?xml version='1.0' encoding='ISO-8859-1'?><a>B\xC3\xBCro</a>"));
    // In ISO-8859-1 the character is the single byte FC, so the saved bytes differ from the UTF-8
    // text of xml().
    const std::string latin1 = d.save();
    EXPECT_NE(latin1.find("B\xFCro"), std::string::npos);

    Document back;
    // The bytes must go through load, which obeys the declaration; FC followed by r is not valid
    // UTF-8.
    ASSERT_TRUE(back.load(latin1)) << back.parseError().reason;
    EXPECT_EQ(back.documentElement().text(), "B\xC3\xBCro");

    Document plain;
    ASSERT_TRUE(plain.loadXml("<a>B\xC3\xBCro</a>"));
    // Without a declaration the bytes are UTF-8, no declaration is added, and a line end closes
    // the output.
    EXPECT_EQ(plain.save(), "<a>B\xC3\xBCro</a>\n");
}

// The label becomes the test's name, and bytes holds a whole document in the encoding under test.
struct EncodingCase {
    const char* label;
    std::string bytes;
};

class EncodingDetection : public ::testing::TestWithParam<EncodingCase> {};

// However the bytes are encoded, the nodes must hold the same UTF-8 text.
TEST_P(EncodingDetection, DecodesBuero) {
    Document d;
    ASSERT_TRUE(d.load(GetParam().bytes)) << d.parseError().reason;
    EXPECT_EQ(d.documentElement().text(), "B\xC3\xBCro");
}

// Writes each character as two bytes, low byte first, with # standing for the one character
// outside ASCII: "a#" becomes 61 00 FC 00. With bom set, FF FE goes in front.
std::string utf16le(std::string_view ascii, bool bom) {
    std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
    for (const char c : ascii) {
        if (c == '#') {
            // The length is given because the second byte is zero; without it, append would stop
            // after FC.
            out.append("\xFC\x00", 2);
        } else {
            out.push_back(c);
            out.push_back('\0');
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, EncodingDetection,
    ::testing::Values(
        EncodingCase{"utf8_default", "<a>B\xC3\xBCro</a>"},
        EncodingCase{"utf8_bom", "\xEF\xBB\xBF<a>B\xC3\xBCro</a>"},
        EncodingCase{"latin1_declared", "<?xml version='1.0' encoding='ISO-8859-1'?><a>B\xFCro</a>"},
        EncodingCase{"utf16_bom", utf16le("<?xml version='1.0' encoding='UTF-16'?><a>B#ro</a>", true)}),
    [](const ::testing::TestParamInfo<EncodingCase>& p) { return std::string(p.param.label); });

TEST(DocumentTest, AProcessingInstructionThatOnlyLooksLikeTheDeclarationInUtf16StaysWhatItIs) {
    // "<?" U+2078 "ml ...?>": its low bytes spell "<?xml", but its target is no "xml".
    std::string bytes = utf16le("<?xml version='1.0'?><a/>", true);
    // Bytes 0 and 1 are the byte order mark, 2 to 5 hold "<?", and 6 and 7 hold the x. Setting its
    // high byte to 20 turns 0078 into 2078.
    bytes[7] = '\x20';
    Document d;
    ASSERT_TRUE(d.load(bytes)) << d.parseError().reason;
    EXPECT_EQ(d.node().childCount(), 2u);
    // E2 81 B8 is U+2078 in UTF-8, so the target was read from whole characters and not from their
    // low bytes.
    EXPECT_EQ(d.node().firstChild().name(), "\xE2\x81\xB8ml");
    Document again;
    EXPECT_TRUE(again.loadXml(d.xml())) << d.xml();
    EXPECT_EQ(again.xml(), d.xml());
}

TEST(DocumentTest, ADeclarationReadInAnotherEncodingIsNotCopiedFromItsBytes) {
    // In UTF-7, "+?" is an empty shift and the question mark: the parser reads standalone="yes"?>.
    Document d;
    ASSERT_TRUE(d.load("<?xml version=\"1.0\" encoding=\"utf-7\" standalone=\"yes\"+?><a/>"))
        << d.parseError().reason;
    Document again;
    // Had the raw bytes been copied into the text, a stray plus sign would stand before the
    // closing ?> and this load would fail.
    EXPECT_TRUE(again.loadXml(d.xml())) << d.xml();
    EXPECT_EQ(again.xml(), d.xml());
}

TEST(DocumentTest, WhiteSpaceOnlyTextIsDropped) {
    Document d;
    ASSERT_TRUE(d.loadXml("<a>\n  <b> x </b>\n  <c xml:space='preserve'>  </c>\n</a>"));
    const Node a = d.documentElement();
    // The three blank runs around b and c leave no nodes behind.
    EXPECT_EQ(a.childCount(), 2u);
    EXPECT_EQ(a.firstChild().name(), "b");
    // text() trims the ends, while value() on the text node below gives the characters as they
    // were loaded.
    EXPECT_EQ(a.firstChild().text(), "x");
    EXPECT_EQ(a.firstChild().firstChild().value(), " x ");
    // The two blanks in c survive because of its xml:space='preserve'.
    EXPECT_EQ(a.lastChild().childCount(), 1u);
}

TEST(DocumentTest, AttributesKeepTheirOrder) {
    Document d;
    ASSERT_TRUE(d.loadXml("<service/>"));
    Node s = d.documentElement();
    for (const char* name : {"serviceID", "name", "priority", "GUID", "notifyonload"}) {
        s.setAttribute(name, "v");
    }
    // Setting an existing attribute changes its value in place, so name stays second.
    s.setAttribute("name", "ftp");
    EXPECT_EQ(d.xml(),
              "<service serviceID=\"v\" name=\"ftp\" priority=\"v\" GUID=\"v\" notifyonload=\"v\"/>\n");
    Node replacing = d.createNode(NodeType::Attribute, "priority", "");
    replacing.setText("-30");
    // The new node takes over the place of the attribute with the same name, index 2, and the old
    // one is handed back. It keeps its value but belongs to no element any more, and the count
    // stays at five.
    const Node old = s.setAttributeNode(replacing);
    EXPECT_EQ(old.value(), "v");
    EXPECT_FALSE(old.ownerElement());
    EXPECT_EQ(s.attributeAt(2).name(), "priority");
    EXPECT_EQ(s.getAttribute("priority"), "-30");
    EXPECT_EQ(s.attributeCount(), 5u);
}

TEST(DocumentTest, TextTrimsAndPutTextReplacesContent) {
    Document d;
    ASSERT_TRUE(d.loadXml("<a>  one <b>two</b> three\t</a>"));
    Node a = d.documentElement();
    // Only the outer blanks go; those next to b stay, as they lie inside the joined text.
    EXPECT_EQ(a.text(), "one two three");
    // Setting the text replaces all children, b included, and the characters are taken as text and
    // not as markup.
    a.setText("a < b & c");
    EXPECT_EQ(a.xml(), "<a>a &lt; b &amp; c</a>");
    // An empty string leaves no child at all, not an empty text node.
    a.setText("");
    EXPECT_FALSE(a.hasChildNodes());
    a.setAttribute("q", "it's \"quoted\" & <tagged>");
    Document back;
    ASSERT_TRUE(back.loadXml(d.xml()));
    EXPECT_EQ(back.documentElement().getAttribute("q"), "it's \"quoted\" & <tagged>");
}

TEST(DocumentTest, CDataHoldingTheEndMarkerStillParses) {
    Document d;
    ASSERT_TRUE(d.loadXml("<copier><configxml persist='true'/></copier>"));
    const std::string page = "<COPIER><![CDATA[inner]]></COPIER> and ]]> again";
    // The text holds "]]>" twice. Written as a single section it would end at the first one, so
    // the writer has to break it up in such a way that the parts read back as one text.
    d.documentElement().firstChild().appendChild(d.createCDataSection(page));
    Document back;
    ASSERT_TRUE(back.loadXml(d.xml())) << d.xml() << "\n" << back.parseError().reason;
    EXPECT_EQ(back.documentElement().firstChild().text(), page);
}

TEST(DocumentTest, MalformedTextGivesAReasonAndKeepsTheDocument) {
    Document d;
    ASSERT_TRUE(d.loadXml("<casperon><profiledata/></casperon>"));
    EXPECT_FALSE(d.loadXml("<casperon>\n  <profiles>\n</casperon>"));
    const ParseError e = d.parseError();
    EXPECT_TRUE(e.failed());
    EXPECT_LT(e.errorCode, 0);
    EXPECT_NE(e.reason.find("mismatch"), std::string::npos) << e.reason;
    EXPECT_EQ(e.line, 3);
    EXPECT_EQ(e.srcText, "</casperon>");
    EXPECT_GT(e.filePos, 0);
    // The failed load has not replaced the earlier content.
    EXPECT_EQ(d.documentElement().name(), "casperon");

    ASSERT_TRUE(d.loadXml("<b/>"));
    // A successful load clears the error of the one before.
    EXPECT_FALSE(d.parseError().failed());
}

TEST(DocumentTest, UndeclaredPrefixAndEmptyTextFail) {
    // In order: no content, a prefix never declared, an end tag that does not match, two root
    // elements, and text without a root.
    for (const char* text : {"", "<ftp:USER/>", "<a></b>", "<a/><b/>", "text only"}) {
        Document d;
        EXPECT_FALSE(d.loadXml(text)) << text;
        EXPECT_FALSE(d.parseError().reason.empty()) << text;
        // These documents were never loaded before, so after the failure there is no root, and its
        // handle tests as false.
        EXPECT_FALSE(d.documentElement()) << text;
    }
}

TEST(DocumentTest, ExternalEntitiesAreNeverRead) {
    const auto secret = std::filesystem::temp_directory_path() / "secret.txt";
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the document is loaded.
    std::ofstream(secret) << "SECRET";
    const std::string text = "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret.string() + "\">]><a>&x;</a>";
    Document d;
    // Refusing the text and loading it without the file's content are both acceptable; only the
    // content turning up is a failure.
    if (d.loadXml(text)) {
        EXPECT_EQ(d.documentElement().text().find("SECRET"), std::string::npos);
        EXPECT_EQ(d.xml().find("SECRET"), std::string::npos);
    }
}

TEST(DocumentTest, NestedEntityExpansionIsRefused) {
    std::string text = "<!DOCTYPE lolz [<!ENTITY lol0 'lol'>";
    // Each entity names the one below it ten times, so lol9 would expand to 10^9 copies of "lol",
    // about 3 * 10^9 characters, from a text of well under a thousand.
    for (int i = 1; i <= 9; ++i) {
        std::string value;
        for (int k = 0; k < 10; ++k) {
            value += "&lol" + std::to_string(i - 1) + ";";
        }
        text += "<!ENTITY lol" + std::to_string(i) + " '" + value + "'>";
    }
    text += "]><lolz>&lol9;</lolz>";
    Document d;
    EXPECT_FALSE(d.loadXml(text));
    EXPECT_FALSE(d.parseError().reason.empty());
}

TEST(DocumentTest, AttributeDefaultsOfTheDtdReadBackAsTheyWere) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"(<!DOCTYPE a [<!ATTLIST a x CDATA "d&lt;">]><a/>)", "d&lt;"},
        {R"(<!DOCTYPE a [<!ATTLIST a x CDATA "1&amp;2&lt;3" y CDATA "plain">]><a/>)", "&lt;3"},
        {R"(<!DOCTYPE a [<!ATTLIST a x CDATA '"&lt;b&gt;"'>]><a/>)", "&lt;b>"}};
    // Each case pairs a document with a piece its written text must contain. The third shows that
    // < must be escaped inside a default while > may stand as it is.
    for (const auto& [text, escaped] : cases) {
        Document d;
        ASSERT_TRUE(d.loadXml(text)) << text;
        const std::string written = d.xml();
        EXPECT_NE(written.find(escaped), std::string::npos) << written;
        Document again;
        ASSERT_TRUE(again.loadXml(written)) << written << ": " << again.parseError().reason;
        EXPECT_EQ(again.xml(), written);
        // Writing must not change the document: a second call gives the same text as the first.
        EXPECT_EQ(d.xml(), written) << "the document keeps its own defaults";
        Document saved;
        ASSERT_TRUE(saved.loadXml(d.save())) << d.save();
        EXPECT_EQ(saved.xml(), written);
    }
}

// The text a document is written as loads again to the same document: its text and its bytes.
void ExpectReadsBack(const Document& d, const std::string& what) {
    const std::string written = d.xml();
    Document again;
    ASSERT_TRUE(again.loadXml(written)) << what << " as " << written << ": " << again.parseError().reason;
    EXPECT_EQ(again.xml(), written) << what;
    const std::string bytes = d.save();
    Document saved;
    ASSERT_TRUE(saved.load(bytes)) << what << " saved as " << bytes << ": " << saved.parseError().reason;
    EXPECT_EQ(saved.xml(), written) << what;
    // Equal text could still hide a lost namespace, so the first child's namespace is compared
    // too. The root must therefore have a child, as it has in each text passed in.
    const Node child = d.documentElement().firstChild();
    EXPECT_EQ(saved.documentElement().firstChild().namespaceUri(), child.namespaceUri()) << what;
    // The results are optional, so a declaration missing on both sides also counts as equal.
    EXPECT_EQ(saved.documentElement().getAttribute("xmlns:x"), d.documentElement().getAttribute("xmlns:x"))
        << what;
}

TEST(DocumentTest, NamespaceDeclarationsReadBackAsTheyWere) {
    for (const char* text :
         {R"(<!DOCTYPE a [<!ATTLIST a xmlns:x CDATA "urn:d">]><a><x:c/></a>)",
          R"(<!DOCTYPE a [<!ATTLIST a xmlns:x CDATA "a&amp;b">]><a><x:c/></a>)",
          R"(<!DOCTYPE a [<!ATTLIST a xmlns CDATA "urn:d">]><a><c/></a>)",
          R"(<!DOCTYPE a [<!ATTLIST a xmlns CDATA "">]><a xmlns:x="urn:x"><c/></a>)",
          R"(<a xmlns:x="a&amp;b"><x:c/></a>)", R"(<a xmlns:x='a?b=&apos;c&apos;'><x:c/></a>)",
          R"(<!DOCTYPE a [<!ENTITY e "urn:e">]><a xmlns:x="&e;"><x:c/></a>)",
          R"(<a xmlns="urn:d"><x:c xmlns:x="urn:x"/></a>)"}) {
        Document d;
        // In the first two texts the prefix x is declared only by a default in the document type,
        // so the child can be resolved only if that default takes effect.
        ASSERT_TRUE(d.loadXml(text)) << text << ": " << d.parseError().reason;
        ExpectReadsBack(d, text);
    }
}

TEST(DocumentTest, NamespaceDeclarationsTheParserRefusesAreRefusedAlsoFromTheDtd) {
    // Each declaration written in a start tag, then given by a default of the document type.
    const std::vector<std::pair<std::string, std::string>> refused{
        {R"(xmlns:x CDATA "d&lt;")", "xmlns:x: 'd<' is not a valid URI"},
        {R"(xmlns CDATA "a b")", "xmlns: 'a b' is not a valid URI"},
        {R"(xmlns:x CDATA "")", "xmlns:x: Empty XML namespace is not allowed"},
        {R"(xmlns:ns:x CDATA "urn:x")", "Failed to parse QName 'xmlns:ns:"},
        {R"(xmlns:xmlns CDATA "urn:x")", "redefinition of the xmlns prefix is forbidden"},
        {R"(xmlns:xml CDATA "urn:x")", "xml namespace prefix mapped to wrong URI"},
        {R"(xmlns:x CDATA "http://www.w3.org/XML/1998/namespace")",
         "xml namespace URI mapped to wrong prefix"},
        {R"(xmlns CDATA "http://www.w3.org/XML/1998/namespace")", "xml namespace URI cannot be the default"},
        {R"(xmlns CDATA "http://www.w3.org/2000/xmlns/")", "reuse of the xmlns namespace name is forbidden"}};
    for (const auto& [declaration, reason] : refused) {
        // The declaration is split at its first blank. For xmlns:x CDATA "d&lt;" that is position
        // 7, and 7 more characters skip " CDATA ", which gives <a xmlns:x="d&lt;"/>.
        const std::size_t name = declaration.find(' ');
        const std::string written =
            "<a " + declaration.substr(0, name) + "=" + declaration.substr(name + 7) + "/>";
        // Both spellings must fail for the same reason, so a default cannot bring in what a start
        // tag may not say.
        for (const std::string& text : {written, "<!DOCTYPE a [<!ATTLIST a " + declaration + ">]><a/>"}) {
            Document d;
            EXPECT_FALSE(d.loadXml(text)) << text << " read as " << d.xml();
            const ParseError e = d.parseError();
            EXPECT_LT(e.errorCode, 0) << text;
            EXPECT_NE(e.reason.find(reason), std::string::npos) << text << ": " << e.reason;
        }
    }
    Document placed;
    EXPECT_FALSE(placed.loadXml("<!DOCTYPE a [<!ATTLIST b xmlns:x CDATA ''>]>\n<a>\n <b/></a>"));
    EXPECT_EQ(placed.parseError().line, 3);
    EXPECT_EQ(placed.parseError().srcText, " <b/></a>");

    // A default no element takes declares nothing; the xml prefix bound to its own name stays out of the
    // tree, as it does when written.
    for (const char* text :
         {R"(<!DOCTYPE a [<!ATTLIST b xmlns:x CDATA "">]><a/>)",
          R"(<a xmlns:xml="http://www.w3.org/XML/1998/namespace"/>)",
          R"(<!DOCTYPE a [<!ATTLIST a xmlns:xml CDATA "http://www.w3.org/XML/1998/namespace">]><a/>)"}) {
        Document d;
        ASSERT_TRUE(d.loadXml(text)) << text << ": " << d.parseError().reason;
        // Other declarations can be read as attributes, but this one must not show up, whether it
        // was written out or came from a default.
        EXPECT_FALSE(d.documentElement().getAttribute("xmlns:xml")) << text;
        Document again;
        ASSERT_TRUE(again.loadXml(d.xml())) << d.xml();
        EXPECT_EQ(again.xml(), d.xml());
    }
}

TEST(DocumentTest, NamespacesMadeByTheDomAreOnesItsTextReadsBackAs) {
    constexpr const char* kXml = "http://www.w3.org/XML/1998/namespace";
    // An attribute in another namespace first: the document's own namespaces hold more than the xml prefix's.
    const auto made = [](Document& d) {
        EXPECT_TRUE(d.loadXml("<a/>"));
        // This attribute takes index 0, so one added by the test itself is found at index 1.
        d.documentElement().setAttributeNode(d.createNode(NodeType::Attribute, "y:k", "urn:y"));
    };
    for (const auto& [name, uri] : std::vector<std::pair<std::string, std::string>>{
             {"x:c", "urn:x"}, {"c", "urn:d"}, {"x:c", "a&#38;b"}, {"xml:c", kXml}}) {
        for (const NodeType type : {NodeType::Element, NodeType::Attribute}) {
            Document d;
            made(d);
            const Node n = d.createNode(type, name, uri);
            if (type == NodeType::Element) {
                d.documentElement().appendChild(n);
            } else {
                d.documentElement().setAttributeNode(n);
            }
            // The namespace is kept character by character: "a&#38;b" stays as given, with its
            // reference unexpanded, and must read back the same.
            EXPECT_EQ(n.namespaceUri(), uri) << name;
            Document again;
            ASSERT_TRUE(again.loadXml(d.xml())) << d.xml() << ": " << again.parseError().reason;
            EXPECT_EQ(again.xml(), d.xml());
            const Node read = type == NodeType::Element ? again.documentElement().lastChild()
                                                        : again.documentElement().attributeAt(1);
            EXPECT_EQ(read.namespaceUri(), uri) << d.xml();
        }
    }
    // What no text could declare is refused.
    for (const auto& [name, uri] :
         std::vector<std::pair<std::string, std::string>>{{"x:c", "a&b"},
                                                          {"x:c", "a&amp;b"},
                                                          {"x:c", "a<b"},
                                                          {"x:c", "a\"b"},
                                                          {"x:c", "a b"},
                                                          {"x:c", "a\tb"},
                                                          {"c", "a b"},
                                                          {"x:c", std::string("a\0b", 3)},
                                                          {"xml:c", "urn:x"},
                                                          {"xmlns:c", "urn:x"},
                                                          {"xmlns:c", "http://www.w3.org/2000/xmlns/"},
                                                          {"x:c", kXml},
                                                          {"c", kXml},
                                                          {"x:c", "http://www.w3.org/2000/xmlns/"}}) {
        // Each pair is tried as an element and as an attribute. The name with a zero byte is built
        // with its length, 3, as it would otherwise end after the a. The xml prefix and its
        // namespace are accepted only together: either one with another partner is refused.
        for (const NodeType type : {NodeType::Element, NodeType::Attribute}) {
            Document d;
            made(d);
            // The refusal comes when the node is created, before it could be put into the tree.
            EXPECT_THROW(d.createNode(type, name, uri), Error) << name << " " << uri;
        }
    }
}

TEST(DocumentTest, AttributesNamedAsNamespaceDeclarationsAreOnesItsTextReadsBackAs) {
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"xmlns:y", "urn:y"}, {"xmlns", "urn:d"}, {"xmlns", ""}}) {
        Document d;
        ASSERT_TRUE(d.loadXml("<a/>"));
        d.documentElement().setAttribute(name, value);
        Document again;
        ASSERT_TRUE(again.loadXml(d.xml())) << d.xml() << ": " << again.parseError().reason;
        // The attribute's value is compared, not the root's namespace: xmlns="urn:d" added here
        // places the root in urn:d once the text is read again. An empty value is valid for xmlns
        // but not for a prefix, as the next list shows.
        EXPECT_EQ(again.documentElement().getAttribute(name), value) << d.xml();
        EXPECT_EQ(again.xml(), d.xml());
    }
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"xmlns:y", ""},
             {"xmlns:y", "a&b"},
             {"xmlns:y", "a<b"},
             {"xmlns:y", "a b"},
             {"xmlns", "a\tb"},
             {"xmlns:xmlns", "urn:x"},
             {"xmlns:y", "http://www.w3.org/XML/1998/namespace"}}) {
        Document d;
        // The root already declares y, so a refused change that had overwritten or removed the
        // value would show in the final text.
        ASSERT_TRUE(d.loadXml("<a xmlns:y='urn:y'/>"));
        EXPECT_THROW(d.documentElement().setAttribute(name, value), Error) << name << "=" << value;
        const Node made = d.createAttribute(name);
        // A detached attribute accepts the value; the check comes when it is attached to an
        // element, so both ways in are tested.
        made.setValue(value);
        EXPECT_THROW(d.documentElement().setAttributeNode(made), Error) << name << "=" << value;
        // Neither refusal has changed the element.
        EXPECT_EQ(d.xml(), "<a xmlns:y=\"urn:y\"/>\n");
    }
}

TEST(DocumentTest, LoadsFilesByTheirBytes) {
    const auto path = std::filesystem::temp_directory_path() / "doc.xml";
    // Binary mode keeps the bytes as they are, and the temporary stream closes the file before it
    // is loaded. The byte FC can be decoded only by way of the declaration.
    std::ofstream(path, std::ios::binary) << "<?xml version='1.0' encoding='ISO-8859-1'?><a>B\xFCro</a>";
    Document d;
    ASSERT_TRUE(d.loadFile(path));
    EXPECT_EQ(d.documentElement().text(), "B\xC3\xBCro");

    Document missing;
    // A file that cannot be opened is reported like a parse failure, by false and parseError():
    // the reason contains the file's name and url its full path.
    EXPECT_FALSE(missing.loadFile(path.parent_path() / "missing.xml"));
    EXPECT_NE(missing.parseError().reason.find("missing.xml"), std::string::npos);
    EXPECT_EQ(missing.parseError().url, (path.parent_path() / "missing.xml").string());
}

} // namespace
} // namespace tessaly::xml
