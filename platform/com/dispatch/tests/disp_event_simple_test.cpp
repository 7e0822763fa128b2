// Descriptor-table event sinks: arguments read as the descriptors say, handlers called in declared order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DispatchSample.h"
#include "com/disp_event_simple.h"

namespace {

using tessaly::dispatch::handler;
using tessaly::dispatch::HandlerInfo;
using tessaly::dispatch::SinkEntry;

// Drives an event sink the way a source would: first by raw Invoke calls with hand-built argument
// arrays, then through a connection point. Sink's table ties each dispid to a handler and to a
// descriptor of its argument types; the base class finds the entry, converts the arguments and
// calls the handler, which appends to log. The tests read log to learn which handlers ran and with
// what. Source plays the advising side and keeps the sink's pointer, so that a test can fire
// events through it.
class Sink : public IDispEventSimpleImpl<101, Sink, &DIID__ISampleEvents> {
public:
    HRESULT OnText(BSTR text, LONG count) {
        // The count becomes a single character, u'0' + 5 giving u'5', so only 0 to 9 come out as
        // digits.
        log.push_back(u"text " + std::u16string(text, SysStringLen(text)) + u" " +
                      std::u16string(1, static_cast<char16_t>(u'0' + count)));
        // Not a status here: kText declares a VT_I4 return, so the 7 lands in the caller's result
        // VARIANT while Invoke itself answers S_OK.
        return 7;
    }
    void OnDone() { log.push_back(u"done"); }
    HRESULT OnValue(VARIANT value) {
        log.push_back(value.vt == VT_ERROR ? u"value error" : u"value");
        return S_OK;
    }

    // With refuseInfo set this fails before the base is asked, which leaves Invoke without a
    // descriptor and the handler uncalled.
    HRESULT GetFuncInfoFromId(REFIID iid, DISPID id, LCID lcid, HandlerInfo& info) override {
        if (refuseInfo)
            return E_FAIL;
        return IDispEventSimpleImpl::GetFuncInfoFromId(iid, id, lcid, info);
    }

    // Defined only after the class, because the table it returns names Sink's own member
    // functions.
    static std::span<const SinkEntry<Sink>> sinkEntries();

    std::vector<std::u16string> log;
    bool refuseInfo = false;
};

// Listed in the handler's parameter order, text then count, the reverse of the order in Invoke's
// array.
constexpr VARTYPE kTextTypes[] = {VT_BSTR, VT_I4};
constexpr VARTYPE kValueTypes[] = {VT_VARIANT};
constexpr HandlerInfo kText{VT_I4, kTextTypes};
constexpr HandlerInfo kDone{VT_I4, {}};
constexpr HandlerInfo kValue{VT_I4, kValueTypes};
// Dispids 8 and 9 must stay out of this table, since the tests use them as unknown events.
constexpr SinkEntry<Sink> kEntries[] = {
    {101, &DIID__ISampleEvents, 1, handler<&Sink::OnText>, &kText},
    {101, &DIID__ISampleEvents, 2, handler<&Sink::OnDone>, &kDone},
    {101, &DIID__ISampleEvents, 3, handler<&Sink::OnValue>, &kValue},
};

std::span<const SinkEntry<Sink>> Sink::sinkEntries() {
    return kEntries;
}

// The vector is taken by value, so the array lives until Invoke returns; its VARIANTs are shallow
// copies, and their strings stay the caller's to free.
HRESULT fire(IDispatch* sink, DISPID id, std::vector<VARIANT> reversed, VARIANT* result = nullptr) {
    DISPPARAMS p{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return sink->Invoke(id, IID_NULL, 0x400, DISPATCH_METHOD, &p, result, nullptr, nullptr);
}

// Borrows the string without copying it, so one BSTR may sit in several arguments and is still
// freed once, by the test.
VARIANT bstr(BSTR b) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = b;
    return v;
}

TEST(DispEventSimple, ArgumentsArriveInDeclaredOrderAsTheDescriptorSays) {
    Sink sink;
    BSTR word = SysAllocString(u"scan");
    BSTR five = SysAllocString(u"5");
    VARIANT result;
    VariantInit(&result);
    // The parameter array holds the last argument first; the count comes as text and is read as VT_I4.
    EXPECT_EQ(fire(&sink, 1, {bstr(five), bstr(word)}, &result), S_OK);
    EXPECT_EQ(fire(&sink, 2, {}), S_OK);
    EXPECT_EQ(sink.log, (std::vector<std::u16string>{u"text scan 5", u"done"}));
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 7);
    SysFreeString(word);
    SysFreeString(five);
}

TEST(DispEventSimple, EventsItCannotHandleCallNothingAndAnswerSOk) {
    Sink sink;
    BSTR word = SysAllocString(u"scan");
    VARIANT number;
    number.vt = VT_I4;
    number.lVal = 1;
    // Each of these calls answers S_OK like a handled event, so only the empty log checked after
    // them proves that no handler ran.
    EXPECT_EQ(fire(&sink, 9, {}), S_OK) << "no table entry";
    EXPECT_EQ(fire(&sink, 1, {bstr(word)}), S_OK) << "one argument too few";
    EXPECT_EQ(fire(&sink, 1, {bstr(word), bstr(word)}), S_OK) << "text where a number is declared";
    sink.refuseInfo = true;
    // These arguments fit OnText, count first and text second, so the refused descriptor is the
    // one thing that stops the call.
    EXPECT_EQ(fire(&sink, 1, {number, bstr(word)}), S_OK) << "no descriptor";
    EXPECT_TRUE(sink.log.empty());
    SysFreeString(word);

    HandlerInfo info{};
    sink.refuseInfo = false;
    // Dispid 1 is in the table, but under another interface; the next line has the right interface
    // and a dispid without an entry.
    EXPECT_EQ(sink.GetFuncInfoFromId(IID_IDispatch, 1, 0, info), E_FAIL);
    EXPECT_EQ(sink.GetFuncInfoFromId(DIID__ISampleEvents, 8, 0, info), E_FAIL);
    ASSERT_EQ(sink.GetFuncInfoFromId(DIID__ISampleEvents, 1, 0, info), S_OK);
    EXPECT_EQ(info.params.size(), 2u);
}

TEST(DispEventSimple, AnswersItsInterfacesWithoutCounting) {
    Sink sink;
    void* p = nullptr;
    for (const IID* iid : {&DIID__ISampleEvents, &IID_IUnknown, &IID_IDispatch}) {
        ASSERT_EQ(sink.QueryInterface(*iid, &p), S_OK);
        EXPECT_EQ(p, static_cast<IDispatch*>(&sink));
    }
    EXPECT_EQ(sink.QueryInterface(IID_NULL, &p), E_NOINTERFACE);
    EXPECT_EQ(sink.QueryInterface(IID_ISample, &p), E_NOINTERFACE);
    // The loop left the sink's address in p, so null here shows that a failed query clears the
    // pointer.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(sink.QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // Both answers stay at 1 because the count does not govern the sink's lifetime; the test's
    // stack does.
    EXPECT_EQ(sink.AddRef(), 1u);
    EXPECT_EQ(sink.Release(), 1u);
    EXPECT_EQ(sink.GetIDsOfNames(IID_NULL, nullptr, 0, 0, nullptr), E_NOTIMPL);
}

// An event source with one connection point for _ISampleEvents.
class Source final : public IConnectionPointContainer, public IConnectionPoint {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (riid == IID_IConnectionPointContainer)
            *ppv = static_cast<IConnectionPointContainer*>(this);
        else if (riid == IID_IConnectionPoint)
            *ppv = static_cast<IConnectionPoint*>(this);
        // A successful query adds no reference, in keeping with the fixed answers of AddRef and
        // Release below.
        return *ppv != nullptr ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
        *point = riid == DIID__ISampleEvents ? static_cast<IConnectionPoint*>(this) : nullptr;
        return *point != nullptr ? S_OK : CONNECT_E_NOCONNECTION;
    }
    HRESULT GetConnectionInterface(IID* iid) override {
        *iid = DIID__ISampleEvents;
        return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** c) override {
        *c = this;
        return S_OK;
    }
    HRESULT Advise(IUnknown* s, DWORD* cookie) override {
        // Keeps the pointer the sink gives for the event interface, not the IUnknown passed in,
        // since events are fired through IDispatch.
        if (FAILED(s->QueryInterface(DIID__ISampleEvents, reinterpret_cast<void**>(&sink))))
            return CONNECT_E_CANNOTCONNECT;
        *cookie = 42;
        return S_OK;
    }
    HRESULT Unadvise(DWORD cookie) override {
        // 42 is the one cookie Advise hands out; another value leaves the connection as it was.
        if (cookie != 42)
            return CONNECT_E_NOCONNECTION;
        sink = nullptr;
        return S_OK;
    }
    HRESULT EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

    IDispatch* sink = nullptr;
};

TEST(DispEventSimple, AdvisesOnTheSourcesConnectionPoint) {
    Sink sink;
    Source source;
    EXPECT_EQ(sink.cookie(), Sink::kNotAdvised);
    // Source reaches IUnknown through two bases, so the cast names the one to hand over.
    ASSERT_EQ(sink.DispEventAdvise(static_cast<IConnectionPointContainer*>(&source)), S_OK);
    EXPECT_EQ(sink.cookie(), 42u);
    ASSERT_NE(source.sink, nullptr);
    VARIANT missing;
    missing.vt = VT_ERROR;
    // This pair is Automation's mark for an omitted argument; a VT_VARIANT parameter receives it
    // unchanged instead of having the call dropped.
    missing.scode = DISP_E_PARAMNOTFOUND;
    fire(source.sink, 3, {missing});
    EXPECT_EQ(sink.log, std::vector<std::u16string>{u"value error"});
    EXPECT_EQ(sink.DispEventUnadvise(static_cast<IConnectionPointContainer*>(&source)), S_OK);
    EXPECT_EQ(source.sink, nullptr);
    EXPECT_EQ(sink.cookie(), Sink::kNotAdvised);
    EXPECT_EQ(sink.DispEventAdvise(nullptr), E_POINTER);
}

} // namespace
