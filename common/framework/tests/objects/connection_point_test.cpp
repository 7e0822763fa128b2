// Connection points of document objects: registrations recorded under the element, sinks held in the global
// interface table, firing from any thread, sinks that go away while or before an event is fired.
#include <atomic>
#include <functional>
#include <thread>

#include <glib.h>

#include "com/comgitptr.h"
#include "document_fixture.h"

namespace testobjects {
namespace {

// Tests event sinks advised on two objects that share one element, which is the state nearly all
// cases turn on: registrations of both are recorded under that element, and an event fired from
// either reaches the sinks of both. Advise asks an object for its connection point and returns the
// cookie, while Registration and Registry build the XML expected in the document. The sinks vector
// holds a reference to each sink until the test ends. The objects are released before the base
// fixture is torn down.
class ConnectionPoints : public DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        Load(R"(<root><item id="a"/></root>)");
        ASSERT_EQ(Create("/root/item", FALSE, first), S_OK);
        ASSERT_EQ(Create("/root/item", FALSE, second), S_OK);
    }
    void TearDown() override {
        first.Release();
        second.Release();
        DocumentFixture::TearDown();
    }

    static CComPtr<IConnectionPoint> PointOf(IUnknown* object) {
        CComPtr<IConnectionPointContainer> container;
        EXPECT_EQ(object->QueryInterface(&container), S_OK);
        CComPtr<IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(DIID__ITestItemEvents, &point), S_OK);
        return point;
    }
    static CComObject<Sink>* NewSink(std::vector<CComPtr<IDispatch>>& holder) {
        CComObject<Sink>* sink = nullptr;
        // CreateInstance delivers an object with a reference count of zero. The entry in holder
        // takes the first reference, so the raw pointer is good for as long as holder keeps it.
        EXPECT_EQ(CComObject<Sink>::CreateInstance(&sink), S_OK);
        holder.emplace_back(static_cast<IDispatch*>(sink));
        return sink;
    }
    static DWORD Advise(IUnknown* object, IDispatch* sink) {
        DWORD cookie = 0;
        EXPECT_EQ(PointOf(object)->Advise(sink, &cookie), S_OK);
        // Zero is what a refused Advise leaves in the cookie, so a real connection must have
        // another value.
        EXPECT_NE(cookie, 0u);
        return cookie;
    }
    static std::string Registration(LONG objref, DWORD cookie) {
        // objref tells which object advised, and the text is the cookie that object got back.
        return "<registration type=\"GIT\" objref=\"" + std::to_string(objref) + "\">" +
               std::to_string(cookie) + "</registration>";
    }
    static std::string Registry(const std::string& registrations) {
        // removeonsave is the attribute by which StripNonPersistent drops an element, so a
        // stripped save carries no registrations.
        return "<events removeonsave=\"true\"><event iid=\"{3C9E1F52-6A0B-4D27-9E84-51B7C2D0A602}\">" +
               registrations + "</event></events>";
    }

    CComPtr<IUnknown> first, second;
    std::vector<CComPtr<IDispatch>> sinks;
};

TEST_F(ConnectionPoints, TheRegistryIsWrittenUnderTheElementAndLeavesWithItsObjects) {
    const DWORD a = Advise(first, NewSink(sinks));
    const DWORD b = Advise(second, NewSink(sinks));
    const LONG firstRef = Item(first)->ObjRef();
    const LONG secondRef = Item(second)->ObjRef();
    EXPECT_NE(firstRef, secondRef);
    // Both objects' registrations stand under one event element, in the order in which they were
    // advised.
    EXPECT_EQ(Xml("/root/item/events"), Registry(Registration(firstRef, a) + Registration(secondRef, b)));

    // Releasing the object withdraws its registrations without an Unadvise; those of the other
    // object stay.
    first.Release();
    EXPECT_EQ(Xml("/root/item/events"), Registry(Registration(secondRef, b)));
    CComPtr<IUnknown> gone;
    // The cookie is also the key in the global interface table, so E_INVALIDARG shows that the
    // table entry has gone too.
    EXPECT_EQ(CComGITPtr<IUnknown>(a).CopyTo(&gone), E_INVALIDARG);

    second.Release();
    // With the last registration the event and events elements go as well, not just their content.
    EXPECT_EQ(Xml("/root/item/events"), "");
    EXPECT_EQ(Xml("/root/item/*"), "");
}

TEST_F(ConnectionPoints, EnumConnectionsListsTheSinksOfEveryObjectOnTheElement) {
    CComObject<Sink>* one = NewSink(sinks);
    CComObject<Sink>* two = NewSink(sinks);
    const DWORD a = Advise(first, one);
    const DWORD b = Advise(second, two);
    // Advising the same sink a second time makes a second connection with its own cookie.
    const DWORD c = Advise(first, one);
    EXPECT_NE(a, c);
    CComPtr<IEnumConnections> connections;
    // Asked through second, yet the connections of first are listed as well.
    ASSERT_EQ(PointOf(second)->EnumConnections(&connections), S_OK);
    CONNECTDATA items[4] = {};
    ULONG fetched = 0;
    // Four items are asked for and three exist, which Next reports as S_FALSE together with the
    // number it fetched.
    EXPECT_EQ(connections->Next(4, items, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 3u);
    const std::vector<std::pair<DWORD, IDispatch*>> expected{{a, one}, {b, two}, {c, one}};
    for (ULONG i = 0; i < fetched; ++i) {
        EXPECT_EQ(items[i].dwCookie, expected[i].first);
        // COM identity is decided on IUnknown, so the pointers are not compared directly.
        EXPECT_TRUE(CComPtr<IUnknown>(items[i].pUnk).IsEqualObject(expected[i].second));
        // Next hands over a reference with each item, which the caller has to release.
        items[i].pUnk->Release();
    }
    EXPECT_EQ(PointOf(first)->EnumConnections(nullptr), E_POINTER);
}

TEST_F(ConnectionPoints, OnlyTheAdvisingObjectUnadvises) {
    const DWORD a = Advise(first, NewSink(sinks));
    // The registration is visible under the shared element, but it carries the objref of first, so
    // second is told that there is no such connection.
    EXPECT_EQ(PointOf(second)->Unadvise(a), CONNECT_E_NOCONNECTION);
    EXPECT_NE(Xml("/root/item/events/event/registration"), "");
    EXPECT_EQ(PointOf(first)->Unadvise(a), S_OK);
    EXPECT_EQ(PointOf(first)->Unadvise(a), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(Xml("/root/item/events/event/registration"), "");
}

TEST_F(ConnectionPoints, BadSinksAreRefused) {
    // Starts at 7 so that the zero expected below must have been written by the refused Advise.
    DWORD cookie = 7;
    EXPECT_EQ(PointOf(first)->Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(PointOf(first)->Advise(NewSink(sinks), nullptr), E_POINTER);
    // The application object answers IDispatch, not the event interface.
    EXPECT_EQ(PointOf(first)->Advise(Application(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    IID iid{};
    EXPECT_EQ(PointOf(first)->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, DIID__ITestItemEvents);
    // None of the refused calls may leave a registration behind.
    EXPECT_EQ(Xml("/root/item/events/event/*"), "");
}

TEST_F(ConnectionPoints, AFailedRegistrationInTheTableWritesNothing) {
    CComPtr<IConnectionPoint> point = PointOf(first);
    IDispatch* sink = NewSink(sinks);
    HRESULT hr = S_OK;
    DWORD cookie = 7;
    // A thread in no apartment cannot use the table.
    std::thread([&] { hr = point->Advise(sink, &cookie); }).join();
    EXPECT_EQ(hr, CO_E_NOTINITIALIZED);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(Xml("/root/item/events/event/*"), "");
}

struct AnswerCase {
    // One answer for each sink, in the order in which they are advised.
    std::vector<HRESULT> answers;
    HRESULT expected;
};

class FiringAnswers : public ConnectionPoints, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(FiringAnswers, AreThoseOfTheLastSinkReached) {
    for (const HRESULT answer : GetParam().answers) {
        CComObject<Sink>* sink = NewSink(sinks);
        sink->answer = answer;
        // NewSink has already grown the vector, so the first sink sees size 1 and goes to first,
        // the second sees 2 and goes to second, and so on by turns.
        Advise(sinks.size() % 2 ? first : second, sink);
    }
    EXPECT_EQ(Item(first)->Fire_OnPing(5), GetParam().expected);
    // Each sink must have got the value exactly once, whatever the sinks before it answered.
    for (const auto& sink : sinks)
        EXPECT_EQ(static_cast<Sink*>(sink.p)->values, std::vector<LONG>{5});
}

// A later answer replaces an earlier one, so E_FAIL followed by S_OK gives S_OK.
// RPC_E_DISCONNECTED replaces nothing: after E_FAIL the result stays E_FAIL, and alone it leaves
// the S_OK of a firing without sinks.
INSTANTIATE_TEST_SUITE_P(Sinks, FiringAnswers,
                         ::testing::Values(AnswerCase{{}, S_OK}, AnswerCase{{S_OK, E_FAIL}, E_FAIL},
                                           AnswerCase{{E_FAIL, S_OK}, S_OK},
                                           // A sink whose client has gone is skipped without error.
                                           AnswerCase{{E_FAIL, RPC_E_DISCONNECTED}, E_FAIL},
                                           AnswerCase{{RPC_E_DISCONNECTED}, S_OK}));

struct RemovalCase {
    // Index of the sink that calls Unadvise from inside its own event handler.
    std::size_t remover;
    std::size_t removed;
    // How often each of the three sinks must have been called after one firing.
    std::vector<std::size_t> calls;
};

class RemovalWhileFiring : public ConnectionPoints, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(RemovalWhileFiring, NeitherSkipsNorRepeatsASink) {
    std::vector<DWORD> cookies;
    for (int i = 0; i < 3; ++i)
        cookies.push_back(Advise(first, NewSink(sinks)));
    CComPtr<IConnectionPoint> point = PointOf(first);
    const DWORD removed = cookies[GetParam().removed];
    static_cast<Sink*>(sinks[GetParam().remover].p)->onEvent = [&] {
        EXPECT_EQ(point->Unadvise(removed), S_OK);
    };
    EXPECT_EQ(Item(first)->Fire_OnPing(1), S_OK);
    for (std::size_t i = 0; i < sinks.size(); ++i)
        EXPECT_EQ(static_cast<Sink*>(sinks[i].p)->values.size(), GetParam().calls[i]) << "sink " << i;
}

// When sink 0 removes sink 1, the removed one is not called any more but sink 2 still is: 1, 0, 1.
// When sink 1 removes sink 0, which has had its call, the list gets shorter behind the firing, and
// sink 2 must still be called exactly once.
INSTANTIATE_TEST_SUITE_P(Sinks, RemovalWhileFiring,
                         ::testing::Values(RemovalCase{0, 0, {1, 1, 1}}, RemovalCase{0, 1, {1, 0, 1}},
                                           RemovalCase{1, 0, {1, 1, 1}}, RemovalCase{2, 2, {1, 1, 1}},
                                           RemovalCase{1, 2, {1, 1, 0}}));

// The main context of this thread, which its apartment serves.
GMainContext* ownContext() {
    // Null means that the thread has set no context of its own and uses the global default one.
    GMainContext* context = g_main_context_get_thread_default();
    return context ? context : g_main_context_default();
}

TEST_F(ConnectionPoints, AWorkerThreadFiresThroughTheTable) {
    CComObject<Sink>* sink = NewSink(sinks);
    Advise(first, sink);
    CTestItem* item = Item(first);
    // Fetched here and not in the worker, where the same call would look up the worker's context.
    GMainContext* context = ownContext();
    std::atomic<bool> done{false};
    HRESULT fired = E_FAIL;
    std::thread::id worker;
    std::thread thread([&] {
        worker = std::this_thread::get_id();
        // The worker must be in an apartment before it fires, since a thread in none cannot use
        // the table.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        fired = item->Fire_OnPing(42);
        CoUninitialize();
        // Set before the wakeup: in the other order the waiting thread could wake, still read
        // false and block again with no further wakeup to come.
        done = true;
        g_main_context_wakeup(context);
    });
    // The sink's apartment serves the call while the worker waits for it.
    while (!done)
        g_main_context_iteration(context, TRUE);
    thread.join();
    // A plain variable is enough for the result, because it is read only after the join.
    EXPECT_EQ(fired, S_OK);
    EXPECT_EQ(sink->values, std::vector<LONG>{42});
    ASSERT_EQ(sink->threads.size(), 1u);
    // The call was carried over to the thread that advised the sink, not made on the worker.
    EXPECT_EQ(sink->threads[0], std::this_thread::get_id());
    EXPECT_NE(sink->threads[0], worker);
}

TEST_F(ConnectionPoints, SinksOfAnEndedApartmentAreSkipped) {
    CComPtr<IConnectionPoint> point = PointOf(first);
    CComObject<Sink>* dead = NewSink(sinks);
    DWORD deadCookie = 0;
    // Advised from a thread whose apartment then ends, as a client that exits.
    std::thread([&] {
        // The connection is made inside this thread's apartment, so the table entry ends with it,
        // although the sink object itself lives on in the vector.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        EXPECT_EQ(point->Advise(dead, &deadCookie), S_OK);
        CoUninitialize();
    }).join();
    CComObject<Sink>* live = NewSink(sinks);
    const DWORD liveCookie = Advise(second, live);
    // Firing passes over the ended sink without an error and still reaches the live one, which was
    // advised on the other object.
    EXPECT_EQ(Item(first)->Fire_OnPing(3), S_OK);
    EXPECT_TRUE(dead->values.empty());
    EXPECT_EQ(live->values, std::vector<LONG>{3});
    CComPtr<IEnumConnections> connections;
    ASSERT_EQ(point->EnumConnections(&connections), S_OK);
    CONNECTDATA item{};
    ULONG fetched = 0;
    // The first item is already the live sink, although the ended one was advised earlier: the
    // enumeration leaves it out.
    ASSERT_EQ(connections->Next(1, &item, &fetched), S_OK);
    EXPECT_EQ(item.dwCookie, liveCookie);
    item.pUnk->Release();
    EXPECT_EQ(connections->Next(1, &item, &fetched), S_FALSE);
    // Its registration goes with the object that advised it.
    EXPECT_EQ(point->Unadvise(deadCookie), S_OK);
}

} // namespace
} // namespace testobjects
