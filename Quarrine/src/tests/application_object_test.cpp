// Getting Casperon's application object, against Casperon's own object class registered in this process, with
// its Version probes and loads counted.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "application/quarrine_app.h"
#include "application/varno_casperon.h"
#include "application_client.h"
#include "com/comclassfactory.h"
#include "com/comerror.h"
#include "com/comobject.h"
#include "com/comvariant.h"
#include "com/runtime.h"
#include "framework/folders.h"
#include "os/folders.h"
#include "standin_collections.h"
#include "test_files.h"

namespace quarrine {
namespace {

namespace fs = std::filesystem;

using testing::CurrentFileOf;
using testing::DocumentOf;

// The real object class with two counters. Both overrides count first and then forward, so
// behaviour stays that of CVarnoCasperon unless a test sets versionFailure.
class CountingCasperon : public casperon::CVarnoCasperon {
public:
    HRESULT get_Version(BSTR* version) override {
        ++versions;
        // A failing versionFailure is returned without asking the real object, which is how a test
        // plays a lost connection. The call has been counted by then.
        return FAILED(versionFailure) ? versionFailure : CVarnoCasperon::get_Version(version);
    }
    HRESULT Load(LPCOLESTR file, DWORD mode) override {
        ++loads;
        return CVarnoCasperon::Load(file, mode);
    }

    int versions = 0;
    int loads = 0;
    HRESULT versionFailure = S_OK;
};

// Runs the program's object and Casperon in one process. A test decides whether a class is
// registered and whether a data file exists; the fixture records the hooks and reads the log.
class ApplicationObject : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        casperon::testing::ClearRegistryKeys();
        casperon::testing::RegisterStandInCollections();
        folder = QVR::GetDataFolder();
        ASSERT_FALSE(folder.empty());
        file = folder / "XbTool.dat";
        // The log folder lies outside ProgramData/Varno, so it stays readable in the test that
        // puts a file in place of that folder.
        logs = tessaly::os::dataRoot() / "logs";
        fs::create_directories(logs);
        tessaly::ftp::ServerSettings settings;
        settings.logEnabled = true;
        ASSERT_TRUE(app->Logger().Open(logs.string(), settings));
        // Each hook adds a line to one shared list, so a test can compare not just which hooks ran
        // but also their order.
        app->SetCasperonHooks(
            {[this](QvrFtpInitState state) { hooks.push_back("state " + std::to_string(state)); },
             [this] {
                 hooks.push_back("check");
             }});
    }
    // The order matters: the program lets its references go first, then the class is revoked and
    // the factory released, and COM is shut down last. Left to the fixture's destructor, the
    // factory would be released after CoUninitialize.
    void TearDown() override {
        app.reset();
        // Zero means that the test registered no class.
        if (cookie)
            CoRevokeClassObject(cookie);
        factory.Release();
        // Takes the data file and qvr.config with it, so the next test starts without them. It
        // also removes the plain file that one test puts there.
        fs::remove_all(tessaly::os::dataRoot() / "ProgramData" / "Varno");
        CoUninitialize();
    }

    // Registers Casperon's class in this process; the one object it hands out.
    CountingCasperon* RegisterCasperon() {
        // A singleton factory hands out the same object on each request. That lets a test compare
        // pointers with the one the program got and read the counters of the very object the
        // program uses.
        EXPECT_EQ((CComCreator<CComObjectCached<CComClassFactorySingleton<CountingCasperon>>>::CreateInstance(
                      nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory))),
                  S_OK);
        // Multiple use keeps the registration in place after the first request; several tests ask
        // for the object again.
        EXPECT_EQ(CoRegisterClassObject(CLSID_VarnoCasperon, factory, CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        CComPtr<IVarnoCasperon> object;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IVarnoCasperon, reinterpret_cast<void**>(&object)),
                  S_OK);
        // The local reference ends here, and the raw pointer stays valid because the singleton
        // factory keeps the object. Tests must not use it after TearDown has released the factory.
        return dynamic_cast<CountingCasperon*>(object.p);
    }
    // The data file as a document saved by an object of its own.
    void WriteDataFile(std::u16string_view xml) {
        // A separate object does the writing, so the counters and the document of the registered
        // one are untouched. The target is the member file as it stands at the call; a test that
        // wants another name has to change it first.
        CComObjectGlobal<casperon::CVarnoCasperon> writer;
        ASSERT_EQ(writer.Document().ReplaceContent(xml), S_OK);
        ASSERT_EQ(writer.Save(CComVariant(tessaly::com::toUtf16(file.string()).c_str()), VARIANT_FALSE),
                  S_OK);
    }
    std::string Log() const { return testing::TextOf(logs / "FTPLogger.txt"); }

    std::unique_ptr<CQuarrineApp> app = std::make_unique<CQuarrineApp>();
    std::vector<std::string> hooks;
    CComPtr<IClassFactory> factory;
    DWORD cookie = 0;
    fs::path folder, file, logs;
};

// The first call must go through the file and needs no Version probe. The second finds the held
// pointer, probes it once and neither loads nor runs the hooks.
TEST_F(ApplicationObject, TheDataFileGivesTheObjectAndTheNextCallProbesItOnce) {
    WriteDataFile(uR"(<casperon version="3.2.10.0"><profiledata/><marker>from the file</marker></casperon>)");
    CountingCasperon* casperon = RegisterCasperon();
    const CComPtr<IVarnoCasperon> first = app->GetCasperon();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first.p, static_cast<IVarnoCasperon*>(casperon));
    EXPECT_EQ(casperon->loads, 1) << "opened from the file once";
    // No probe yet: a pointer just obtained is returned without one.
    EXPECT_EQ(casperon->versions, 0);
    EXPECT_EQ(hooks, (std::vector<std::string>{"state 2", "check"}));
    EXPECT_NE(DocumentOf(first).find("<marker>from the file</marker>"), std::string::npos);

    const CComPtr<IVarnoCasperon> second = app->GetCasperon();
    EXPECT_EQ(second.p, first.p);
    EXPECT_EQ(casperon->versions, 1);
    EXPECT_EQ(casperon->loads, 1);
    EXPECT_EQ(hooks.size(), 2u);
}

TEST_F(ApplicationObject, TheDataFileIsTheOneItsSettingNames) {
    QVR::testing::writeFile(folder / "qvr.config", "<qvr><casperonData>Other.dat</casperonData></qvr>");
    // Changed before WriteDataFile, so the document lands in Other.dat and no XbTool.dat exists
    // that could be opened by mistake.
    file = folder / "Other.dat";
    WriteDataFile(uR"(<casperon version="3.2.10.0"><profiledata/><marker>other file</marker></casperon>)");
    CountingCasperon* casperon = RegisterCasperon();
    const CComPtr<IVarnoCasperon> application = app->GetCasperon();
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(casperon->loads, 1);
    EXPECT_NE(DocumentOf(application).find("<marker>other file</marker>"), std::string::npos);
    EXPECT_EQ(app->GetDataFilePath(), file.string()) << "saved where it was opened from";
}

TEST_F(ApplicationObject, ADocumentAnotherClientChangedIsNeverLoadedOver) {
    WriteDataFile(uR"(<casperon version="3.2.10.0"><profiledata/><marker>from the file</marker></casperon>)");
    CountingCasperon* casperon = RegisterCasperon();
    ASSERT_NE(app->GetCasperon(), nullptr);
    // Another client changes the document and does not save it.
    ASSERT_EQ(casperon->Document().ReplaceContent(
                  uR"(<casperon version="3.2.10.0"><profiledata/><marker>not saved</marker></casperon>)"),
              S_OK);
    // The first GetCasperon has already loaded once; from zero, the count below belongs to the
    // second program object alone.
    casperon->loads = 0;
    // A fresh program object holds no pointer yet, so it has to go through the data file, while
    // the first one keeps Casperon's object in use.
    CQuarrineApp other;
    const CComPtr<IVarnoCasperon> again = other.GetCasperon();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(casperon->loads, 1) << "only opening the file asks the object to load it";
    EXPECT_NE(DocumentOf(again).find("<marker>not saved</marker>"), std::string::npos) << DocumentOf(again);
}

TEST_F(ApplicationObject, AnObjectHoldingOtherDataWithoutAFileKeepsIt) {
    WriteDataFile(uR"(<casperon version="3.2.10.0"><profiledata/><marker>from the file</marker></casperon>)");
    CountingCasperon* casperon = RegisterCasperon();
    // The object gets its data before the program asks for it, and without a file of its own.
    ASSERT_EQ(casperon->Document().ReplaceContent(
                  uR"(<casperon version="3.2.10.0"><profiledata><profile/></profiledata></casperon>)"),
              S_OK);
    const CComPtr<IVarnoCasperon> application = app->GetCasperon();
    ASSERT_NE(application, nullptr);
    // The file is offered to the object that has no current file; its own data makes it decline.
    EXPECT_EQ(casperon->loads, 2);
    EXPECT_NE(DocumentOf(application).find("<profile/>"), std::string::npos);
    EXPECT_EQ(DocumentOf(application).find("marker"), std::string::npos);
}

// With no file to open, the object comes from plain creation. The empty hook list shows that the
// state and check hooks belong to the way through the file.
TEST_F(ApplicationObject, WithoutADataFileANewObjectIsCreated) {
    CountingCasperon* casperon = RegisterCasperon();
    const CComPtr<IVarnoCasperon> application = app->GetCasperon();
    EXPECT_EQ(application.p, static_cast<IVarnoCasperon*>(casperon));
    EXPECT_EQ(casperon->loads, 0);
    EXPECT_TRUE(hooks.empty());
    EXPECT_EQ(CurrentFileOf(application), std::nullopt) << "no file";
}

// Each round starts with a held pointer whose probe fails. The program has to drop it and open the
// data file again, which the two hooks prove.
TEST_F(ApplicationObject, ABrokenConnectionIsDroppedAndTheObjectFoundAgain) {
    WriteDataFile(uR"(<casperon version="3.2.10.0"><profiledata/></casperon>)");
    CountingCasperon* casperon = RegisterCasperon();
    ASSERT_NE(app->GetCasperon(), nullptr);
    for (const HRESULT failure : {RPC_E_DISCONNECTED, HRESULT_FROM_WIN32(1722), E_ACCESSDENIED}) {
        // Stays set during the whole call, so the object found again has to be accepted although
        // its Version would still fail.
        casperon->versionFailure = failure;
        hooks.clear();
        EXPECT_NE(app->GetCasperon(), nullptr);
        EXPECT_EQ(hooks, (std::vector<std::string>{"state 2", "check"})) << "through the data file again";
    }
    casperon->versionFailure = S_OK;
    // Taken before the call so that exactly one more probe can be expected: the last round left a
    // held pointer, and it now answers.
    const int versions = casperon->versions;
    EXPECT_NE(app->GetCasperon(), nullptr);
    EXPECT_EQ(casperon->versions, versions + 1) << "the object found again is held";
    // Only a failure that is no sign of an ended Casperon is logged.
    const std::string log = Log();
    EXPECT_EQ(log.find("error=0x80010108"), std::string::npos) << log;
    // Win32 error 1722 is 0x6ba, so HRESULT_FROM_WIN32 gives 0x800706ba. This and the disconnected
    // code count as an ended Casperon.
    EXPECT_EQ(log.find("error=0x800706ba"), std::string::npos) << log;
    EXPECT_NE(log.find("CQuarrineApp::GetCasperon() failed to get casperon object, error=0x80070005"),
              std::string::npos)
        << log;
}

// Two failures in a row with one program object: first creation without a class, then a data file
// that cannot be loaded. Both must reach the caller as a ComError and leave their own log line.
TEST_F(ApplicationObject, FailuresAreLoggedAndThrown) {
    // No class registered and no session bus: the object cannot be created.
    const auto failureOf = [&] {
        try {
            app->GetCasperon();
            // S_OK stands for "nothing was thrown", so the FAILED checks also catch a call that
            // wrongly returns.
            return S_OK;
        } catch (const tessaly::com::ComError& error) {
            return error.hr();
        }
    };
    EXPECT_TRUE(FAILED(failureOf()));
    EXPECT_NE(Log().find("CQuarrineApp::GetCasperon() CoCreateInstance failed to create Casperon Object."),
              std::string::npos)
        << Log();
    // Without a data file the hooks do not run, even when creation fails.
    EXPECT_TRUE(hooks.empty());

    // From here on creation would work, so the next failure can come from the file alone.
    RegisterCasperon();
    QVR::testing::writeFile(file, "not a data file");
    const HRESULT hr = failureOf();
    EXPECT_TRUE(FAILED(hr));
    char code[16];
    // The log has the code in lower-case hexadecimal after 0x, so the expected text is built the
    // same way. At most 8 digits, the prefix and the zero take 11 of the 16 bytes.
    std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(hr));
    EXPECT_NE(Log().find(std::string("CQuarrineApp::GetCasperon() failed to create casperon object, error=") +
                         code),
              std::string::npos)
        << Log();
    EXPECT_EQ(hooks, (std::vector<std::string>{"state 2", "check"})) << "the check runs after a failure too";
    EXPECT_FALSE(app->SaveDocument());
}

// A missing folder gives a null pointer and not an exception, unlike the failures in the test
// before.
TEST_F(ApplicationObject, WithoutADataFolderThereIsNoObjectAndALogLine) {
    // The class is registered, so a null answer cannot come from failed creation.
    RegisterCasperon();
    fs::remove_all(tessaly::os::dataRoot() / "ProgramData" / "Varno");
    // A plain file under the folder's name keeps the folder from being created again.
    QVR::testing::writeFile(tessaly::os::dataRoot() / "ProgramData" / "Varno", "a file in its place");
    EXPECT_EQ(app->GetCasperon(), nullptr);
    EXPECT_NE(Log().find("CQuarrineApp::GetCasperon() GetApplicationDataPath failed."), std::string::npos)
        << Log();
    EXPECT_FALSE(app->SaveDocument());
    // Nothing to compare: the call just has to return without throwing.
    app->ConnectToCasperon();
}

// No data file exists at the start, so the file found afterwards was made by SaveDocument.
TEST_F(ApplicationObject, SavingWritesTheDocumentToTheDataFile) {
    CountingCasperon* casperon = RegisterCasperon();
    ASSERT_EQ(casperon->Document().ReplaceContent(
                  uR"(<casperon version="3.2.10.0"><profiledata/><marker>saved</marker></casperon>)"),
              S_OK);
    EXPECT_TRUE(app->SaveDocument());
    ASSERT_TRUE(fs::exists(file));
    // Read by a second object, so the marker comes from the disk and not from the live document.
    CComObjectGlobal<casperon::CVarnoCasperon> reader;
    ASSERT_EQ(reader.Load(tessaly::com::toUtf16(file.string()).c_str(), 0), S_OK);
    EXPECT_NE(DocumentOf(&reader).find("<marker>saved</marker>"), std::string::npos);
}

TEST_F(ApplicationObject, WithoutTheApplicationObjectNothingIsRecorded) {
    // No class registered and no session bus.
    std::string stored = "untouched";
    // Both updates answer false where GetCasperon would throw, and leave the caller's text alone,
    // whether asked to read (false) or to record (true).
    EXPECT_FALSE(app->UpdatePrevNetworkId(false, stored));
    EXPECT_FALSE(app->UpdatePrevHostIp(true, stored));
    EXPECT_EQ(stored, "untouched");
}

} // namespace
} // namespace quarrine
