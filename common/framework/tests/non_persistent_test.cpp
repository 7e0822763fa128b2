// The strip of what a document does not keep: one pass over the engine's nodes, against the save's two
// XPath walks that define it; and the stripped copy's saved text, written straight from the nodes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "framework/node_callbacks.h"
#include "framework/non_persistent.h"
#include "framework/xml.h"
#include "xml/dom.h"

namespace {

// Holds the one-pass strip and the direct write to reference results made through the DOM: two
// XPath walks for the strip, and a copy that is stripped and then saved for the write. The Strip
// suite runs these comparisons over each document of kDocuments, loading it afresh because
// stripping changes it. The single tests after it pin down cases with literal text. The helpers
// report failures without ending the test, so a test goes on with whatever they return.
CComPtr<IXMLDOMDocument2> Load(const std::u16string& text) {
    CComPtr<IXMLDOMDocument2> document;
    EXPECT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument2,
                                              reinterpret_cast<void**>(&document)),
              S_OK);
    // MSXML 3 documents select by XSLPattern unless told otherwise, while the reference walks need
    // XPath axes such as parent::node().
    EXPECT_EQ(document->setProperty(CComBSTR(u"SelectionLanguage"), CComVariant(u"XPath")), S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(document->loadXML(CComBSTR(text), &loaded), S_OK);
    EXPECT_EQ(loaded, VARIANT_TRUE);
    return document;
}

CComPtr<IXMLDOMNode> Select(IXMLDOMDocument* document, const char16_t* path) {
    CComPtr<IXMLDOMNode> node;
    // A path without a match answers S_FALSE, so a mistyped path fails here and not later in the
    // test.
    EXPECT_EQ(document->selectSingleNode(CComBSTR(path), &node), S_OK);
    return node;
}

std::string Xml(IXMLDOMNode* node) {
    CComBSTR text;
    EXPECT_EQ(node->get_xml(&text), S_OK);
    return text.utf8();
}

// What the save's two walks make of the subtree, the strip's definition (the document element stays).
void StripByXPath(IXMLDOMNode* root) {
    // The empty path makes the given node itself the one the expressions are evaluated from.
    const QVR::CXML xml(root, "");
    // The leading // searches from the document's top, so marks outside the given node count too.
    // The union takes marked elements and those below them; the step to text() and back to the
    // parent keeps only elements with text of their own.
    EXPECT_TRUE(xml.ForEachNode(
        "(//*[@persist='false']|//*[@persist='false']//*)/text()/parent::node()[name()!='default']",
        QVR::ClearNodeText, nullptr));
    EXPECT_TRUE(xml.ForEachNode("/*//*[@removeonsave='true']", QVR::RemoveNodeFromParent, nullptr));
}

// In the first document p has text of its own, so it is emptied whole and its default goes too. In
// the second, property has none: value is emptied alone, and default keeps "d" while its inner
// child loses "i". 'False' and 'TRUE' are no marks, since the comparison respects case. The last
// two put a mark on the document element itself.
const std::vector<std::u16string> kDocuments{
    u"<casperon><p persist='false'>secret<default>kept</default><x>inner</x></p><q>stays</q>"
    u"<events removeonsave='true'><sink/></events></casperon>",
    u"<casperon><property persist='false'><value>v</value><default><inner>i</inner>d</default>"
    u"<default persist='false'>own</default></property><property persist='False'><value>k</value></property>"
    u"<deep persist='false'><a><b><c>t</c></b></a><e/></deep><mixed persist='false'><v>x<w>y</w></v></mixed>"
    u"<cdata persist='false'><![CDATA[c]]></cdata><comment persist='false'><!--c--></comment>"
    u"<nic removeonsave='true'><x removeonsave='true'/></nic><nic removeonsave='TRUE'/>"
    u"<both removeonsave='true' persist='false'>gone</both></casperon>",
    u"<casperon removeonsave='true'><a/></casperon>",
    u"<casperon persist='false'>top<default>d</default></casperon>",
};

class Strip : public ::testing::TestWithParam<std::u16string> {};

TEST_P(Strip, IsWhatTheSavesTwoWalksMake) {
    // Two separate parses of the same text, because each way of stripping changes the document it
    // works on.
    const auto byXPath = Load(GetParam());
    const auto native = Load(GetParam());
    CComPtr<IXMLDOMElement> xpathRoot, nativeRoot;
    ASSERT_EQ(byXPath->get_documentElement(&xpathRoot), S_OK);
    ASSERT_EQ(native->get_documentElement(&nativeRoot), S_OK);
    StripByXPath(xpathRoot);
    QVR::StripNonPersistent(nativeRoot);
    // Compares the whole documents, so a document element that had been removed would show as
    // well.
    EXPECT_EQ(Xml(native), Xml(byXPath));
}

INSTANTIATE_TEST_SUITE_P(Documents, Strip, ::testing::ValuesIn(kDocuments));

TEST(StripNonPersistent, MarksAboveTheSubtreeCount) {
    const auto document = Load(u"<r persist='false'><a><b>t</b></a><default><c>u</c></default></r>");
    // The mark sits on r, above the stripped node. a has no text of its own and stays, but b
    // inherits the mark and loses "t".
    QVR::StripNonPersistent(Select(document, u"/r/a"));
    // default is exempt from emptying but passes the mark on, so c below it still loses "u".
    QVR::StripNonPersistent(Select(document, u"/r/default"));
    EXPECT_EQ(Xml(document), "<r persist=\"false\"><a><b/></a><default><c/></default></r>\n");
    EXPECT_THROW(QVR::StripNonPersistent(nullptr), tessaly::com::ComError);
}

// Collects what is written to it.
class Collected final : public IStream {
public:
    virtual ~Collected() = default;
    std::string bytes;
    HRESULT QueryInterface(REFIID riid, void** out) override {
        // Only the stream interfaces and IUnknown are answered; for others the out pointer is set
        // to null, as COM requires.
        const bool stream =
            riid == IID_IUnknown || riid == __uuidof(ISequentialStream) || riid == __uuidof(IStream);
        *out = stream ? static_cast<IStream*>(this) : nullptr;
        return stream ? S_OK : E_NOINTERFACE;
    }
    // The counts are constants because the object lives on the test's stack and must not be
    // deleted by a Release.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Write(const void* data, ULONG size, ULONG* written) override {
        bytes.append(static_cast<const char*>(data), size);
        *written = size;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

// What the copy-and-strip save would write: a copy of the element in a new document, stripped, saved.
std::string StrippedCopySaved(IXMLDOMNode* element) {
    // The starting content does not matter, since load replaces it with the element's copy.
    const auto copy = Load(u"<empty/>");
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(copy->load(CComVariant(static_cast<IUnknown*>(element)), &loaded), S_OK);
    CComPtr<IXMLDOMElement> root;
    EXPECT_EQ(copy->get_documentElement(&root), S_OK);
    // StripNonPersistent throws on null, so a copy without a document element is left to the
    // failed expectation above.
    if (root)
        QVR::StripNonPersistent(root);
    Collected saved;
    EXPECT_EQ(copy->save(CComVariant(static_cast<IUnknown*>(&saved))), S_OK);
    return saved.bytes;
}

TEST_P(Strip, WrittenFromTheNodesIsTheStrippedCopySaved) {
    const auto document = Load(GetParam());
    CComPtr<IXMLDOMElement> root;
    ASSERT_EQ(document->get_documentElement(&root), S_OK);
    // White space the copy drops: the strip must not count it as text.
    CComPtr<IXMLDOMText> blank;
    ASSERT_EQ(document->createTextNode(CComBSTR(u" "), &blank), S_OK);
    CComPtr<IXMLDOMNode> appended;
    ASSERT_EQ(root->appendChild(blank, &appended), S_OK);
    // Taken after the blank was appended, so a difference at the end can only come from the write.
    const std::string before = Xml(document);
    Collected written;
    ASSERT_TRUE(QVR::WriteWithoutNonPersistent(root, true, &written));
    EXPECT_EQ(written.bytes, StrippedCopySaved(root));
    EXPECT_EQ(Xml(document), before) << "the nodes stay as they are";
}

// The document itself, stripped and saved: what writing its element as it is must give.
std::string StrippedDocumentSaved(IXMLDOMDocument2* document) {
    // A deep clone keeps the blank and the empty text nodes that loading the text again would
    // drop, and it spares the caller's document the strip.
    CComPtr<IXMLDOMNode> clone;
    EXPECT_EQ(document->cloneNode(VARIANT_TRUE, &clone), S_OK);
    // cloneNode hands back a plain node; the document interface is needed for its document element
    // and for save.
    CComQIPtr<IXMLDOMDocument> copy(clone);
    CComPtr<IXMLDOMElement> root;
    EXPECT_EQ(copy->get_documentElement(&root), S_OK);
    QVR::StripNonPersistent(root);
    Collected saved;
    EXPECT_EQ(copy->save(CComVariant(static_cast<IUnknown*>(&saved))), S_OK);
    return saved.bytes;
}

TEST_P(Strip, WrittenAsTheNodesAreIsTheStrippedDocumentSaved) {
    const auto document = Load(GetParam());
    CComPtr<IXMLDOMElement> root;
    ASSERT_EQ(document->get_documentElement(&root), S_OK);
    // White space and empty text that only a parse would drop: here they stay.
    for (const char16_t* text : {u" ", u""}) {
        CComPtr<IXMLDOMText> node;
        ASSERT_EQ(document->createTextNode(CComBSTR(text), &node), S_OK);
        CComPtr<IXMLDOMNode> appended;
        ASSERT_EQ(root->appendChild(node, &appended), S_OK);
    }
    Collected written;
    // With false the nodes are written as they stand, so the blank text appended above has to
    // appear in the output.
    ASSERT_TRUE(QVR::WriteWithoutNonPersistent(root, false, &written));
    EXPECT_EQ(written.bytes, StrippedDocumentSaved(document));
}

// A marked element whose only text is white space the copy drops keeps its other children.
TEST(WriteWithoutNonPersistent, CountsOnlyTheTextTheCopyKeeps) {
    const auto document = Load(u"<r><p persist='false'><x>a</x></p></r>");
    const auto p = Select(document, u"/r/p");
    CComPtr<IXMLDOMText> blank;
    ASSERT_EQ(document->createTextNode(CComBSTR(u" \n"), &blank), S_OK);
    CComPtr<IXMLDOMNode> appended;
    // If this blank counted as text, p would be emptied and x lost with it. As it does not count,
    // p stays and the walk goes on to x, whose "a" is removed under the inherited mark.
    ASSERT_EQ(p->appendChild(blank, &appended), S_OK);
    CComPtr<IXMLDOMElement> root;
    ASSERT_EQ(document->get_documentElement(&root), S_OK);
    Collected written;
    ASSERT_TRUE(QVR::WriteWithoutNonPersistent(root, true, &written));
    EXPECT_EQ(written.bytes, "<r><p persist=\"false\"><x/></p></r>\n");
    EXPECT_EQ(written.bytes, StrippedCopySaved(root));
}

TEST(WriteWithoutNonPersistent, LeavesToTheCopyWhatItCannotWriteFromTheNodes) {
    Collected written;
    // The namespace declaration is what makes the direct write answer false here.
    const auto namespaced = Load(u"<r xmlns:p='urn:p'><p:a/></r>");
    CComPtr<IXMLDOMElement> root;
    ASSERT_EQ(namespaced->get_documentElement(&root), S_OK);
    EXPECT_FALSE(QVR::WriteWithoutNonPersistent(root, true, &written));
    const auto control = Load(u"<r/>");
    CComPtr<IXMLDOMElement> other;
    ASSERT_EQ(control->get_documentElement(&other), S_OK);
    // U+0001 is not allowed in XML 1.0, so no parser would deliver it; it has to be put into the
    // node through the DOM.
    ASSERT_EQ(other->put_text(CComBSTR(u"a\u0001")), S_OK);
    EXPECT_FALSE(QVR::WriteWithoutNonPersistent(other, true, &written));
    // Both refusals come before the first byte, so a caller can still save a stripped copy to the
    // same stream.
    EXPECT_TRUE(written.bytes.empty());
    // The stream is checked before the element is looked at; otherwise this element would answer
    // false instead of throwing.
    EXPECT_THROW(QVR::WriteWithoutNonPersistent(other, true, nullptr), tessaly::com::ComError);
}

} // namespace
