// Draventh as a real server on the test's private session bus, started by the bus for this test process,
// which drives legacy flows through their proxies; the caller's callback and an event sink live here. The
// server finds programs of the test's own on its PATH: a recording xdg-email and a recording program to
// launch, and xdg-mime reads the mail handler from a mimeapps.list of the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "com/combstr.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/dispatch.h"
#include "com/objectroot.h"
#include "records.h"
#include "testsupport/process.h"

namespace draventh::testing {

// One report of a step as the caller received it.
struct FlowEvent {
    std::string name;
    std::string source;
    std::string value;
    long cookie = 0;
    bool operator==(const FlowEvent&) const = default;
};
void PrintTo(const FlowEvent& event, std::ostream* out);

// The caller's callback of Execute.
class FlowCallback : public CComObjectRootEx<CComSingleThreadModel>, public IVarnoXBFlowCallback {
public:
    BEGIN_COM_MAP(FlowCallback)
    COM_INTERFACE_ENTRY(IVarnoXBFlowCallback)
    END_COM_MAP()
    HRESULT OnFlowEvent(BSTR name, BSTR source, VARIANT value, LONG cookie) override;
    std::vector<FlowEvent> events;
};

// A sink of the flow's _IVarnoXBFlowEvents, advised on its connection point.
class FlowSink : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch {
public:
    BEGIN_COM_MAP(FlowSink)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(DIID__IVarnoXBFlowEvents, IDispatch)
    END_COM_MAP()
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Records OnFlowEvent (DISPID 1 with four arguments, the cookie as VT_UI4); anything else fails the test.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) override;
    std::vector<FlowEvent> events;
};

using Options = std::vector<std::pair<const char16_t*, CComVariant>>;

class Execution : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new legacy flow of the server with the options written through its Property.
    CComPtr<IVarnoXBFlow> NewFlow(const Options& options);
    // The flow's identifier.
    static std::string IdOf(IVarnoXBFlow* flow);
    // A callback to hand to Execute.
    static CComPtr<FlowCallback> NewCallback();
    // A sink advised on the flow; its cookie.
    DWORD Advise(IVarnoXBFlow* flow, CComPtr<FlowSink>& sink);
    // Where the flow says its last file went.
    static std::string OutputOf(IVarnoXBFlow* flow);

    // Serves this thread's apartment until done() or the bound passes; answers done().
    static bool WaitFor(const std::function<bool()>& done,
                        std::chrono::seconds bound = std::chrono::seconds(30));
    // Until the server has ended (all its workers and objects gone).
    static void WaitForServerEnd();

    // os-test-helper doing one thing for the test (hold-mutex NAME, share PATH ACCESS SHARE) until it is
    // killed; report receives what it said once it did it.
    std::unique_ptr<tessaly::testing::Subprocess> Helper(const std::vector<std::string>& args,
                                                         std::string& report) const;
    static void Kill(tessaly::testing::Subprocess& helper);

    // A file with that content, its folder made.
    static void Write(const std::filesystem::path& file, const std::string& content);
    static std::string Read(const std::filesystem::path& file);
    // Every file below the folder, by its path relative to it, with its content.
    static std::vector<std::pair<std::string, std::string>> Tree(const std::filesystem::path& folder);

    // The arguments of each run of the recording program and of the recording xdg-email, in no order.
    std::vector<std::vector<std::string>> Launches() const { return Recorded("launch."); }
    std::vector<std::vector<std::string>> Mails() const { return Recorded("mail."); }
    void ClearRecords() const;
    // The recording xdg-email fails from now on (until the next test); the mail handler is named or not.
    void FailMail() const;
    void NameMailHandler(bool named) const;
    // Where each line index of the logs stands, so that a case reads only its own lines.
    void Mark();
    std::vector<EventRecord> EventsSinceMark() const { return ReadEvents(events, eventsMark); }
    std::vector<std::string> FlowLogSinceMark() const { return FlowLogMessages(flowLog, logMark); }

    std::filesystem::path root;     // TESSALY_ROOT
    std::filesystem::path work;     // this test's own folder below it, empty at the start
    std::filesystem::path bin;      // the test's programs, first on the server's PATH
    std::filesystem::path launcher; // the recording program to launch
    std::filesystem::path recordFolder;
    std::filesystem::path ftpRoot;
    std::filesystem::path events;  // the server's event log
    std::filesystem::path flowLog; // QVRFlowLogger.txt
    std::size_t eventsMark = 0, logMark = 0;

private:
    std::vector<std::vector<std::string>> Recorded(const std::string& prefix) const;
    std::filesystem::path config_, data_;
    // Keeps the server running between the flows of a test: a server whose last object went is ending and
    // takes no new activation.
    CComPtr<IVarnoXBFlow> keeper_;
};

// The flow-log lines, the event ids of the flow's source, and the reports: what a case expects to find.
bool Contains(const std::vector<std::string>& lines, const std::string& line);

} // namespace draventh::testing
