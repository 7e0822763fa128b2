// The hand-off of one session, in this process: the application object is a fake registered for Casperon's
// class, its flows collection and flow are fakes that record what they are asked. The order of the files,
// the arguments of Execute, the files that never reach the flow, failed calls of the flow, and the failures
// of both look-ups with their codes, log lines and reports to the FTP server objects' clients.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "XBSDKLib_dispatch.h"
#include "application/quarrine_app.h"
#include "com/comclassfactory.h"
#include "com/comobject.h"
#include "com/comvariant.h"
#include "com/dispatch_impl.h"
#include "com/enumvariantimpl.h"
#include "com/errorinfo.h"
#include "com/guidtext.h"
#include "engine_fixture.h"
#include "errors/registered_names.h"
#include "framework/folders.h"
#include "handoff/scan_hand_off.h"
#include "os/folders.h"
#include "os/message_queue.h"
#include "registry_values.h"
#include "scan_notifier/scan_file_record.h"
#include "xml/document.h"

namespace quarrine {
namespace {

namespace fs = std::filesystem;
using tessaly::ftp::CCommandObj;
using tessaly::ftp::SessionEnd;

// A file that is missing reads as an empty string, so a search in it fails as an ordinary
// expectation.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives codes the form the log lines use: E_FAIL becomes 0x80004005, and S_OK becomes 0x0 without
// padding.
std::string Hex(HRESULT hr) {
    std::ostringstream text;
    text << "0x" << std::hex << static_cast<ULONG>(hr);
    return text.str();
}

// A flow that records each Execute as "scanned|job|window|cookie|keep|callback" and reports the scanned file
// as its output; the files named in fail answer their code.
class FakeFlow : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<IVarnoXBFlow> {
public:
    BEGIN_COM_MAP(FakeFlow)
    COM_INTERFACE_ENTRY(IVarnoXBFlow)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT Execute(BSTR scanned, BSTR job, LONG window, LONG cookie, VARIANT_BOOL keep,
                    IUnknown* callback) override {
        const std::string file = tessaly::com::toUtf8(tessaly::com::view(scanned));
        // The hook is taken out before it runs, so an Execute nested inside it does not run it
        // again. It runs before this call is recorded: a nested call would therefore stand in the
        // list ahead of the outer one, which makes wrong nesting visible in the order.
        if (during)
            std::exchange(during, nullptr)();
        // With no job file the second field is empty, as in "/r/a.pdf||0|0|move|none". Comparing
        // whole strings checks all the arguments at once.
        calls.push_back(file + "|" + tessaly::com::toUtf8(tessaly::com::view(job)) + "|" +
                        std::to_string(window) + "|" + std::to_string(cookie) + "|" +
                        (keep == VARIANT_TRUE ? "keep" : "move") + "|" + (callback ? "callback" : "none"));
        // Set before the code is looked up, so a refused file also becomes the reported output.
        output = file;
        // The key is the file name without its folder: "/r/b.pdf" is looked up as "b.pdf".
        const auto failing = fail.find(fs::path(file).filename().string());
        return failing == fail.end() ? S_OK : failing->second;
    }
    // Detach gives the string to the caller, who has to free it.
    HRESULT GetOutputFilePath(BSTR* path) override {
        *path = CComBSTR(std::string_view(output)).Detach();
        return S_OK;
    }
    // The hand-off is tested without these methods. If it came to depend on one of them, the call
    // would fail here with E_NOTIMPL.
    HRESULT get_ID(VARIANT*) override { return E_NOTIMPL; }
    HRESULT get_Property(BSTR, VARIANT*) override { return E_NOTIMPL; }
    HRESULT put_Property(BSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT DisplayWindow(LONG, BSTR, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT GetHTMLDisplay(LONG, BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetProperties(BSTR, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT SetProperties(VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT GetCaps(qvrFlowCaps*) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }

    std::vector<std::string> calls;
    std::map<std::string, HRESULT> fail;
    std::string output;
    // Runs in the next Execute.
    std::function<void()> during;
};

// Item answers the flow for its id, itemResult with no flow otherwise (S_OK: success without a flow).
class FakeFlows : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<IVarnoXBFlows> {
public:
    // Queries for interfaces not listed here fail with E_NOINTERFACE. The last test relies on that
    // when it passes this collection off as profiles.
    BEGIN_COM_MAP(FakeFlows)
    COM_INTERFACE_ENTRY(IVarnoXBFlows)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT get_Item(VARIANT index, IVarnoXBFlow** flow) override {
        *flow = nullptr;
        const std::string id = tessaly::com::toUtf8(tessaly::com::view(index.bstrVal));
        // Recorded before the id is compared, so ids that find nothing are listed too.
        asked.push_back(id);
        if (index.vt != VT_BSTR || id != flowId)
            return itemResult;
        // QueryInterface adds the reference that the caller will release; the fixture keeps its
        // own.
        return flowObject->QueryInterface(IID_IVarnoXBFlow, reinterpret_cast<void**>(flow));
    }
    HRESULT get_DefaultFlow(VARIANT* value) override {
        return CComVariant(CComBSTR(std::string_view(defaultFlow))).Detach(value);
    }
    HRESULT get_Count(LONG*) override { return E_NOTIMPL; }
    HRESULT get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT New(BSTR, IVarnoXBFlow**) override { return E_NOTIMPL; }
    HRESULT Save(BSTR, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT Remove(VARIANT) override { return E_NOTIMPL; }
    HRESULT RemoveAll() override { return E_NOTIMPL; }
    HRESULT put_DefaultFlow(VARIANT) override { return E_NOTIMPL; }
    HRESULT PersistFlowsToXML() override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }

    // F1 is the id in kInstruction, so the usual session finds its flow. The default D1 differs on
    // purpose: a look-up that took the default by mistake would miss.
    std::string flowId = "F1";
    std::string defaultFlow = "D1";
    HRESULT itemResult = E_INVALIDARG;
    // Holds no reference. The fixture's flowHeld keeps the flow alive for as long as this pointer
    // is used.
    IUnknown* flowObject = nullptr;
    std::vector<std::string> asked;
};

// A copier collection without copiers, and profiles without profiles.
class NoCopiers : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<IVarnoXBCopiers> {
public:
    BEGIN_COM_MAP(NoCopiers)
    COM_INTERFACE_ENTRY(IVarnoXBCopiers)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT get_Item(VARIANT, IVarnoXBCopier** copier) override {
        *copier = nullptr;
        // Each look-up misses, whatever copier is asked for.
        return E_INVALIDARG;
    }
    HRESULT get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT Add(VARIANT, VARIANT_BOOL, VARIANT_BOOL, LONG*) override { return E_NOTIMPL; }
    HRESULT Remove(VARIANT) override { return E_NOTIMPL; }
    HRESULT RemoveAll() override { return E_NOTIMPL; }
    HRESULT AutoDetect(VARIANT_BOOL, LONG*) override { return E_NOTIMPL; }
    HRESULT Cancel(LONG) override { return E_NOTIMPL; }
    HRESULT get_Count(LONG*) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }
};

class NoProfiles : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<IVarnoXBProfiles> {
public:
    BEGIN_COM_MAP(NoProfiles)
    COM_INTERFACE_ENTRY(IVarnoXBProfiles)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT get__NewEnum(IUnknown** enumerator) override {
        CComPtr<IEnumVARIANT> made;
        // An empty range still makes a valid enumerator, so the caller's loop ends at once instead
        // of failing.
        const HRESULT hr = tessaly::com::makeEnumVariant(nullptr, nullptr, nullptr, &made);
        // The temporary takes a reference of its own and hands it to the caller, while the local
        // pointer releases the first one on return.
        if (SUCCEEDED(hr))
            *enumerator = CComPtr<IUnknown>(made).Detach();
        return hr;
    }
    HRESULT get_Item(VARIANT, IVarnoXBProfile**) override { return E_NOTIMPL; }
    HRESULT get_Count(LONG*) override { return E_NOTIMPL; }
    HRESULT Add(IVarnoXBProfile*, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT Remove(VARIANT) override { return E_NOTIMPL; }
    HRESULT RemoveAll() override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }
    HRESULT Save(BSTR, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT Copy(IVarnoXBProfile*, BSTR, VARIANT_BOOL, VARIANT) override { return E_NOTIMPL; }
    HRESULT New(BSTR, QvrProfileType, VARIANT_BOOL, VARIANT) override { return E_NOTIMPL; }
};

// CreateInstance answers by ProgID: the code and the object given (none: success without an object).
class FakeCasperon : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<IVarnoCasperon> {
public:
    BEGIN_COM_MAP(FakeCasperon)
    COM_INTERFACE_ENTRY(IVarnoCasperon)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    struct Answer {
        // The code and the object are independent, so a test can set up success without an object,
        // a combination the callers have to catch themselves.
        HRESULT hr = S_OK;
        CComPtr<IDispatch> object;
    };

    HRESULT CreateInstance(VARIANT progId, VARIANT name, VARIANT, IDispatch** object) override {
        const std::string id = tessaly::com::toUtf8(tessaly::com::view(progId.bstrVal));
        // Kept as "ProgID name", in the order of the calls, for requests that fail as well. A test
        // can thus check which objects were asked for and under which names.
        created.push_back(id + " " + tessaly::com::toUtf8(tessaly::com::view(name.bstrVal)));
        *object = nullptr;
        const auto answer = answers.find(id);
        // A ProgID that the test did not prepare acts like a class that is not registered.
        if (answer == answers.end())
            return REGDB_E_CLASSNOTREG;
        // The copy adds a reference for the caller, and the map keeps its own, so the same answer
        // can be given again.
        if (answer->second.object)
            *object = CComPtr<IDispatch>(answer->second.object).Detach();
        return answer->second.hr;
    }
    HRESULT get_Version(BSTR* version) override {
        *version = CComBSTR(u"3.2.10").Detach();
        return S_OK;
    }
    HRESULT get_Services(IVarnoXBServices**) override { return E_NOTIMPL; }
    HRESULT Save(VARIANT, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }
    HRESULT AddCommunityString(BSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT RemoveCommunityString(VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT GetCommunityStrings(VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT get_ConfigData(VARIANT*) override { return E_NOTIMPL; }
    HRESULT get_Snapshot(IVarnoXBSnapshot**) override { return E_NOTIMPL; }
    HRESULT put_Snapshot(IVarnoXBSnapshot*) override { return E_NOTIMPL; }

    std::map<std::string, Answer> answers;
    std::vector<std::string> created;
};

// The FTP server objects' clients: the errors that reach them.
class ErrorSink : public ftptest::QuietSink {
public:
    // The code comes first, so a test can check the start of the entry and leave the message text
    // open.
    void OnFTPError(const std::string& text, HRESULT code) override {
        errors.push_back(Hex(code) + " " + text);
    }

    std::vector<std::string> errors;
};

// A new object starts without a reference, and the assignment to held takes the first one. The
// returned pointer is for reaching the fake's fields and is valid only while something still holds
// the object.
template <class T>
CComObject<T>* Made(CComPtr<IDispatch>& held) {
    CComObject<T>* made = nullptr;
    CComObject<T>::CreateInstance(&made);
    held = static_cast<IDispatch*>(made);
    return made;
}

// The program finds the fakes by the ordinary COM route: class id, factory, FakeCasperon, then
// CreateInstance by ProgID. Tests change the fakes' fields through the raw pointers and read the
// results from the flow's calls, the log, the event file and the sink.
class HandOff : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the class registration, which needs COM on this thread. S_OK, not S_FALSE,
        // also shows that no earlier test left COM initialised.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        casperon::testing::ClearRegistryKeys();
        fs::remove(CScanFileRecord::Path());
        events = tessaly::os::dataRoot() / "events.jsonl";
        fs::remove(events);
        ::setenv("TESSALY_EVENTLOG", events.c_str(), 1);
        logs = tessaly::os::dataRoot() / "logs";
        // The tests search the whole log for a line, so one left by an earlier test could pass for
        // a match.
        fs::remove_all(logs);
        fs::create_directories(logs);
        tessaly::ftp::ServerSettings settings;
        settings.logEnabled = true;
        ASSERT_TRUE(app->Logger().Open(logs.string(), settings));
        app->Server().AddEventSink(&sink);

        // A singleton factory gives the same object to every caller. The FakeCasperon the fixture
        // prepares is therefore the one the program gets.
        ASSERT_EQ((CComCreator<CComObjectCached<CComClassFactorySingleton<FakeCasperon>>>::CreateInstance(
                      nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory))),
                  S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_VarnoCasperon, factory, CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        CComPtr<IVarnoCasperon> object;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IVarnoCasperon, reinterpret_cast<void**>(&object)),
                  S_OK);
        // The local pointer is released at the end of SetUp, but the factory holds the single
        // object, so this raw pointer stays usable until the factory goes.
        casperon = dynamic_cast<FakeCasperon*>(object.p);
        flows = Made<FakeFlows>(flowsHeld);
        flow = Made<FakeFlow>(flowHeld);
        flows->flowObject = flowHeld;
        // By default the collection is available and holds the flow; tests for failures replace
        // this answer.
        casperon->answers["XBSDK.VarnoXBFlows"] = {S_OK, flowsHeld};
    }
    void TearDown() override {
        // The order matters: the sink leaves the server first, then the application goes while the
        // fakes still exist. The answers are cleared before the factory is released, because the
        // raw pointer to the fake depends on it. COM is closed last.
        app->Server().RemoveEventSink(&sink);
        app.reset();
        casperon->answers.clear();
        CoRevokeClassObject(cookie);
        factory.Release();
        ::unsetenv("TESSALY_EVENTLOG");
        CoUninitialize();
    }

    // A session that changed to the instruction (or, mode 0, to the directory) and uploaded the files.
    static SessionEnd Session(const std::string& argument, const std::vector<std::string>& files,
                              int mode = 1) {
        SessionEnd end;
        end.command = tessaly::ftp::CreateCommandObject(mode, 9, "10.0.0.5", argument);
        // Each file goes into the command's list here and into the uploads below, because only a
        // file found in both is handed over.
        for (const std::string& file : files)
            end.command->AddFile(file);
        end.uploads = files;
        return end;
    }
    HRESULT Run(SessionEnd end) {
        const auto handOff = CScanHandOff::Create(*app, std::move(end));
        // Create may answer null; E_UNEXPECTED then fails the expectation instead of crashing the
        // test.
        return handOff ? handOff->Execute() : E_UNEXPECTED;
    }
    std::string Log() const { return ReadText(logs / "FTPLogger.txt"); }
    // The paths in the user's records, in order.
    std::vector<std::string> Recorded() {
        // No record for the user counts as an empty list, so tests can compare without a special
        // case.
        CScanFileRecord record(app->Logger());
        std::vector<std::string> paths;
        for (const auto& entry : record.UserFiles(CurrentUserName()).value_or(std::vector<ScanFileEntry>{}))
            paths.push_back(entry.path);
        return paths;
    }

    // A pointer, so that TearDown can destroy the application before COM is closed.
    std::unique_ptr<CQuarrineApp> app = std::make_unique<CQuarrineApp>();
    CComPtr<IClassFactory> factory;
    DWORD cookie = 0;
    FakeCasperon* casperon = nullptr;
    // These own the two fakes; the plain pointers below only give access to their fields.
    CComPtr<IDispatch> flowsHeld, flowHeld;
    FakeFlows* flows = nullptr;
    FakeFlow* flow = nullptr;
    ErrorSink sink;
    fs::path logs, events;
};

// The part after "f=" is the flow id, here F1. Tests for other ids change only that part.
constexpr const char* kInstruction = "uri:scan/qvr@@f=F1@h=PC01";

TEST_F(HandOff, TheJobFileGoesFirstWithEveryFileOnceAndTheFlowGetsNoWindow) {
    struct Case {
        std::vector<std::string> received;
        std::vector<std::string> handedOver;
        std::string job;
    };
    // The job is the last file with the extension xml in any case: of a.xml, b.pdf and c.XML it is
    // c.XML, and a.xml follows as an ordinary file. The others keep their order. In the last row
    // "/r.d/XML" is no job file, since its only dot belongs to the folder.
    const Case cases[] = {
        {{"/r/a.pdf", "/r/b.tif", "/r/job.xml"}, {"/r/job.xml", "/r/a.pdf", "/r/b.tif"}, "/r/job.xml"},
        {{"/r/a.xml", "/r/b.pdf", "/r/c.XML"}, {"/r/c.XML", "/r/a.xml", "/r/b.pdf"}, "/r/c.XML"},
        {{"/r/a.pdf", "/r/b.tif"}, {"/r/a.pdf", "/r/b.tif"}, ""},
        {{"/r.d/XML", "/r/x.xMl"}, {"/r/x.xMl", "/r.d/XML"}, "/r/x.xMl"},
    };
    for (const bool keep : {true, false}) {
        app->Server().SetKeepOriginal(keep);
        for (const Case& c : cases) {
            // The same flow serves all the rows, so its list has to start empty for each
            // comparison.
            flow->calls.clear();
            EXPECT_EQ(Run(Session(kInstruction, c.received)), S_OK);
            std::vector<std::string> expected;
            // Every call carries the job's path, also the call for the job file itself, as in
            // "/r/job.xml|/r/job.xml|0|0|keep|none". Without a job file the field is empty for all
            // of them.
            for (const std::string& file : c.handedOver)
                expected.push_back(file + "|" + c.job + "|0|0|" + (keep ? "keep" : "move") + "|none");
            EXPECT_EQ(flow->calls, expected);
        }
    }
    EXPECT_TRUE(sink.errors.empty());
    EXPECT_EQ(app->Tray().g_bstrOutputFilePath.utf8(), "/r.d/XML")
        << "the output of the file handed over last";
    // The log holds the lines of all the runs above, so each is searched for on its own and their
    // order is not checked.
    const std::string log = Log();
    for (const char* line :
         {"CCommandObj::Execute() - start", "CCommandObj::ProcessFiles() File Count to Process is 3",
          "CCommandFlow::GetFlow() - Start",
          "CCommandFlow::GetFlow() ProcessingInstruction - uri:scan/qvr@@f=F1@h=PC01, SourceIP - 10.0.0.5, "
          "Command - 9",
          "Process with FlowID = F1", "CCommandFlow::GetFlow() - End (success)",
          "IVarnoXBFlow::Execute() on file /r/job.xml returned 0x0",
          "CCommandObj::ProcessFiles() - End (success 0x0)", "CCommandObj::Execute() - End (success)"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(HandOff, OnlyTheLocalPathsOfCompletedUploadsReachTheFlow) {
    // STOR with the instruction puts the name as sent into the list; then the local path of its upload.
    SessionEnd end;
    // The argument holds both parts, "/uri:scan/qvr@@f=F1@h=PC01/a.pdf". The command takes the
    // instruction out and keeps "a.pdf" as its first file.
    end.command =
        tessaly::ftp::CreateCommandObject(1, 16, "10.0.0.5", std::string("/") + kInstruction + "/a.pdf");
    ASSERT_EQ(end.command->Files(), std::vector<std::string>{"a.pdf"});
    end.command->AddFile("/r/a.pdf");
    end.command->AddFile("/r/b.pdf"); // its upload was cut off
    // The second upload finished, but the command's list does not have it, since it came before
    // the instruction.
    end.uploads = {"/r/a.pdf", "/r/before-the-instruction.pdf"};
    end.cutOff = {"/r/b.pdf"};
    // Of four candidates one is left: "a.pdf" is no local path of an upload, b.pdf did not finish,
    // and the early file is not in the command's list. Only "/r/a.pdf" is in both.
    EXPECT_EQ(FilesToHandOver(end), std::vector<std::string>{"/r/a.pdf"});
    EXPECT_EQ(Run(std::move(end)), S_OK);
    EXPECT_EQ(flow->calls, std::vector<std::string>{"/r/a.pdf||0|0|move|none"});

    // Nothing completed: nothing to hand over, and a run of it hands nothing over.
    SessionEnd cut = Session(kInstruction, {"/r/c.pdf"});
    // The file stays in the command's list, so this shows that the list alone is not enough.
    cut.uploads.clear();
    EXPECT_TRUE(FilesToHandOver(cut).empty());
    EXPECT_EQ(Run(std::move(cut)), S_OK);
    // Still the one call from the run above.
    EXPECT_EQ(flow->calls.size(), 1u);
    // A session in which no command was created is accepted and gives an empty list.
    EXPECT_TRUE(FilesToHandOver(SessionEnd{}).empty());
}

TEST_F(HandOff, AFileTheFlowRefusesIsReportedAndTheNextStillGoes) {
    // One file passes, one fails and one answers a success code that is not S_OK, so the test can
    // tell "not S_OK" from "failed".
    flow->fail = {{"b.pdf", E_FAIL}, {"c.pdf", S_FALSE}};
    const auto handOff =
        CScanHandOff::Create(*app, Session(kInstruction, {"/r/a.pdf", "/r/b.pdf", "/r/c.pdf"}));
    // The E_FAIL in the middle neither stops the loop nor comes back. The answer is S_FALSE, the
    // code of the last file.
    EXPECT_EQ(handOff->ProcessFiles(), S_FALSE);
    EXPECT_EQ(flow->calls.size(), 3u);
    // Refused files are recorded like the others.
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"/r/a.pdf", "/r/b.pdf", "/r/c.pdf"}));
    ASSERT_EQ(sink.errors.size(), 1u) << "a success code other than S_OK is no failure";
    // A search that may only match at position 0 tests the start of the entry, so further text may
    // follow.
    EXPECT_EQ(
        sink.errors[0].rfind("0x80004005 IVarnoXBFlow::Execute() on file /r/b.pdf returned 0x80004005", 0),
        0u)
        << sink.errors[0];
    EXPECT_NE(Log().find("IVarnoXBFlow::Execute() on file /r/b.pdf returned 0x80004005"), std::string::npos);
    // The run as a whole is a success.
    flow->calls.clear();
    // Here the refused file is the last one, and Execute still answers S_OK: codes of single files
    // reach the clients, not the caller.
    EXPECT_EQ(CScanHandOff::Create(*app, Session(kInstruction, {"/r/a.pdf", "/r/b.pdf"}))->Execute(), S_OK);
    // The list was not cleared, so this is one report from each of the two runs.
    EXPECT_EQ(sink.errors.size(), 2u);
}

TEST_F(HandOff, AFailedLookUpHandsNothingOverAndReachesTheClientsTwice) {
    struct Case {
        const char* name;
        std::string instruction;
        // Changes one thing in the defaults that the loop restores before each case.
        std::function<void()> arrange;
        HRESULT code;
        const char* logLine;
    };
    // When a call answers success but gives no object, the caller gets E_POINTER, while the log
    // keeps the code as it came, 0x0. In the last case the newline ends the expected log text,
    // which proves that the id is empty; without it, a line with an id would match too.
    const Case cases[] = {
        {"unknown flow", "uri:scan/qvr@@f=F9@h=PC01", [] {}, E_INVALIDARG, "Process with FlowID = F9"},
        {"no collection class", kInstruction,
         [this] {
             casperon->answers["XBSDK.VarnoXBFlows"] = {REGDB_E_CLASSNOTREG, nullptr};
         },
         REGDB_E_CLASSNOTREG,
         "CCommandFlow::GetFlow(): Failed to create object - XBSDK.VarnoXBFlows (error 0x80040154)"},
        {"a collection answered with success but none given", kInstruction,
         [this] {
             casperon->answers["XBSDK.VarnoXBFlows"] = {S_OK, nullptr};
         },
         E_POINTER, "CCommandFlow::GetFlow(): Failed to create object - XBSDK.VarnoXBFlows (error 0x0)"},
        {"a flow answered with success but none given", "uri:scan/qvr@@f=F7@h=PC01",
         [this] { flows->itemResult = S_OK; }, E_POINTER, "CCommandFlow::GetFlow() - Invalid pFlow"},
        {"no flow id and no default flow", "uri:scan/qvr@@f=@h=PC01", [this] { flows->defaultFlow = ""; },
         static_cast<HRESULT>(0x82151001), "Process with Default Flow, flowID = \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the two reports counted below belong to it alone. Those of the
        // last case remain for the text check after the loop.
        sink.errors.clear();
        flows->defaultFlow = "D1";
        flows->itemResult = E_INVALIDARG;
        casperon->answers["XBSDK.VarnoXBFlows"] = {S_OK, flowsHeld};
        c.arrange();
        // The code of the failed look-up comes back from the run unchanged, unlike the code of a
        // refused file.
        EXPECT_EQ(Run(Session(c.instruction, {"/r/a.pdf"})), c.code);
        EXPECT_TRUE(flow->calls.empty());
        // The look-up reports the failure itself, and the run reports it again with the same text.
        ASSERT_EQ(sink.errors.size(), 2u);
        EXPECT_EQ(sink.errors[0], sink.errors[1]);
        EXPECT_EQ(sink.errors[0].rfind(Hex(c.code) + " ", 0), 0u) << sink.errors[0];
        EXPECT_NE(Log().find(c.logLine), std::string::npos) << c.logLine;
        EXPECT_NE(Log().find("CCommandFlow::GetFlow() - Inside catch (error " + Hex(c.code) + ")"),
                  std::string::npos);
        EXPECT_NE(Log().find("CCommandObj::FireError() - (The Error is "), std::string::npos);
    }
    // Files are recorded only once there is a flow for them, so five failed runs leave no record.
    EXPECT_TRUE(Recorded().empty());
    // The text of a code of the message table.
    EXPECT_NE(sink.errors[0].find("Can not find flow node for flow id =  in XML DOM"), std::string::npos)
        << sink.errors[0];
}

TEST_F(HandOff, ASessionPostedWhileAnotherIsHandedOverWaitsForIt) {
    CSystemTray& tray = app->Tray();
    // Sessions reach the tray as posted messages, so it needs its window before the first post.
    ASSERT_TRUE(tray.Create("Quarrine", 500));
    tessaly::os::MessageQueue& queue = tessaly::os::MessageQueue::current();
    // This runs inside the first Execute, so the second session arrives while job.xml is still
    // being handled.
    flow->during = [&] {
        tray.PostSessionEnd(Session(kInstruction, {"/r/second.pdf"}));
        // A call of the flow in another process serves this thread's messages while it waits.
        queue.serveUntil([] { return false; }, std::chrono::milliseconds(200));
    };
    tray.PostSessionEnd(Session(kInstruction, {"/r/a.pdf", "/r/job.xml"}));
    // Two files of the first session and one of the second make three calls; the ten seconds only
    // limit a failing run.
    queue.serveUntil([&] { return flow->calls.size() >= 3; }, std::chrono::seconds(10));
    std::vector<std::string> scanned;
    for (const std::string& call : flow->calls)
        scanned.push_back(call.substr(0, call.find('|')));
    EXPECT_EQ(scanned, (std::vector<std::string>{"/r/job.xml", "/r/a.pdf", "/r/second.pdf"}));
    EXPECT_NE(Log().find("CSystemTray::OnProcScanFile() - waits for the hand-off under way"),
              std::string::npos);
    EXPECT_EQ(tray.g_bstrOutputFilePath.utf8(), "/r/second.pdf");
    // Nothing to hand over: nothing posted.
    tray.PostSessionEnd(Session(kInstruction, {}));
    SessionEnd plain;
    plain.uploads = {"/r/plain.pdf"};
    tray.PostSessionEnd(std::move(plain));
    // The condition is never true, so the queue is served for the full 200 ms. A message posted by
    // mistake would be delivered in that time and add a fourth call.
    queue.serveUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(flow->calls.size(), 3u);
}

TEST_F(HandOff, AnEmptyFlowTokenTakesTheDefaultFlow) {
    // The fake knows the flow under the default id here; with its usual F1 the look-up would miss.
    flows->flowId = "D1";
    EXPECT_EQ(Run(Session("uri:scan/qvr@@f=@h=PC01", {"/r/a.pdf"})), S_OK);
    // One question only: the empty token itself is not tried first.
    EXPECT_EQ(flows->asked, std::vector<std::string>{"D1"});
    EXPECT_EQ(flow->calls.size(), 1u);
    EXPECT_NE(Log().find("Process with Default Flow, flowID = D1"), std::string::npos);
}

TEST_F(HandOff, TheBackwardCompatibleLookUpWithoutAMatchingProfileReportsTheServerObject) {
    CComPtr<IDispatch> copiers, profiles;
    Made<NoCopiers>(copiers);
    Made<NoProfiles>(profiles);
    casperon->answers["XBSDK.VarnoXBCopiers"] = {S_OK, copiers};
    casperon->answers["XBSDK.VarnoXBLocalProfiles"] = {S_OK, profiles};
    // Clears the error object of this thread, so the one read below can only come from this
    // look-up.
    SetErrorInfo(0, nullptr);
    // Mode 0 takes the argument as a directory, and the log shows it without its leading slash, as
    // "Scans".
    const auto handOff = CScanHandOff::Create(*app, Session("/Scans", {"/r/Scans/a.pdf"}, 0));
    CComPtr<IVarnoXBFlow> found;
    // The copier look-up fails with E_INVALIDARG, but that code is not the answer. The search goes
    // on to the profiles, finds none, and ends with the code for a flow that does not exist.
    EXPECT_EQ(handOff->GetFlow(&found), static_cast<HRESULT>(0x82150502));
    EXPECT_FALSE(found);
    // Copiers are asked for before profiles. The exact list also shows that the flows collection
    // was not requested on this way.
    EXPECT_EQ(casperon->created,
              (std::vector<std::string>{"XBSDK.VarnoXBCopiers xbtools_Copiers",
                                        "XBSDK.VarnoXBLocalProfiles xbtools_AvailableProfiles"}));
    CComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    CComBSTR description;
    info->GetDescription(&description);
    // The description is an XML text of its own, which carries the code, the source and the
    // interface as elements.
    tessaly::xml::Document document;
    ASSERT_TRUE(document.loadXml(description.utf8())) << description.utf8();
    EXPECT_EQ(document.documentElement().selectSingleNode("ErrorInfo/HR").text(), "0x82150502");
    EXPECT_EQ(document.documentElement().selectSingleNode("ErrorInfo/Source").text(),
              QVR::ClassSourceName(CLSID_VarnoXBQuarrine));
    EXPECT_EQ(document.documentElement().selectSingleNode("ErrorInfo/GUID").text(),
              tessaly::com::formatGuid(IID_IVarnoQuarrine));
    // The same failure also goes to the event log, which SetUp directed to a file.
    EXPECT_NE(ReadText(events).find("Flow of the specified flow ID does not exist"), std::string::npos)
        << ReadText(events);
    EXPECT_TRUE(sink.errors.empty()) << "this look-up only logs";
    EXPECT_NE(
        Log().find("CCommandLgcy::GetFlow() ProcessingInstruction - Scans, SourceIP - 10.0.0.5, Command - 9"),
        std::string::npos);
    EXPECT_NE(Log().find("CCommandLgcy::GetFlow() - Inside catch (error 0x82150502)"), std::string::npos);

    // Through the run: one report, from the run.
    EXPECT_EQ(handOff->Execute(), static_cast<HRESULT>(0x82150502));
    ASSERT_EQ(sink.errors.size(), 1u);
    EXPECT_NE(sink.errors[0].find("Flow of the specified flow ID does not exist"), std::string::npos);
}

TEST_F(HandOff, TheBackwardCompatibleLookUpFailsOnAPointerLeftNullWithSuccess) {
    CComPtr<IDispatch> copiers;
    Made<NoCopiers>(copiers);
    // Each case gets one step further than the one before: no copiers object, then no profiles
    // object, then an object of the wrong kind. The arrangements set every answer they need.
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] {
             casperon->answers["XBSDK.VarnoXBCopiers"] = {S_OK, nullptr};
         },
         "CCommandLgcy::GetFlow() - Invalid pCopiersDisp"},
        {[&] {
             casperon->answers["XBSDK.VarnoXBCopiers"] = {S_OK, copiers};
             casperon->answers["XBSDK.VarnoXBLocalProfiles"] = {S_OK, nullptr};
         },
         "CCommandLgcy::GetFlow() - Invalid pProfsDisp"},
        {[&] {
             casperon->answers["XBSDK.VarnoXBCopiers"] = {S_OK, copiers};
             // The flows collection has IDispatch but not the profiles interface, so the object
             // arrives and the query for the collection fails.
             casperon->answers["XBSDK.VarnoXBLocalProfiles"] = {S_OK, flowsHeld};
         },
         "CCommandLgcy::GetFlow() - Invalid pProfsColl"},
    };
    for (const auto& [arrange, line] : cases) {
        arrange();
        const auto handOff = CScanHandOff::Create(*app, Session("/Scans", {"/r/Scans/a.pdf"}, 0));
        CComPtr<IVarnoXBFlow> found;
        // Lines ending in "Disp" stand for a null object, hence E_POINTER. The one ending in
        // "Coll" stands for the failed query, whose own code E_NOINTERFACE is passed on.
        const HRESULT expected = std::string(line).ends_with("Coll") ? E_NOINTERFACE : E_POINTER;
        EXPECT_EQ(handOff->GetFlow(&found), expected) << line;
        EXPECT_FALSE(found);
        EXPECT_NE(Log().find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(flow->calls.empty());
}

} // namespace
} // namespace quarrine
