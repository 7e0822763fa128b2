// The library as a module: its class objects, standard activation, and what registration writes into the
// test's data root and unregistration removes.
#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include "UlvenicInternal.h"
#include "XBSDKInternal.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/guidtext.h"
#include "com/runtime.h"
#include "framework/registry_string.h"
#include "os/event_source.h"
#include "registry/registry.h"
#include "testsupport/registry_keys.h"
#include "ulvenic_fixture.h"

namespace ulvenic::testing {
namespace {

using tessaly::testing::EventSourceTypesSupported;
using tessaly::testing::KeyExists;

// Exercises the library from two sides: through the entry points that the Module fixture resolves
// from its own handle, and through CoCreateInstance and the registry, which depend on
// registration. The class table drives the loops over class objects and registry keys. Tests that
// read the registry expect the classes to be registered before their body starts, so the one that
// unregisters must register again before it ends. References to the library's objects have to be
// released before TearDown closes the handle.
struct ClassRow {
    const CLSID* clsid;
    const char* name; // the coclass
};

// The module's seven classes, in the order of its class list.
constexpr ClassRow classes[] = {{&CLSID_VarnoXBLocalProfiles, "VarnoXBLocalProfiles"},
                                {&CLSID_VarnoXBCopierProfiles, "VarnoXBCopierProfiles"},
                                {&CLSID_VarnoXBProperties, "VarnoXBProperties"},
                                {&CLSID_VarnoXBPropertyBag, "VarnoXBPropertyBag"},
                                {&CLSID_VarnoXBLocalProfile, "VarnoXBLocalProfile"},
                                {&CLSID_VarnoXBCopierProfile, "VarnoXBCopierProfile"},
                                {&CLSID_VarnoXBProperty, "VarnoXBProperty"}};

// The formatted id includes its braces, so a key reads like CLSID\{5C9DD803-...}.
std::string ClassKey(REFCLSID clsid) {
    return "CLSID\\" + tessaly::com::formatGuid(clsid);
}

// An empty name reads the key's default value. The result is empty when there is no such value,
// even if the key exists.
std::optional<std::string> Read(const std::string& key, const char* name = "") {
    return QVR::ReadRegistryString(HKEY_CLASSES_ROOT, key, name);
}

// The library loaded by its path, and its entry points.
class Module : public UlvenicTest {
protected:
    void SetUp() override {
        UlvenicTest::SetUp();
        // RTLD_NOW resolves every symbol here, so an unresolved one fails at this line with a
        // dlerror text instead of in the middle of a test. RTLD_LOCAL keeps the library's symbols
        // out of the global scope; they are reached through the handle.
        library = dlopen(ULVENIC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        // dlsym returns an untyped address, so these signatures must match the exported functions
        // exactly; the compiler cannot check them.
        getClassObject =
            reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(library, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllCanUnloadNow"));
        ASSERT_TRUE(getClassObject && canUnloadNow);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the handle may be null.
        // Each successful dlopen needs its own dlclose.
        if (library)
            dlclose(library);
        UlvenicTest::TearDown();
    }

    void* library = nullptr;
    HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
};

TEST_F(Module, EachClassHasOneCachedClassObject) {
    for (const ClassRow& row : classes) {
        // Both references are held at the same time, so equal pointers mean one object and not a
        // freed address used again.
        CComPtr<IUnknown> first, second;
        ASSERT_EQ(getClassObject(*row.clsid, IID_IUnknown, reinterpret_cast<void**>(&first)), S_OK)
            << row.name;
        ASSERT_EQ(getClassObject(*row.clsid, IID_IUnknown, reinterpret_cast<void**>(&second)), S_OK);
        EXPECT_EQ(first.p, second.p) << row.name;
    }
}

TEST_F(Module, AClientsReferenceToAClassObjectHoldsTheLibrary) {
    EXPECT_EQ(canUnloadNow(), S_OK);
    CComPtr<IUnknown> factory;
    ASSERT_EQ(
        getClassObject(CLSID_VarnoXBProperty, IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    // S_FALSE is a success code as well, so the exact value has to be compared; SUCCEEDED would
    // not tell the two answers apart.
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    // Releasing through the smart pointer also empties it, so its destructor does not release a
    // second time.
    factory.Release();
    EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(Module, AnUnknownClassOrNoOutPointer) {
    constexpr CLSID unknown{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // A non-null start value makes it visible that the failing call writes null to the out
    // pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(unknown, IID_IUnknown, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(getClassObject(CLSID_VarnoXBProperty, IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(Module, DocumentBoundClassesOfferOnlyTheirOwnFactory) {
    // The property bag is left out of this list because it can be created on its own.
    for (const CLSID* clsid :
         {&CLSID_VarnoXBLocalProfiles, &CLSID_VarnoXBCopierProfiles, &CLSID_VarnoXBProperties,
          &CLSID_VarnoXBProperty, &CLSID_VarnoXBLocalProfile, &CLSID_VarnoXBCopierProfile}) {
        CComPtr<IUnknown> factory;
        EXPECT_EQ(getClassObject(*clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
                  E_NOINTERFACE);
        EXPECT_EQ(getClassObject(*clsid, IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        CComPtr<IUnknown> object;
        // CoCreateInstance works through IClassFactory, which these class objects refuse, so that
        // refusal comes back as its result.
        EXPECT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&object)),
                  E_NOINTERFACE);
    }
}

// An outer object that aggregates a bag and answers its interface through it.
class Outer final : public IUnknown {
public:
    // IUnknown is answered by the outer object itself, which makes it the identity of the pair;
    // other interfaces go to the inner object. Inner must therefore be set before anything but
    // IUnknown is asked for.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return ++references; }
    // Only counts and never deletes, because the object lives on the test's stack.
    ULONG Release() override { return --references; }

    // The initial 1 stands for the test's own reference, so a balanced run ends at 1 again.
    ULONG references = 1;
    // The bag's own IUnknown, the one that does not delegate to the outer object; this reference
    // keeps the bag alive.
    CComPtr<IUnknown> inner;
};

TEST_F(Module, TheBagIsCreatedAloneOrAggregated) {
    CComPtr<IVarnoXBPropertyBag> alone;
    ASSERT_EQ(CoCreateInstance(CLSID_VarnoXBPropertyBag, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IVarnoXBPropertyBag, reinterpret_cast<void**>(&alone)),
              S_OK);
    CLSID clsid{};
    // Looks the class up by its ProgID without a version suffix, which works only while the
    // registration is in place.
    ASSERT_EQ(CLSIDFromProgID(u"XBSDK.VarnoXBPropertyBag", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_VarnoXBPropertyBag);

    Outer outer;
    // An aggregated object may be asked only for IUnknown at creation, since the outer object
    // needs the inner, non-delegating one.
    ASSERT_EQ(CoCreateInstance(CLSID_VarnoXBPropertyBag, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    CComPtr<IVarnoXBPropertyBag> bag;
    // References to the bag's interface are counted on the outer object: it goes from 1 to 2 here
    // and to 3 with identity below.
    ASSERT_EQ(outer.QueryInterface(IID_IVarnoXBPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
    ASSERT_EQ(bag->WriteProperty(CComBSTR(u"copier"), CComVariant(1), qvrPropFilterType_EXACT), S_OK);
    CComPtr<IUnknown> identity;
    ASSERT_EQ(bag->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity.p, static_cast<IUnknown*>(&outer)) << "the outer object is the identity";
    // The delegating references go first and the inner one last. Dropping inner frees the bag, and
    // a later release through its interface would touch freed memory.
    identity.Release();
    bag.Release();
    outer.inner.Release();
    EXPECT_EQ(outer.references, 1u);

    CComPtr<IUnknown> refused;
    // The same outer object, but with an interface other than IUnknown, is turned down.
    EXPECT_EQ(CoCreateInstance(CLSID_VarnoXBPropertyBag, &outer, CLSCTX_INPROC_SERVER,
                               IID_IVarnoXBPropertyBag, reinterpret_cast<void**>(&refused)),
              CLASS_E_NOAGGREGATION);
}

TEST_F(Module, RegistrationWritesEachClassAndItsEventSource) {
    for (const ClassRow& row : classes) {
        const std::string key = ClassKey(*row.clsid);
        const std::string description = std::string(row.name) + " Class";
        // For VarnoXBProperty this gives XBSDK.VarnoXBProperty, and XBSDK.VarnoXBProperty.1 with
        // the version. Both names lead to the class id, and CurVer leads from the first to the
        // second.
        const std::string progId = std::string("XBSDK.") + row.name;
        EXPECT_EQ(Read(key), description);
        EXPECT_EQ(Read(key + "\\ProgID"), progId + ".1");
        EXPECT_EQ(Read(key + "\\VersionIndependentProgID"), progId);
        EXPECT_EQ(Read(key + "\\InprocServer32"), ULVENIC_LIBRARY);
        EXPECT_EQ(Read(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
        EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, key + "\\Programmable"));
        EXPECT_FALSE(Read(key + "\\Programmable")) << "an empty key";
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key + "\\TypeLib"));
        EXPECT_EQ(Read(progId + ".1"), description);
        EXPECT_EQ(Read(progId + ".1\\CLSID"), tessaly::com::formatGuid(*row.clsid));
        EXPECT_EQ(Read(progId), description);
        EXPECT_EQ(Read(progId + "\\CLSID"), tessaly::com::formatGuid(*row.clsid));
        EXPECT_EQ(Read(progId + "\\CurVer"), progId + ".1");
        EXPECT_TRUE(tessaly::os::isEventSourceRegistered(progId + ".1")) << progId;
        EXPECT_EQ(EventSourceTypesSupported(progId + ".1"), 7u) << progId;
    }
}

TEST_F(Module, RegistrationReplacesTheClassKeyWhole) {
    // A subkey that registration does not write. Overwriting values in place would leave it there,
    // so its absence shows that the old key was deleted first.
    const std::string stale = ClassKey(CLSID_VarnoXBProperty) + "\\Stale";
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, CComBSTR(std::string_view(stale)), &created), ERROR_SUCCESS);
    RegCloseKey(created);
    ASSERT_EQ(RunRegistrationTool(), 0);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, stale));
    // Guards against a run that only deletes: the regular content must be back.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(CLSID_VarnoXBProperty) + "\\InprocServer32"));
}

TEST_F(Module, UnregistrationRemovesTheClassesAndSourcesButKeepsClsid) {
    // The argument true makes the tool unregister.
    ASSERT_EQ(RunRegistrationTool(true), 0);
    for (const ClassRow& row : classes) {
        const std::string progId = std::string("XBSDK.") + row.name;
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(*row.clsid))) << row.name;
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, progId));
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, progId + ".1"));
        EXPECT_FALSE(tessaly::os::isEventSourceRegistered(progId + ".1")) << progId;
    }
    // The parent key is shared by all registered classes, so it must survive the removal of these.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID"));
    // The checks in the loop are non-fatal, so this line is reached even if one of them fails.
    ASSERT_EQ(RunRegistrationTool(), 0) << "registered again for the tests after this one";
}

TEST(Classes, TheModuleHasSeven) {
    // The loops cover only what the table lists, so a dropped row would go unnoticed without this
    // count.
    EXPECT_EQ(std::size(classes), 7u);
}

TEST(ProfileInternal, IsTheLibrarysOwnInterface) {
    // Callers and library find the interface by comparing this id, so a changed value would make
    // queries from code built with the old one fail.
    EXPECT_EQ(tessaly::com::formatGuid(IID_IVarnoXBProfileInternal),
              "{5C9DD803-B8B1-4A14-9FD7-4D149F6EF385}");
}

} // namespace
} // namespace ulvenic::testing
