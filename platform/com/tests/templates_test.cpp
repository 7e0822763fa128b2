/*
 * Exercises the ATL-style templates through small COM classes defined at the top: object creation
 * and lifetime, aggregation, class factories, connection points, enumerators, the free-threaded
 * marshaler and the smart types. Most tests create an object through a creator class, hold it in a
 * CComPtr and reach its other interfaces by query. The module and Counter's static members are
 * shared by the whole program, so tests compare their counts with a value taken beforehand and
 * must put back any flag they set.
 */
#include <gtest/gtest.h>

#include "com/atlmodule.h"
#include "com/combstr.h"
#include "com/comclassfactory.h"
#include "com/comcoclass.h"
#include "com/comptr.h"
#include "com/comsafearray.h"
#include "com/comvariant.h"
#include "com/connectionpointimpl.h"
#include "com/enumvariantimpl.h"
#include "com/marshal.h"
#include "com/module.h"
#include "com/runtime.h"
#include "test_interfaces.h"

namespace {

class TestModule : public CAtlModule {};
// Living objects and server locks move this module's lock count, which is how the tests see
// whether an object keeps the server loaded.
TestModule module;

constexpr CLSID CLSID_Counter{0x5A3F0C11, 0x2B6D, 0x4E8A, {0x9C, 0x41, 0x7D, 0x0E, 0x62, 0x18, 0xA4, 0x10}};

// The standard test object: two interfaces on one identity, and static members that outlive the
// instances so that a test can look at them after the last release.
class Counter : public CComObjectRootEx<CComMultiThreadModel>,
                public CComCoClass<Counter, &CLSID_Counter>,
                public ICounter,
                public INamed {
public:
    BEGIN_COM_MAP(Counter)
    COM_INTERFACE_ENTRY(ICounter)
    COM_INTERFACE_ENTRY(INamed)
    END_COM_MAP()

    HRESULT FinalConstruct() {
        ++constructed;
        return failConstruct ? E_ACCESSDENIED : S_OK;
    }
    void FinalRelease() { ++released; }

    HRESULT Value(LONG* value) override {
        *value = 42;
        return S_OK;
    }
    HRESULT Name(LONG* length) override {
        *length = 7;
        return S_OK;
    }

    static inline int constructed = 0;
    static inline int released = 0;
    // Applies to every Counter created while it is set, so a test that sets it must clear it
    // again.
    static inline bool failConstruct = false;
};

class Solo : public CComObjectRootEx<CComSingleThreadModel>, public CComCoClass<Solo>, public ICounter {
public:
    // Makes the creator class refuse any outer unknown, even when IUnknown is asked for.
    DECLARE_NOT_AGGREGATABLE(Solo)
    BEGIN_COM_MAP(Solo)
    COM_INTERFACE_ENTRY(ICounter)
    END_COM_MAP()
    HRESULT Value(LONG* value) override {
        *value = 1;
        return S_OK;
    }
};

// An outer object that aggregates a Counter for ICounter and answers INamed itself.
class Outer : public CComObjectRootEx<CComSingleThreadModel>, public INamed {
public:
    BEGIN_COM_MAP(Outer)
    COM_INTERFACE_ENTRY(INamed)
    COM_INTERFACE_ENTRY_AGGREGATE(IID_ICounter, inner)
    END_COM_MAP()
    DECLARE_PROTECT_FINAL_CONSTRUCT()

    HRESULT FinalConstruct() {
        // Passes this object as the controlling unknown. An aggregated object must be created with
        // a request for IUnknown, because that is the one interface whose calls stay with the
        // inner object instead of going to the outer one.
        return Counter::_CreatorClass::CreateInstance(_GetRawUnknown(), IID_IUnknown,
                                                      reinterpret_cast<void**>(&inner));
    }
    // Drops the inner object while the outer one is still whole, before its destructor runs.
    void FinalRelease() { inner.Release(); }
    HRESULT Name(LONG* length) override {
        *length = 5;
        return S_OK;
    }

    CComPtr<IUnknown> inner;
};

class Source : public CComObjectRootEx<CComSingleThreadModel>,
               public IConnectionPointContainerImpl<Source>,
               public IConnectionPointImpl<Source, &IID_ITicks> {
public:
    BEGIN_COM_MAP(Source)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(Source)
    CONNECTION_POINT_ENTRY(IID_ITicks)
    END_CONNECTION_POINT_MAP()

    void fire(LONG n) {
        // Removed connections leave null slots, hence the check. The cast holds because Advise
        // accepts only a sink that answers ITicks.
        for (IUnknown* sink : m_vec)
            if (sink)
                static_cast<ITicks*>(sink)->Tick(n);
    }
};

class Sink : public CComObjectRootEx<CComSingleThreadModel>, public ITicks {
public:
    BEGIN_COM_MAP(Sink)
    COM_INTERFACE_ENTRY(ITicks)
    END_COM_MAP()
    HRESULT Tick(LONG n) override {
        // Adds up rather than overwriting, so a sink connected twice shows both calls.
        total += n;
        return S_OK;
    }
    LONG total = 0;
};

// Hands queries for IMarshal to an aggregated free-threaded marshaler, which is what marks the
// object as callable from any apartment.
class Agile : public CComObjectRootEx<CComMultiThreadModel>, public ICounter {
public:
    BEGIN_COM_MAP(Agile)
    COM_INTERFACE_ENTRY(ICounter)
    COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, ftm)
    END_COM_MAP()
    DECLARE_PROTECT_FINAL_CONSTRUCT()
    HRESULT FinalConstruct() { return CoCreateFreeThreadedMarshaler(_GetRawUnknown(), &ftm); }
    void FinalRelease() { ftm.Release(); }
    HRESULT Value(LONG* value) override {
        *value = 3;
        return S_OK;
    }
    CComPtr<IUnknown> ftm;
};

// Creates through the class's own _CreatorClass, the same way a class factory would, so T has to
// derive from CComCoClass.
template <class T>
CComPtr<IUnknown> create() {
    CComPtr<IUnknown> unk;
    EXPECT_EQ(T::_CreatorClass::CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
    return unk;
}

// Builds CComObject<T> directly, for classes such as Outer, Source and Agile that have no
// _CreatorClass.
template <class T>
CComPtr<IUnknown> createPlain() {
    CComPtr<IUnknown> unk;
    EXPECT_EQ(
        CComCreator<CComObject<T>>::CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unk)),
        S_OK);
    return unk;
}

} // namespace

TEST(ComObject, InterfaceMapIdentityAndLifetime) {
    // Baselines: other tests in the same process also create and release Counters.
    const int released = Counter::released;
    const LONG locks = module.GetLockCount();
    {
        CComPtr<IUnknown> unk = create<Counter>();
        EXPECT_EQ(module.GetLockCount(), locks + 1);
        CComQIPtr<ICounter> counter(unk);
        CComQIPtr<INamed> named(unk);
        ASSERT_TRUE(counter && named);
        LONG v = 0;
        counter->Value(&v);
        EXPECT_EQ(v, 42);
        // Compares the IUnknown of both sides, since the two interface pointers themselves may
        // differ.
        EXPECT_TRUE(counter.IsEqualObject(named));
        CComQIPtr<ITicks> none(unk);
        EXPECT_FALSE(none);
        // Starts non-null so that the check below proves a failed query clears the result.
        void* p = &v;
        EXPECT_EQ(unk->QueryInterface(IID_ITicks, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(unk->QueryInterface(IID_ITicks, nullptr), E_POINTER);
    }
    // Every smart pointer has left its scope, so the last reference is gone and FinalRelease has
    // run once.
    EXPECT_EQ(Counter::released, released + 1);
    EXPECT_EQ(module.GetLockCount(), locks);
}

TEST(ComObject, FailedFinalConstructDestroysTheObject) {
    Counter::failConstruct = true;
    ICounter* counter = nullptr;
    // The error from FinalConstruct reaches the caller unchanged, and no pointer is handed out.
    EXPECT_EQ(Counter::CreateInstance(&counter), E_ACCESSDENIED);
    EXPECT_EQ(counter, nullptr);
    Counter::failConstruct = false;
}

TEST(Aggregation, InnerInterfacesAnswerForTheOuterIdentity) {
    CComPtr<IUnknown> outer = createPlain<Outer>();
    CComQIPtr<ICounter> counter(outer);
    ASSERT_TRUE(counter);
    LONG v = 0;
    counter->Value(&v);
    EXPECT_EQ(v, 42);
    // The inner object's interfaces navigate back to the outer object.
    CComQIPtr<INamed> named(counter);
    ASSERT_TRUE(named);
    // The answer is 5, Outer's own, and not the 7 of Counter: the inner object's query went to the
    // outer one.
    named->Name(&v);
    EXPECT_EQ(v, 5);
    EXPECT_TRUE(counter.IsEqualObject(outer));
}

TEST(Aggregation, ClassFactoryRulesForAnOuterUnknown) {
    CComPtr<IUnknown> outer = createPlain<Outer>();
    void* p = nullptr;
    // With an outer object only IUnknown may be requested, so ICounter is refused although Counter
    // can be aggregated.
    EXPECT_EQ(Counter::_CreatorClass::CreateInstance(outer, IID_ICounter, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(Solo::_CreatorClass::CreateInstance(outer, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);

    // Without an outer object the same class serves as its own identity. The new object starts
    // with no references, and standalone takes the first.
    CComPolyObject<Counter>* poly = nullptr;
    ASSERT_EQ(CComPolyObject<Counter>::CreateInstance(nullptr, &poly), S_OK);
    CComPtr<IUnknown> standalone(static_cast<IUnknown*>(poly));
    CComQIPtr<ICounter> counter(standalone);
    ASSERT_TRUE(counter);
    EXPECT_TRUE(counter.IsEqualObject(standalone));
}

TEST(ClassFactory, CreatesAndLocksTheModule) {
    using Factory = CComObjectCached<CComClassFactory>;
    CComPtr<IUnknown> unk;
    // The creator's first argument becomes the function that the factory calls to make its
    // objects, here Counter's.
    ASSERT_EQ(
        CComCreator<Factory>::CreateInstance(reinterpret_cast<void*>(&Counter::_CreatorClass::CreateInstance),
                                             IID_IUnknown, reinterpret_cast<void**>(&unk)),
        S_OK);
    // Taken after the first reference, which does not lock the module for a cached object.
    const LONG locks = module.GetLockCount();
    CComQIPtr<IClassFactory> factory(unk); // a second reference locks the module
    EXPECT_EQ(module.GetLockCount(), locks + 1);
    CComPtr<ICounter> counter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICounter, reinterpret_cast<void**>(&counter)), S_OK);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ICounter, nullptr), E_POINTER);
    factory->LockServer(TRUE);
    // Three locks: the factory's second reference, the living counter and LockServer.
    EXPECT_EQ(module.GetLockCount(), locks + 3);
    factory->LockServer(FALSE);
    counter.Release();
    factory.Release();
    EXPECT_EQ(module.GetLockCount(), locks);
}

TEST(ComObject, GlobalAndCachedObjectsLockTheModuleForTheirClients) {
    const LONG locks = module.GetLockCount();
    {
        // The object lives as long as its scope. References only lock and unlock the module and
        // never delete it.
        CComObjectGlobal<Counter> global;
        EXPECT_EQ(global.m_hResFinalConstruct, S_OK);
        global.AddRef();
        EXPECT_EQ(module.GetLockCount(), locks + 1);
        global.Release();
        EXPECT_EQ(module.GetLockCount(), locks);
    }
    auto* cached = new CComObjectCached<Counter>();
    cached->AddRef(); // the module's own reference
    EXPECT_EQ(module.GetLockCount(), locks);
    // Going from one reference to two means a client holds the object, so the module is locked;
    // going back to one unlocks it.
    cached->AddRef();
    EXPECT_EQ(module.GetLockCount(), locks + 1);
    cached->Release();
    EXPECT_EQ(module.GetLockCount(), locks);
    // The last reference deletes the object, so cached must not be used afterwards.
    cached->Release();
}

TEST(ClassFactory, SingletonHandsOutOneObject) {
    using Factory = CComObjectNoLock<CComClassFactorySingleton<Counter>>;
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(
        CComCreator<Factory>::CreateInstance(nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    CComPtr<ICounter> a, b;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICounter, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICounter, reinterpret_cast<void**>(&b)), S_OK);
    // Both calls reach the same object, so even the raw pointers are equal.
    EXPECT_EQ(a.p, b.p);
    CComPtr<IUnknown> outer = createPlain<Outer>();
    void* p = nullptr;
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
}

TEST(ConnectionPoints, CookiesStartAtOneAndSinksAreCalled) {
    CComPtr<IUnknown> source = createPlain<Source>();
    CComQIPtr<IConnectionPointContainer> container(source);
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_ITicks, &point), S_OK);
    CComPtr<IConnectionPoint> none;
    EXPECT_EQ(container->FindConnectionPoint(IID_ICounter, &none), CONNECT_E_NOCONNECTION);
    IID iid{};
    point->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, IID_ITicks);
    CComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(point->GetConnectionPointContainer(&back), S_OK);
    EXPECT_TRUE(back.IsEqualObject(source));

    CComObject<Sink>* sinkObject = nullptr;
    CComObject<Sink>::CreateInstance(&sinkObject);
    // The created object has no references yet. This one keeps it alive, and sinkObject stays
    // valid only as long as it does.
    CComPtr<IUnknown> sink(static_cast<ITicks*>(sinkObject));
    DWORD first = 0, second = 0;
    ASSERT_EQ(point->Advise(sink, &first), S_OK);
    ASSERT_EQ(point->Advise(sink, &second), S_OK);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);

    CComPtr<IEnumConnections> connections;
    ASSERT_EQ(point->EnumConnections(&connections), S_OK);
    CONNECTDATA data[3];
    ULONG fetched = 0;
    // Three are asked for and two exist, so the call gives S_FALSE with fetched at 2. Each
    // returned pUnk carries a reference that the caller must release.
    EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(data[1].dwCookie, 2u);
    data[0].pUnk->Release();
    data[1].pUnk->Release();

    // Casts back to the concrete class to reach fire, which no interface offers. This works
    // because the pointer leads straight to the object in this process.
    static_cast<CComObject<Source>*>(static_cast<IConnectionPointContainer*>(container.p))->fire(3);
    // One sink on two connections gets Tick(3) twice: 3 + 3 = 6.
    EXPECT_EQ(sinkObject->total, 6);

    // A cookie works once. A used one, zero and one never issued are all answered alike.
    EXPECT_EQ(point->Unadvise(first), S_OK);
    EXPECT_EQ(point->Unadvise(first), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(99), CONNECT_E_NOCONNECTION);

    CComPtr<IUnknown> notASink = create<Counter>();
    DWORD cookie = 7;
    // Counter does not answer ITicks, so it is refused and the cookie is reset from 7 to 0.
    EXPECT_EQ(point->Advise(notASink, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);

    CComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    CComPtr<IConnectionPoint> listed;
    EXPECT_EQ(points->Next(1, &listed, nullptr), S_OK);
    EXPECT_EQ(listed.p, point.p);
}

TEST(EnumVariant, NextSkipResetClone) {
    CComVariant items[] = {CComVariant(1), CComVariant(u"two"), CComVariant(true)};
    CComPtr<IEnumVARIANT> e;
    ASSERT_EQ(tessaly::com::makeEnumVariant(items, items + 3, nullptr, &e), S_OK);
    CComVariant v;
    ASSERT_EQ(e->Next(1, &v, nullptr), S_OK);
    EXPECT_EQ(v.lVal, 1);
    EXPECT_EQ(e->Skip(1), S_OK);
    // The clone takes over the current position: Next used up item 0 and Skip item 1, so its next
    // item is the boolean.
    CComPtr<IEnumVARIANT> clone;
    ASSERT_EQ(e->Clone(&clone), S_OK);
    v.Clear();
    ASSERT_EQ(clone->Next(1, &v, nullptr), S_OK);
    EXPECT_EQ(v.vt, VT_BOOL);
    // Only one item is left, so skipping five falls short.
    EXPECT_EQ(e->Skip(5), S_FALSE);
    e->Reset();
    VARIANT out[4];
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(4, out, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ(tessaly::com::view(out[1].bstrVal), u"two");
    // Next fills raw VARIANTs that the caller owns, and the string among them must be freed.
    for (ULONG i = 0; i < fetched; ++i)
        VariantClear(&out[i]);
    // The fetched count may be left out only when a single item is requested.
    EXPECT_EQ(e->Next(2, out, nullptr), E_POINTER);
}

TEST(FreeThreadedMarshaler, MarksAnObjectAgile) {
    CComPtr<IUnknown> agile = createPlain<Agile>();
    CComPtr<IUnknown> plain = create<Counter>();
    EXPECT_TRUE(tessaly::com::isFreeThreaded(agile));
    EXPECT_FALSE(tessaly::com::isFreeThreaded(plain));
    CComQIPtr<IMarshal> marshal(agile);
    ASSERT_TRUE(marshal);
    // The marshaler is aggregated, so its IMarshal leads back to the identity of agile.
    EXPECT_TRUE(marshal.IsEqualObject(agile));
}

TEST(SmartTypes, BstrVariantAndSafeArray) {
    CComBSTR a(u"ab");
    a += u"cd";
    EXPECT_EQ(a.view(), u"abcd");
    CComBSTR copy = a;
    EXPECT_TRUE(copy == a);
    EXPECT_NE(copy.m_str, a.m_str);
    CComBSTR null;
    EXPECT_TRUE(null == nullptr);
    // A null string and an empty one compare as equal.
    EXPECT_TRUE(null == CComBSTR(u""));
    // Narrow text is read as UTF-8: the bytes C3 A9 become the single character U+00E9.
    EXPECT_EQ(CComBSTR(std::string_view("\xC3\xA9")).view(), u"\u00E9");

    CComVariant number(4687);
    ASSERT_EQ(number.ChangeType(VT_BSTR), S_OK);
    EXPECT_EQ(tessaly::com::view(number.bstrVal), u"4687");
    CComVariant moved(std::move(number));
    // Moving hands over the string and leaves the source empty, so it is freed only once.
    EXPECT_EQ(number.vt, VT_EMPTY);
    EXPECT_TRUE(moved == CComVariant(u"4687"));

    // Two elements from lower bound 1 give indices 1 and 2. Add then appends at index 3, which
    // makes 4 the first index past the end.
    CComSafeArray<BSTR> names(2, 1);
    EXPECT_EQ(names.GetLowerBound(), 1);
    EXPECT_EQ(names.GetUpperBound(), 2);
    ASSERT_EQ(names.SetAt(1, CComBSTR(u"x")), S_OK);
    ASSERT_EQ(names.Add(CComBSTR(u"y")), S_OK);
    EXPECT_EQ(names.GetCount(), 3u);
    EXPECT_EQ(tessaly::com::view(names.GetAt(3)), u"y");
    EXPECT_EQ(names.SetAt(0, nullptr), DISP_E_BADINDEX);
    EXPECT_THROW(names.GetAt(4), tessaly::com::ComError);
    CComSafeArray<LONG> numbers;
    // After Detach the array belongs to raw. It holds BSTR elements, so a LONG array refuses it
    // and the test has to destroy it.
    SAFEARRAY* raw = names.Detach();
    EXPECT_EQ(numbers.Attach(raw), E_INVALIDARG); // the caller keeps an array that is refused
    EXPECT_EQ(SafeArrayDestroy(raw), S_OK);
}
