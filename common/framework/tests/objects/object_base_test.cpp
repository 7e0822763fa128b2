// The object base and its class factory: binding, named objects shared through the registry, final release
// and the strong connections counted on the application object.
#include "document_fixture.h"
#include "framework/application_object.h"
#include "framework/build_date.h"

namespace testobjects {
namespace {

using ObjectBase = DocumentFixture;

// The second creation constructs a new object, finds the first one under the same name, drops its
// own and answers the first, which explains two constructions and one release. The child x keeps
// the element in the document when the named object is finally released, so the id can still be
// read at the end.
TEST_F(ObjectBase, NamedCreationAnswersTheRegisteredObject) {
    Load(R"(<root><item id="a" name="first"><x/></item></root>)");
    CComPtr<IUnknown> first, second;
    ASSERT_EQ(Create("/root/item", TRUE, first), S_OK);
    ASSERT_EQ(Create("/root/item", TRUE, second), S_OK);
    EXPECT_EQ(first.p, second.p);
    EXPECT_EQ(journal, (std::vector<std::string>{"construct:a", "construct:a", "release:a"}));
    ASSERT_EQ(app->registry.size(), 1u);
    // COM identity is compared through IUnknown, because pointers to different interfaces of one
    // object may differ.
    EXPECT_TRUE(CComPtr<IUnknown>(first).IsEqualObject(app->registry.begin()->second));
    // Binding writes the stamp into the element. The xml of an attribute node is its name and
    // quoted value, hence the quotes in the expected text.
    EXPECT_EQ(Xml("/root/item/@compile_stamp"), std::string("compile_stamp=\"") + QVR::BuildDate() + "\"");
    first.Release();
    second.Release();
    EXPECT_TRUE(app->registry.empty());
    EXPECT_EQ(Xml("/root/item/@id"), "id=\"a\"");
}

// removed says whether the element is expected to be gone from the document once the last
// reference to its object is released.
struct ReleaseCase {
    const char* xml;
    BOOL named;
    bool removed;
};

class FinalRelease : public DocumentFixture, public ::testing::WithParamInterface<ReleaseCase> {};

// The object holds the only outside reference, so Release here is the final one. Xml gives an
// empty string when the path selects nothing, which is how the removal is seen.
TEST_P(FinalRelease, RemovesOnlyTheChildlessElementOfANamedObject) {
    Load(GetParam().xml);
    CComPtr<IUnknown> object;
    ASSERT_EQ(Create("/root/item", GetParam().named, object), S_OK);
    object.Release();
    EXPECT_EQ(Xml("/root/item").empty(), GetParam().removed) << GetParam().xml;
    EXPECT_TRUE(app->registry.empty());
}

// The first case is the one that removes the element. The next three show that text, a comment or
// an element each count as a child, and the last repeats the first text with an unnamed object.
INSTANTIATE_TEST_SUITE_P(
    Elements, FinalRelease,
    ::testing::Values(ReleaseCase{R"(<root><item id="a" name="n"/></root>)", TRUE, true},
                      ReleaseCase{R"(<root><item id="a" name="n">text</item></root>)", TRUE, false},
                      ReleaseCase{R"(<root><item id="a" name="n"><!--note--></item></root>)", TRUE, false},
                      ReleaseCase{R"(<root><item id="a" name="n"><x/></item></root>)", TRUE, false},
                      ReleaseCase{R"(<root><item id="a" name="n"/></root>)", FALSE, false}));

// path is passed to Create unchanged, so it may select nothing or a node that is no element.
struct FailureCase {
    const char* path;
    BOOL named;
    HRESULT expected;
};

class FailedCreation : public DocumentFixture, public ::testing::WithParamInterface<FailureCase> {};

// The three ids are looked up after the failure, so an element removed by a failed creation would
// be noticed, whichever path was tried. broken matters most here: it is named and childless, just
// what a normal final release removes.
TEST_P(FailedCreation, LeavesTheDocumentAndTheRegistryAlone) {
    const char* xml =
        R"(<root><item id="a">text</item><broken id="b" name="n" fail="true"/><nameless id="c"/></root>)";
    Load(xml);
    CComPtr<IUnknown> object;
    EXPECT_EQ(Create(GetParam().path, GetParam().named, object), GetParam().expected) << GetParam().path;
    EXPECT_FALSE(object);
    EXPECT_TRUE(app->registry.empty());
    for (const char* id : {"a", "b", "c"})
        EXPECT_NE(Xml(std::string("/root/*[@id='") + id + "']"), "");
}

// A path without a match fails alike for named and unnamed creation, and an attribute or a text
// node is refused like a missing one. broken is found and bound, but its construction answers
// E_ABORT, which reaches the caller unchanged.
INSTANTIATE_TEST_SUITE_P(
    Paths, FailedCreation,
    ::testing::Values(FailureCase{"/root/missing", FALSE, E_INVALIDARG},
                      FailureCase{"/root/missing", TRUE, E_INVALIDARG},
                      FailureCase{"/root/item/@id", FALSE, E_INVALIDARG},
                      FailureCase{"/root/item/text()", FALSE, E_INVALIDARG},
                      FailureCase{"/root/broken", TRUE, E_ABORT},
                      // A named element without a name: the registry refuses the null name.
                      FailureCase{"/root/nameless", TRUE, E_INVALIDARG}));

// The hook is told of the release even though construction failed, so it has to cope with an
// object that is only partly set up. The removal of a childless named element doesn't take place.
TEST_F(ObjectBase, FailedConstructionRunsTheReleaseHookOnly) {
    Load(R"(<root><broken id="b" name="n" fail="true"/></root>)");
    CComPtr<IUnknown> object;
    EXPECT_EQ(Create("/root/broken", TRUE, object), E_ABORT);
    EXPECT_EQ(journal, (std::vector<std::string>{"construct:b", "release:b"}));
    EXPECT_NE(Xml("/root/broken"), "");
}

// Calls the factory directly because Create passes the document as context node, while here the
// item itself has to be the context.
TEST_F(ObjectBase, AnEmptyPathBindsTheContextNode) {
    Load(R"(<root><item id="a"/></root>)");
    CComPtr<IXMLDOMNode> item;
    ASSERT_EQ(document->selectSingleNode(CComBSTR(u"/root/item"), &item), S_OK);
    CComPtr<IVarnoXBClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestItem, CLSCTX_INPROC_SERVER, nullptr, __uuidof(IVarnoXBClassFactory),
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    CComPtr<IUnknown> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, item, CComBSTR(u""), Application(), FALSE, IID_IUnknown,
                                      reinterpret_cast<void**>(&object)),
              S_OK);
    EXPECT_EQ(journal, std::vector<std::string>{"construct:a"});
    EXPECT_NE(Xml("/root/item/@compile_stamp"), "");
    // The document itself is no element to bind.
    CComPtr<IUnknown> none;
    // Create passes the document with an empty path, so the node to bind would be the document
    // node.
    EXPECT_EQ(Create("", FALSE, none), E_INVALIDARG);
}

// Checks both sides of error reporting: the failing object's own description reaches the caller,
// and an older one doesn't survive a later failure that sets none.
TEST_F(ObjectBase, AFailedCreationLeavesTheObjectsErrorInformationAndNoOlderOne) {
    Load(R"(<root><broken id="b" name="n" fail="true"/><item id="a"/></root>)");
    CComPtr<IVarnoXBClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestItem, CLSCTX_INPROC_SERVER, nullptr, __uuidof(IVarnoXBClassFactory),
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // A caller is meant to ask through ISupportErrorInfo whether the error object belongs to the
    // interface it called. S_FALSE is the answer for an interface without error information.
    CComQIPtr<ISupportErrorInfo> support(factory.p);
    ASSERT_TRUE(support);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(__uuidof(IVarnoXBClassFactory)), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
    CComPtr<IUnknown> object;
    EXPECT_EQ(Create("/root/broken", TRUE, object), E_ABORT);
    CComPtr<IErrorInfo> info;
    // GetErrorInfo also clears the thread's error object, so it has to be put back by hand below
    // to stand for a leftover.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    CComBSTR description;
    info->GetDescription(&description);
    EXPECT_EQ(description.utf8(), "construction refused");

    // What an earlier failure left is gone when the creation itself reports nothing.
    SetErrorInfo(0, info);
    // The null out pointer makes the call fail without a description of its own, so if the factory
    // didn't clear the old error first, the caller would read "construction refused" for this
    // failure.
    EXPECT_EQ(factory->CreateInstance(nullptr, document, CComBSTR(u"/root/item"), Application(), FALSE,
                                      IID_IUnknown, nullptr),
              E_POINTER);
    CComPtr<IErrorInfo> none;
    EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
}

// The path is valid and the element could be bound, so E_POINTER can only come from the missing
// out pointer.
TEST_F(ObjectBase, NullOutPointerIsRefused) {
    Load(R"(<root><item/></root>)");
    CComPtr<IVarnoXBClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestItem, CLSCTX_INPROC_SERVER, nullptr, __uuidof(IVarnoXBClassFactory),
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory->CreateInstance(nullptr, document, CComBSTR(u"/root/item"), Application(), FALSE,
                                      IID_IUnknown, nullptr),
              E_POINTER);
    CComPtr<IClassFactory> plain;
    // The class object has its own CreateInstance with more arguments and doesn't offer
    // IClassFactory, so ordinary creation calls can't reach it.
    EXPECT_EQ(factory->QueryInterface(&plain), E_NOINTERFACE);
}

// Checks that a server lock and a living object are counted independently: releasing the object
// gives back just its own share and leaves the lock in place.
TEST_F(ObjectBase, ObjectsAndServerLocksHoldTheModule) {
    CAtlModule module;
    Load(R"(<root><item id="a"/></root>)");
    CComPtr<IVarnoXBClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestItem, CLSCTX_INPROC_SERVER, nullptr, __uuidof(IVarnoXBClassFactory),
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // The document's own objects lock this module too.
    const LONG idle = module.GetLockCount();
    // The counts are compared with idle, read after the document and the factory exist, and not
    // with zero.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(module.GetLockCount(), idle + 1);
    CComPtr<IUnknown> object;
    ASSERT_EQ(Create("/root/item", FALSE, object), S_OK);
    // Only a greater count is required, since the test doesn't fix how many locks a living object
    // takes.
    EXPECT_GT(module.GetLockCount(), idle + 1);
    object.Release();
    EXPECT_EQ(module.GetLockCount(), idle + 1);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(module.GetLockCount(), idle);
}

// The object counts its strong connections itself and passes on only the change from none to one
// and back. Two strong connections therefore give the application object one, and weak ones are
// answered with 0 and not counted.
TEST_F(ObjectBase, StrongConnectionsCountOnceOnTheApplicationObject) {
    Load(R"(<root><item id="a"/></root>)");
    CComPtr<IUnknown> object;
    ASSERT_EQ(Create("/root/item", FALSE, object), S_OK);
    CComPtr<IExternalConnection> connection;
    ASSERT_EQ(object->QueryInterface(&connection), S_OK);
    EXPECT_EQ(connection->AddConnection(EXTCONN_STRONG, 0), 1u);
    EXPECT_EQ(connection->AddConnection(EXTCONN_STRONG, 0), 2u);
    EXPECT_EQ(connection->AddConnection(EXTCONN_WEAK, 0), 0u);
    EXPECT_EQ(app->strong, 1u);
    // The count goes from 2 to 1 and nothing is passed on; the second strong release below brings
    // it to 0 and releases the application object's connection.
    EXPECT_EQ(connection->ReleaseConnection(EXTCONN_STRONG, 0, TRUE), 1u);
    EXPECT_EQ(connection->ReleaseConnection(EXTCONN_WEAK, 0, TRUE), 0u);
    EXPECT_EQ(connection->ReleaseConnection(EXTCONN_STRONG, 0, TRUE), 0u);
    EXPECT_EQ(app->strong, 0u);
    // A release with nothing left to release changes nothing.
    EXPECT_EQ(connection->ReleaseConnection(EXTCONN_STRONG, 0, TRUE), 0u);
    // Just one add and one release arrived there, although the object saw three adds and four
    // releases.
    EXPECT_EQ(app->connections, (std::vector<std::string>{"add:1", "release:1:1"}));
    // The last release without closing keeps the application object's connection.
    EXPECT_EQ(connection->AddConnection(EXTCONN_STRONG, 0), 1u);
    EXPECT_EQ(connection->ReleaseConnection(EXTCONN_STRONG, 0, FALSE), 0u);
    EXPECT_EQ(app->strong, 1u);
}

// The child's parent is the item and the item's parent is the application object, so finding the
// latter from the child takes two steps up the chain.
TEST_F(ObjectBase, ParentsAndTheApplicationObject) {
    Load(R"(<root><item id="a"><child id="b"/></item></root>)");
    CComPtr<IUnknown> item, child;
    ASSERT_EQ(Create("/root/item", FALSE, item), S_OK);
    ASSERT_EQ(Create("/root/item/child", FALSE, child, item), S_OK);
    CComPtr<IVarnoCasperon> found;
    ASSERT_EQ(Item(child)->GetParent(&found), S_OK);
    EXPECT_TRUE(CComPtr<IUnknown>(Application()).IsEqualObject(found));
    // found is emptied before its address is passed again, so that the reference it holds isn't
    // overwritten and leaked. TearDown checks that no reference to the application object is left.
    found.Release();
    EXPECT_EQ(QVR::GetApplicationObject(child, &found), S_OK);
    EXPECT_TRUE(CComPtr<IUnknown>(Application()).IsEqualObject(found));
    found.Release();
    // The application object itself is a valid start of the search and answers with itself.
    EXPECT_EQ(QVR::GetApplicationObject(Application(), &found), S_OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(QVR::GetApplicationObject(child, nullptr), E_POINTER);

    // GetParentObject stops at the direct parent, the item, where GetParent goes on to the
    // application object.
    CComPtr<IDispatch> parent;
    EXPECT_EQ(Item(child)->GetParentObject(IID_IDispatch, reinterpret_cast<void**>(&parent)), S_OK);
    EXPECT_TRUE(CComPtr<IUnknown>(item).IsEqualObject(parent));
    EXPECT_EQ(Item(child)->GetParentObject(IID_IDispatch, nullptr), E_POINTER);
}

// An unnamed object can be created with a null parent, and the gap shows only when something needs
// the application object. GetParent then fails and leaves its out pointer empty.
TEST_F(ObjectBase, AChainWithoutApplicationObjectFails) {
    Load(R"(<root><item id="a"><child id="b" name="n"/></item></root>)");
    CComPtr<IUnknown> orphan, child;
    ASSERT_EQ(Create("/root/item", FALSE, orphan, nullptr), S_OK);
    CComPtr<IVarnoCasperon> found;
    EXPECT_EQ(Item(orphan)->GetParent(&found), E_NOINTERFACE);
    EXPECT_FALSE(found);
    // Registration needs the application object.
    EXPECT_EQ(Create("/root/item/child", TRUE, child, orphan), E_NOINTERFACE);
}

} // namespace
} // namespace testobjects
