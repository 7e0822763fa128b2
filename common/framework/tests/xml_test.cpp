// The XML wrapper over DOM documents created as COM objects.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com/comerror.h"
#include "framework/attributes.h"
#include "framework/node_callbacks.h"
#include "framework/xml.h"
#include "xml/dom.h"

namespace {

// Parses the text into a new document. The loaded flag is checked besides the result because it
// tells whether the text parsed.
CComPtr<IXMLDOMDocument> load(const char16_t* text) {
    CComPtr<IXMLDOMDocument> document;
    EXPECT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                              reinterpret_cast<void**>(&document)),
              S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const CComBSTR xml(text);
    EXPECT_EQ(document->loadXML(xml, &loaded), S_OK);
    EXPECT_EQ(loaded, VARIANT_TRUE);
    return document;
}

// Asks the object for its node interface. Some tests compare the resulting pointers, which relies
// on the same object answering with the same pointer each time.
CComPtr<IXMLDOMNode> asNode(IUnknown* unknown) {
    CComQIPtr<IXMLDOMNode> node(unknown);
    return node;
}

std::string xmlOf(IXMLDOMNode* node) {
    CComBSTR text;
    EXPECT_EQ(node->get_xml(&text), S_OK);
    return text.utf8();
}

// Paths evaluated from this node are relative to the root element, so "a" finds a child of r,
// whereas from the document the path has to be "r/a".
CComPtr<IXMLDOMNode> root(IXMLDOMDocument* document) {
    CComPtr<IXMLDOMElement> element;
    EXPECT_EQ(document->get_documentElement(&element), S_OK);
    return asNode(element);
}

// The context must point to exactly a std::vector<std::string>, since the cast from void* cannot
// check it.
void collectName(CComPtr<IXMLDOMNode> node, void* context) {
    CComBSTR name;
    node->get_nodeName(&name);
    static_cast<std::vector<std::string>*>(context)->push_back(name.utf8());
}

// The name is recorded before the throw, so the list shows that b was visited although its
// callback failed.
void failOnB(CComPtr<IXMLDOMNode> node, void* context) {
    collectName(node, context);
    if (static_cast<std::vector<std::string>*>(context)->back() == "b")
        throw std::runtime_error("callback failed");
}

TEST(CXML, EmptyPathIsTheBaseNodeEvenForADocument) {
    const auto document = load(u"<r><a/></r>");
    const QVR::CXML onDocument(asNode(document), "");
    EXPECT_EQ(onDocument.GetCurrentNode().p, asNode(document).p);
    const QVR::CXML onChild(asNode(document), "r/a");
    EXPECT_EQ(xmlOf(onChild.GetCurrentNode()), "<a/>");
    EXPECT_EQ(QVR::CXML(asNode(document), "r/missing").GetCurrentNode().p, nullptr);
    // The path selects a, yet GetDocument returns the whole owner document. Its text ends with a
    // line break, unlike the text of a single element.
    EXPECT_EQ(xmlOf(asNode(QVR::CXML(root(document), "a").GetDocument())), "<r><a/></r>\n");
    EXPECT_EQ(onDocument.GetDocument().p, nullptr) << "a document has no owner document";
}

TEST(CXML, ExistsWhileThePathReachesANode) {
    const auto document = load(u"<r><a/></r>");
    EXPECT_TRUE(QVR::CXML(root(document), "").Exists());
    EXPECT_TRUE(QVR::CXML(root(document), "a").Exists());
    EXPECT_TRUE(QVR::CXML(asNode(document), "/r/a").Exists());
    EXPECT_FALSE(QVR::CXML(root(document), "b").Exists());
    EXPECT_FALSE(QVR::CXML(root(document), "a[").Exists()) << "a path that cannot be selected";
    EXPECT_FALSE(QVR::CXML(nullptr, "").Exists());
    // The wrapper is made while a is still in the tree, so an answer remembered from construction
    // would fail the last check.
    const QVR::CXML removed(root(document), "a");
    CComPtr<IXMLDOMNode> a = removed.GetCurrentNode();
    CComPtr<IXMLDOMNode> gone;
    ASSERT_EQ(root(document)->removeChild(a, &gone), S_OK);
    EXPECT_FALSE(removed.Exists());
}

TEST(CXML, ForEachNodeCallsEveryNodeAndAbsorbsCallbackFailures) {
    const auto document = load(u"<r><a/><b/><c/></r>");
    const QVR::CXML xml(root(document), "");
    std::vector<std::string> seen;
    // A path that selects nothing is a success and the callback is not called, which leaves seen
    // empty for the next walk.
    EXPECT_TRUE(xml.ForEachNode("nothing", collectName, &seen));
    EXPECT_TRUE(seen.empty());
    // One failing callback makes the result false but does not stop the walk: c is still visited
    // after b has thrown.
    EXPECT_FALSE(xml.ForEachNode("*", failOnB, &seen));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(CXML, ForEachNodeOnNoNodeOrABadExpressionThrows) {
    const auto document = load(u"<r/>");
    // Without a base node the walk throws instead of returning false. The null context does no
    // harm here because the callback is never reached.
    EXPECT_THROW(QVR::CXML(root(document), "missing").ForEachNode("*", collectName, nullptr),
                 tessaly::com::ComError);
    EXPECT_THROW(QVR::CXML(root(document), "").ForEachNode("[[", collectName, nullptr),
                 tessaly::com::ComError);
}

TEST(CXML, TheSaveWalksStripNonPersistentTextAndRemoveMarkedElements) {
    const auto document =
        load(u"<casperon><p persist='false'>secret<default>kept</default><x>inner</x></p><q>stays</q>"
             u"<events removeonsave='true'><sink/></events></casperon>");
    const QVR::CXML xml(root(document), "");
    // The expression picks elements with a text child that are marked persist='false' or lie below
    // such an element, except those named default. Here these are p and x. Clearing p empties it
    // completely, so its default child is gone from the expected text as well, while q is not
    // selected and keeps its text.
    EXPECT_TRUE(xml.ForEachNode(
        "(//*[@persist='false']|//*[@persist='false']//*)/text()/parent::node()[name()!='default']",
        QVR::ClearNodeText, nullptr));
    // Removing the marked element takes its whole subtree along, so sink disappears with events.
    EXPECT_TRUE(xml.ForEachNode("//*[@removeonsave='true']", QVR::RemoveNodeFromParent, nullptr));
    EXPECT_EQ(xmlOf(root(document)), "<casperon><p persist=\"false\"/><q>stays</q></casperon>");
}

TEST(NodeCallbacks, RemovingADetachedNodeDoesNothing) {
    const auto document = load(u"<r/>");
    // createElement ties the element to the document but does not insert it, so it has no parent
    // to be removed from.
    CComPtr<IXMLDOMElement> detached;
    const CComBSTR name(u"loose");
    ASSERT_EQ(document->createElement(name, &detached), S_OK);
    EXPECT_NO_THROW(QVR::RemoveNodeFromParent(asNode(detached), nullptr));
}

TEST(Attributes, PresentEmptyAndMissingAttributesReadTheSame) {
    const auto document = load(u"<r a='1' e=''/>");
    const auto element = root(document);
    EXPECT_EQ(QVR::GetAttributeValue(element, "a"), "1");
    EXPECT_EQ(QVR::GetAttributeValue(element, "e"), "");
    // An empty result does not tell a caller whether the attribute is empty, missing, or the node
    // itself is null.
    EXPECT_EQ(QVR::GetAttributeValue(element, "missing"), "");
    EXPECT_EQ(QVR::GetAttributeValue(nullptr, "a"), "");
    EXPECT_EQ(QVR::GetAttributeText(element, "a").view(), u"1");
}

TEST(Attributes, SettingAnAttributeReplacesOneOfTheSameName) {
    const auto document = load(u"<r a='1'/>");
    QVR::SetNodeAttribute(root(document), "a", "2");
    // The value is passed as plain text and escaped only when the XML is written, so "x&y" shows
    // up as "x&amp;y".
    QVR::SetNodeAttribute(root(document), "b", "x&y");
    EXPECT_EQ(xmlOf(root(document)), "<r a=\"2\" b=\"x&amp;y\"/>");
    EXPECT_NO_THROW(QVR::SetNodeAttribute(asNode(document), "a", "1")) << "a document has no owner";
    // A bad name and a null node throw, whereas the document node above is passed over silently.
    EXPECT_THROW(QVR::SetNodeAttribute(root(document), "1 bad", "x"), tessaly::com::ComError);
    EXPECT_THROW(QVR::SetNodeAttribute(nullptr, "a", "x"), tessaly::com::ComError);
}

TEST(Attributes, ANameThatIsNoXmlNameIsRefused) {
    const auto document = load(u"<r a='1'/>");
    // None of these is an XML name: one is empty, one starts with a digit, and the others hold
    // blanks or XPath operators. A valid name that is merely absent reads as "" instead of
    // throwing.
    for (const char* name : {"", "1a", "a or 1", "a]|//*", "*"}) {
        try {
            QVR::GetAttributeValue(root(document), name);
            // Reached only when the call did not throw; the loop then goes on with the remaining
            // names.
            ADD_FAILURE() << name;
        } catch (const tessaly::com::ComError& e) {
            EXPECT_EQ(e.hr(), E_INVALIDARG) << name;
        }
    }
}

} // namespace
