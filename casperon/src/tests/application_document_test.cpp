// The application document: its initial text, collection elements, the default services subtree and the two
// snapshot helpers.
#include "document/application_document.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "com/combstr.h"
#include "com/comerror.h"
#include "com_fixture.h"
#include "registry_values.h"

namespace casperon {
namespace {

// Gives each test an apartment, a cleared registry and a new document with version 3.2.10, so that
// no test depends on what another one left.
class Document : public testing::ApartmentTest {
protected:
    // Expects S_OK even for paths without a node, and names the path when that fails. A null
    // answer becomes empty text.
    std::string Xml(std::u16string_view path) const {
        CComBSTR xml;
        EXPECT_EQ(document->GetNodeXml(path, &xml), S_OK) << CComBSTR(path).utf8();
        return xml ? xml.utf8() : std::string();
    }
    LONG Count(std::string_view path) const {
        CComPtr<IXMLDOMNodeList> nodes;
        EXPECT_EQ(document->document()->selectNodes(CComBSTR(path), &nodes), S_OK);
        // The start value of -1 keeps a length that was not written from passing as a count of
        // zero.
        LONG length = -1;
        nodes->get_length(&length);
        return length;
    }
    void SetUp() override {
        testing::ApartmentTest::SetUp();
        testing::ClearRegistryKeys();
        document = std::make_unique<ApplicationDocument>("3.2.10");
    }
    void TearDown() override {
        // The document holds COM objects, so it has to go before the base class closes the
        // apartment.
        document.reset();
        testing::ApartmentTest::TearDown();
    }
    std::unique_ptr<ApplicationDocument> document;
};

TEST_F(Document, StartsWithTheDeclarationAndAnEmptyProfileData) {
    const std::string text = Xml(u"");
    // Searching backwards from position 0 can match just at the start, so this checks a prefix.
    EXPECT_EQ(text.rfind("<?xml version='1.0' encoding='ISO-8859-1'?>", 0), 0u) << text;
    EXPECT_NE(text.find(R"(<casperon version="3.2.10"><profiledata/></casperon>)"), std::string::npos)
        << text;
    EXPECT_EQ(Count("/casperon/*"), 1);
    // The empty path and the root path both stand for the whole document, declaration included.
    EXPECT_EQ(Xml(u"/"), text);
}

TEST_F(Document, CollectionElementsAreAddedOnce) {
    // An empty name makes an element without a name attribute, and the second call finds that same
    // element.
    document->EnsureCollectionNode("copiers", "");
    document->EnsureCollectionNode("copiers", "");
    EXPECT_EQ(Xml(u"/casperon/copiers"), "<copiers/>");
    document->EnsureCollectionNode("flows", "flows");
    document->EnsureCollectionNode("flows", "flows");
    // A different name makes a second flows element beside the first, hence the count of 2, while
    // the path with a name still selects one.
    document->EnsureCollectionNode("flows", "other");
    EXPECT_EQ(Count("/casperon/flows"), 2);
    EXPECT_EQ(Count(ApplicationDocument::CollectionPath("flows", "flows")), 1);
}

TEST_F(Document, ANameWithQuotesStaysAValue) {
    // The name has both kinds of quotes, so neither kind alone can enclose it, and a union that
    // would reach profiledata if the text were read as part of the query.
    const std::string name = R"(a"] | /casperon/profiledata | x['b)";
    document->EnsureCollectionNode("profiles", name);
    document->EnsureCollectionNode("profiles", name);
    const std::string path = ApplicationDocument::CollectionPath("profiles", name);
    EXPECT_EQ(Count(path), 1) << path;
    CComPtr<IXMLDOMNode> node;
    ASSERT_EQ(document->document()->selectSingleNode(CComBSTR(path), &node), S_OK);
    CComBSTR tag;
    node->get_nodeName(&tag);
    // The tag shows that the single match is the new element and not profiledata, which a count of
    // 1 alone would not tell.
    EXPECT_EQ(tag.utf8(), "profiles");
}

TEST_F(Document, AnAbandonedMutexCountsAsAcquired) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child takes the mutex that the document uses, by its name, and ends while still
        // holding it.
        tessaly::os::NamedMutex mutex(kDocumentMutexName);
        mutex.wait();
        // Leaving by _exit skips the destructors, so the mutex is not released in the normal way,
        // and the child runs no more of the test program.
        _exit(0);
    }
    int status = 0;
    // The child must be gone before the parent goes on; otherwise the mutex would be held and not
    // abandoned.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    document->EnsureCollectionNode("copiers", "mine");
    EXPECT_EQ(Count("/casperon/copiers[@name='mine']"), 1);
}

TEST_F(Document, AnElementThatIsNoNameIsRefused) {
    // None of these is an XML name: empty, a union, a leading digit, a path step and a predicate.
    for (const char* element : {"", "copiers|//profiledata", "1copiers", "a/b", "x[1]"}) {
        try {
            document->EnsureCollectionNode(element, "n");
            ADD_FAILURE() << element;
        } catch (const tessaly::com::ComError& error) {
            EXPECT_EQ(error.hr(), E_INVALIDARG) << element;
        }
    }
    // The one child is the initial profiledata, so the refused calls added nothing.
    EXPECT_EQ(Count("/casperon/*"), 1);
}

TEST_F(Document, DefaultServicesSubtree) {
    // The build reads both the host identifier and the ProgID of the adapters, so they must be
    // registered first.
    testing::SetRegistryString(HKEY_LOCAL_MACHINE, kSdkKey, "HostID", "0a1b2c3d4e5f");
    testing::RegisterAdaptersProgId();
    ASSERT_EQ(document->AddDefaultServices(), S_OK);
    // The comparison is by text, so the order of elements and attributes counts too. The host
    // identifier appears as both value and default.
    EXPECT_EQ(
        Xml(u"/casperon/services"),
        R"(<services priority="-30"><properties>)"
        R"(<property name="hostid" type="STRING" option="REQUIRED" status="OK" access="READONLY" )"
        R"(notifyonload="false" notifybeforechange="false" notifyafterchange="false" persist="true">)"
        R"(<value>0a1b2c3d4e5f</value><default>0a1b2c3d4e5f</default></property>)"
        R"(<property name="adapters" type="OBJECT" option="REQUIRED" status="OK" access="READONLY" )"
        R"(notifyonload="false" notifybeforechange="false" notifyafterchange="false" persist="true">)"
        R"(<value progid="XBSDK.VarnoXBAdapters.1" objectref="/casperon/services/%id%" fileref="">nics</value>)"
        R"(<default progid="XBSDK.VarnoXBAdapters.1" objectref="/casperon/services/%id%" fileref="">nics)"
        R"(</default></property></properties><nics/>)"
        R"(<service serviceID="ftp" name="ftp" priority="-30" )"
        R"(GUID="{B35E79E5-0BD6-4C75-AA64-309CFFB59070}" notifyonload="true"/></services>)");
}

TEST_F(Document, AMissingHostIdValueGivesAnEmptyProperty) {
    // Writing some other value makes the key exist without a HostID. With no key at all the build
    // would fail, as AFailedBuildLeavesNoPartOfTheServices shows.
    testing::SetRegistryString(HKEY_LOCAL_MACHINE, kSdkKey, "Other", "x");
    testing::RegisterAdaptersProgId();
    ASSERT_EQ(document->AddDefaultServices(), S_OK);
    EXPECT_EQ(Xml(u"/casperon/services/properties/property[@name='hostid']"),
              R"(<property name="hostid" type="STRING" option="REQUIRED" status="OK" access="READONLY" )"
              R"(notifyonload="false" notifybeforechange="false" notifyafterchange="false" persist="true">)"
              R"(<value/></property>)");
}

TEST_F(Document, AFailedBuildLeavesNoPartOfTheServices) {
    // The two calls fail at different points, first for want of the key and then, with HostID
    // present, for want of the ProgID. After both, no services element may remain.
    EXPECT_EQ(document->AddDefaultServices(), E_FAIL); // no registry key
    EXPECT_EQ(Count("/casperon/services"), 0);
    testing::SetRegistryString(HKEY_LOCAL_MACHINE, kSdkKey, "HostID", "0a1b2c3d4e5f");
    EXPECT_TRUE(FAILED(document->AddDefaultServices())); // no ProgID for the adapters
    EXPECT_EQ(Count("/casperon/services"), 0);
    EXPECT_EQ(Count("/casperon/*"), 1);
}

TEST_F(Document, MissingNodesAnswerTheErrorText) {
    // The first path is not valid XPath and the second is valid but matches nothing; both give the
    // same text, and Xml expects S_OK for it.
    EXPECT_EQ(Xml(u"/casperon/1x"), "<Error>The node doesn't exist.</Error>");
    EXPECT_EQ(Xml(u"/casperon/nothing"), "<Error>The node doesn't exist.</Error>");
    EXPECT_EQ(Xml(u"/casperon/profiledata"), "<profiledata/>");
}

TEST_F(Document, ReplaceContentTakesChildrenAndVersion) {
    document->EnsureCollectionNode("flows", "flows");
    // The root element keeps its own name and takes the version and the children. The pid
    // attribute and the earlier flows element are gone.
    ASSERT_EQ(document->ReplaceContent(u"<other version='9.1' pid='4'><copiers name='c'/></other>"), S_OK);
    EXPECT_EQ(Xml(u"/casperon"), R"(<casperon version="9.1"><copiers name="c"/></casperon>)");
    EXPECT_EQ(Xml(u"").rfind("<?xml version='1.0' encoding='ISO-8859-1'?>", 0), 0u);
}

TEST_F(Document, ReplaceContentWithBrokenTextChangesNothing) {
    document->EnsureCollectionNode("flows", "flows");
    const std::string before = Xml(u"");
    // The flows element is still open when casperon is closed, so the text can't be parsed, and
    // the old content has to stay whole.
    EXPECT_EQ(document->ReplaceContent(u"<casperon><flows></casperon>"), E_FAIL);
    EXPECT_EQ(Xml(u""), before);
}

} // namespace
} // namespace casperon
