/*
 * Checks how interface pointers and calls move between apartments, using real threads. StaThread
 * supplies single-threaded apartments with run to execute code inside them, while the test's own
 * thread usually joins the multi-threaded one. Probe answers with the id of the thread that served
 * it, so comparing where() with a thread id shows whether a call went through a proxy. Filter
 * records and rejects incoming calls. Proxies are kept in inner scopes so that they are gone
 * before the thread leaves its apartment.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

#include "apartments.h"
#include "com/classfactory.h"
#include "com/comclassfactory.h"
#include "com/comgitptr.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/dispatch.h"
#include "com/enumvariantimpl.h"
#include "com/git.h"
#include "com/marshal.h"
#include "com/messagefilter.h"
#include "com/runtime.h"
#include "test_interfaces.h"

using tessaly::com::testing::globalTable;
using tessaly::com::testing::StaThread;
using tessaly::com::testing::threadId;

namespace {

// An object whose one interface has no proxy: only its identity crosses to another apartment.
class Plain : public CComObjectRootEx<CComMultiThreadModel>, public ICounter {
public:
    // ICounter is in the map, so a query inside the object's own apartment succeeds; a refusal
    // seen from another apartment therefore comes from the missing proxy.
    BEGIN_COM_MAP(Plain)
    COM_INTERFACE_ENTRY(ICounter)
    END_COM_MAP()
    HRESULT Value(LONG* value) override {
        *value = 0;
        return S_OK;
    }
};

// Declared ahead of Probe because its Invoke creates further probes.
CComPtr<IDispatch> makeProbe(bool agile);

// Answers, through IDispatch, the thread it runs on (1), calls back an object (2), hands out an object
// whose one interface has no proxy (3) and enumerates two probes (DISPID_NEWENUM); optionally aggregates
// the free-threaded marshaler.
class Probe : public CComObjectRootEx<CComMultiThreadModel>, public IDispatch {
public:
    // IMarshal is answered by ftm, which FinalConstruct fills only for agile probes. That
    // aggregated marshaler is what lets an object cross apartments as itself.
    BEGIN_COM_MAP(Probe)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, ftm)
    END_COM_MAP()
    DECLARE_PROTECT_FINAL_CONSTRUCT()

    HRESULT FinalConstruct() { return agile ? CoCreateFreeThreadedMarshaler(_GetRawUnknown(), &ftm) : S_OK; }
    // Runs on the thread that drops the last reference, which is the thread the tests want to know
    // about.
    void FinalRelease() {
        ftm.Release();
        releasedOn = threadId();
    }

    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override {
        if (id == DISPID_NEWENUM) {
            // The items are created on the thread serving this call, so in a call through a proxy
            // they belong to the collection's apartment and not to the caller's.
            CComVariant items[] = {CComVariant(makeProbe(false).p), CComVariant(makeProbe(false).p)};
            CComPtr<IEnumVARIANT> e;
            HRESULT hr = tessaly::com::makeEnumVariant(items, items + 2, nullptr, &e);
            result->vt = VT_UNKNOWN;
            // Detach hands the enumerator's reference to the result, which the caller then clears.
            result->punkVal = e.Detach();
            return hr;
        }
        // The object is returned as IUnknown, so it can cross; asking that pointer for ICounter is
        // what fails on the other side.
        if (id == 3) {
            result->vt = VT_UNKNOWN;
            return CComCreator<CComObject<Plain>>::CreateInstance(nullptr, IID_IUnknown,
                                                                  reinterpret_cast<void**>(&result->punkVal));
        }
        if (id == 2) {
            // Calls back the object passed as the one argument, answering the thread that call ran on.
            IDispatch* other = params->rgvarg[0].pdispVal;
            DISPPARAMS none;
            // When the caller sits in another apartment, other is a proxy, and this call travels
            // back while the caller is still waiting for its own. The inner answer goes straight
            // into the outer result.
            return other->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, result, nullptr, nullptr);
        }
        // Reached by id 1, and by other ids that were not handled above.
        result->vt = VT_I4;
        result->lVal = threadId();
        return S_OK;
    }

    CComPtr<IUnknown> ftm;
    // Read once per object, in FinalConstruct; changing it later does not affect existing probes.
    // makeProbe sets it and puts it back.
    static inline bool agile = false;
    // Shared by all probes and overwritten by each one destroyed, so it must be read before
    // another probe goes away.
    static inline std::atomic<LONG> releasedOn{0};
};

CComPtr<IDispatch> makeProbe(bool agile) {
    // The earlier value is restored on return, so a request for an agile probe does not make later
    // ones agile.
    const bool wasAgile = std::exchange(Probe::agile, agile);
    struct Restore {
        bool value;
        ~Restore() { Probe::agile = value; }
    } restore{wasAgile};
    CComPtr<IDispatch> probe;
    // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one. On failure the pointer comes back null.
    EXPECT_EQ(CComCreator<CComObject<Probe>>::CreateInstance(nullptr, IID_IDispatch,
                                                             reinterpret_cast<void**>(&probe)),
              S_OK);
    return probe;
}

// Returns the thread that finally answered. Without an argument it sends id 1 and the target
// answers; with one it sends id 2 and the argument's object answers.
LONG where(IDispatch* dispatch, IDispatch* argument = nullptr) {
    VARIANT arg;
    arg.vt = VT_DISPATCH;
    arg.pdispVal = argument;
    // Without an argument the count is 0, so the null pointer in arg is not looked at. arg borrows
    // its pointer and is not cleared.
    DISPPARAMS params{&arg, nullptr, argument ? 1u : 0u, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(
        dispatch->Invoke(argument ? 2 : 1, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
        S_OK);
    return result.lVal;
}

// A filter on the stack of its test: turns the first calls away, and records what it saw.
class Filter final : public IMessageFilter {
public:
    // No reference is added, because the filter is not counted: it lives as long as its stack
    // frame and must be unregistered before that ends.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown && riid != IID_IMessageFilter) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        return S_OK;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    DWORD HandleInComingCall(DWORD callType, HTASK, DWORD, INTERFACEINFO* info) override {
        callTypes.push_back(callType);
        methods.push_back(info->wMethod);
        // The count drops with each call: from 3, three calls are turned away and the fourth is
        // taken. Below zero, calls are still accepted.
        return turnAway-- > 0 ? SERVERCALL_RETRYLATER : SERVERCALL_ISHANDLED;
    }
    DWORD RetryRejectedCall(HTASK, DWORD, DWORD rejectType) override {
        ++retries;
        EXPECT_EQ(rejectType, DWORD(SERVERCALL_RETRYLATER));
        // 0 asks for another try at once, and DWORD(-1) gives the call up.
        return retry;
    }
    // Lets the wait go on when messages arrive during an outgoing call.
    DWORD MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }

    // These fields have no lock. A test sets turnAway from the caller's thread while no call is
    // under way, and the callee's thread reads it once the next call arrives.
    int turnAway = 0;
    DWORD retry = 0;
    int retries = 0;
    std::vector<DWORD> callTypes;
    std::vector<WORD> methods;
};

} // namespace

// Uses a new thread so that counting starts from a thread that has no apartment.
TEST(Apartments, InitializationCountsAndModes) {
    std::thread t([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_NE(g_main_context_get_thread_default(), nullptr);
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        // The refused change of mode is not counted, so the two successful calls above need
        // exactly two CoUninitialize calls.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(g_main_context_get_thread_default(), nullptr);
        // After the last balanced call the thread is free to join the other kind of apartment.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    });
    t.join();
}

// What a thread can ask of its apartment: its kind, the queue of a single-threaded one, its message filter.
TEST(Apartments, AThreadKnowsItsApartment) {
    std::thread t([] {
        using tessaly::com::ApartmentKind;
        EXPECT_EQ(tessaly::com::apartmentKindOfThread(), ApartmentKind::None);
        EXPECT_EQ(tessaly::com::apartmentContextOfThread(), nullptr);
        EXPECT_EQ(tessaly::com::messageFilterOfThread(), nullptr);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(tessaly::com::apartmentKindOfThread(), ApartmentKind::SingleThreaded);
        EXPECT_EQ(tessaly::com::apartmentContextOfThread(), g_main_context_get_thread_default());
        EXPECT_EQ(tessaly::com::messageFilterOfThread(), nullptr);
        Filter filter;
        ASSERT_EQ(CoRegisterMessageFilter(&filter, nullptr), S_OK);
        IMessageFilter* found = tessaly::com::messageFilterOfThread();
        EXPECT_EQ(found, &filter);
        // The lookup returns a reference of its own, which is given back here. The check is needed
        // because a failed EXPECT does not stop the test.
        if (found)
            found->Release();
        // The apartment must let go of the filter before the stack object disappears.
        CoRegisterMessageFilter(nullptr, nullptr);
        CoUninitialize();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(tessaly::com::apartmentKindOfThread(), ApartmentKind::MultiThreaded);
        // Threads of the multi-threaded apartment have no queue of their own, so there is no
        // context to return.
        EXPECT_EQ(tessaly::com::apartmentContextOfThread(), nullptr);
        EXPECT_EQ(tessaly::com::messageFilterOfThread(), nullptr);
        CoUninitialize();
        EXPECT_EQ(tessaly::com::apartmentKindOfThread(), ApartmentKind::None);
    });
    t.join();
}

// Follows one entry through registration, use from another apartment, revocation and release, then
// repeats the lookup with an agile object.
TEST(Apartments, GlobalTableHandsOutProxiesAcrossApartments) {
    StaThread sta;
    DWORD cookie = 0;
    // The probe is created and registered inside the STA, which makes that apartment its owner.
    sta.run([&] {
        EXPECT_EQ(globalTable()->RegisterInterfaceInGlobal(makeProbe(false), IID_IDispatch, &cookie), S_OK);
    });
    EXPECT_GE(cookie, 1u);

    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        // The proxy must be gone before the revocation below: the table's reference is then the
        // last one, and releasing it destroys the probe.
        CComPtr<IDispatch> fromGit;
        ASSERT_EQ(
            globalTable()->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&fromGit)),
            S_OK);
        EXPECT_EQ(where(fromGit), sta.tid()); // the call ran in the object's apartment
        CComPtr<ICounter> none;
        EXPECT_EQ(
            globalTable()->GetInterfaceFromGlobal(cookie, IID_ICounter, reinterpret_cast<void**>(&none)),
            E_NOINTERFACE);
    }
    EXPECT_EQ(globalTable()->RevokeInterfaceFromGlobal(cookie), S_OK);
    // A cookie is good for one revocation; afterwards both revoking and looking it up answer
    // E_INVALIDARG.
    EXPECT_EQ(globalTable()->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
    void* p = nullptr;
    EXPECT_EQ(globalTable()->GetInterfaceFromGlobal(cookie, IID_IDispatch, &p), E_INVALIDARG);
    sta.run([] {}); // the revocation's release has run by now, in the object's apartment
    EXPECT_EQ(Probe::releasedOn.load(), sta.tid());

    // A free-threaded object comes back as itself.
    CComPtr<IDispatch> agile = makeProbe(true);
    DWORD agileCookie = 0;
    ASSERT_EQ(globalTable()->RegisterInterfaceInGlobal(agile, IID_IDispatch, &agileCookie), S_OK);
    // Cookies keep rising, so the one just revoked is not handed out again and a stale copy cannot
    // reach the new entry.
    EXPECT_GT(agileCookie, cookie);
    sta.run([&] {
        CComPtr<IDispatch> same;
        EXPECT_EQ(globalTable()->GetInterfaceFromGlobal(agileCookie, IID_IDispatch,
                                                        reinterpret_cast<void**>(&same)),
                  S_OK);
        // Registered in the multi-threaded apartment and fetched in the STA, yet the pointer is
        // the same, so no proxy stands between them.
        EXPECT_EQ(same.p, agile.p);
    });
    globalTable()->RevokeInterfaceFromGlobal(agileCookie);
    CoUninitialize();
}

// Two single-threaded apartments call each other; if a waiting thread did not serve incoming
// calls, this test would hang.
TEST(Apartments, CallsFromOneApartmentToAnotherServeCallbacks) {
    StaThread first, second;
    CComPtr<IDispatch> target;
    DWORD cookie = 0;
    first.run([&] { globalTable()->RegisterInterfaceInGlobal(makeProbe(false), IID_IDispatch, &cookie); });
    // A failed ASSERT leaves just this lambda, so the revocation at the end still runs.
    second.run([&] {
        CComPtr<IDispatch> proxy;
        ASSERT_EQ(
            globalTable()->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&proxy)),
            S_OK);
        // The object in the first apartment calls back an object of this one: this thread serves that call
        // while it waits.
        CComPtr<IDispatch> local = makeProbe(false);
        // The path is second to first with id 2, then first back to second with id 1, so the
        // thread that answers is second's own. The next line sends no argument and is answered in
        // first.
        EXPECT_EQ(where(proxy, local), second.tid());
        EXPECT_EQ(where(proxy), first.tid());
    });
    first.run([&] { globalTable()->RevokeInterfaceFromGlobal(cookie); });
}

// Marshals in the STA and unmarshals in the multi-threaded apartment, through the pair of calls
// that share one stream.
TEST(Apartments, InterfaceHandedOverInAStream) {
    StaThread sta;
    // A raw pointer, because CoGetInterfaceAndReleaseStream drops the stream's reference; a smart
    // pointer would release it a second time.
    IStream* stream = nullptr;
    sta.run([&] {
        EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, makeProbe(false), &stream), S_OK);
    });
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        CComPtr<IDispatch> proxy;
        ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(&proxy)),
                  S_OK);
        // Unmarshaling has already revoked the table entry, so from here on the proxy keeps the
        // probe alive, and no cookie is left to clean up.
        EXPECT_EQ(where(proxy), sta.tid());
    }
    CoUninitialize();
}

TEST(Apartments, AnEndedApartmentReleasesWhatItRegistered) {
    DWORD cookie = 0;
    LONG staThread = 0;
    {
        // The inner scope ends the STA while its registration is still in the table.
        StaThread sta;
        staThread = sta.tid();
        sta.run([&] { globalTable()->RegisterInterfaceInGlobal(makeProbe(false), IID_IDispatch, &cookie); });
    }
    // The release ran on the STA's own thread as the apartment ended, and not on the thread that
    // ended it.
    EXPECT_EQ(Probe::releasedOn.load(), staThread);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    void* p = nullptr;
    // The entry outlives its apartment, so the cookie is still known and the answer differs from
    // the E_INVALIDARG of a revoked one. Revoking it then succeeds.
    EXPECT_EQ(globalTable()->GetInterfaceFromGlobal(cookie, IID_IDispatch, &p), RPC_E_DISCONNECTED);
    EXPECT_EQ(globalTable()->RevokeInterfaceFromGlobal(cookie), S_OK);
    CoUninitialize();
}

// Takes a class object through registration, suspension, resumption and revocation, and checks
// what CoCreateInstance finds at each stage.
TEST(Apartments, ClassObjectsRegisteredByTheProcessComeFirst) {
    static constexpr CLSID clsid{
        0x5A3F0C11, 0x2B6D, 0x4E8A, {0x9C, 0x41, 0x7D, 0x0E, 0x62, 0x18, 0xA4, 0x40}};
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    auto create = [](void*, REFIID riid, void** ppv) -> HRESULT {
        return CComCreator<CComObject<Probe>>::CreateInstance(nullptr, riid, ppv);
    };
    // The lambda captures nothing, so it converts to the plain function pointer that the class
    // factory receives through the void pointer below.
    _ATL_CREATORFUNC creator = create;
    CComPtr<IUnknown> factory;
    ASSERT_EQ(CComCreator<CComObjectNoLock<CComClassFactory>>::CreateInstance(
                  reinterpret_cast<void*>(creator), IID_IUnknown, reinterpret_cast<void**>(&factory)),
              S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    CComPtr<IDispatch> made;
    EXPECT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&made)),
        S_OK);
    ASSERT_EQ(CoSuspendClassObjects(), S_OK);
    void* p = nullptr;
    // A suspended class object is passed over as though it were not registered, though its cookie
    // stays valid for the revocation below.
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &p), REGDB_E_CLASSNOTREG);
    ASSERT_EQ(CoResumeClassObjects(), S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    // With the class object revoked, even the widest context finds nothing, which shows that the
    // creation above was served by the process's own registration.
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, &p), REGDB_E_CLASSNOTREG);
    CoUninitialize();
}

TEST(Apartments, GitPointerRegistersAndRevokes) {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        // The scope destroys held and back while the thread is still in its apartment.
        CComGITPtr<IDispatch> held;
        ASSERT_EQ(held.Attach(makeProbe(false)), S_OK);
        const DWORD cookie = held.GetCookie();
        EXPECT_NE(cookie, 0u);
        CComPtr<IDispatch> back;
        ASSERT_EQ(held.CopyTo(&back), S_OK);
        // Registered and fetched in the same apartment, so the call runs directly on this thread.
        EXPECT_EQ(where(back), threadId());
        EXPECT_EQ(held.Revoke(), S_OK);
        // Emptied first, because taking the address of a CComPtr expects it to hold nothing.
        back.Release();
        EXPECT_EQ(held.CopyTo(&back), E_INVALIDARG);
    }
    CoUninitialize();
}

// Three rounds against a callee that rejects calls: a caller without a filter, one that retries at
// once, and one that cancels.
TEST(Apartments, MessageFiltersTurnCallsAwayAndCallersRetry) {
    StaThread callee, caller;
    Filter calleeFilter, callerFilter;
    DWORD cookie = 0;
    callee.run([&] {
        // A filter belongs to the thread that registers it, so each one is set from inside its own
        // apartment.
        ASSERT_EQ(CoRegisterMessageFilter(&calleeFilter, nullptr), S_OK);
        globalTable()->RegisterInterfaceInGlobal(makeProbe(false), IID_IDispatch, &cookie);
    });
    caller.run([&] {
        CComPtr<IDispatch> proxy;
        ASSERT_EQ(
            globalTable()->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&proxy)),
            S_OK);
        // Without a filter of its own the caller does not retry.
        calleeFilter.turnAway = 1;
        VARIANT result;
        VariantInit(&result);
        DISPPARAMS none;
        EXPECT_EQ(proxy->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
                  RPC_E_CALL_REJECTED);
        // With one answering "at once" it retries until the call is taken.
        ASSERT_EQ(CoRegisterMessageFilter(&callerFilter, nullptr), S_OK);
        calleeFilter.turnAway = 3;
        EXPECT_EQ(where(proxy), callee.tid());
        // Three rejections gave three retries, and the fourth attempt was taken.
        EXPECT_EQ(callerFilter.retries, 3);
        // A filter answering -1 cancels.
        calleeFilter.turnAway = 1;
        callerFilter.retry = DWORD(-1);
        EXPECT_EQ(proxy->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
                  RPC_E_CALL_REJECTED);
        CoRegisterMessageFilter(nullptr, nullptr);
    });
    // One call in the first round, four in the second and one in the third make six. Fetching the
    // proxy did not pass through the filter.
    EXPECT_EQ(calleeFilter.callTypes, std::vector<DWORD>(6, CALLTYPE_TOPLEVEL));
    // Methods are numbered by their place in the interface: three of IUnknown, then
    // GetTypeInfoCount 3, GetTypeInfo 4, GetIDsOfNames 5 and Invoke 6.
    EXPECT_EQ(calleeFilter.methods.front(), 6); // IDispatch::Invoke
    // Both filters are declared after the threads and so are destroyed before them; the callee
    // must therefore drop its filter here, while it still exists.
    callee.run([&] {
        globalTable()->RevokeInterfaceFromGlobal(cookie);
        CoRegisterMessageFilter(nullptr, nullptr);
    });
}

// The filter sits in the apartment that makes the outgoing call, so what it records is the call
// coming back in during the wait.
TEST(Apartments, ACallBackIntoAWaitingApartmentIsNested) {
    StaThread first, second;
    Filter secondFilter;
    DWORD cookie = 0;
    first.run([&] { globalTable()->RegisterInterfaceInGlobal(makeProbe(false), IID_IDispatch, &cookie); });
    second.run([&] {
        ASSERT_EQ(CoRegisterMessageFilter(&secondFilter, nullptr), S_OK);
        CComPtr<IDispatch> proxy;
        ASSERT_EQ(
            globalTable()->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&proxy)),
            S_OK);
        CComPtr<IDispatch> local = makeProbe(false);
        EXPECT_EQ(where(proxy, local), second.tid());
        CoRegisterMessageFilter(nullptr, nullptr);
    });
    // One entry means that the filter saw the callback alone; the outgoing call is not an incoming
    // one for this apartment.
    EXPECT_EQ(secondFilter.callTypes, std::vector<DWORD>{CALLTYPE_NESTED});
    first.run([&] { globalTable()->RevokeInterfaceFromGlobal(cookie); });
}

// Checks that objects returned by a call through a proxy are themselves wrapped: the enumerator,
// its items and an object without a proxy.
TEST(Apartments, CollectionsHandOutProxiesOfTheirEnumeratorAndItems) {
    StaThread sta;
    DWORD cookie = 0;
    sta.run([&] { globalTable()->RegisterInterfaceInGlobal(makeProbe(false), IID_IDispatch, &cookie); });
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        CComPtr<IDispatch> collection;
        ASSERT_EQ(globalTable()->GetInterfaceFromGlobal(cookie, IID_IDispatch,
                                                        reinterpret_cast<void**>(&collection)),
                  S_OK);
        DISPPARAMS none;
        CComVariant result;
        ASSERT_EQ(collection->Invoke(DISPID_NEWENUM, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result,
                                     nullptr, nullptr),
                  S_OK);
        ASSERT_EQ(result.vt, VT_UNKNOWN);
        // The result is typed as IUnknown, so the enumerator interface has to be asked for, and
        // this query must yield a proxy as well.
        CComQIPtr<IEnumVARIANT> items(result.punkVal);
        ASSERT_TRUE(items);
        CComPtr<IEnumVARIANT> copy;
        // Cloned before anything is read, so the copy stands at the first item whatever happens to
        // the original.
        ASSERT_EQ(items->Clone(&copy), S_OK);
        VARIANT got[3];
        ULONG fetched = 0;
        // Three are asked for and two exist, hence S_FALSE with fetched at 2. The third slot is
        // never filled, so the loop clears only the first two.
        EXPECT_EQ(items->Next(3, got, &fetched), S_FALSE);
        ASSERT_EQ(fetched, 2u);
        for (ULONG i = 0; i < fetched; ++i) {
            ASSERT_EQ(got[i].vt, VT_DISPATCH);
            EXPECT_EQ(where(got[i].pdispVal), sta.tid()); // each item runs in the collection's apartment
            VariantClear(&got[i]);
        }
        // The copy still has both items although the original is used up: one is skipped and the
        // other is read. The fetched count may be null because a single item is requested.
        EXPECT_EQ(copy->Skip(1), S_OK);
        EXPECT_EQ(copy->Next(1, got, nullptr), S_OK);
        VariantClear(&got[0]);

        // An object whose one interface has no proxy crosses as its identity alone.
        CComVariant plain;
        ASSERT_EQ(collection->Invoke(3, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &plain, nullptr, nullptr),
                  S_OK);
        ASSERT_EQ(plain.vt, VT_UNKNOWN);
        CComPtr<ICounter> counter;
        // Plain does implement ICounter, so the refusal comes from the crossing and not from the
        // object.
        EXPECT_EQ(plain.punkVal->QueryInterface(IID_ICounter, reinterpret_cast<void**>(&counter)),
                  E_NOINTERFACE);
    }
    // The proxies above are already released, so the table's entry is the last thing to give back
    // before the thread leaves its apartment.
    globalTable()->RevokeInterfaceFromGlobal(cookie);
    CoUninitialize();
}
