// What the profile collections make a new profile with: the profile object for an element path, the new
// element from the template or another profile, its profileitem, its scan folder value, and what the
// collection object itself answers (its element, its parent, the transfer service above it).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UlvenicInternal.h"
#include "XBSDKLib_dispatch.h"
#include "com/comobject.h"
#include "com/comvariant.h"
#include "com/dispatch_impl.h"
#include "framework/class_factory.h"
#include "profile/create_profile_object.h"
#include "profile/profile_element.h"
#include "profile_creation/collection_base.h"
#include "profile_creation/new_profile_element.h"
#include "test_application.h"
#include "ulvenic_fixture.h"

namespace ulvenic::testing {
namespace {

// The profiles are the cases the tests need. "Scans" has the service ftp, which the test
// application is made with, and a scandir value. "Other" has smb, which the application lacks, and
// no scandir. "Blank" has an empty service value, and the profile with the empty name has no
// properties at all. Only "Scans" has a profileitem, so the list can be compared as exact text.
constexpr const char* fixture =
    R"(<casperon>)"
    R"(<profiles name="available"><profileitem name="Scans"/></profiles>)"
    R"(<profiledata>)"
    R"(<profile name="Scans" profiletype="DESKTOP"><properties>)"
    R"(<property name="transfer_service" type="OBJECT"><value>ftp</value></property>)"
    R"(<property name="scandir" type="STRING"><value>old</value></property>)"
    R"(</properties></profile>)"
    R"(<profile name="Other" profiletype="DESKTOP"><properties>)"
    R"(<property name="transfer_service" type="OBJECT"><value>smb</value></property>)"
    R"(</properties></profile>)"
    R"(<profile name="Blank" profiletype="DESKTOP"><properties>)"
    R"(<property name="transfer_service" type="OBJECT"><value/></property>)"
    R"(</properties></profile>)"
    R"(<profile name="" profiletype="DESKTOP"><properties/></profile>)"
    R"(</profiledata>)"
    R"(<copiers><copier><profiles>)"
    R"(<profile name="Desk" opcode="ADD"><properties><property name="host"><value>h</value></property>)"
    R"(</properties></profile>)"
    R"(</profiles></copier></copiers>)"
    R"(</casperon>)";

// A collection class of the test: the profile collections' object base with a Parent property.
class TestCollection : public CComObjectRootEx<CComSingleThreadModel>,
                       public IDispatch,
                       public CProfileCollectionBase<TestCollection> {
public:
    // IExternalConnection is not a direct base of this class, so its entry needs
    // CProfileCollectionBase to bring it in.
    BEGIN_COM_MAP(TestCollection)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IExternalConnection)
    END_COM_MAP()

    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // One name at a time, compared with its case: "Parent" gets the id 1 that Invoke expects,
    // "parent" is unknown. The count is tested first, so names[0] is not read when the count is 0.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (count != 1 || std::u16string_view(names[0]) != u"Parent")
            return DISP_E_UNKNOWNNAME;
        ids[0] = 1;
        return S_OK;
    }
    // The call flags and arguments are ignored. Detach moves the variant's reference into the
    // result, so the caller has to clear it.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
        if (id != 1 || !result)
            return DISP_E_MEMBERNOTFOUND;
        CComPtr<IDispatch> parent;
        GetParentObject(IID_IDispatch, reinterpret_cast<void**>(&parent));
        return CComVariant(parent.p).Detach(result);
    }
};

// A profile of another component: it has no IVarnoXBProfileInternal.
class ForeignProfile : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<IVarnoXBProfile> {
public:
    BEGIN_COM_MAP(ForeignProfile)
    COM_INTERFACE_ENTRY(IVarnoXBProfile)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_PropertiesAsXML(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Properties(IVarnoXBProperties**) override { return E_NOTIMPL; }
    HRESULT get_Stylesheet(VARIANT_BOOL, BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Type(QvrProfileType*) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_Opcode(QvrProfileOpcode*) override { return E_NOTIMPL; }
    HRESULT put_Opcode(QvrProfileOpcode) override { return E_NOTIMPL; }
    HRESULT get_errNb(BSTR*) override { return E_NOTIMPL; }
};

// The name goes between single quotes without escaping, so a name with an apostrophe would break
// the XPath. "Scans" gives /casperon/profiledata/profile[@name='Scans'], and an empty name finds
// the profile whose name attribute is empty.
std::string LocalPath(const char* name) {
    return std::string("/casperon/profiledata/profile[@name='") + name + "']";
}

// Each test runs on a new object of this class, so the document, the application and the
// collections start afresh. Members go in reverse order: the collections are released before the
// application that is their parent.
class NewProfiles : public UlvenicTest {
protected:
    // The base comes first because it prepares what Load works on. Only ftp is given to the
    // application, which is what makes the smb of "Other" a missing service.
    void SetUp() override {
        UlvenicTest::SetUp();
        Load(fixture);
        application = MakeTestApplication({u"ftp"});
    }
    // A collection bound to path below the root, with parent above it.
    TestCollection* Collection(const char* path, IUnknown* parent) {
        // The vector keeps a reference, so the plain pointer returned stays valid until the test
        // ends and the caller must not release it. A failed creation is recorded but does not stop
        // the test; the result is then null.
        CComPtr<IDispatch> made;
        EXPECT_EQ(QVR::CXBClassFactory<TestCollection>::CreateXBObject(root, CComBSTR(std::string_view(path)),
                                                                       parent, FALSE, IID_IDispatch,
                                                                       reinterpret_cast<void**>(&made)),
                  S_OK);
        collections.push_back(made);
        return static_cast<TestCollection*>(made.p);
    }
    // The answer is the live element of the document, not a copy, so changes through it show in
    // later Xml calls. It is null when nothing matches.
    CComPtr<IXMLDOMNode> Node(const std::string& path) {
        CComPtr<IXMLDOMNode> node;
        root->selectSingleNode(CComBSTR(std::string_view(path)), &node);
        return node;
    }
    // The first collection made becomes the parent, or null when the test made none, so a test
    // that looks at the parent has to call Collection before this. A null path is passed on as an
    // empty BSTR. The release lets one variable serve several calls without leaking the earlier
    // profile.
    HRESULT MakeProfile(ProfileKind kind, const char* path, CComPtr<IVarnoXBProfile>& profile) {
        profile.Release();
        return CreateProfileObject(kind, collections.empty() ? nullptr : collections.front().p, root,
                                   path ? CComBSTR(std::string_view(path)) : CComBSTR(), &profile);
    }

    CComPtr<IVarnoCasperon> application;
    // The order matters: MakeProfile takes the front element as the parent, and collections made
    // later do not change that.
    std::vector<CComPtr<IDispatch>> collections;
};

TEST_F(NewProfiles, ProfileObjectsForTheCollections) {
    TestCollection* collection = Collection("/casperon/profiledata", application);
    CComPtr<IVarnoXBProfile> profile;
    ASSERT_EQ(MakeProfile(ProfileKind::Local, LocalPath("Scans").c_str(), profile), S_OK);
    CComBSTR name;
    ASSERT_EQ(profile->get_Name(&name), S_OK);
    EXPECT_EQ(name.utf8(), "Scans");
    CComPtr<IDispatch> parent;
    ASSERT_EQ(profile->get_Parent(&parent), S_OK);
    EXPECT_EQ(parent.p, static_cast<IDispatch*>(collection)) << "the collection is the parent";
    // The null pointer is deliberate: the answer is E_NOTIMPL and not E_POINTER, so a local
    // profile refuses the call whatever it is given.
    EXPECT_EQ(profile->get_Opcode(nullptr), E_NOTIMPL) << "a local profile";

    ASSERT_EQ(MakeProfile(ProfileKind::Copier, "/casperon/copiers/copier/profiles/profile", profile), S_OK);
    QvrProfileOpcode opcode{};
    ASSERT_EQ(profile->get_Opcode(&opcode), S_OK);
    EXPECT_EQ(opcode, qvrProfileOpcode_Add) << "a copier profile";
    // No call above left an error behind, not even the opcode that the local profile refused.
    EXPECT_EQ(ErrorCodes(), std::vector<std::string>{});
}

TEST_F(NewProfiles, AFailedProfileObjectIsReportedByItsCollectionClass) {
    Collection("/casperon/profiledata", application);
    // A null path and a path that matches nothing are both invalid arguments. The last row names
    // an element that exists but has an empty name and no opcode; there the result is
    // HRESULT_FROM_WIN32(1114), which is 0x8007045A. The reported code depends on the kind alone,
    // not on the cause.
    const struct {
        ProfileKind kind;
        const char* path;
        HRESULT result;
        std::vector<std::string> reported;
    } rows[] = {
        {ProfileKind::Local, nullptr, E_INVALIDARG, {"0x82151027"}},
        {ProfileKind::Copier, nullptr, E_INVALIDARG, {"0x82151028"}},
        {ProfileKind::Local, "/casperon/profiledata/profile[@name='Absent']", E_INVALIDARG, {"0x82151027"}},
        {ProfileKind::Copier,
         "/casperon/profiledata/profile[@name='']",
         HRESULT_FROM_WIN32(1114),
         {"0x82151028"}},
    };
    for (const auto& row : rows) {
        CComPtr<IVarnoXBProfile> profile;
        EXPECT_EQ(MakeProfile(row.kind, row.path, profile), row.result) << (row.path ? row.path : "null");
        EXPECT_FALSE(profile);
        // Taking the error also clears it; otherwise the codes of these rows would still be there
        // in the last check of the test.
        const ErrorText error = TakeError();
        EXPECT_EQ(ErrorCodesIn(error.description), row.reported);
        // the collection class is named by its ProgID
        EXPECT_EQ(error.source, row.kind == ProfileKind::Local ? "XBSDK.VarnoXBLocalProfiles.1"
                                                               : "XBSDK.VarnoXBCopierProfiles.1");
    }
    // Without an out pointer the call fails with E_POINTER, and that too is reported with the
    // local collection's code.
    EXPECT_EQ(CreateProfileObject(ProfileKind::Local, nullptr, root, CComBSTR(u"/casperon"), nullptr),
              E_POINTER);
    EXPECT_EQ(ErrorCodes(), std::vector<std::string>{"0x82151027"});
}

TEST_F(NewProfiles, ANewElementFromTheTemplateIsNamedAndDetached) {
    // The whole document is kept as text, so any change made while the element is created would
    // show, wherever it lands.
    const std::string before = Xml("/casperon");
    CComPtr<IXMLDOMNode> element;
    // A null source profile selects the template.
    ASSERT_TRUE(CreateProfileElement(Node("/casperon/profiles"), nullptr, CComBSTR(u"Front desk"),
                                     qvrProfileType_Desktop, &element));
    EXPECT_EQ(ProfileAttribute(element, u"name").utf8(), "Front desk");
    EXPECT_EQ(ProfileAttribute(element, u"maxlength").utf8(), "36");
    CComPtr<IXMLDOMNode> parent;
    // S_FALSE is the DOM's answer for a node without a parent.
    EXPECT_EQ(element->get_parentNode(&parent), S_FALSE);
    EXPECT_EQ(Xml("/casperon"), before) << "the caller appends it";

    CComPtr<IXMLDOMNode> appended;
    ASSERT_EQ(Node("/casperon/profiledata")->appendChild(element, &appended), S_OK);
    // scandir was not asked for, so finding it shows that the template's properties came along.
    // Only the start of the tag is searched because the template puts more attributes after it.
    EXPECT_NE(Xml(LocalPath("Front desk")).find(R"(<property name="scandir")"), std::string::npos);
    // The item takes its name from the element passed in and goes after the items already there.
    ASSERT_TRUE(AppendProfileItem(Node("/casperon/profiles"), element));
    EXPECT_EQ(
        Xml("/casperon/profiles"),
        R"(<profiles name="available"><profileitem name="Scans"/><profileitem name="Front desk"/></profiles>)");
}

TEST_F(NewProfiles, ATypeTheTemplateLacksMakesNoElement) {
    CComPtr<IXMLDOMNode> element;
    // This first call succeeds and leaves the DESKTOP template cached, so the next one shows that
    // the cache goes by type.
    ASSERT_TRUE(CreateProfileElement(Node("/casperon/profiles"), nullptr, CComBSTR(u"A"),
                                     qvrProfileType_Desktop, &element));
    element.Release();
    EXPECT_FALSE(CreateProfileElement(Node("/casperon/profiles"), nullptr, CComBSTR(u"B"),
                                      qvrProfileType_Email, &element))
        << "not the DESKTOP element cached before";
    EXPECT_FALSE(element);
    // The first two codes come from loading the template, for the missing type and for the failed
    // load; the third is added by CreateProfileElement. Lower levels report first.
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x82151006", "0x82151007", "0x82151024"}));
}

TEST_F(NewProfiles, ANewElementCopiesAnotherProfile) {
    Collection("/casperon/profiledata", application);
    CComPtr<IVarnoXBProfile> source;
    ASSERT_EQ(MakeProfile(ProfileKind::Local, LocalPath("Scans").c_str(), source), S_OK);
    const std::string before = Xml("/casperon");
    CComPtr<IXMLDOMNode> element;
    // The type is Email although the source is DESKTOP, so the checks below can tell which of the
    // two wins. The template has no Email profile, so success also shows that it is not needed
    // when there is a source.
    ASSERT_TRUE(CreateProfileElement(Node("/casperon/profiles"), source, CComBSTR(u"Copy"),
                                     qvrProfileType_Email, &element));
    EXPECT_EQ(ProfileAttribute(element, u"name").utf8(), "Copy");
    EXPECT_EQ(ProfileAttribute(element, u"profiletype").utf8(), "DESKTOP") << "the source's, not the type's";
    CComBSTR xml;
    element->get_xml(&xml);
    // The value "old" stands only in the fixture's "Scans", so it proves that the property values
    // are copied and not just the attributes.
    EXPECT_NE(xml.utf8().find("<value>old</value>"), std::string::npos) << xml.utf8();
    EXPECT_EQ(Xml("/casperon"), before);
}

// Each call spoils one argument and leaves the others good. ErrorCodes empties the list as it
// reads it, so each check sees the code of its own call only.
TEST_F(NewProfiles, ANewElementNeedsItsArguments) {
    const CComPtr<IXMLDOMNode> profiles = Node("/casperon/profiles");
    CComPtr<IXMLDOMNode> element;
    EXPECT_FALSE(CreateProfileElement(profiles, nullptr, CComBSTR(u"A"), qvrProfileType_Desktop, nullptr));
    EXPECT_EQ(ErrorCodes(), std::vector<std::string>{"0x82151024"});
    EXPECT_FALSE(CreateProfileElement(nullptr, nullptr, CComBSTR(u"A"), qvrProfileType_Desktop, &element));
    EXPECT_EQ(ErrorCodes(), std::vector<std::string>{"0x82151024"});
    EXPECT_FALSE(CreateProfileElement(profiles, nullptr, nullptr, qvrProfileType_Desktop, &element));
    EXPECT_EQ(ErrorCodes(), std::vector<std::string>{"0x82151024"});
    CComObject<ForeignProfile>* foreign = nullptr;
    // CreateInstance returns an object with no reference yet. The smart pointer below takes the
    // first one and frees the object at the end of the test.
    ASSERT_EQ(CComObject<ForeignProfile>::CreateInstance(&foreign), S_OK);
    const CComPtr<IVarnoXBProfile> held(foreign);
    // The source is a valid object here, but it lacks the internal interface needed to copy its
    // element.
    EXPECT_FALSE(CreateProfileElement(profiles, held, CComBSTR(u"A"), qvrProfileType_Desktop, &element));
    EXPECT_EQ(ErrorCodes(), std::vector<std::string>{"0x82151024"});
    EXPECT_FALSE(element);
}

TEST_F(NewProfiles, AnItemNeedsANamedProfile) {
    const std::string before = Xml("/casperon/profiles");
    // profiledata exists but has no name attribute, so there is nothing to call the item. The list
    // must stay as it was, without a nameless entry.
    EXPECT_FALSE(AppendProfileItem(Node("/casperon/profiles"), Node("/casperon/profiledata")));
    EXPECT_EQ(ErrorCodes(), std::vector<std::string>{"0x82151025"});
    EXPECT_EQ(Xml("/casperon/profiles"), before);
}

TEST_F(NewProfiles, LocalProfilePathsAreThoseOfProfileData) {
    Collection("/casperon/profiledata", application);
    CComPtr<IVarnoXBProfile> local, copier;
    ASSERT_EQ(MakeProfile(ProfileKind::Local, LocalPath("Scans").c_str(), local), S_OK);
    ASSERT_EQ(MakeProfile(ProfileKind::Copier, "/casperon/copiers/copier/profiles/profile", copier), S_OK);
    EXPECT_TRUE(IsLocalProfilePath(local));
    EXPECT_FALSE(IsLocalProfilePath(copier));
    CComObject<ForeignProfile>* foreign = nullptr;
    ASSERT_EQ(CComObject<ForeignProfile>::CreateInstance(&foreign), S_OK);
    const CComPtr<IVarnoXBProfile> held(foreign);
    // A profile without the internal interface is an exception and not a false, so callers must be
    // ready for both.
    EXPECT_THROW(IsLocalProfilePath(held), tessaly::com::ComError);
}

TEST_F(NewProfiles, TheScanDirectoryGoesIntoTheScandirValue) {
    // The new text replaces "old" and its slash is stored as given.
    ASSERT_EQ(SetScanDirectory(Node(LocalPath("Scans")), "front/desk"), S_OK);
    EXPECT_EQ(Xml(LocalPath("Scans") + "/properties/property[@name='scandir']/value"),
              "<value>front/desk</value>");
    const std::string before = Xml(LocalPath("Other"));
    // A missing property is an error; it is not added to the profile.
    EXPECT_EQ(SetScanDirectory(Node(LocalPath("Other")), "x"), TLB_QVR_E_XML_ERR) << "no scandir property";
    EXPECT_EQ(Xml(LocalPath("Other")), before);
}

TEST_F(NewProfiles, TheCollectionsElementAndParent) {
    TestCollection* collection = Collection("/casperon/profiles[@name='available']", application);
    CComPtr<IXMLDOMNode> node;
    EXPECT_EQ(collection->GetCollectionNode(nullptr), E_POINTER);
    ASSERT_EQ(collection->GetCollectionNode(&node), S_OK);
    CComBSTR xml;
    node->get_xml(&xml);
    EXPECT_EQ(xml.utf8(), Xml("/casperon/profiles"));
    CComPtr<IXMLDOMNode> removed;
    // The collection is still alive while its element leaves the document. The E_UNEXPECTED below
    // shows that GetCollectionNode looks the element up at each call and does not hand out one it
    // kept.
    ASSERT_EQ(root->removeChild(node, &removed), S_OK);
    node.Release();
    EXPECT_EQ(collection->GetCollectionNode(&node), E_UNEXPECTED);
    EXPECT_FALSE(node);

    CComPtr<IDispatch> parent;
    ASSERT_EQ(collection->GetParentDispatch(&parent), S_OK);
    EXPECT_EQ(parent.p, static_cast<IDispatch*>(application.p));
    EXPECT_EQ(collection->GetParentDispatch(nullptr), E_POINTER);
    // The second collection may move the vector's storage, but the objects stay where they are, so
    // earlier plain pointers remain good.
    TestCollection* orphan = Collection("/casperon/profiledata", nullptr);
    parent.Release();
    EXPECT_EQ(orphan->GetParentDispatch(&parent), TLB_QVR_E_INVALIDOBJ);
    EXPECT_FALSE(parent);
}

TEST_F(NewProfiles, TheTransferServiceMustExistAboveTheCollection) {
    TestCollection* collection = Collection("/casperon/profiledata", application);
    EXPECT_TRUE(collection->CheckTransferService(Node(LocalPath("Scans"))));
    EXPECT_EQ(ErrorCodes(), std::vector<std::string>{});
    // Three ways to have no usable service: "Other" names smb, which the application does not
    // have, "Blank" has an empty value, and the nameless profile has no transfer_service property.
    for (const char* name : {"Other", "Blank", ""}) {
        EXPECT_FALSE(collection->CheckTransferService(Node(LocalPath(name)))) << name;
        EXPECT_EQ(ErrorCodes(), std::vector<std::string>{"0x82151026"}) << name;
    }
    TestCollection* orphan = Collection("/casperon/profiledata", nullptr);
    // This is the profile that passed at the start of the test, so the missing parent is the only
    // difference.
    EXPECT_FALSE(orphan->CheckTransferService(Node(LocalPath("Scans")))) << "no application object";
    EXPECT_EQ(ErrorCodes(), std::vector<std::string>{"0x82151026"});
}

} // namespace
} // namespace ulvenic::testing
