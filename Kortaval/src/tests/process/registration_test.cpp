// The library's registration through regsvr32, its class objects and its entry points.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "com/category.h"
#include "com/classfactory.h"
#include "com/runtime.h"
#include "flows_fixture.h"
#include "framework/registry_string.h"
#include "kortaval/flow_classes.h"
#include "os/event_source.h"

namespace kortaval::testing {
namespace {

using Registration = FlowsProcess;
using Codes = std::vector<std::string>;

constexpr char kCategory[] = "Component Categories\\{7739B802-B422-4D0F-9E77-D078790E48D2}";
constexpr char kAppId[] = "AppID\\{2A304F6C-59FB-429E-956C-761DA7A56FEC}";

// A missing key or value reads as "<missing>", which keeps it apart from a value that exists but
// is empty.
std::string Value(HKEY root, const std::string& key, const char* name = "") {
    return QVR::ReadRegistryString(root, key, name).value_or("<missing>");
}

// Looks below HKEY_CLASSES_ROOT only. The opened key is closed again, since only its existence
// matters.
bool KeyExists(const std::string& key) {
    HKEY opened = nullptr;
    if (RegOpenKey(HKEY_CLASSES_ROOT, CComBSTR(key), &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

// What registration is expected to write for one class. The progId is the one without a version;
// the tests append ".1" for the versioned one.
struct ClassKeys {
    const char* clsid;
    const char* progId;
    const char* description;
};
constexpr ClassKeys kClasses[] = {
    {"{C3016365-ABFE-445B-9204-9C77099291E6}", "XBSDK.VarnoXBFlows", "VarnoXBFlows Class"},
    {"{EA87FD9B-EF2D-4BC2-B77D-47914153D09B}", "XBSDK.VarnoXBFlowHandler", "VarnoFlowHandler Class"}};

// SetUp has already run regsvr32, so this test only reads what that left in the registry.
TEST_F(Registration, WritesTheCategoryTheAppIdBothClassesAndTheirEventSources) {
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kCategory, "409"), "COM classes implement IVarnoXBFlow");
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kAppId), "Kortaval");
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, "AppID\\Kortaval.DLL", "AppID"),
              "{2A304F6C-59FB-429E-956C-761DA7A56FEC}");
    for (const ClassKeys& c : kClasses) {
        // For the first class versioned is "XBSDK.VarnoXBFlows.1". Both ProgIDs must lead back to
        // the CLSID, and the one without a version also names the current one through CurVer.
        const std::string key = std::string("CLSID\\") + c.clsid, versioned = std::string(c.progId) + ".1";
        EXPECT_EQ(Value(HKEY_CLASSES_ROOT, key), c.description);
        EXPECT_EQ(Value(HKEY_CLASSES_ROOT, key + "\\ProgID"), versioned);
        EXPECT_EQ(Value(HKEY_CLASSES_ROOT, key + "\\VersionIndependentProgID"), c.progId);
        EXPECT_EQ(Value(HKEY_CLASSES_ROOT, key + "\\InprocServer32"), KORTAVAL_LIBRARY);
        EXPECT_EQ(Value(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel"), "Apartment");
        EXPECT_EQ(Value(HKEY_CLASSES_ROOT, key, "AppID"), "{2A304F6C-59FB-429E-956C-761DA7A56FEC}");
        EXPECT_TRUE(KeyExists(key + "\\Programmable"));
        // Registering the category does not make these two classes members of it: its text speaks
        // of classes that implement IVarnoXBFlow.
        EXPECT_FALSE(KeyExists(key + "\\Implemented Categories"));
        EXPECT_EQ(Value(HKEY_CLASSES_ROOT, versioned), c.description);
        EXPECT_EQ(Value(HKEY_CLASSES_ROOT, versioned + "\\CLSID"), c.clsid);
        EXPECT_EQ(Value(HKEY_CLASSES_ROOT, c.progId), c.description);
        EXPECT_EQ(Value(HKEY_CLASSES_ROOT, std::string(c.progId) + "\\CLSID"), c.clsid);
        EXPECT_EQ(Value(HKEY_CLASSES_ROOT, std::string(c.progId) + "\\CurVer"), versioned);
        EXPECT_TRUE(tessaly::os::isEventSourceRegistered(versioned)) << versioned;
    }
}

// The category has to outlive the library's registration, while all that belongs to the library
// alone goes away.
TEST_F(Registration, UnregistrationLeavesTheCategoryAndRegisteringAgainSucceeds) {
    ASSERT_NO_FATAL_FAILURE(RunRegsvr(true));
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kCategory, "409"), "COM classes implement IVarnoXBFlow");
    EXPECT_FALSE(KeyExists(kAppId));
    EXPECT_FALSE(KeyExists("AppID\\Kortaval.DLL"));
    // Only the library's own entries below AppID may go; the parent key is shared with other
    // applications.
    EXPECT_TRUE(KeyExists("AppID"));
    for (const ClassKeys& c : kClasses) {
        EXPECT_FALSE(KeyExists(std::string("CLSID\\") + c.clsid));
        EXPECT_FALSE(KeyExists(c.progId));
        EXPECT_FALSE(KeyExists(std::string(c.progId) + ".1"));
        EXPECT_FALSE(tessaly::os::isEventSourceRegistered(std::string(c.progId) + ".1"));
    }
    // The second registration meets a category that already exists and must not fail on it.
    ASSERT_NO_FATAL_FAILURE(RunRegsvr(false));
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, "CLSID\\{C3016365-ABFE-445B-9204-9C77099291E6}\\InprocServer32"),
              KORTAVAL_LIBRARY);
}

// Both classes are registered and their class objects can be reached, but these offer
// IVarnoXBClassFactory and not IClassFactory. CoCreateInstance depends on IClassFactory, so it
// fails with E_NOINTERFACE and not with an error about an unknown class.
TEST_F(Registration, ObjectsComeOnlyFromTheDocumentObjectFactory) {
    for (const CLSID& clsid : {CLSID_VarnoXBFlows, CLSID_VarnoXBFlowHandler}) {
        CComPtr<IUnknown> object;
        EXPECT_EQ(
            CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
            E_NOINTERFACE);
        CComPtr<IClassFactory> standard;
        EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&standard)),
                  E_NOINTERFACE);
        CComPtr<IVarnoXBClassFactory> factory;
        EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IVarnoXBClassFactory,
                                   reinterpret_cast<void**>(&factory)),
                  S_OK);
    }
}

// Creates flow objects through the library's own factory on a document that lives in the test
// process. The tests can thus choose the element an object is bound to and read the document
// directly, without a snapshot of the application.
class FactoryObjects : public FlowsProcess {
protected:
    void SetUp() override {
        FlowsProcess::SetUp();
        ASSERT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, __uuidof(IXMLDOMDocument),
                                                  reinterpret_cast<void**>(&document)),
                  S_OK);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        // Two flows with one peculiarity each: {R} is marked deleteonrevoke and still has a count
        // of 1, and {N} has no desc attribute and an empty count.
        const std::string xml =
            R"(<casperon><flows name="here">)" + SavedFlow("{R}", "1", "true") +
            R"(<flow progid="Kortaval.TestFlow" deleteonrevoke="false" defaultflow="false" id="{N}" )"
            R"(last_used="t"><flowdata/><count persist="false"/></flow></flows></casperon>)";
        ASSERT_EQ(document->loadXML(CComBSTR(std::string_view(xml)), &loaded), S_OK);
        ASSERT_EQ(loaded, VARIANT_TRUE);
    }
    // The document is a COM object too, so it is released before the base class calls
    // CoUninitialize.
    void TearDown() override {
        document.Release();
        FlowsProcess::TearDown();
    }
    // The path selects the element in document that the new object works on, and parent is what
    // the object later reports as its parent. The interface asked for follows from the type of the
    // pointer passed in.
    template <class I>
    HRESULT Create(REFCLSID clsid, const char16_t* path, IUnknown* parent, CComPtr<I>& object) {
        CComPtr<IVarnoXBClassFactory> factory;
        const HRESULT hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IVarnoXBClassFactory,
                                            reinterpret_cast<void**>(&factory));
        if (FAILED(hr))
            return hr;
        return factory->CreateInstance(nullptr, document, CComBSTR(path), parent, FALSE, __uuidof(I),
                                       reinterpret_cast<void**>(&object));
    }
    std::string Text(const char16_t* xpath) {
        CComPtr<IXMLDOMNode> node;
        CComBSTR text;
        if (document->selectSingleNode(CComBSTR(xpath), &node) != S_OK || !node)
            return "<none>";
        node->get_text(&text);
        return text.utf8();
    }

    CComPtr<IXMLDOMDocument> document;
};

TEST_F(FactoryObjects, AreBoundToTheElementTheyAreGiven) {
    CComPtr<IVarnoXBFlows> here;
    ASSERT_EQ(Create(CLSID_VarnoXBFlows, u"/casperon/flows", application, here), S_OK);
    LONG count = -1;
    ASSERT_EQ(here->get_Count(&count), S_OK);
    // The element holds two flows but the count is 1, because {R}, marked deleteonrevoke, is left
    // out.
    EXPECT_EQ(count, 1);
    // The text loaded in SetUp has no such attribute, so finding it shows that creating the
    // collection wrote to the element it was given.
    EXPECT_NE(Text(u"/casperon/flows/@compile_stamp"), "<none>");
    CComPtr<IDispatch> parent;
    ASSERT_EQ(here->get_Parent(&parent), S_OK);
    // COM identity is only defined for IUnknown, so the parent is compared through that interface
    // and not by its IDispatch pointer.
    EXPECT_TRUE(CComPtr<IUnknown>(parent).IsEqualObject(application));
    CComPtr<IVarnoXBFlows> nowhere;
    EXPECT_EQ(Create(CLSID_VarnoXBFlows, u"/casperon/missing", application, nowhere), E_INVALIDARG);
}

TEST_F(FactoryObjects, AHandlerOfARemovedFlowIsRefused) {
    CComPtr<IVarnoXBFlow> flow;
    EXPECT_EQ(Create(CLSID_VarnoXBFlowHandler, u"/casperon/flows/flow[@id='{R}']", application, flow),
              TLB_QVR_E_NOTEXIST);
    // Recorded takes the error information, so it has to be read before another failing call could
    // replace it.
    EXPECT_EQ(Recorded(), (Codes{"0x8215091c", "0x82150920"}));
    EXPECT_FALSE(flow);
    // The refused handler must not count itself in: the 1 from the loaded text is still there.
    EXPECT_EQ(Text(u"//flow[@id='{R}']/count"), "1");
}

TEST_F(FactoryObjects, AHandlerOfAFlowWhoseSettingsCannotBeReadFailsUnexpectedly) {
    CComPtr<IVarnoXBFlow> flow;
    EXPECT_EQ(Create(CLSID_VarnoXBFlowHandler, u"/casperon/flows/flow[@id='{N}']", application, flow),
              E_UNEXPECTED);
    const Codes codes = Recorded();
    ASSERT_GE(codes.size(), 2u);
    // Only the last two records are fixed here, since others may come before them. The size check
    // above keeps end() - 2 inside the vector.
    EXPECT_EQ(Codes(codes.end() - 2, codes.end()), (Codes{"0x82150913", "0x82150920"}));
    EXPECT_EQ(Text(u"//flow[@id='{N}']/count"), "");
}

// The library is loaded directly, past the COM runtime, so that the only references it counts are
// those taken here.
TEST_F(Registration, TheEntryPointsAnswerForTheModuleAndItsTwoClassesOnly) {
    void* library = dlopen(KORTAVAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    using CanUnload = HRESULT (*)();
    using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    const auto canUnload = reinterpret_cast<CanUnload>(dlsym(library, "DllCanUnloadNow"));
    const auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(library, "DllGetClassObject"));
    ASSERT_TRUE(canUnload && getClassObject);
    CComPtr<IUnknown> other;
    EXPECT_EQ(getClassObject(CLSID_VarnoCasperon, IID_IUnknown, reinterpret_cast<void**>(&other)),
              CLASS_E_CLASSNOTAVAILABLE);
    // The refused request must leave no reference behind, which is also the starting point for the
    // counting below.
    EXPECT_EQ(canUnload(), S_OK);
    {
        CComPtr<IVarnoXBClassFactory> factory;
        ASSERT_EQ(getClassObject(CLSID_VarnoXBFlowHandler, IID_IVarnoXBClassFactory,
                                 reinterpret_cast<void**>(&factory)),
                  S_OK);
        // A class object in a client's hands is enough to keep the module loaded.
        EXPECT_EQ(canUnload(), S_FALSE);
        ASSERT_EQ(factory->LockServer(TRUE), S_OK);
        factory.Release();
        // With the class object gone, only the lock keeps the module in use.
        EXPECT_EQ(canUnload(), S_FALSE);
        ASSERT_EQ(getClassObject(CLSID_VarnoXBFlowHandler, IID_IVarnoXBClassFactory,
                                 reinterpret_cast<void**>(&factory)),
                  S_OK);
        // The lock belongs to the module and not to one class object, so a factory obtained later
        // can undo it. That factory is released at the end of the block, and only then is nothing
        // left to hold the module.
        ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    }
    EXPECT_EQ(canUnload(), S_OK);
    // All pointers into the library are released by now; calling through one after this would run
    // unloaded code.
    dlclose(library);
}

} // namespace
} // namespace kortaval::testing
