// The copier events reaching a sink in the test's process, advised over the session bus: on a driver in the
// server, the profile events the property store raises, with cookie 0, and the sink's registration in the
// document; on a driver in a process of its own, every firer's arguments, and nothing while cancelling.
#include <fstream>

#include <gtest/gtest.h>

#include "com/comobject.h"
#include "copier_event_sink.h"
#include "driver_process.h"
#include "testsupport/process.h"

namespace mirelto {
namespace {

using testing::CopierXml;
using testing::PageText;

// Collects copier events in a sink inside the test's process and compares them, as text, with what
// drivers in other processes fired. SetUp binds a driver in the server and advises the sink on it.
// The tests then fire through that driver's internal interface, start a separate firer process
// that finds the sink by a registered name, or advise the same sink on a driver of another class.
// Events arrive on their own time, so the tests read them through Received, which waits for a
// given number.
class Events : public testing::DriverProcess {
protected:
    void SetUp() override {
        DriverProcess::SetUp();
        ASSERT_NO_FATAL_FAILURE(Install(CopierXml("192.0.2.7", PageText("copier_utf8.xml"), R"(id="A1")")));
        driver = Copier(u"192.0.2.7");
        ASSERT_TRUE(driver);
        CComObject<testing::CopierEventSink>::CreateInstance(&sink);
        held = sink;
        CComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(driver->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
                  S_OK);
        ASSERT_EQ(container->FindConnectionPoint(DIID__IVarnoXBCopierEvents, &point), S_OK);
        // The cookie is kept because Unadvise needs it to end this connection.
        ASSERT_EQ(point->Advise(held, &cookie), S_OK);
    }
    void TearDown() override {
        // The pointers go before the base fixture ends what they connect to.
        point.Release();
        held.Release();
        driver.Release();
        DriverProcess::TearDown();
    }
    // The events that have come once count of them have, or after the bound.
    std::vector<std::string> Received(std::size_t count,
                                      std::chrono::seconds bound = std::chrono::seconds(10)) {
        // The outcome of the wait is ignored on purpose: after the bound the caller gets what did
        // come, and its comparison shows the difference. To prove that nothing more comes, ask for
        // one more than expected.
        casperon::testing::Eventually([&] { return sink->events.size() >= count; }, bound);
        return sink->events;
    }

    CComPtr<IVarnoXBCopier> driver;
    CComObject<testing::CopierEventSink>* sink = nullptr;
    CComPtr<IDispatch> held;
    CComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
};

TEST_F(Events, TheStoresProfileEventsReachASinkInAnotherProcessWithCookieZero) {
    EXPECT_GT(cookie, 0u);
    // Advising leaves its mark in the document: the events element and, inside it, a registration
    // that Unadvise takes away again below.
    EXPECT_EQ(Text("/casperon/copierdata/copier/events/@removeonsave"), "true");
    EXPECT_EQ(Text("/casperon/copierdata/copier/events/event/registration/@type"), "GIT");
    CComPtr<_IVarnoXBInternalCopierEvents> internal;
    ASSERT_EQ(driver->QueryInterface(IID__IVarnoXBInternalCopierEvents, reinterpret_cast<void**>(&internal)),
              S_OK);
    EXPECT_EQ(internal->FireProfileEvent(1, CComBSTR(u"Scans \u00e9")), S_OK);
    EXPECT_EQ(internal->FireProfileEvent(2, CComBSTR(u"Scans")), S_OK);
    EXPECT_EQ(internal->FireProfileEvent(3, CComBSTR(u"Old")), S_OK);
    // Event numbers 1 to 3 are accepted; 4 is refused, and so is an empty profile name.
    EXPECT_EQ(internal->FireProfileEvent(4, CComBSTR(u"Old")), E_INVALIDARG);
    EXPECT_EQ(internal->FireProfileEvent(1, CComBSTR(u"")), E_INVALIDARG);
    // Each entry is the event number, then type:value pairs, 8 for a string and 3 for a long; the
    // closing 3:0 is the cookie.
    EXPECT_EQ(Received(3),
              (std::vector<std::string>{"1 8:Scans \u00e9 3:0", "2 8:Scans 3:0", "3 8:Old 3:0"}));

    ASSERT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_FALSE(Exists("/casperon/copierdata/copier/events/event/registration"));
    EXPECT_EQ(internal->FireProfileEvent(1, CComBSTR(u"Late")), S_OK);
    // Waits two seconds for a fourth event. Still having three also shows that the two refused
    // calls sent nothing.
    EXPECT_EQ(Received(4, std::chrono::seconds(2)).size(), 3u) << "no sink, no event";
}

TEST_F(Events, EveryFirersArgumentsReachASinkInAnotherProcessAndNoneWhileCancelling) {
    CComPtr<IVarnoXBRegisterInternal> registry;
    ASSERT_EQ(application->QueryInterface(IID_IVarnoXBRegisterInternal, reinterpret_cast<void**>(&registry)),
              S_OK);
    const CComBSTR sinkName(u"mirelto-test-events");
    // The firer process knows the sink by this name alone and fetches it from the application
    // object.
    ASSERT_EQ(registry->RegisterXBObject(sinkName, held), S_OK);
    const auto file = folder / "events_copier.xml";
    std::ofstream(file) << "<casperon><copierdata>" + CopierXml("192.0.2.7", PageText("copier_utf8.xml")) +
                               "</copierdata></casperon>";

    // Started once the sink is registered and the file written, because the firer uses both
    // straight away.
    tessaly::testing::Subprocess firer({MIRELTO_EVENT_FIRER, file.string(), sinkName.utf8()});
    // The sink shows the error object's code as a signed decimal, hence the cast to LONG.
    const std::string error = "(Busy " + std::to_string(static_cast<LONG>(TLB_QVR_E_INVALIDOBJ)) + ")";
    // Ten events plus the profile event fired after the cancel flag is cleared. Event 6 and a
    // profile event "Cancelled" are fired in between with the flag set; had either come, it would
    // stand before "3 8:Gone 3:0". Event 2 is fired with the name alone and arrives with a 0 after
    // it.
    EXPECT_EQ(Received(11), (std::vector<std::string>{"1 8:Scans 3:7", "2 8:Scans 3:0", "3 8:Scans 3:7",
                                                      "4 3:7", "5 3:2 3:3 3:7", "6 8:Scans 3:3 3:7",
                                                      "7 8:Scans 3:2 3:3 3:7", "8 8:Scans 9:object" + error,
                                                      "9 8:Scans 9:null", "10 3:7", "3 8:Gone 3:0"}))
        << "nothing while cancelling";
    // The firer's exit code tells where it stopped: 2 to 5 for its successive steps, 0 when
    // everything was fired.
    const auto result = firer.finish(std::chrono::seconds(20));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "fired\n");
    EXPECT_EQ(registry->RevokeXBObject(sinkName), S_OK);
}

TEST_F(Events, TheSoapDriversEventsReachASinkInAnotherProcess) {
    ASSERT_NO_FATAL_FAILURE(Install(CopierXml("192.0.2.7", PageText("copier_utf8.xml"), R"(id="A1")") +
                                    CopierXml("192.0.2.8", PageText("copier_utf8.xml"), R"(id="A2")", "",
                                              "{633C601E-E6CC-4406-A176-576066A00F43}")));
    const CComPtr<IVarnoXBCopier> soap = Copier(u"192.0.2.8");
    ASSERT_TRUE(soap);
    CComPtr<IPersist> persist;
    ASSERT_EQ(soap->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
    CLSID clsid{};
    ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
    // Proves that the second copier got the other driver class, without which the event below
    // would say nothing new.
    EXPECT_EQ(clsid, CLSID_CprSOAP);
    // The sink is shared with the driver of SetUp, so counting starts afresh.
    sink->events.clear();
    ASSERT_EQ(testing::AdviseCopierEvents(soap, held), S_OK);
    CComPtr<_IVarnoXBInternalCopierEvents> internal;
    ASSERT_EQ(soap->QueryInterface(IID__IVarnoXBInternalCopierEvents, reinterpret_cast<void**>(&internal)),
              S_OK);
    EXPECT_EQ(internal->FireProfileEvent(1, CComBSTR(u"Scans")), S_OK);
    EXPECT_EQ(Received(1), (std::vector<std::string>{"1 8:Scans 3:0"}));
}

} // namespace
} // namespace mirelto
