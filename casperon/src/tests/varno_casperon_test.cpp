// The application object with a stand-in flows collection registered in the process.
#include "application/varno_casperon.h"

#include <gtest/gtest.h>

#include "XBSDKInternal.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/errorinfo.h"
#include "com/runtime.h"
#include "com/taskmem.h"
#include "com_fixture.h"
#include "creation_error.h"
#include "data_files.h"
#include "os/folders.h"
#include "os/locale_environment.h"
#include "registry_values.h"
#include "snapshot/snapshot.h"
#include "standin/standin_flows.h"

namespace casperon {
namespace {

// A flows collection as the flow manager offers it, counting what it is asked to persist.
class StandInFlows : public testing::StandInFlowsBase<IVarnoXBRegisterInternal*> {
public:
    HRESULT get_DefaultFlow(VARIANT*) override { return E_NOTIMPL; }
    // Counts through the factory's integer, so the pointer must be set before this is called;
    // CreateInstance does that for each new collection.
    HRESULT PersistFlowsToXML() override {
        ++*persisted;
        return S_OK;
    }

    // The node path handed over at creation, kept so that a test can compare it.
    CComBSTR path;
    int* persisted = nullptr; // the factory's count: it outlives the collection
};

// Stands in for the class object of the flows collection. It keeps the rule that a named
// collection exists once: it asks the parent's registry first and creates and registers a new
// object only when nothing is found. It also remembers the last object and the number of persist
// calls for the tests.
class StandInFlowsFactory final : public IVarnoXBClassFactory {
public:
    virtual ~StandInFlowsFactory() = default;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        *ppv = riid == IID_IUnknown || riid == IID_IVarnoXBClassFactory ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    // The factory is a member of the fixture, so its references are not counted and releasing it
    // never deletes it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT LockServer(BOOL) override { return S_OK; }
    HRESULT CreateInstance(IUnknown*, IUnknown*, BSTR path, IUnknown* parent, BOOL named, REFIID riid,
                           void** ppv) override {
        CComPtr<IVarnoXBRegisterInternal> registry;
        parent->QueryInterface(IID_IVarnoXBRegisterInternal, reinterpret_cast<void**>(&registry));
        // Whatever name the test asked for, a named collection is registered as "flows"; the name
        // itself does not reach this method, only the flag does.
        const CComBSTR name(named ? u"flows" : u"");
        CComPtr<IDispatch> found;
        // On a hit the existing object is returned, and last and persisted stay as they are. This
        // is what makes two creations yield the same pointer.
        if (named && registry->GetXBObject(name, &found) == S_OK)
            return found->QueryInterface(riid, ppv);
        CComObject<StandInFlows>* object = nullptr;
        CComObject<StandInFlows>::CreateInstance(&object);
        // The new object starts with a reference count of zero, so it must be held before the
        // registry and the final QueryInterface take and drop references of their own.
        CComPtr<IDispatch> held(static_cast<IVarnoXBFlows*>(object));
        object->path = CComBSTR(static_cast<int>(SysStringLen(path)), path);
        object->persisted = &persisted;
        // A plain pointer without a reference: it may be used only while the registry or the test
        // still holds the collection.
        last = object;
        if (named) {
            registry->RegisterXBObject(name, held);
            object->registry = registry;
            object->name = name;
        }
        return held->QueryInterface(riid, ppv);
    }
    StandInFlows* last = nullptr;
    int persisted = 0;
};

// Gives each test a fresh application object and a class object for flows registered in the
// process. Copiers get a ProgID and a CLSID but no class object here, so tests can reach the point
// of creating them and see it fail.
class Application : public testing::ApartmentTest {
protected:
    void SetUp() override {
        testing::ApartmentTest::SetUp();
        // Clears entries left by an earlier test, so that the ProgIDs written below are the ones
        // this test works with.
        testing::ClearRegistryKeys();
        testing::SetRegistryString(HKEY_CLASSES_ROOT, "XBSDK.VarnoXBFlows\\CLSID", "",
                                   "{C3016365-ABFE-445B-9204-9C77099291E6}");
        testing::SetRegistryString(HKEY_CLASSES_ROOT, "XBSDK.VarnoXBCopiers\\CLSID", "",
                                   "{1C8DFEBF-6CC2-4FE0-8171-C15FCCA77CA8}");
        // The save failure test expects this ProgID as the source of its error entries.
        testing::SetRegistryString(HKEY_CLASSES_ROOT, "CLSID\\{3D86E3EF-59B5-4E9D-9223-F4F3DE3BCC9C}\\ProgID",
                                   "", "XBSDK.VarnoCasperon.1");
        ASSERT_EQ(CoRegisterClassObject(CLSID_VarnoXBFlows, &factory, CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        // A CComObjectGlobal is not deleted by its reference count; the unique_ptr decides when it
        // goes.
        application = std::make_unique<CComObjectGlobal<CVarnoCasperon>>();
        app = static_cast<IVarnoCasperon*>(application.get());
    }
    void TearDown() override {
        // The order matters. The interface pointer goes first, because references do not keep the
        // application alive. The class object is revoked while the factory and the apartment still
        // exist, and the apartment is closed last.
        app.Release();
        application.reset();
        CoRevokeClassObject(cookie);
        testing::ApartmentTest::TearDown();
    }
    HRESULT Create(const char16_t* progId, const char16_t* name, CComPtr<IDispatch>& out) {
        return app->CreateInstance(CComVariant(progId), CComVariant(name), CComVariant(), &out);
    }
    // Reads the application's document directly instead of through its COM interface. The tests
    // pass an empty path to compare the text before and after a call.
    std::string Xml(std::u16string_view path) {
        CComBSTR xml;
        application->Document().GetNodeXml(path, &xml);
        return xml.utf8();
    }

    StandInFlowsFactory factory;
    DWORD cookie = 0;
    std::unique_ptr<CComObjectGlobal<CVarnoCasperon>> application;
    CComPtr<IVarnoCasperon> app;
};

TEST_F(Application, FlowsAreOneObjectUnderTheNameFlows) {
    CComPtr<IDispatch> first, second;
    // The requested name has no effect: both this call and the one with an empty name must end at
    // the single collection called "flows".
    ASSERT_EQ(Create(u"XBSDK.VarnoXBFlows", u"anything", first), S_OK);
    ASSERT_EQ(Create(u"XBSDK.VarnoXBFlows", u"", second), S_OK);
    EXPECT_EQ(first.p, second.p);
    EXPECT_EQ(factory.last->path.utf8(), "/casperon/flows[@name='flows']");
    EXPECT_EQ(Xml(u"/casperon/flows"), R"(<flows name="flows"/>)");
    CComPtr<IVarnoXBRegisterInternal> registry;
    ASSERT_EQ(app->QueryInterface(IID_IVarnoXBRegisterInternal, reinterpret_cast<void**>(&registry)), S_OK);
    EXPECT_EQ(registry->IsXBObjectRegistered(CComBSTR(u"flows")), S_OK);
}

TEST_F(Application, AFailedCreationCarriesItsCodeAfterTheCreationCode) {
    CComPtr<IDispatch> created;
    EXPECT_EQ(Create(u"XBSDK.Nothing", u"", created), TLB_QVR_E_INVALIDPROGID);
    ASSERT_NO_FATAL_FAILURE(testing::ExpectCreationErrorChain("Invalid ProgID."));
}

TEST_F(Application, CreationRules) {
    CComPtr<IDispatch> created;
    // One character over the limit: 257 is refused for its length, while 256 below must fail for
    // another reason.
    EXPECT_EQ(Create(u"XBSDK.VarnoXBCopiers", std::u16string(257, u'n').c_str(), created),
              TLB_QVR_E_INVALIDOBJLENGTH);
    CComPtr<IDispatch> flows;
    // The collection has to exist first, since its creation is what registers the name "flows"
    // that the next call collides with.
    ASSERT_EQ(Create(u"XBSDK.VarnoXBFlows", u"", flows), S_OK);
    // A name registered for another kind of collection.
    EXPECT_EQ(Create(u"XBSDK.VarnoXBCopiers", u"flows", created), TLB_QVR_E_INVALIDOBJTYPE);
    EXPECT_EQ(app->CreateInstance(CComVariant(u"XBSDK.VarnoXBFlows"), CComVariant(), CComVariant(), nullptr),
              E_POINTER);
    // A 256-character name passes the length check and reaches the copier collection, which is not there.
    EXPECT_TRUE(FAILED(Create(u"XBSDK.VarnoXBCopiers", std::u16string(256, u'n').c_str(), created)));
    EXPECT_NE(Create(u"XBSDK.VarnoXBCopiers", std::u16string(256, u'n').c_str(), created),
              TLB_QVR_E_INVALIDOBJLENGTH);
}

TEST_F(Application, SavePersistsTheFlowsFirst) {
    const tessaly::os::PrivateTempFolder folder;
    const std::string file = (folder.path() / "XbTool.dat").string();
    ASSERT_EQ(app->Save(CComVariant(CComBSTR(file)), VARIANT_TRUE), S_OK);
    // The test creates no flows itself, so a count of 1 shows that Save obtained the collection on
    // its own and had it persisted.
    EXPECT_EQ(factory.persisted, 1);
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "XbTool.bak"));
    CComPtr<IPersistFile> persist;
    ASSERT_EQ(app->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)), S_OK);
    LPOLESTR current = nullptr;
    // A successful Save also makes the file the current one. The returned string belongs to the
    // caller and is freed with CoTaskMemFree below.
    ASSERT_EQ(persist->GetCurFile(&current), S_OK);
    EXPECT_EQ(tessaly::com::toUtf8(current), file);
    CoTaskMemFree(current);
}

TEST_F(Application, ASaveIntoAMissingFolderNamesTheFileBeforeTheSaveFailure) {
    const tessaly::os::PrivateTempFolder folder;
    // The folder "missing" is never created, so the path fails at its directory and not at the
    // file.
    const std::string file = (folder.path() / "missing" / "XbTool.dat").string();
    EXPECT_EQ(app->Save(CComVariant(CComBSTR(file)), VARIANT_FALSE), TLB_QVR_E_SAVEFAILED);
    const auto chain = testing::ErrorChain();
    // The cause comes first in the chain and the general save failure second.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].description, "The path " + file + " could not be found.  (0x80030003)");
    EXPECT_EQ(chain[1].description.find("Application data file got corrupted."), 0u) << chain[1].description;
    for (const auto& entry : chain)
        EXPECT_EQ(entry.source, "XBSDK.VarnoCasperon.1");
}

TEST_F(Application, AnArgumentLeftOutIsNoText) {
    CComVariant omitted;
    // VT_ERROR with DISP_E_PARAMNOTFOUND is how Automation passes an optional argument that was
    // left out, which differs from an empty variant or an empty text.
    omitted.vt = VT_ERROR;
    omitted.scode = DISP_E_PARAMNOTFOUND;
    CComPtr<IDispatch> created;
    EXPECT_EQ(app->CreateInstance(omitted, CComVariant(u""), CComVariant(), &created), DISP_E_TYPEMISMATCH);
    auto chain = testing::ErrorChain();
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].description.find("IVarnoCasperon::CreateInstance Failed!"), 0u);
    EXPECT_EQ(app->CreateInstance(CComVariant(u"XBSDK.VarnoXBFlows"), omitted, CComVariant(), &created),
              DISP_E_TYPEMISMATCH);
    // Still a single entry, so the error of the previous call is not carried into this chain.
    EXPECT_EQ(testing::ErrorChain().size(), 1u);
    EXPECT_EQ(created, nullptr);
    // Left out, the data source is none.
    ASSERT_EQ(app->CreateInstance(CComVariant(u"XBSDK.VarnoXBFlows"), CComVariant(u""), omitted, &created),
              S_OK);
    EXPECT_NE(created, nullptr);
    EXPECT_EQ(app->Save(omitted, VARIANT_FALSE), DISP_E_TYPEMISMATCH);
    // The flows collection exists by now, so a count of 0 shows that the missing path is refused
    // before anything is persisted.
    EXPECT_EQ(factory.persisted, 0);
}

TEST_F(Application, SnapshotRestoresTextAndRevokesLaterNames) {
    CComPtr<IVarnoXBSnapshot> snapshot;
    ASSERT_EQ(app->get_Snapshot(&snapshot), S_OK);
    // The text is taken before the flows and the community string are added, so equality after the
    // restore shows that both additions are gone.
    const std::string before = Xml(u"");
    CComPtr<IDispatch> flows;
    ASSERT_EQ(Create(u"XBSDK.VarnoXBFlows", u"", flows), S_OK);
    app->AddCommunityString(CComBSTR(u"public"), CComVariant(0));
    ASSERT_EQ(app->put_Snapshot(snapshot), S_OK);
    EXPECT_EQ(Xml(u""), before);
    CComPtr<IVarnoXBRegisterInternal> registry;
    app->QueryInterface(IID_IVarnoXBRegisterInternal, reinterpret_cast<void**>(&registry));
    // Restoring the text is not enough: the name registered after the snapshot must be free again,
    // although the test still holds the object.
    EXPECT_EQ(registry->IsXBObjectRegistered(CComBSTR(u"flows")), S_FALSE);
    factory.last->registry = nullptr; // revoked already
}

TEST_F(Application, ASnapshotWhoseTextIsNoDocumentChangesNothing) {
    CComPtr<IVarnoXBSnapshot> snapshot;
    ASSERT_EQ(app->get_Snapshot(&snapshot), S_OK);
    // Changes the document after the snapshot was taken, so that even a partial restore would show
    // as a difference from the text saved next.
    app->AddCommunityString(CComBSTR(u"public"), CComVariant(0));
    const std::string before = Xml(u"");
    // The first text is not well-formed, and the second is well-formed but has another root
    // element. Both must be refused before the document is touched.
    for (const auto* text : {u"<casperon>", u"<other/>"}) {
        ASSERT_EQ(snapshot->SetXML(CComBSTR(kSnapshotXmlKey), CComBSTR(text), nullptr), S_OK);
        EXPECT_EQ(app->put_Snapshot(snapshot), E_INVALIDARG);
        EXPECT_EQ(Xml(u""), before);
    }
}

TEST_F(Application, VersionParentAndClass) {
    CComBSTR version;
    ASSERT_EQ(app->get_Version(&version), S_OK);
    EXPECT_EQ(version.utf8(), "3.2.10.0");
    EXPECT_NE(Xml(u"/casperon/@version").find("3.2.10.0"), std::string::npos);
    CComPtr<IDispatch> parent;
    // Having no parent is a success with a null pointer, not an error.
    EXPECT_EQ(app->get_Parent(&parent), S_OK);
    EXPECT_EQ(parent, nullptr);
    CComPtr<ISupportErrorInfo> support;
    app->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support));
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IVarnoCasperon), S_OK);
    // Rich errors are claimed for the application's own interface and not for the general
    // IDispatch.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
}

TEST_F(Application, ConfigDataReadsTimeOutsAndTheLocale) {
    CComVariant data;
    ASSERT_EQ(app->get_ConfigData(&data), S_OK);
    ASSERT_EQ(data.vt, VT_UNKNOWN);
    CComPtr<IPropertyBag> bag;
    ASSERT_EQ(data.punkVal->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
    // In IPropertyBag::Read the variant's type on entry names the type wanted: the 0 here asks for
    // VT_I4 and the empty text below asks for VT_BSTR. A variant without a type is refused further
    // down with E_INVALIDARG.
    CComVariant value(0);
    ASSERT_EQ(bag->Read(u"snmptimeout", &value, nullptr), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 5000);
    CComVariant locale(u"");
    ASSERT_EQ(bag->Read(u"Locale", &locale, nullptr), S_OK);
    ASSERT_EQ(locale.vt, VT_BSTR);
    EXPECT_EQ(CComBSTR(locale.bstrVal).utf8(), std::to_string(tessaly::os::threadLocale()));
    CComVariant empty;
    EXPECT_EQ(bag->Read(u"PingTimeOut", &empty, nullptr), E_INVALIDARG);
    EXPECT_EQ(bag->Read(u"Nothing", &value, nullptr), E_INVALIDARG);
    EXPECT_EQ(bag->Read(u"PingTimeOut", nullptr, nullptr), E_POINTER);
    EXPECT_EQ(bag->Write(u"PingTimeOut", &value), E_NOTIMPL);
}

struct FileCase {
    const char* name;
    const char* contents; // null: no file; "plain:" prefix: no compound file
    const char16_t* progId;
    const char16_t* objectName;
    HRESULT expected;
};

// Reuses the fixture, so each case runs against its own fresh application and document.
class FromFile : public Application, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FromFile, RefusesFilesThatHoldNoSingleCollection) {
    const tessaly::os::PrivateTempFolder folder;
    const auto file = folder.path() / "Other.dat";
    const std::string_view contents = GetParam().contents ? GetParam().contents : "";
    // The prefix is six characters long, so "plain:<casperon/>" writes just "<casperon/>" as
    // ordinary bytes. With null contents neither branch runs and the file stays absent, which is
    // the Missing case.
    if (contents.starts_with("plain:"))
        testing::WriteBytes(file, contents.substr(6));
    else if (GetParam().contents)
        testing::WriteDataFile(file, contents);
    // Provides the node that the AlreadyInTheDocument case collides with, and gives the comparison
    // at the end some content that a faulty load could disturb.
    application->Document().EnsureCollectionNode("copiers", "mine");
    const std::string before = Xml(u"");
    CComPtr<IDispatch> created;
    EXPECT_EQ(app->CreateInstance(CComVariant(GetParam().progId), CComVariant(GetParam().objectName),
                                  CComVariant(CComBSTR(file.string())), &created),
              GetParam().expected);
    EXPECT_EQ(created, nullptr);
    EXPECT_EQ(Xml(u""), before);
}

// Each case reaches a different refusal. An empty ProgID leaves the kind of collection to the
// file's content, as in ThreeChildren, NoCollectionFirst and Nameless. In OtherName the file holds
// "c" while "d" is asked for. The function at the end makes each case's name part of its test
// name.
INSTANTIATE_TEST_SUITE_P(
    Files, FromFile,
    ::testing::Values(
        FileCase{"Missing", nullptr, u"XBSDK.VarnoXBCopiers", u"", TLB_QVR_E_FILENOTFOUND},
        FileCase{"PlainXml", "plain:<casperon/>", u"XBSDK.VarnoXBCopiers", u"", STG_E_FILEALREADYEXISTS},
        FileCase{"Unparsable", "<casperon><copiers>", u"XBSDK.VarnoXBCopiers", u"",
                 TLB_QVR_E_INVALIDSOURCEFILE},
        FileCase{"ThreeCopiers", "<casperon><copiers/><copiers/><copiers/></casperon>",
                 u"XBSDK.VarnoXBCopiers", u"", TLB_QVR_E_INVALIDSOURCEFILE},
        FileCase{"ThreeChildren", "<casperon><copiers/><a/><b/></casperon>", u"", u"",
                 TLB_QVR_E_INVALIDSOURCEFILE},
        FileCase{"NoCollectionFirst", "<casperon><flows/></casperon>", u"", u"", TLB_QVR_E_INVALIDSOURCEFILE},
        FileCase{"OtherName", "<casperon><copiers name='c'/></casperon>", u"XBSDK.VarnoXBCopiers", u"d",
                 TLB_QVR_E_OBJNAMEDIFERENT},
        FileCase{"AlreadyInTheDocument", "<casperon><copiers name='mine'/></casperon>",
                 u"XBSDK.VarnoXBCopiers", u"mine", E_INVALIDARG},
        FileCase{"ProgIdOfAnotherKind", "<casperon><copiers name='c'/></casperon>", u"XBSDK.VarnoXBFlows",
                 u"c", TLB_QVR_E_INVALIDPROGID},
        // A collection without a name yields no object.
        FileCase{"Nameless", "<casperon><profiles/></casperon>", u"", u"", TLB_QVR_E_INVALIDOBJ}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Application, TheLastStrongConnectionSignalsTheEnd) {
    int ended = 0;
    application->OnLastConnectionReleased([&] { ++ended; });
    CComPtr<IExternalConnection> connection;
    app->QueryInterface(IID_IExternalConnection, reinterpret_cast<void**>(&connection));
    EXPECT_EQ(connection->AddConnection(EXTCONN_STRONG, 0), 1u);
    // A weak connection is not counted: it answers 0 although one strong connection exists, and
    // the next strong one answers 2.
    EXPECT_EQ(connection->AddConnection(EXTCONN_WEAK, 0), 0u);
    EXPECT_EQ(connection->AddConnection(EXTCONN_STRONG, 0), 2u);
    EXPECT_EQ(connection->ReleaseConnection(EXTCONN_STRONG, 0, TRUE), 1u);
    EXPECT_EQ(ended, 0);
    // Only the step from one strong connection to none runs the callback; the release from 2 to 1
    // above left ended at 0.
    EXPECT_EQ(connection->ReleaseConnection(EXTCONN_STRONG, 0, TRUE), 0u);
    EXPECT_EQ(ended, 1);
}

} // namespace
} // namespace casperon
