// Where the reports go: the callback when there is one, else the sink advised on this flow under the cookie
// (held in the global interface table), and nowhere for a cookie this flow never gave; the report texts; and
// the outside OCR and metadata components, which are absent here.
#include <gtest/gtest.h>

#include "XBSDKLib.h"
#include "com/bstr.h"
#include "execution_fixture.h"

namespace draventh::testing {
namespace {

namespace fs = std::filesystem;

// The shared flow moves Doc.pdf to the target and then renames it to Image.pdf, which gives two
// reports for each execution. The tests vary the cookie and the callback passed to Run and look at
// who received those reports. The target does not exist at the start, so the first file becomes
// Image.pdf and a second one Image (2).pdf.
class Reporting : public Execution {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Execution::SetUp());
        target = work / "Scans";
        received = ftpRoot / "in" / "Doc.pdf";
        Write(received, "scan");
        flow =
            NewFlow({{u"MoveToFolder", CComVariant(true)},
                     {u"OverrdScanfileName", CComVariant(true)},
                     {u"OverrdScanfileName/Fileformat_CustomPrefix", CComVariant(u"Image")},
                     {u"MoveToFolder/TargetPath", CComVariant(CComBSTR(std::string_view(target.string())))}});
    }
    void TearDown() override {
        // The flow is let go before the base fixture's teardown, as it is an object of the server
        // that the fixture winds down.
        flow.Release();
        Execution::TearDown();
    }
    // Returns what Execute answered without waiting for reports. A null callback leaves the cookie
    // to choose the receiver, and an empty job file stands for none.
    HRESULT Run(IVarnoXBFlow* on, LONG cookie, IVarnoXBFlowCallback* callback, const fs::path& jobFile = {}) {
        return on->Execute(CComBSTR(std::string_view(received.string())),
                           CComBSTR(std::string_view(jobFile.string())), 0, cookie, VARIANT_FALSE, callback);
    }
    // Lists the cookies of the sinks advised on the flow's event connection point.
    static std::vector<DWORD> Connections(IVarnoXBFlow* flow) {
        CComPtr<IConnectionPointContainer> container;
        CComPtr<IConnectionPoint> point;
        CComPtr<IEnumConnections> connections;
        EXPECT_EQ(flow->QueryInterface(&container), S_OK);
        EXPECT_EQ(container->FindConnectionPoint(DIID__IVarnoXBFlowEvents, &point), S_OK);
        EXPECT_EQ(point->EnumConnections(&connections), S_OK);
        std::vector<DWORD> cookies;
        CONNECTDATA data{};
        // Next answers S_OK when it delivered the one entry asked for and S_FALSE at the end. Each
        // entry comes with a reference on its sink that the caller owns, hence the Release.
        while (connections && connections->Next(1, &data, nullptr) == S_OK) {
            cookies.push_back(data.dwCookie);
            data.pUnk->Release();
        }
        return cookies;
    }

    fs::path target, received;
    CComPtr<IVarnoXBFlow> flow;
};

TEST_F(Reporting, TheCallbackHasPrecedenceAndReceivesTheTexts) {
    CComPtr<FlowSink> sink;
    const DWORD cookie = Advise(flow, sink);
    EXPECT_EQ(Connections(flow), (std::vector<DWORD>{cookie}));
    const CComPtr<FlowCallback> callback = NewCallback();
    // Both receivers are offered: a valid cookie and a callback. The reports that reach the
    // callback carry cookie 0, not the one passed here.
    ASSERT_EQ(Run(flow, static_cast<LONG>(cookie), callback), S_OK);
    ASSERT_TRUE(WaitFor([&] { return callback->events.size() == 2; }));
    EXPECT_EQ(callback->events,
              (std::vector<FlowEvent>{
                  {"MoveToFolder", "QVR.MoveToFolder",
                   "Moved the file Doc.pdf from " + received.parent_path().string() + "/ to " +
                       target.string() + "\r\n",
                   0},
                  {"OverrdScanfileName", "QVR.OverrdScanfileName",
                   "Renamed the file Doc.pdf as " + (target / "Image.pdf").string() + ".\r\n", 0}}));
    EXPECT_TRUE(sink->events.empty());
}

TEST_F(Reporting, TheSinkOfTheCookieIsCalledFromTheWorker) {
    CComPtr<FlowSink> sink;
    const DWORD cookie = Advise(flow, sink);
    ASSERT_EQ(Run(flow, static_cast<LONG>(cookie), nullptr), S_OK);
    // Invoke is called on the sink while WaitFor serves this apartment, so the reports cannot be
    // read right after Execute.
    ASSERT_TRUE(WaitFor([&] { return sink->events.size() == 2; }));
    EXPECT_EQ(sink->events[0].name, "MoveToFolder");
    EXPECT_EQ(sink->events[1].value,
              "Renamed the file Doc.pdf as " + (target / "Image.pdf").string() + ".\r\n");
    for (const FlowEvent& event : sink->events)
        EXPECT_EQ(event.cookie, static_cast<long>(cookie));
    // Unadvised, the sink is no longer anyone's target.
    CComPtr<IConnectionPointContainer> container;
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(flow->QueryInterface(&container), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(DIID__IVarnoXBFlowEvents, &point), S_OK);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    // The first Unadvise has used up the cookie, so a second one with it finds no connection.
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    EXPECT_TRUE(Connections(flow).empty());
    // The first execution moved the file away, so a new one is needed. Its name, Image (2).pdf,
    // then shows that this execution did its steps too, and that the sink's silence is not due to
    // an idle flow.
    Write(received, "second");
    sink->events.clear();
    ASSERT_EQ(Run(flow, static_cast<LONG>(cookie), nullptr), S_OK);
    EXPECT_EQ(OutputOf(flow), (target / "Image (2).pdf").string());
    EXPECT_TRUE(sink->events.empty());
}

// The cookie is valid, but on a different flow, and it must not be looked up beyond the flow that
// executes.
TEST_F(Reporting, ACookieOfAnotherFlowReachesNoSink) {
    const CComPtr<IVarnoXBFlow> other = NewFlow({});
    CComPtr<FlowSink> sink;
    const DWORD cookie = Advise(other, sink);
    ASSERT_EQ(Run(flow, static_cast<LONG>(cookie), nullptr), S_OK);
    EXPECT_EQ(OutputOf(flow), (target / "Image.pdf").string()) << "the steps ran";
    // Here the timeout is the expected result. Waiting the full second also serves the apartment,
    // so a stray call to the sink would get the chance to arrive.
    EXPECT_FALSE(WaitFor([&] { return !sink->events.empty(); }, std::chrono::seconds(1)));
}

TEST_F(Reporting, TheAbsentOutsideComponentsFailNothingButTheJobFilesUse) {
    // OCR settings are on, and the job file is to go to the metadata component and be deleted afterwards.
    const CComPtr<IVarnoXBFlow> both = NewFlow({{u"Ocr", CComVariant(true)},
                                                {u"Image", CComVariant(true)},
                                                {u"Image/Metadata/EmbedMetadata", CComVariant(true)},
                                                {u"Image/Metadata/DeleteMetadata", CComVariant(true)}});
    const fs::path job = received.parent_path() / "job.xml";
    Write(job, "<metadata/>");
    const CComPtr<FlowCallback> callback = NewCallback();
    // Run in this class sets no mark, so it is set here, before the execution whose records are
    // compared below.
    Mark();
    ASSERT_EQ(Run(both, 0, callback, job), S_OK) << "the OCR component's absence fails nothing";
    ASSERT_TRUE(WaitFor([&] { return callback->events.size() == 1; }));
    EXPECT_EQ(callback->events[0].name, "Image");
    // DeleteMetadata is on, so the file's survival shows that deletion depends on the job file
    // having been handed on first.
    EXPECT_TRUE(fs::exists(job))
        << "without the metadata component the job file is not handed on, nor deleted";
    // Execute succeeds and the Image step reports under its own name, so these two records are
    // where the absence shows.
    EXPECT_EQ(EventIds(EventsSinceMark(), "XBSDK.VarnoFlowLgcy.1"),
              (std::vector<std::uint32_t>{static_cast<std::uint32_t>(TLB_QVR_E_FILENOTFOUND),
                                          static_cast<std::uint32_t>(TLB_QVR_I_GENERIC_STRING)}));
}

} // namespace
} // namespace draventh::testing
