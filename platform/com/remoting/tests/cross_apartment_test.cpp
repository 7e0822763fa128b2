// Interfaces crossing between apartments of one process through their generated proxies: every shape of
// parameter, the discovery callbacks and the FTP service's records, from the multi-threaded apartment and
// from another single-threaded one; calls back into a waiting caller under message filters; identities;
// the end of the object's apartment and of its connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "RemotingSample_proxy.h"
#include "XBSDKDiscovery_proxy.h"
#include "apartments.h"
#include "com/comvariant.h"
#include "com/git.h"
#include "com/guidtext.h"
#include "com/marshal.h"
#include "com/messagefilter.h"
#include "com/runtime.h"
#include "discoverycallbacks.h"
#include "ftprecords.h"
#include "objectstream.h"
#include "samplecalls.h"
#include "sampleserver.h"

using namespace tessaly::com::remoting;
using namespace std::string_view_literals;
using tessaly::com::formatGuid16;
using tessaly::com::view;
using tessaly::com::testing::globalTable;
using tessaly::com::testing::inMta;
using tessaly::com::testing::StaThread;
using tessaly::com::testing::threadId;

// An interface no proxy exists for.
struct IStaysHome : IUnknown {
    virtual HRESULT Stay() = 0;

protected:
    ~IStaysHome() = default;
};
TESSALY_DECLARE_IID(IStaysHome, 0x3C0D8A51, 0x6E2B, 0x4F17, 0x9A, 0x3E, 0x51, 0x7B, 0x20, 0xC4, 0x8D, 0x06);

namespace {

template <class I>
CComPtr<I> fromTable(DWORD cookie) {
    CComPtr<I> itf;
    EXPECT_EQ(globalTable()->GetInterfaceFromGlobal(cookie, __uuidof(I), reinterpret_cast<void**>(&itf)),
              S_OK);
    return itf;
}

template <class I>
DWORD registered(I* object) {
    DWORD cookie = 0;
    EXPECT_EQ(globalTable()->RegisterInterfaceInGlobal(object, __uuidof(I), &cookie), S_OK);
    return cookie;
}

template <class Object>
CComPtr<Object> made() {
    CComObject<Object>* object = nullptr;
    EXPECT_EQ(CComObject<Object>::CreateInstance(&object), S_OK);
    return CComPtr<Object>(object);
}

// The error info the calling thread holds names the interface that could not cross.
void expectNamed(REFIID iid) {
    CComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    GUID guid{};
    info->GetGUID(&guid);
    EXPECT_EQ(guid, iid);
    CComBSTR description;
    info->GetDescription(&description);
    EXPECT_NE(view(description).find(formatGuid16(iid)), std::u16string_view::npos) << description.utf8();
}

// Answers Echo, recording where it ran and the text it was given.
class Owned : public sample::Sample {
public:
    HRESULT Echo(BSTR text, BSTR* back) override {
        echoedOn = threadId();
        given = text;
        return Sample::Echo(text, back);
    }
    LONG echoedOn = 0;
    BSTR given = nullptr; // compared only, never read
};

// A record as a validator fills it: every member allocated, freed by its holder.
ValidationRecord validRecord(const char16_t* name) {
    ValidationRecord record{};
    allocArray(1, record.copierClsid);
    *record.copierClsid = sample::kDriver;
    record.name = SysAllocString(name);
    record.model = SysAllocString(u"");
    record.macAddress = SysAllocString(u"00:11:22:33:44:55");
    allocArray(3, record.text);
    std::memcpy(record.text, "a\0z", 3);
    record.textLength = 3;
    record.status = -1;
    return record;
}

enum class Caller { Mta, Sta };

// Runs work in an apartment of the kind asked for, never that of the objects it calls.
void asCaller(Caller kind, const std::function<void()>& work) {
    if (kind == Caller::Mta) {
        inMta(work);
        return;
    }
    StaThread other;
    other.run(work);
}

class CrossApartment : public ::testing::TestWithParam<Caller> {
protected:
    // The object's apartment.
    StaThread owner;
};

std::string callerName(const ::testing::TestParamInfo<Caller>& tested) {
    return tested.param == Caller::Mta ? "FromTheMta" : "FromAnotherSta";
}

INSTANTIATE_TEST_SUITE_P(Callers, CrossApartment, ::testing::Values(Caller::Mta, Caller::Sta), callerName);

} // namespace

TEST_P(CrossApartment, EveryShapeOfParameterCrossesWithCopiesOfItsOwn) {
    CComPtr<Owned> object;
    DWORD cookie = 0;
    owner.run([&] {
        object = made<Owned>();
        cookie = registered<ISampleCalls>(object);
    });
    asCaller(GetParam(), [&] {
        const CComPtr<ISampleCalls> calls = fromTable<ISampleCalls>(cookie);
        ASSERT_TRUE(calls);
        EXPECT_NE(calls.p, static_cast<ISampleCalls*>(object));

        // An [in] BSTR is the callee's own copy, an [out] one the caller's; NULs and null stay as they are.
        BSTR text = SysAllocStringLen(u"a\0b", 3);
        BSTR back = nullptr;
        ASSERT_EQ(calls->Echo(text, &back), S_OK);
        EXPECT_EQ(object->echoedOn, owner.tid());
        EXPECT_NE(object->given, text);
        EXPECT_NE(back, text);
        EXPECT_EQ(view(back), u"a\0b"sv);
        SysFreeString(back);
        SysFreeString(text);
        ASSERT_EQ(calls->Echo(nullptr, &back), S_OK);
        EXPECT_EQ(back, nullptr);

        LONG narrow = 0, wide = 0;
        ASSERT_EQ(calls->Measure("10.0.0.1", nullptr, &narrow, &wide), S_OK);
        EXPECT_EQ(narrow, 8);
        EXPECT_EQ(wide, -1);

        // Records in, out, and in and out again.
        SampleItem items[2] = {{SysAllocString(u"x"), {}, 7}, {nullptr, {}, 8}};
        CLSID ownerClass = sample::kOwner;
        char label[] = "L1";
        SampleGroup groups[1] = {{SysAllocString(u"g"), 2, items, &ownerClass, label}};
        ASSERT_EQ(calls->PutGroups(1, groups), S_OK);
        EXPECT_EQ(object->received, "g:x=7,(null)=8,owner,label L1;");
        SysFreeString(groups[0].title);
        LONG count = 0;
        SampleGroup* got = nullptr;
        ASSERT_EQ(calls->GetGroups(&count, &got), S_OK);
        ASSERT_EQ(count, 2);
        EXPECT_EQ(view(got[0].items[0].name), u"a");
        EXPECT_EQ(*got[0].owner, sample::kOwner);
        std::size_t n = 2;
        freeArray(got, n);
        ASSERT_EQ(calls->Update(2, items), S_OK);
        EXPECT_EQ(view(items[1].name), u"updated");
        EXPECT_EQ(items[1].value.lVal, 80);
        clearItems(items, 2);

        // SAFEARRAYs with their lower bound, VARIANT and BSTR in and out.
        SAFEARRAY* names = SafeArrayCreateVector(VT_BSTR, 3, 2);
        LONG at = 4;
        SafeArrayPutElement(names, &at, CComBSTR(u"second").m_str);
        SAFEARRAY* copy = nullptr;
        ASSERT_EQ(calls->Arrays(names, &copy), S_OK);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, names);
        EXPECT_EQ(copy->rgsabound[0].lLbound, 3);
        BSTR second = nullptr;
        SafeArrayGetElement(copy, &at, &second);
        EXPECT_EQ(view(second), u"second");
        SysFreeString(second);
        SafeArrayDestroy(copy);
        SafeArrayDestroy(names);
        CComVariant value(u"from variant");
        CComBSTR swapped(u"from text");
        ASSERT_EQ(calls->Swap(&value, &swapped), S_OK);
        EXPECT_EQ(view(value.bstrVal), u"from text");
        EXPECT_EQ(view(swapped), u"from variant");

        // Interface pointers: the caller's own object comes back as itself, the callee's as the same proxy.
        const CComPtr<sample::Sample> mine = made<sample::Sample>();
        CComPtr<ISampleCalls> passed;
        ASSERT_EQ(calls->Pass(mine, &passed), S_OK);
        EXPECT_EQ(passed.p, static_cast<ISampleCalls*>(mine));
        passed.Release();
        ASSERT_EQ(calls->Pass(calls, &passed), S_OK);
        EXPECT_EQ(passed.p, calls.p);
        CComPtr<ISampleDual> dual;
        ASSERT_EQ(calls->Object(IID_ISampleDual, reinterpret_cast<void**>(&dual)), S_OK);
        CComPtr<IUnknown> one, two;
        calls->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&one));
        dual->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&two));
        EXPECT_EQ(one.p, two.p);
        CComVariant reflected;
        ASSERT_EQ(calls->Reflect(CComVariant(), &reflected), S_OK);
        ASSERT_EQ(reflected.vt, VT_DISPATCH);
        CComPtr<IUnknown> three;
        reflected.pdispVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&three));
        EXPECT_EQ(three.p, one.p);
        CComBSTR name;
        ASSERT_EQ(dual->get_Name(&name), S_OK);
    });
    owner.run([&] {
        globalTable()->RevokeInterfaceFromGlobal(cookie);
        object.Release();
    });
}

TEST_P(CrossApartment, TheFtpServiceRecordsCross) {
    CComPtr<sample::FtpService> service;
    DWORD cookie = 0;
    owner.run([&] {
        service = made<sample::FtpService>();
        cookie = registered<IVarnoQuarrine>(service);
    });
    asCaller(GetParam(), [&] {
        const CComPtr<IVarnoQuarrine> ftp = fromTable<IVarnoQuarrine>(cookie);
        ASSERT_TRUE(ftp);
        ASSERT_NO_FATAL_FAILURE(sample::expectPropertiesCross(ftp));
        ASSERT_NO_FATAL_FAILURE(sample::expectUsersCross(ftp));
        ASSERT_NO_FATAL_FAILURE(sample::expectFiltersCross(ftp));
        ASSERT_NO_FATAL_FAILURE(sample::expectBrokenFiltersRefused(ftp));
    });
    owner.run([&] {
        EXPECT_EQ(service->users.size(), 2u);
        globalTable()->RevokeInterfaceFromGlobal(cookie);
        service.Release();
    });
}

TEST_P(CrossApartment, DiscoveryAndValidationCallbacksReachTheCallersApartment) {
    CComPtr<sample::Callbacks> sink;
    DWORD cookie = 0;
    owner.run([&] {
        sink = made<sample::Callbacks>();
        cookie = registered<IDiscovererCallback>(sink);
    });
    asCaller(GetParam(), [&] {
        const CComPtr<IDiscovererCallback> discovered = fromTable<IDiscovererCallback>(cookie);
        ASSERT_TRUE(discovered);
        CComQIPtr<IValidatorCallback> validated(discovered);
        ASSERT_TRUE(validated);
        ASSERT_EQ(discovered->OnProgress(CComBSTR(u"10.0.0.7"), 1, 2, 9), S_OK);
        ValidationRecord record = validRecord(u"first");
        const char* addresses[] = {"10.0.0.7", "10.0.0.8"};
        DiscoveryResult results[] = {{1, &record}, {0, nullptr}};
        ASSERT_EQ(discovered->OnCopiersFound(2, addresses, results, 9), S_OK);
        ASSERT_EQ(validated->OnValidated("10.0.0.7", &record, 9), S_OK);
        ASSERT_EQ(discovered->OnCopiersFound(0, nullptr, nullptr, 9), S_OK);
        ASSERT_EQ(discovered->OnDiscoveryComplete(9), S_OK);
        // The record stays the caller's: the callee had copies.
        EXPECT_EQ(view(record.name), u"first");
        Wire<ValidationRecord>::clear(record);
    });
    owner.run([&] {
        const std::vector<std::string> expected = {
            "progress 10.0.0.7 1/2 #9",
            "found 2 #9 10.0.0.7=first//00:11:22:33:44:55/driver/" + std::string("a\0z", 3) +
                "/-1 10.0.0.8=invalid",
            "validated 10.0.0.7 first//00:11:22:33:44:55/driver/" + std::string("a\0z", 3) + "/-1 #9",
            "found 0 #9",
            "complete #9",
        };
        EXPECT_EQ(sink->events, expected);
        EXPECT_EQ(sink->threads, std::vector<LONG>(5, owner.tid()));
        globalTable()->RevokeInterfaceFromGlobal(cookie);
        sink.Release();
    });
}

namespace {

// The filter of an apartment that, while it waits, serves calls on its own chain and turns away others;
// it retries a call of its own turned away after 100 ms, telling the test the first time.
class ChainFilter final : public IMessageFilter {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        *ppv = riid == IID_IUnknown || riid == IID_IMessageFilter ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    DWORD HandleInComingCall(DWORD callType, HTASK, DWORD, INTERFACEINFO* info) override {
        callTypes.push_back(callType);
        EXPECT_EQ(info->iid, IID_ISampleServer);
        return callType == CALLTYPE_TOPLEVEL_CALLPENDING ? SERVERCALL_RETRYLATER : SERVERCALL_ISHANDLED;
    }
    DWORD RetryRejectedCall(HTASK, DWORD, DWORD rejectType) override {
        EXPECT_EQ(rejectType, DWORD(SERVERCALL_RETRYLATER));
        if (++retries == 1)
            turnedAway.set_value();
        return 100;
    }
    DWORD MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }

    std::vector<DWORD> callTypes;
    int retries = 0;
    std::promise<void> turnedAway;
};

// Calls its sink back once the test lets it, or hands the call on to the next server of a chain.
class Relay : public sample::Server {
public:
    HRESULT CallBack(ISampleServer* sink, BSTR text, BSTR* answer) override {
        entered.set_value();
        if (mayCallBack.valid() &&
            mayCallBack.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return E_FAIL;
        return next ? next->CallBack(sink, text, answer) : Server::CallBack(sink, text, answer);
    }
    std::promise<void> entered;
    std::shared_future<void> mayCallBack;
    CComPtr<ISampleServer> next;
};

// Counts its instances and tells where the last one went.
class Tracked : public sample::Server {
public:
    Tracked() { ++alive; }
    ~Tracked() {
        --alive;
        releasedOn = threadId();
    }
    static inline std::atomic<int> alive{0};
    static inline std::atomic<LONG> releasedOn{0};
};

class Homebody : public sample::Sample, public IStaysHome {
public:
    BEGIN_COM_MAP(Homebody)
    COM_INTERFACE_ENTRY(IStaysHome)
    COM_INTERFACE_ENTRY_CHAIN(sample::Sample)
    END_COM_MAP()
    HRESULT Stay() override { return S_OK; }
};

} // namespace

// The caller's apartment serves the callee's call back into it while it waits; a call of a third
// apartment meanwhile is turned away by its filter and comes through when the caller is free again.
TEST(CrossApartmentCalls, ACallBackIntoTheWaitingCallerIsServedAndAThirdApartmentRetries) {
    StaThread first, second, third;
    ChainFilter firstFilter, thirdFilter;
    CComPtr<ISampleServer> sink;
    CComPtr<Relay> relay;
    DWORD sinkCookie = 0, relayCookie = 0;
    std::promise<void> mayCallBack;
    first.run([&] {
        ASSERT_EQ(CoRegisterMessageFilter(&firstFilter, nullptr), S_OK);
        sink = sample::newServer(u"first: ");
        sinkCookie = registered<ISampleServer>(sink);
    });
    second.run([&] {
        relay = made<Relay>();
        relay->mayCallBack = mayCallBack.get_future().share();
        relayCookie = registered<ISampleServer>(relay);
    });
    std::future<void> entered = relay->entered.get_future();
    HRESULT thirdResult = E_FAIL;
    CComBSTR thirdAnswer;
    std::future<void> thirdDone = third.start([&] {
        ASSERT_EQ(CoRegisterMessageFilter(&thirdFilter, nullptr), S_OK);
        const CComPtr<ISampleServer> proxy = fromTable<ISampleServer>(sinkCookie);
        entered.wait();
        thirdResult = proxy->Echo(CComBSTR(u"from the third"), &thirdAnswer);
        CoRegisterMessageFilter(nullptr, nullptr);
    });
    // The relay calls back once the third apartment's call was turned away.
    std::thread release([&] {
        thirdFilter.turnedAway.get_future().wait();
        mayCallBack.set_value();
    });
    CComBSTR answer;
    first.run([&] {
        const CComPtr<ISampleServer> proxy = fromTable<ISampleServer>(relayCookie);
        EXPECT_EQ(proxy->CallBack(sink, CComBSTR(u"nested"), &answer), S_OK);
    });
    release.join();
    thirdDone.wait();
    EXPECT_EQ(view(answer), u"first: nested");
    EXPECT_EQ(thirdResult, S_OK);
    EXPECT_EQ(view(thirdAnswer), u"first: from the third");
    EXPECT_GE(thirdFilter.retries, 1);
    first.run([&] {
        // Turned away while waiting, the call back on its chain served, the retry taken once free.
        ASSERT_GE(firstFilter.callTypes.size(), 3u);
        EXPECT_EQ(firstFilter.callTypes.front(), DWORD(CALLTYPE_TOPLEVEL_CALLPENDING));
        EXPECT_EQ(
            std::count(firstFilter.callTypes.begin(), firstFilter.callTypes.end(), DWORD(CALLTYPE_NESTED)),
            1);
        EXPECT_EQ(firstFilter.callTypes.back(), DWORD(CALLTYPE_TOPLEVEL));
        CoRegisterMessageFilter(nullptr, nullptr);
        globalTable()->RevokeInterfaceFromGlobal(sinkCookie);
        sink.Release();
    });
    second.run([&] {
        globalTable()->RevokeInterfaceFromGlobal(relayCookie);
        relay.Release();
    });
}

// A call back that reaches the caller through another apartment of the chain is nested too: the chain's
// causality travels with each call.
TEST(CrossApartmentCalls, TheCausalityOfAChainTravelsThroughEveryApartment) {
    StaThread first, second, third;
    ChainFilter firstFilter;
    CComPtr<Relay> middle, last;
    DWORD middleCookie = 0, lastCookie = 0;
    third.run([&] {
        last = made<Relay>();
        lastCookie = registered<ISampleServer>(last);
    });
    second.run([&] {
        middle = made<Relay>();
        middle->next = fromTable<ISampleServer>(lastCookie);
        middleCookie = registered<ISampleServer>(middle);
    });
    first.run([&] {
        ASSERT_EQ(CoRegisterMessageFilter(&firstFilter, nullptr), S_OK);
        const CComPtr<ISampleServer> sink = sample::newServer(u"first: ");
        const CComPtr<ISampleServer> proxy = fromTable<ISampleServer>(middleCookie);
        CComBSTR answer;
        EXPECT_EQ(proxy->CallBack(sink, CComBSTR(u"round"), &answer), S_OK);
        EXPECT_EQ(view(answer), u"first: round");
        CoRegisterMessageFilter(nullptr, nullptr);
    });
    EXPECT_EQ(firstFilter.callTypes, std::vector<DWORD>{CALLTYPE_NESTED});
    second.run([&] {
        globalTable()->RevokeInterfaceFromGlobal(middleCookie);
        middle.Release();
    });
    third.run([&] {
        globalTable()->RevokeInterfaceFromGlobal(lastCookie);
        last.Release();
    });
}

// When the object's apartment ends, the object is released there and its proxies answer
// RPC_E_DISCONNECTED; after CoDisconnectObject they answer CO_E_OBJNOTCONNECTED.
TEST(CrossApartmentCalls, ProxiesOfAnEndedApartmentOrADisconnectedObjectFail) {
    struct Case {
        const char* what;
        bool disconnect;
        HRESULT expected;
    };
    for (const Case& c : {Case{"the apartment ended", false, RPC_E_DISCONNECTED},
                          Case{"the object was disconnected", true, CO_E_OBJNOTCONNECTED}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Tracked::alive.load(), 0);
        IStream* stream = nullptr;
        auto owner = std::make_unique<StaThread>();
        const LONG ownerThread = owner->tid();
        CComPtr<ISampleServer> held;
        owner->run([&] {
            held = made<Tracked>();
            ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_ISampleServer, held, &stream), S_OK);
        });
        inMta([&] {
            CComPtr<ISampleServer> proxy;
            ASSERT_EQ(
                CoGetInterfaceAndReleaseStream(stream, IID_ISampleServer, reinterpret_cast<void**>(&proxy)),
                S_OK);
            CComBSTR answer;
            ASSERT_EQ(proxy->Echo(CComBSTR(u"before"), &answer), S_OK);
            if (c.disconnect)
                owner->run([&] { EXPECT_EQ(CoDisconnectObject(held, 0), S_OK); });
            owner->run([&] { held.Release(); });
            if (!c.disconnect)
                owner.reset();
            EXPECT_EQ(Tracked::alive.load(), 0);
            EXPECT_EQ(Tracked::releasedOn.load(), ownerThread);
            CComBSTR none;
            EXPECT_EQ(proxy->Echo(CComBSTR(u"after"), &none), c.expected);
            CComPtr<IDispatch> other;
            EXPECT_EQ(proxy->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&other)), c.expected);
        });
    }
}

// A worker takes an interface out of a stream while the object's apartment waits for it without serving
// its queue: taking it out asks nothing of that apartment.
TEST(CrossApartmentCalls, TakingAnInterfaceOutAsksNothingOfItsApartment) {
    StaThread owner;
    CComPtr<ISampleServer> object;
    std::promise<void> taken;
    std::future_status waited = std::future_status::timeout;
    std::thread worker;
    owner.run([&] {
        object = sample::newServer(u"");
        IStream* stream = nullptr;
        ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_ISampleServer, object, &stream), S_OK);
        worker = std::thread([&taken, stream] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            {
                CComPtr<ISampleServer> proxy;
                EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_ISampleServer,
                                                         reinterpret_cast<void**>(&proxy)),
                          S_OK);
                taken.set_value();
            }
            CoUninitialize();
        });
        waited = taken.get_future().wait_for(std::chrono::seconds(10));
    });
    worker.join();
    EXPECT_EQ(waited, std::future_status::ready);
    owner.run([&] { object.Release(); });
}

// A reference in a stream for another apartment (MSHCTX_INPROC) is taken there once, as a proxy, or in the
// object's own apartment as the object; CoReleaseMarshalData drops one nobody took.
TEST(CrossApartmentCalls, AStreamCarriesAReferenceToAnotherApartment) {
    const std::string folder = g_get_tmp_dir();
    StaThread owner;
    CComPtr<ISampleServer> object;
    sample::ObjectFile taken(folder + "/taken.ref", true), dropped(folder + "/dropped.ref", true),
        home(folder + "/home.ref", true);
    owner.run([&] {
        object = made<Tracked>();
        for (IStream* stream : {taken.stream(), dropped.stream(), home.stream()}) {
            ASSERT_EQ(CoMarshalInterface(stream, IID_ISampleServer, object, MSHCTX_INPROC, nullptr,
                                         MSHLFLAGS_NORMAL),
                      S_OK);
            stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
        }
        ASSERT_EQ(CoReleaseMarshalData(dropped.stream()), S_OK);
        CComPtr<ISampleServer> itself;
        ASSERT_EQ(CoUnmarshalInterface(home.stream(), IID_ISampleServer, reinterpret_cast<void**>(&itself)),
                  S_OK);
        EXPECT_EQ(itself.p, object.p);
    });
    inMta([&] {
        CComPtr<ISampleServer> proxy;
        ASSERT_EQ(CoUnmarshalInterface(taken.stream(), IID_ISampleServer, reinterpret_cast<void**>(&proxy)),
                  S_OK);
        EXPECT_NE(proxy.p, object.p);
        CComBSTR answer;
        EXPECT_EQ(proxy->Echo(CComBSTR(u"streamed"), &answer), S_OK);
        EXPECT_EQ(view(answer), u"streamed");
        taken.stream()->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
        void* again = nullptr;
        EXPECT_EQ(CoUnmarshalInterface(taken.stream(), IID_ISampleServer, &again), E_INVALIDARG);
    });
    owner.run([&] { object.Release(); });
    owner.run([] {});
    EXPECT_EQ(Tracked::alive.load(), 0);
}

// One apartment holds one proxy per object; a proxy handed on reaches the object directly, so that it
// works on after the apartment it came through has ended, and back home it is the object itself.
TEST(CrossApartmentCalls, AProxyHandedOnReachesTheObjectItself) {
    StaThread owner, last;
    CComPtr<ISampleServer> object, keeper;
    DWORD cookie = 0, keeperCookie = 0;
    owner.run([&] {
        object = sample::newServer(u"owner: ");
        cookie = registered<ISampleServer>(object);
    });
    last.run([&] {
        keeper = sample::newServer(u"");
        keeperCookie = registered<ISampleServer>(keeper);
    });
    {
        StaThread through;
        through.run([&] {
            const CComPtr<ISampleServer> proxy = fromTable<ISampleServer>(cookie);
            EXPECT_EQ(fromTable<ISampleServer>(cookie).p, proxy.p);
            EXPECT_EQ(fromTable<ISampleServer>(keeperCookie)->Keep(proxy), S_OK);
        });
    }
    last.run([&] {
        CComPtr<ISampleServer> kept;
        ASSERT_EQ(keeper->Kept(&kept), S_OK);
        ASSERT_TRUE(kept);
        EXPECT_EQ(fromTable<ISampleServer>(cookie).p, kept.p);
        CComBSTR answer;
        EXPECT_EQ(kept->Echo(CComBSTR(u"direct"), &answer), S_OK);
        EXPECT_EQ(view(answer), u"owner: direct");
        EXPECT_EQ(kept->Keep(kept), S_OK);
        keeper->Keep(nullptr);
    });
    owner.run([&] {
        CComPtr<ISampleServer> home;
        ASSERT_EQ(object->Kept(&home), S_OK);
        EXPECT_EQ(home.p, object.p);
        object->Keep(nullptr);
        globalTable()->RevokeInterfaceFromGlobal(cookie);
        object.Release();
    });
    last.run([&] {
        globalTable()->RevokeInterfaceFromGlobal(keeperCookie);
        keeper.Release();
    });
}

// An interface without a proxy and stub does not leave its apartment, as a call's result or in the table,
// and the error says which interface it was.
TEST(CrossApartmentCalls, AnInterfaceWithoutAProxyIsRefusedByName) {
    StaThread owner;
    CComPtr<Homebody> object;
    DWORD cookie = 0;
    owner.run([&] {
        object = made<Homebody>();
        DWORD none = 0;
        EXPECT_EQ(
            globalTable()->RegisterInterfaceInGlobal(static_cast<IStaysHome*>(object), IID_IStaysHome, &none),
            E_NOINTERFACE);
        expectNamed(IID_IStaysHome);
        cookie = registered<ISampleCalls>(object);
    });
    inMta([&] {
        const CComPtr<ISampleCalls> calls = fromTable<ISampleCalls>(cookie);
        void* home = nullptr;
        EXPECT_EQ(calls->Object(IID_IStaysHome, &home), E_NOINTERFACE);
        EXPECT_EQ(home, nullptr);
        expectNamed(IID_IStaysHome);
        EXPECT_EQ(calls->QueryInterface(IID_IStaysHome, &home), E_NOINTERFACE);
    });
    owner.run([&] {
        globalTable()->RevokeInterfaceFromGlobal(cookie);
        object.Release();
    });
}
